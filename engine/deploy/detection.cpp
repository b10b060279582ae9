/*
 * Turns what was read from an installer into rules Intune can run to decide whether the app is
 * present, or into a note in place of a rule. add_detection picks a branch by the report's kind;
 * the branch looks up a product code, an application ID or an uninstall key and hands it to a
 * builder that fills one DetectionRule. The results land in the caller's Deploy record, whose
 * updater finding must already be set, because the MSI branch reads it to order its rules. Two
 * more functions write the PowerShell text for script rules.
 */
#include "engine/deploy/detection.h"

#include "engine/deploy/ascii_text.h"
#include "engine/deploy/powershell.h"
#include "model/build.h"
#include "model/report_words.h"

namespace tarnsight {

namespace {

using deploy::contains;

constexpr std::string_view kProductCodeBasis =
    "Windows Installer registers the product under this code. It keeps matching later builds "
    "only while the vendor keeps the code; many change it with every version.";
constexpr std::string_view kUpgradeScriptBasis =
    "The upgrade code stays the same across versions, so this still finds the app after an "
    "update changes the product code. Intune counts it as installed when the script exits 0 "
    "and prints a line.";

void set_note(Deploy& deploy, std::string_view note) { deploy.detection_note = std::string(note); }

// Copies the evidence of the first fact with this label, or gives an empty list when no fact has
// it.
std::vector<Evidence> fact_evidence(const Report& report, std::string_view label) {
  for (const auto& fact : report.facts) {
    if (fact.label == label) return fact.evidence;
  }
  return {};
}

// With version "2.5" the rule asks for this product code at 2.5 or later; with nullopt the version
// and operator fields keep their defaults and the code alone decides.
DetectionRule product_code_rule(std::string_view code, std::optional<std::string_view> version,
                                Certainty certainty, std::string basis,
                                std::vector<Evidence> evidence) {
  DetectionRule rule;
  rule.kind = words::detection::kProductCode;
  rule.product_code = std::string(code);
  if (version) {
    rule.product_version = std::string(*version);
    rule.operator_ = "greaterThanOrEqual";
    rule.title = "MSI product code, version " + std::string(*version) + " or later";
  } else {
    rule.title = "MSI product code";
  }
  rule.certainty = certainty;
  rule.basis = std::move(basis);
  rule.evidence = std::move(evidence);
  return rule;
}

DetectionRule script_rule(std::string title, Certainty certainty, std::string basis,
                          std::string script, std::vector<Evidence> evidence) {
  DetectionRule rule;
  rule.kind = words::detection::kScript;
  rule.title = std::move(title);
  rule.certainty = certainty;
  rule.basis = std::move(basis);
  rule.script = std::move(script);
  rule.evidence = std::move(evidence);
  return rule;
}

// Without a product code this adds nothing, even if an upgrade code was read. The script rule
// exists only when there is an upgrade code.
void add_msi_rules(const Report& report, Deploy& deploy) {
  const auto code = fact_value_by_label(report.facts, words::kFactProductCode);
  if (!code) return;
  const auto version = fact_value_by_label(report.facts, words::kFactVersion);
  DetectionRule product = product_code_rule(
      *code, version, Certainty::Certain, std::string(kProductCodeBasis),
      {evidence_with_table_row(evidence_from("MSI Property table, row 'ProductCode'"), "Property",
                               "ProductCode")});
  std::optional<DetectionRule> script;
  if (const auto upgrade = fact_value_by_label(report.facts, words::kFactUpgradeCode)) {
    const auto name = fact_value_by_label(report.facts, words::kFactProduct);
    std::string title = "Script: by upgrade code";
    if (version) title += ", version " + std::string(*version) + " or later";
    script =
        script_rule(std::move(title), Certainty::Likely, std::string(kUpgradeScriptBasis),
                    upgrade_code_script(name ? *name : "the app", *upgrade, version),
                    {evidence_with_table_row(evidence_from("MSI Property table, row 'UpgradeCode'"),
                                             "Property", "UpgradeCode")});
  }
  // An updater that the package installs or ships can change the product code later, while the
  // upgrade code stays. The script rule then goes first and is marked as recommended, and the
  // product code rule carries a warning. In any other case, including no updater finding, the
  // product code rule stays first.
  const auto& updater = deploy.updater;
  if (script && updater &&
      (updater->verdict == UpdaterVerdict::Installs || updater->verdict == UpdaterVerdict::Ships)) {
    script->basis = "Recommended: the package installs an updater (" + updater->summary +
                    "), and updates usually change the product code. " + script->basis;
    product.basis +=
        " After the app updates itself, this rule may stop matching and Intune "
        "would reinstall it.";
    // Assigning replaces whatever the list held, so the script ends up at index 0; the path below
    // appends instead.
    deploy.detection = {std::move(*script), std::move(product)};
    return;
  }
  deploy.detection.push_back(std::move(product));
  push_optional_rule(deploy.detection, std::move(script));
}

// The answer decides which registry view the bundle's HKLM key is looked up in. Either fact is
// enough: a build fact that doesn't name WiX Toolset 3 still falls through to the manifest schema,
// where "v3" settles it. With neither fact the answer is false.
bool burn_made_with_wix3(const Report& report) {
  const auto built = fact_value_by_label(report.facts, words::burn::kFactBuiltWith);
  if (built && contains(*built, "WiX Toolset 3")) return true;
  const auto schema = fact_value_by_label(report.facts, words::burn::kFactManifestSchema);
  return schema && contains(*schema, "v3");
}

// The view flag is only raised here, never cleared: a hit already marked wow6432_node keeps its
// mark even when `hklm_in_32bit_view` is false. An HKLM hit with true gives a rule that checks the
// 32-bit view on 64-bit Windows, while an HKCU hit passes through unchanged.
void add_registry_rule(Deploy& deploy, UninstallKeyHit hit, bool hklm_in_32bit_view,
                       std::optional<std::string_view> version, Certainty certainty,
                       std::string basis) {
  if (hit.root == "HKLM" && hklm_in_32bit_view) hit.wow6432_node = true;
  deploy.detection.push_back(registry_detection_rule(hit, version, certainty, std::move(basis)));
}

// A missing project type, or one that doesn't start with "Basic MSI", gets a note and returns
// before the product code is looked up, so a code found in such a setup isn't used.
void add_installshield(const Report& report, Deploy& deploy) {
  const auto type = fact_value_by_label(report.facts, words::installshield::kFactProjectType);
  if (!type || !type->starts_with("Basic MSI")) {
    set_note(deploy,
             "InstallScript setups register an Add/Remove Programs entry decided by their script. "
             "Detect it, or a file, from a test install.");
    return;
  }
  const auto code = fact_value_by_label(report.facts, words::kFactProductCode);
  if (!code) {
    set_note(deploy, "Open the MSI on the Embedded tab: its product code is the detection rule.");
    return;
  }
  const auto package = fact_value_by_label(report.facts, words::kFactPackage);
  deploy.detection.push_back(product_code_rule(
      *code, std::nullopt, Certainty::Likely,
      "The launcher's Setup.ini names the product code of the MSI it installs (" +
          std::string(package ? *package : "the MSI") +
          "). Open that MSI from the Embedded tab for the rest of the Deploy card.",
      fact_evidence(report, words::kFactProductCode)));
}

}  // namespace

bool nsis_uses_64bit_view(const Report& report) { return report.deploy_reading.registry_view_64; }

DetectionRule registry_detection_rule(const UninstallKeyHit& hit,
                                      std::optional<std::string_view> version, Certainty certainty,
                                      std::string basis) {
  DetectionRule rule;
  rule.kind = words::detection::kRegistry;
  // Any root other than "HKCU" becomes HKEY_LOCAL_MACHINE. The 32-bit view isn't written into the
  // path; it travels in the flag below, which stays false for HKCU.
  rule.key_path =
      std::string(hit.root == "HKCU" ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE") + "\\" + hit.key;
  rule.check_32bit_on_64_system = hit.root == "HKLM" && hit.wow6432_node;
  // DisplayVersion is compared as a version, not as text, so 10.0 ranks above 9.0.
  if (version) {
    rule.title =
        "Registry: Add/Remove Programs entry, version " + std::string(*version) + " or later";
    rule.value_name = "DisplayVersion";
    rule.operation_type = "version";
    rule.operator_ = "greaterThanOrEqual";
    rule.comparison_value = std::string(*version);
  } else {
    rule.title = "Registry: Add/Remove Programs entry exists";
    rule.operation_type = "exists";
  }
  rule.certainty = certainty;
  rule.basis = std::move(basis);
  rule.evidence = hit.evidence;
  return rule;
}

// The found and not-found paths both exit with 0, so the printed line makes the difference: output
// means installed, silence means not. The empty catch keeps a failed COM call or a product version
// that can't be parsed on the silent path.
std::string upgrade_code_script(std::string_view name, std::string_view upgrade_code,
                                std::optional<std::string_view> version) {
  // The name goes only into a script comment, so it needs no quote escaping, but a line break in
  // it would end the comment and turn the rest into script.
  const std::string n = strip_control_characters(name);
  const std::string code = powershell_script_value(upgrade_code);
  // "0.0" rather than "0", because [version] needs at least two parts. Every version it can parse
  // is at or above 0.0, so without a minimum any readable product with this upgrade code counts.
  const std::string v = version ? powershell_script_value(*version) : std::string("0.0");
  const std::string lines[] = {
      "# Detects " + n + " " + v + " or later by its MSI upgrade code, which stays the same",
      "# across versions. Intune counts the app as installed when this exits 0 and",
      "# prints a line. Generated by Tarnsight; not tested on a device.",
      "$upgradeCode = '" + code + "'",
      "$minimum = [version]'" + v + "'",
      "try {",
      "    $installer = New-Object -ComObject WindowsInstaller.Installer",
      "    $type = $installer.GetType()",
      "    $products = $type.InvokeMember('RelatedProducts', 'GetProperty', $null, $installer, "
      "@($upgradeCode))",
      "    foreach ($product in $products) {",
      "        $version = $type.InvokeMember('ProductInfo', 'GetProperty', $null, $installer, "
      "@($product, 'VersionString'))",
      "        if ([version]$version -ge $minimum) {",
      "            Write-Output \"Installed: $version ($product)\"",
      "            exit 0",
      "        }",
      "    }",
      "} catch { }",
      "exit 0",
  };
  std::string out;
  for (const auto& line : lines) out += line + "\r\n";
  return out;
}

// Unlike the upgrade code script, a miss here ends in exit 1. The ID sits in a single-quoted
// variable and the path expands $id once, so characters in the ID aren't expanded again;
// -LiteralPath keeps brackets in it from acting as wildcards. The first root that has the key
// prints a line and stops.
std::string install4j_script(std::string_view application_id) {
  const std::string id = powershell_script_value(application_id);
  const std::string lines[] = {
      "# Detects the install4j application " + id + " by its Add/Remove Programs entry.",
      "$id = '" + id + "'",
      "foreach ($root in 'HKLM:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall', "
      "'HKLM:\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall', "
      "'HKCU:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall') {",
      "    if (Test-Path -LiteralPath \"$root\\$id\") { 'Installed'; exit 0 }",
      "}",
      "exit 1",
  };
  std::string out;
  for (const auto& line : lines) out += line + "\r\n";
  return out;
}

void push_optional_rule(std::vector<DetectionRule>& rules, std::optional<DetectionRule> rule) {
  if (rule) rules.push_back(std::move(*rule));
}

// Only the first matching kind runs, and a kind with no branch leaves the record untouched. The
// uninstall key branches differ mainly in the registry view, the version to compare and the
// certainty.
void add_detection(const Report& report, Deploy& deploy, ArchAnswer inno_64bit_mode) {
  const std::string_view kind = report.kind.id;
  const auto& facts = report.facts;
  if (kind == words::kind::kMsi) {
    add_msi_rules(report, deploy);
  } else if (kind == words::kind::kInno) {
    // Anything but a clear Yes, so an unreadable expression too, is taken as 32-bit install mode.
    // An HKLM key is then looked up in the 32-bit view; for HKCU the answer makes no difference.
    if (auto hit = find_uninstall_key(report.changes)) {
      add_registry_rule(
          deploy, std::move(*hit), inno_64bit_mode != ArchAnswer::Yes,
          fact_value_by_label(facts, words::kFactVersion), Certainty::Certain,
          "Inno Setup writes this Add/Remove Programs key (AppId plus _is1), with DisplayVersion "
          "set to the app's version. \"Or later\" keeps it matching after the app updates "
          "itself.");
    } else {
      set_note(deploy,
               "No Add/Remove Programs key was read from this setup. Use a file rule from a test "
               "install.");
    }
  } else if (kind == words::kind::kNsis) {
    if (auto hit = find_uninstall_key(report.changes)) {
      const bool view64 = nsis_uses_64bit_view(report);
      std::string basis =
          "The script writes this Add/Remove Programs key. NSIS has no standard version value, "
          "so the rule checks only that the key exists.";
      // The view is explained only for HKLM, the one root where it changes the rule. This has to
      // happen before `hit` is moved into the call below.
      if (hit->root == "HKLM") {
        basis += view64 ? " It uses the 64-bit registry view because the script calls SetRegView "
                          "64."
                        : " It uses the 32-bit registry view, NSIS's default: the script never "
                          "calls SetRegView 64.";
      }
      add_registry_rule(deploy, std::move(*hit), !view64, std::nullopt, Certainty::Likely,
                        std::move(basis));
    } else {
      set_note(deploy,
               "No Add/Remove Programs key can be read from this script. Use a file or registry "
               "rule from a test install.");
    }
  } else if (kind == words::kind::kBurn) {
    if (auto hit = find_uninstall_key(report.changes)) {
      const bool wix3 = burn_made_with_wix3(report);
      // An HKLM bundle not recognised as WiX 3 leaves the registry view less sure, hence Likely;
      // for HKCU the view doesn't matter. This is worked out ahead of the call because `hit` is
      // moved from there, and the order in which arguments are evaluated isn't fixed.
      const Certainty certainty =
          wix3 || hit->root == "HKCU" ? Certainty::Certain : Certainty::Likely;
      add_registry_rule(
          deploy, std::move(*hit), wix3, fact_value_by_label(facts, words::kFactBundleVersion),
          certainty,
          "Burn registers the bundle under its bundle code, with DisplayVersion set to the bundle "
          "version. \"Or later\" keeps it matching after an update.");
    }
  } else if (kind == words::kind::kSquirrel) {
    if (auto hit = find_uninstall_key(report.changes)) {
      add_registry_rule(
          deploy, std::move(*hit), false, fact_value_by_label(facts, words::kFactPackageVersion),
          Certainty::Likely,
          "Squirrel's Update.exe writes this per-user Add/Remove Programs key, with "
          "DisplayVersion set to the package version. Squirrel apps update themselves, so \"or "
          "later\" matters here.");
    }
  } else if (kind == words::kind::kInstall4j) {
    if (const auto id = fact_value_by_label(facts, words::install4j::kFactApplicationId)) {
      deploy.detection.push_back(script_rule(
          "PowerShell: Add/Remove Programs entry " + std::string(*id), Certainty::Likely,
          "install4j names the app's Add/Remove Programs entry after its application ID, which "
          "this installer carries. The script looks under HKLM (both registry views) and HKCU, "
          "since install4j picks them at install time. Intune counts it as installed when the "
          "script exits 0 and prints a line.",
          install4j_script(*id), fact_evidence(report, words::install4j::kFactApplicationId)));
    } else {
      set_note(deploy,
               "The installer's application ID couldn't be read. Detect its Add/Remove Programs "
               "entry or a file from a test install.");
    }
  } else if (kind == words::kind::kInstallShield) {
    add_installshield(report, deploy);
  } else if (kind == words::kind::kAdvancedInstaller) {
    // Likely rather than Certain as for an MSI, because the code comes from the bootstrapper's
    // data and not from the MSI's own Property table.
    if (const auto code = fact_value_by_label(facts, words::kFactProductCode)) {
      deploy.detection.push_back(product_code_rule(
          *code, fact_value_by_label(facts, words::kFactVersion), Certainty::Likely,
          "The EXE installs an MSI with this product code (from the bootstrapper's own data). "
          "Step into the embedded MSI to check it.",
          {evidence_from("Advanced Installer bootstrapper data: ProductCode")}));
    } else {
      set_note(deploy,
               "The embedded MSI's product code isn't in the bootstrapper's data; step into the "
               "MSI to read it.");
    }
  } else if (kind == words::kind::kMsix) {
    set_note(deploy,
             "Add it to Intune as an MSIX line-of-business app: Intune detects it by its package "
             "identity, so it needs no detection rule.");
  } else if (kind == words::kind::kQtIfw) {
    set_note(deploy,
             "Qt Installer Framework picks its target folder and its Add/Remove Programs key at "
             "run time, so no rule can be read from the file. After a test install, detect its "
             "maintenance tool or the Uninstall key it wrote.");
  } else if (kind == words::kind::kInstallBuilder) {
    set_note(deploy,
             "InstallBuilder names its Add/Remove Programs entry after the project, and that name "
             "is packed inside the installer. Detect the entry or a file from a test install.");
  } else if (kind == words::kind::kCustomInstaller && contains(report.kind.label, "7zipInstall")) {
    set_note(deploy,
             "7-Zip registers its Add/Remove Programs entry under the key named 7-Zip, with its "
             "version in DisplayVersion. That key isn't read from this file: confirm it on a test "
             "install, then detect it, or 7z.exe in the install folder.");
  }
}

}  // namespace tarnsight
