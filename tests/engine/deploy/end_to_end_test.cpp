/*
 * Runs the full analysis on real fixture packages and checks the deployment advice that comes out:
 * commands, run-as choice, return codes, requirements, detection rules and updater findings. Each
 * test passes a file name to inspect and reads the finished Report. Most of the advice sits in the
 * optional deploy part, which is asserted before it is used, as are list sizes before indexing.
 * The updater tests further down use the same helper.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/deploy.h"
#include "engine/scan.h"
#include "model/report_words.h"
#include "model/table_access.h"

namespace tarnsight {
namespace {

// Packages the fixture script builds with wixl, makensis and Python.
Report inspect(const std::string& name) {
  // Fixtures must already be built in the deploy folder under TARNSIGHT_FIXTURES_OUT. Names are
  // joined unchanged, so spaces and curly quotes reach the analysis as they are. The default
  // ScanRequest applies to every test here.
  return analyse_file(std::string(TARNSIGHT_FIXTURES_OUT) + "/deploy/" + name, ScanRequest{});
}

TEST(DeployFacts, PlainMsiEndToEnd) {
  const Report r = inspect("plain.msi");
  ASSERT_EQ(r.kind.id, "msi");
  ASSERT_EQ(r.commands.size(), 2u);
  // The install command uses the file name, while the uninstall command below uses the product
  // code and so works without the package at hand.
  EXPECT_EQ(r.commands[0].command, "msiexec /i plain.msi /qn /norestart");
  EXPECT_EQ(r.commands[1].command,
            "msiexec /x {12345678-1234-1234-1234-123456789012} /qn /norestart");
  ASSERT_TRUE(r.deploy);
  const Deploy& d = *r.deploy;
  EXPECT_EQ(d.run_as, deploy_choice("system", "System", Certainty::Certain,
                                    "The package installs per-machine, for all users."));
  EXPECT_EQ(d.restart,
            deploy_choice("basedOnReturnCode", "Determine behaviour based on return codes",
                          Certainty::Certain,
                          "The command passes /norestart; msiexec then reports a "
                          "needed restart as 3010."));
  std::vector<int32_t> codes;
  for (const auto& c : d.return_codes->codes) codes.push_back(c.code);
  // Compared as a whole vector, so the order of the codes counts as well as the set.
  EXPECT_EQ(codes, (std::vector<int32_t>{0, 1707, 3010, 1641, 1618}));
  ASSERT_EQ(d.requirements.size(), 2u);
  EXPECT_EQ(d.requirements[0].value, "64-bit Windows only (x64 package)");
  // The evidence keeps the raw platform and language string; the x64 before the semicolon is what
  // the requirement rests on.
  EXPECT_EQ(d.requirements[0].evidence.at(0).raw, "x64;1033");
  EXPECT_EQ(d.requirements[1].value, "Windows 7 or later");
  // The requirement above keeps what the package states, Windows 7, while this choice is raised to
  // the lowest entry Intune offers.
  EXPECT_EQ(d.minimum_windows,
            deploy_choice("1607", "Windows 10 1607", Certainty::Certain,
                          "The installer needs Windows 7 or later. Intune manages nothing older "
                          "than Windows 10 1607, the lowest choice in its list, so that choice "
                          "fits."));
  ASSERT_EQ(d.detection.size(), 2u);
  // This package has no updater finding to reorder the rules, so the product code leads; compare
  // t.msi below, where the script comes first.
  EXPECT_EQ(d.detection[0].title, "MSI product code, version 1.2.3 or later");
  EXPECT_EQ(d.detection[1].title, "Script: by upgrade code, version 1.2.3 or later");
  // Also pins the final CRLF, which a check of single lines would miss.
  EXPECT_TRUE(d.detection[1].script->ends_with("} catch { }\r\nexit 0\r\n"));
}

TEST(DeployFacts, NsisInstallersEndToEnd) {
  // Two installers that differ in their registry view run through the same checks. The file name
  // with a space must come back quoted in the command, the one without must not.
  for (const bool view64 : {false, true}) {
    const Report r = inspect(view64 ? "dep64.exe" : "Dep Setup.exe");
    ASSERT_EQ(r.kind.id, "nsis");
    ASSERT_EQ(r.commands.size(), 2u);
    EXPECT_EQ(r.commands[0].command, view64 ? "dep64.exe /S" : "\"Dep Setup.exe\" /S");
    EXPECT_EQ(r.commands[1].command, "\"C:\\Program Files (x86)\\DepApp\\uninst.exe\" /S");
    ASSERT_TRUE(r.deploy);
    EXPECT_EQ(r.deploy->run_as->value, "system");
    EXPECT_EQ(r.deploy->run_as->certainty, Certainty::Likely);
    // No restart choice is given for this kind, unlike the MSI, whose /norestart switch supports
    // one.
    EXPECT_FALSE(r.deploy->restart);
    ASSERT_EQ(r.deploy->return_codes->codes.size(), 3u);
    ASSERT_EQ(r.deploy->detection.size(), 1u);
    const auto& rule = r.deploy->detection[0];
    EXPECT_EQ(
        rule.key_path,
        "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\DepApp");
    // The key path is the same for both installers, so this flag alone tells Intune which registry
    // view to search.
    EXPECT_EQ(rule.check_32bit_on_64_system, !view64);
    EXPECT_TRUE(rule.basis.ends_with(view64 ? "because the script calls SetRegView 64."
                                            : "the script never calls SetRegView 64."));
  }
}

TEST(DeployFacts, MsixEndToEnd) {
  const Report r = inspect("it\u2019s 'x'.msix");
  ASSERT_EQ(r.kind.id, "msix");
  ASSERT_EQ(r.commands.size(), 1u);
  EXPECT_EQ(r.commands[0].label, "Silent install (PowerShell)");
  // The path is a single-quoted PowerShell string, so the curly and the straight apostrophes in
  // the file name are both doubled.
  EXPECT_EQ(r.commands[0].command, "Add-AppxPackage -Path 'it\u2019\u2019s ''x''.msix'");
  ASSERT_TRUE(r.deploy);
  // An MSIX gets a note on how to add it to Intune.
  EXPECT_TRUE(r.deploy->detection_note->starts_with("Add it to Intune as an MSIX"));
}

TEST(DeployFacts, LaunchConditionRulesOut64BitWindows) {
  // wixl's 32-bit package with <Condition>NOT VersionNT64</Condition>.
  const Report r = inspect("x86only.msi");
  ASSERT_TRUE(r.deploy);
  ASSERT_EQ(r.deploy->requirements.size(), 2u);
  const Requirement& arch = r.deploy->requirements[0];
  EXPECT_EQ(arch.label, "Architecture");
  // The 32-bit platform alone would not limit the package to 32-bit Windows; the launch condition
  // does, which is why the text quotes it.
  EXPECT_EQ(arch.value,
            "32-bit package: installs on 32-bit Windows only (its launch condition NOT "
            "VersionNT64 rules out 64-bit Windows)");
  EXPECT_EQ(arch.architectures, std::vector<std::string>{"x86"});
  // Compares an optional, so an unset answer fails here too: the requirement must be known and not
  // met.
  EXPECT_EQ(arch.met, false);
  // Two sources back this one requirement; the second must point at the LaunchCondition row
  // itself.
  ASSERT_EQ(arch.evidence.size(), 2u);
  EXPECT_EQ(arch.evidence[1].table, "LaunchCondition");
  EXPECT_EQ(arch.evidence[1].row, "NOT VersionNT64");
  // The launch condition itself says the same.
  EXPECT_EQ(r.deploy->requirements[1].label, "Launch condition");
  EXPECT_EQ(r.deploy->requirements[1].met, false);
}

TEST(DeployFacts, NsisUninstallerOffersOnlyItsSilentUninstall) {
  // The uninstaller makensis writes for deploy.nsi.
  const Report r = inspect("dep-uninst.exe");
  // The label is what shows that this was recognised as an uninstaller rather than a setup.
  ASSERT_EQ(r.kind.label, "NSIS uninstaller (Nullsoft Scriptable Install System)");
  ASSERT_EQ(r.commands.size(), 1u);
  EXPECT_EQ(r.commands[0].label, "Silent uninstall");
  // The file is itself the uninstaller, so it is run under its own name, and no install command
  // may be offered.
  EXPECT_EQ(r.commands[0].command, "dep-uninst.exe /S");
  EXPECT_EQ(r.commands[0].certainty, Certainty::Likely);
}

}  // namespace
}  // namespace tarnsight

namespace tarnsight {
namespace {

TEST(UpdaterDetection, MsiWithAnUpdaterIsConfirmedByRescans) {
  const Report r = inspect("t.msi");
  ASSERT_TRUE(r.deploy && r.deploy->updater);
  const Updater& u = *r.deploy->updater;
  EXPECT_EQ(u.verdict, UpdaterVerdict::Installs);
  EXPECT_EQ(u.certainty, Certainty::Likely);
  EXPECT_TRUE(u.summary.starts_with("Installs an updater that runs on its own: Startup entry '"))
      << u.summary;
  ASSERT_EQ(u.switches.size(), 1u);
  // Certain is earned by a second analysis with AUTOUPDATE=0 in which the updater drops out. The
  // "1" is the count of updater lines left out.
  EXPECT_EQ(u.switches[0],
            (UpdaterSwitch{"AUTOUPDATE=0", "off",
                           "Turns the updater off: leaves out all 1 of the updater's lines",
                           Certainty::Certain,
                           "Re-analysed with AUTOUPDATE=0: the package's own conditions leave the "
                           "updater out."}));
  EXPECT_FALSE(u.note);
  // The property is reported as a switch, so it must not be listed again among the parts.
  for (const auto& part : u.parts) EXPECT_FALSE(part.what.starts_with("Property AUTOUPDATE "));
  ASSERT_GE(u.parts.size(), 2u);
  EXPECT_EQ(u.parts[0].kind, "startup");
  EXPECT_EQ(u.parts[1].kind, "program");
  EXPECT_TRUE(u.parts[1].what.ends_with("\\updater.exe")) << u.parts[1].what;
  ASSERT_EQ(r.deploy->detection.size(), 2u);
  // The Installs verdict reaches the detection rules: the upgrade code script now leads, and the
  // product code rule carries the reinstall warning.
  EXPECT_EQ(r.deploy->detection[0].kind, "script");
  EXPECT_TRUE(
      r.deploy->detection[0].basis.starts_with("Recommended: the package installs an updater ("));
  EXPECT_TRUE(r.deploy->detection[1].basis.ends_with(
      " After the app updates itself, this rule may stop matching and Intune would reinstall it."));

  // Here AUTOUPDATE defaults to 0, so the updater is not set up unless someone asks for it. The
  // verdict becomes Depends, and no switch is offered to turn it off.
  const Report off = inspect("t_off.msi");
  ASSERT_TRUE(off.deploy && off.deploy->updater);
  EXPECT_EQ(off.deploy->updater->verdict, UpdaterVerdict::Depends);
  EXPECT_EQ(off.deploy->updater->summary,
            "May set up an updater; whether it does is decided at install time: Property "
            "AUTOUPDATE (default 0)");
  EXPECT_TRUE(off.deploy->updater->switches.empty());
  EXPECT_FALSE(off.deploy->updater->note);
}

TEST(UpdaterDetection, NsisKitWithSwitchAndSection) {
  const Report r = inspect("upd-kit.exe");
  ASSERT_TRUE(r.deploy && r.deploy->updater);
  const Updater& u = *r.deploy->updater;
  EXPECT_EQ(u.verdict, UpdaterVerdict::Ships);
  EXPECT_TRUE(u.summary.starts_with("Installs an updater the app runs itself: Updater program "));
  EXPECT_TRUE(u.summary.ends_with("\\updater.exe")) << u.summary;
  ASSERT_EQ(u.switches.size(), 1u);
  // Likely, not Certain as for the MSI property: the script is seen to read the switch, but its
  // effect is not followed.
  EXPECT_EQ(u.switches[0],
            (UpdaterSwitch{"/NOUPDATE", "off",
                           "Likely leaves the updater out: the script looks for this switch",
                           Certainty::Likely,
                           "Read by the script (function .onInit); what it then does isn't "
                           "followed."}));
  // The section may stand anywhere in the parts, so the loop searches for it. Without this flag
  // the test would pass even if the section were absent.
  bool section = false;
  for (const auto& part : u.parts) {
    if (part.what == "Section 'Auto Updater', not selected by default") {
      section = true;
      EXPECT_EQ(part.kind, "option");
      EXPECT_EQ(part.on_by_default, false);
    }
  }
  EXPECT_TRUE(section);
}

// The Files tab stops at 20,000 rows; the updater program is row 20,001.
TEST(UpdaterDetection, NsisUpdaterPastTheFilesTabCapIsFound) {
  const Report r = inspect("many-files.exe");
  const Table* files = find_table(r, words::nsis::kTableFiles);
  ASSERT_TRUE(files);
  // The stored rows stop at the cap while total_rows still counts the one beyond it.
  EXPECT_EQ(files->rows.size(), 20000u);
  EXPECT_EQ(files->total_rows, 20001u);
  ASSERT_TRUE(r.deploy && r.deploy->updater);
  const Updater& u = *r.deploy->updater;
  EXPECT_EQ(u.verdict, UpdaterVerdict::Ships);
  // Finding the program shows that the updater search does not depend on the capped rows.
  EXPECT_TRUE(u.summary.ends_with("\\updater.exe")) << u.summary;
}

}  // namespace
}  // namespace tarnsight
