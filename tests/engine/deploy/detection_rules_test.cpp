/*
 * Checks how detection rules are built, from the quoting of single values up to whole rules. The
 * text helpers and the registry rule builder are called directly; add_detection is then given
 * small hand-built reports and a Deploy, which it fills in place with rules or a note. What the
 * Deploy already holds matters: an updater verdict set before the call changes rule order and
 * wording. Generated scripts are cut into lines first, so line endings are tested together with
 * the text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deploy_kit.h"
#include "engine/deploy.h"

namespace tarnsight {
namespace {

using testing::kind_report;
using testing::make_change;

// Splits strictly on CRLF. Text that ends in CRLF gives no empty last element, while an
// unterminated tail is marked: "a\r\nb" gives "a" and "b<no CRLF>", so comparing the last line
// also proves the script ends in CRLF. A bare \n stays inside its line and makes that comparison
// fail. Empty text gives no lines.
std::vector<std::string> split_crlf(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      out.push_back(text.substr(start) + "<no CRLF>");
      break;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

// PowerShell accepts U+2018, U+2019, U+201A and U+201B as single quotes besides the ASCII one, so
// each of them could end a single-quoted string and has to be doubled. Double quotes, straight or
// curly, are plain text there and stay as they are.
TEST(DetectionRules, PowerShellQuotingDoublesAllFiveQuotes) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"it's", "it''s"},
      {"\u2018a\u2019", "\u2018\u2018a\u2019\u2019"},
      {"\u201Ab\u201B", "\u201A\u201Ab\u201B\u201B"},
      {"\"x\" \u201C\u201D", "\"x\" \u201C\u201D"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(powershell_single_quoted(c.in), c.want) << c.in;
  // Script values lose their control characters before quoting: CR, LF, DEL, U+0085 (bytes C2 85)
  // and tab all vanish, leaving ab' whose quote is then doubled.
  EXPECT_EQ(powershell_script_value("a\r\n\x7f\xc2\x85\tb'"), "ab''");
}

TEST(DetectionRules, UpgradeCodeScript) {
  const auto script =
      upgrade_code_script("Demo App", "{87654321-4321-4321-4321-210987654321}", "1.2.3");
  const auto lines = split_crlf(script);
  // The exact count must hold before the fixed indexes below are used.
  ASSERT_EQ(lines.size(), 18u);
  EXPECT_EQ(lines[0],
            "# Detects Demo App 1.2.3 or later by its MSI upgrade code, which stays the same");
  EXPECT_EQ(lines[3], "$upgradeCode = '{87654321-4321-4321-4321-210987654321}'");
  EXPECT_EQ(lines[4], "$minimum = [version]'1.2.3'");
  EXPECT_EQ(lines[6], "    $installer = New-Object -ComObject WindowsInstaller.Installer");
  // Compares just the first 20 characters: eight spaces of indent plus the start of the
  // assignment. The rest of the line is left open.
  EXPECT_EQ(lines[10].substr(0, 20), "        $version = $");
  // Intune counts an app as detected when the script exits with 0 and has written to standard
  // output, so this line is what reports a match.
  EXPECT_EQ(lines[12], "            Write-Output \"Installed: $version ($product)\"");
  // Errors are swallowed, so a failed lookup reaches exit 0 with no output, which Intune reads as
  // not installed.
  EXPECT_EQ(lines[16], "} catch { }");
  EXPECT_EQ(lines[17], "exit 0");

  // Hostile values: a line break cannot end the comment, no quote can end a
  // string, and a missing version reads 0.0.
  const auto hostile = split_crlf(
      upgrade_code_script("Evil\r\nRemove-Item C:\\", "{A}'; calc; '\u2019", std::nullopt));
  // Still 18 lines: the CRLF inside the name was removed and added no line that PowerShell would
  // run.
  ASSERT_EQ(hostile.size(), 18u);
  EXPECT_EQ(hostile[0],
            "# Detects EvilRemove-Item C:\\ 0.0 or later by its MSI upgrade code, which stays the "
            "same");
  // Both ASCII quotes and the U+2019 in the code are doubled, so calc stays inside the string. The
  // last ' is the one that closes it.
  EXPECT_EQ(hostile[3], "$upgradeCode = '{A}''; calc; ''\u2019\u2019'");
  EXPECT_EQ(hostile[4], "$minimum = [version]'0.0'");
  const auto version = split_crlf(upgrade_code_script("App", "{A}", "1.0\r\nexit 1 #'"));
  EXPECT_EQ(version[0],
            "# Detects App 1.0exit 1 #'' or later by its MSI upgrade code, which stays the same");
  // Three quotes end this line: the value's own quote, doubled, and then the closing one.
  EXPECT_EQ(version[4], "$minimum = [version]'1.0exit 1 #'''");
}

TEST(DetectionRules, Install4jScript) {
  // One id tests both kinds of quote and a line break. The cleaned value appears twice, in the
  // comment line and in the $id literal.
  const auto lines = split_crlf(install4j_script("12\u2019 34'\r\n5"));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(
      lines[0],
      "# Detects the install4j application 12\u2019\u2019 34''5 by its Add/Remove Programs entry.");
  EXPECT_EQ(lines[1], "$id = '12\u2019\u2019 34''5'");
  // The path needs double quotes so that $root and $id expand, and -LiteralPath keeps brackets in
  // an id from being read as wildcards.
  EXPECT_EQ(lines[3], "    if (Test-Path -LiteralPath \"$root\\$id\") { 'Installed'; exit 0 }");
  // Reached when no root holds the key. Unlike the upgrade code script, this one signals a miss
  // through its exit code.
  EXPECT_EQ(lines[5], "exit 1");
}

TEST(DetectionRules, RegistryRuleForms) {
  UninstallKeyHit hit{"Software\\Uninstall\\A", {evidence_from("e")}, "HKLM", true};
  const auto version = registry_detection_rule(hit, "2.0", Certainty::Likely, "b");
  EXPECT_EQ(version.title, "Registry: Add/Remove Programs entry, version 2.0 or later");
  EXPECT_EQ(version.key_path, "HKEY_LOCAL_MACHINE\\Software\\Uninstall\\A");
  EXPECT_TRUE(version.check_32bit_on_64_system);
  EXPECT_EQ(version.value_name, "DisplayVersion");
  EXPECT_EQ(version.operation_type, "version");
  EXPECT_EQ(version.operator_, "greaterThanOrEqual");
  EXPECT_EQ(version.comparison_value, "2.0");
  EXPECT_EQ(version.evidence, hit.evidence);
  // The hit's last field stays true here, yet the rule below must not ask for the 32-bit view:
  // that flag counts for HKLM and is dropped for HKCU.
  hit.root = "HKCU";
  const auto exists = registry_detection_rule(hit, std::nullopt, Certainty::Certain, "b");
  EXPECT_EQ(exists.title, "Registry: Add/Remove Programs entry exists");
  EXPECT_EQ(exists.key_path, "HKEY_CURRENT_USER\\Software\\Uninstall\\A");
  EXPECT_FALSE(exists.check_32bit_on_64_system);
  EXPECT_EQ(exists.operation_type, "exists");
  // An existence rule compares nothing, so value name, operator and comparison value must all be
  // unset, not empty strings.
  EXPECT_FALSE(exists.value_name || exists.operator_ || exists.comparison_value);
}

TEST(DetectionRules, MsiRuleOrderFollowsTheUpdater) {
  // With a product code and an upgrade code the report yields two rules, so their order can be
  // compared across verdicts.
  const Report r = kind_report(
      "msi", "", {{"Product code", "{PC}"}, {"Upgrade code", "{UC}"}, {"Version", "1.0"}});
  for (const auto verdict : {UpdaterVerdict::Installs, UpdaterVerdict::Ships,
                             UpdaterVerdict::Optional, UpdaterVerdict::Depends}) {
    Deploy d;
    d.updater = Updater{verdict, Certainty::Likely, "Startup entry 'Upd'", {}, {}, std::nullopt};
    add_detection(r, d, ArchAnswer::No);
    ASSERT_EQ(d.detection.size(), 2u);
    // Installs and Ships put the upgrade code script first; Optional and Depends keep the product
    // code first.
    const bool first = verdict == UpdaterVerdict::Installs || verdict == UpdaterVerdict::Ships;
    const auto& script = d.detection[first ? 0 : 1];
    const auto& product = d.detection[first ? 1 : 0];
    EXPECT_EQ(script.kind, "script");
    EXPECT_EQ(product.kind, "productCode");
    // Comparing with first tests both directions: the recommendation must be there when the script
    // leads and absent when it does not. The product code warning below follows the same pattern.
    EXPECT_EQ(script.basis.starts_with("Recommended: the package installs an updater (Startup "
                                       "entry 'Upd'), and updates usually change the product "
                                       "code. The upgrade code stays"),
              first);
    EXPECT_EQ(product.basis.ends_with(" After the app updates itself, this rule may stop "
                                      "matching and Intune would reinstall it."),
              first);
  }
  // Without an upgrade code the updater changes nothing; without a version
  // the product-code rule names none.
  Deploy d;
  d.updater = Updater{UpdaterVerdict::Installs, Certainty::Likely, "x", {}, {}, std::nullopt};
  add_detection(kind_report("msi", "", {{"Product code", "{PC}"}}), d, ArchAnswer::No);
  ASSERT_EQ(d.detection.size(), 1u);
  EXPECT_EQ(d.detection[0].title, "MSI product code");
  EXPECT_FALSE(d.detection[0].product_version || d.detection[0].operator_);
  EXPECT_FALSE(d.detection[0].basis.ends_with("reinstall it."));
}

// The registry view depends on the installer kind, the hive and the path. A WOW6432Node path means
// the 32-bit view whatever else is known, and HKCU keys never ask for it.
TEST(DetectionRules, RegistryViewByKind) {
  struct Case {
    Report report;
    std::string key_target;
    ArchAnswer inno_mode;
    bool check32;
    Certainty certainty;
  };
  const std::string hklm = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\A";
  const std::string hkcu = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\A";
  const std::string wow =
      "HKLM\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\A";
  Report nsis64 = kind_report("nsis");
  // Stands for a script that switches to the 64-bit view, so the same HKLM key flips from the
  // 32-bit view to the 64-bit one.
  nsis64.deploy_reading.registry_view_64 = true;
  // For inno, the mode answer decides plain HKLM keys, and Unreadable counts like No. For burn, a
  // WiX 3 toolset or a v3 manifest schema gives the 32-bit view with Certain; the schema wins even
  // when the tool fact says WiX 4. Without it, WiX 4 gives the 64-bit view and just Likely.
  const Case cases[] = {
      {kind_report("inno"), hklm, ArchAnswer::Yes, false, Certainty::Certain},
      {kind_report("inno"), hklm, ArchAnswer::No, true, Certainty::Certain},
      {kind_report("inno"), hklm, ArchAnswer::Unreadable, true, Certainty::Certain},
      {kind_report("inno"), wow, ArchAnswer::Yes, true, Certainty::Certain},
      {kind_report("inno"), hkcu, ArchAnswer::No, false, Certainty::Certain},
      {kind_report("nsis"), hklm, ArchAnswer::No, true, Certainty::Likely},
      {nsis64, hklm, ArchAnswer::No, false, Certainty::Likely},
      {kind_report("nsis"), hkcu, ArchAnswer::No, false, Certainty::Likely},
      {kind_report("burn", "", {{"Built with", "WiX Toolset 3.14"}}), hklm, ArchAnswer::No, true,
       Certainty::Certain},
      {kind_report("burn", "", {{"Built with", "WiX 4"}, {"Manifest schema", "wix v3 schema"}}),
       hklm, ArchAnswer::No, true, Certainty::Certain},
      {kind_report("burn", "", {{"Built with", "WiX Toolset 4"}}), hklm, ArchAnswer::No, false,
       Certainty::Likely},
      {kind_report("burn"), hkcu, ArchAnswer::No, false, Certainty::Certain},
      {kind_report("squirrel"), hklm, ArchAnswer::No, false, Certainty::Likely},
      {kind_report("squirrel"), wow, ArchAnswer::No, true, Certainty::Likely},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report.kind.id + " " + c.key_target);
    Report r = c.report;
    r.changes.push_back(make_change(ChangeCategory::UninstallEntry, "entry", c.key_target));
    Deploy d;
    add_detection(r, d, c.inno_mode);
    ASSERT_EQ(d.detection.size(), 1u);
    EXPECT_EQ(d.detection[0].check_32bit_on_64_system, c.check32);
    EXPECT_EQ(d.detection[0].certainty, c.certainty);
    // The node is cut from the path because check_32bit_on_64_system already selects that view.
    EXPECT_EQ(d.detection[0].key_path->find("WOW6432Node"), std::string::npos);
    if (r.kind.id == "nsis") {
      const std::string& basis = d.detection[0].basis;
      const bool hklm_key = c.key_target.starts_with("HKLM");
      // Each nsis case must match exactly one of these three endings: 32-bit HKLM, 64-bit HKLM or
      // HKCU.
      EXPECT_EQ(basis.ends_with("the script never calls SetRegView 64."), hklm_key && c.check32);
      EXPECT_EQ(basis.ends_with("because the script calls SetRegView 64."), hklm_key && !c.check32);
      EXPECT_EQ(basis.ends_with("checks only that the key exists."), !hklm_key);
    }
  }
}

TEST(DetectionRules, NotesReplaceEachOtherAndSomeKindsGetNone) {
  Deploy d;
  // Seeds a note to prove that add_detection overwrites it instead of appending.
  d.detection_note = "older note";
  add_detection(kind_report("nsis"), d, ArchAnswer::No);
  EXPECT_EQ(d.detection_note,
            "No Add/Remove Programs key can be read from this script. Use a file or registry "
            "rule from a test install.");
  for (const char* kind : {"burn", "squirrel", "custom-installer", "msp", "unknown"}) {
    Deploy none;
    add_detection(kind_report(kind, "Custom installer"), none, ArchAnswer::No);
    // Comparing with a default Deploy shows that nothing at all was written, neither rule nor
    // note.
    EXPECT_EQ(none, Deploy{}) << kind;
  }
  // An msi without a product code or an upgrade code has nothing to match on, and its Deploy stays
  // untouched too.
  Deploy no_code;
  add_detection(kind_report("msi"), no_code, ArchAnswer::No);
  EXPECT_EQ(no_code, Deploy{});
}

}  // namespace
}  // namespace tarnsight
