/*
 * Checks what the last steps of a scan add to a report: the silent commands, and the deployment
 * record with its requirements, minimum Windows, detection rules, restart behaviour and return
 * codes. Reports come either from kind_report with a few facts or from JSON files read by
 * data_report, and both go through finished(), so the tests see the record as a scan would leave
 * it. Many tests are tables whose rows hold an input and the expected values. The final test runs
 * the same steps in a child process through the test executable's --deploy-facts option.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "deploy_kit.h"
#include "engine/deploy.h"
#include "engine/deploy/launch_arch.h"
#include "engine/scan.h"
#include "model/json_text.h"
#include "model/report_json.h"
#include "support/command_output.h"
#include "support/temp_dir.h"

namespace tarnsight {
namespace {

using testing::kind_report;
using testing::make_change;

// The scan driver's two closing steps.
Report finished(Report r) {
  // Commands already in the report are replaced, and build_deploy then sees the new ones.
  r.commands = silent_commands(r, r.file.name);
  build_deploy(r);
  return r;
}

// A file that can't be read as a report fails the test through EXPECT, which doesn't stop it; the
// caller then goes on with an empty, unfinished report.
Report data_report(const std::string& name) {
  std::ifstream in(std::string(TARNSIGHT_TEST_DATA) + "/deploy/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto doc = parse_json_text(text.str());
  EXPECT_TRUE(doc) << name;
  if (!doc) return {};
  auto report = report_from_value(std::move(doc->value));
  EXPECT_TRUE(report) << name << ": " << (report ? "" : report.error());
  return report ? finished(std::move(*report)) : Report{};
}

Requirement launch_condition(std::string value, std::optional<std::string> min_windows,
                             Certainty certainty = Certainty::Certain) {
  Requirement r;
  r.label = "Launch condition";
  r.value = std::move(value);
  r.certainty = certainty;
  r.min_windows = std::move(min_windows);
  return r;
}

TEST(DeployFacts, MsiRunAsRestartAndArchitecture) {
  struct Scope {
    const char* scope;
    const char* value;
    const char* basis_start;
  };
  // The wording of the Install scope fact decides. ALLUSERS=2 goes either way: alone it means
  // per-machine when run as administrator and so System, with MSIINSTALLPERUSER=1 it means User.
  const Scope scopes[] = {
      {"Per-machine when run as administrator, otherwise per-user (ALLUSERS=2)", "system",
       "ALLUSERS=2: per-machine"},
      {"Per-machine (for all users; needs administrator rights)", "system",
       "The package installs per-machine, for all users."},
      {"Per-machine (ALLUSERS=5)", "system", "The package installs per-machine"},
      {"Per-user by default (ALLUSERS=2, MSIINSTALLPERUSER=1); can be switched to per-machine",
       "user", "Per-user by default (MSIINSTALLPERUSER=1)."},
      {"Per-user (ALLUSERS is not set)", "user", "ALLUSERS isn't set"},
  };
  for (const auto& s : scopes) {
    Report r = finished(kind_report("msi", "", {{"Install scope", s.scope}}));
    ASSERT_TRUE(r.deploy && r.deploy->run_as) << s.scope;
    EXPECT_EQ(r.deploy->run_as->value, s.value);
    EXPECT_EQ(r.deploy->run_as->label, std::string(s.value) == "system" ? "System" : "User");
    EXPECT_TRUE(r.deploy->run_as->basis.starts_with(s.basis_start)) << r.deploy->run_as->basis;
  }

  // No scope, no template: restart and return codes only.
  Report bare = kind_report("msi");
  // A restart whose condition is off by default doesn't count; the basis below names the second
  // change, not this one.
  bare.changes.push_back(
      make_change(ChangeCategory::Reboot, "Restarts", std::nullopt, "Only if X (off by default)"));
  Change reboot = make_change(ChangeCategory::Reboot, "Restarts");
  reboot.context = "ScheduleReboot action";
  bare.changes.push_back(reboot);
  bare = finished(bare);
  ASSERT_TRUE(bare.deploy);
  EXPECT_FALSE(bare.deploy->run_as);
  EXPECT_EQ(bare.deploy->restart->basis,
            "The command passes /norestart; msiexec then reports a needed restart as 3010. This "
            "package asks for one (ScheduleReboot action).");
  ASSERT_EQ(bare.deploy->return_codes->codes.size(), 5u);
  EXPECT_TRUE(bare.deploy->requirements.empty());
  // With no context to quote, the basis falls back to the words "restart action".
  Report no_context = kind_report("msi");
  no_context.changes.push_back(make_change(ChangeCategory::Reboot, "Restarts"));
  EXPECT_TRUE(finished(no_context).deploy->restart->basis.ends_with("(restart action)."));

  // `value` is the MSI's template text, platform first and languages after the semicolon.
  struct Platform {
    const char* value;
    std::vector<std::string> architectures;
    std::optional<bool> met;  // nullopt: no requirement
  };
  // The platform is trimmed and an absent one counts as Intel, which runs on x86 and x64. In these
  // rows `met` is true just where x64 is among the architectures. Intel64 means Itanium, so the
  // list is empty and the requirement unmet; an unknown name such as Alpha gives no requirement at
  // all.
  const Platform platforms[] = {
      {"Intel;1033", {"x86", "x64"}, true}, {";0", {"x86", "x64"}, true},
      {" AMD64 ;1033", {"x64"}, true},      {"Intel64;0", {}, false},
      {"Arm64;0", {"arm64"}, false},        {"Arm", {"arm"}, false},
      {"Alpha;1033", {}, std::nullopt},
  };
  for (const auto& p : platforms) {
    Report r = kind_report("msi", "", {{"Platform; languages", p.value}});
    r.deploy = Deploy{};
    // Left by the reader before the closing steps; it has to survive them, with the architecture
    // placed in front.
    r.deploy->requirements.push_back(launch_condition("Windows 7 or later", "6.1"));
    r = finished(r);
    SCOPED_TRACE(p.value);
    if (!p.met) {
      EXPECT_EQ(r.deploy->requirements.size(), 1u);
      continue;
    }
    ASSERT_EQ(r.deploy->requirements.size(), 2u);
    const auto& arch = r.deploy->requirements[0];
    EXPECT_EQ(arch.label, "Architecture");
    EXPECT_EQ(arch.architectures, p.architectures);
    EXPECT_EQ(arch.met, p.met);
    EXPECT_EQ(arch.evidence.at(0).raw, p.value);
    EXPECT_EQ(r.deploy->requirements[1].label, "Launch condition");
  }
}

// The condition is read as a whole: one test of VersionNT64, which Windows Installer sets on
// 64-bit Windows alone, with optional NOT, parentheses or a comparison with the empty string. The
// rows joined by AND or OR give None, even where one side names the word size. In `(NOT
// VersionNT64) OR (VersionNT64)` the first and last parentheses aren't a pair, so they can't be
// stripped.
TEST(DeployFacts, LaunchConditionsThatAllowOneWordSize) {
  const std::pair<const char*, WordSizeLimit> conditions[] = {
      {"NOT VersionNT64", WordSizeLimit::Only32Bit},
      {"Not VersionNT64", WordSizeLimit::Only32Bit},
      {" not\tVersionNT64 ", WordSizeLimit::Only32Bit},
      {"(NOT VersionNT64)", WordSizeLimit::Only32Bit},
      {"NOT (VersionNT64)", WordSizeLimit::Only32Bit},
      {"VersionNT64 = \"\"", WordSizeLimit::Only32Bit},
      {"VersionNT64=\"\"", WordSizeLimit::Only32Bit},
      {"VersionNT64", WordSizeLimit::Only64Bit},
      {"((VersionNT64))", WordSizeLimit::Only64Bit},
      // Property names are case-sensitive: versionnt64 is another, unset property.
      {"NOT versionnt64", WordSizeLimit::None},
      {"NOTVersionNT64", WordSizeLimit::None},
      {"NOT VersionNT64 AND VersionNT >= 601", WordSizeLimit::None},
      {"(NOT VersionNT64) OR (VersionNT64)", WordSizeLimit::None},
      {"VersionNT64 = \"1\"", WordSizeLimit::None},
      {"VersionNT", WordSizeLimit::None},
      {"", WordSizeLimit::None},
  };
  for (const auto& [condition, want] : conditions) {
    EXPECT_EQ(launch_condition_word_size(condition), want) << condition;
  }

  struct Case {
    const char* platform;
    const char* condition;
    std::vector<std::string> architectures;
    bool met;
    const char* value_start;
    bool narrowed;  // the launch condition joins the evidence
  };
  // The package's platform gives a set of architectures and the launch condition cuts it down.
  // Intel starts with x86 and x64: NOT VersionNT64 leaves x86, VersionNT64 leaves x64. An x64
  // package that rules out 64-bit Windows is left with nothing. VersionNT64 takes nothing from an
  // x64 package, and Arm64 keeps its own entry here despite the condition; such rows gain no
  // evidence.
  const Case cases[] = {
      {"Intel;1033",
       "NOT VersionNT64",
       {"x86"},
       false,
       "32-bit package: installs on 32-bit Windows only (its launch condition NOT VersionNT64 ",
       true},
      {"Intel;1033",
       "VersionNT64",
       {"x64"},
       true,
       "32-bit package: installs on 64-bit Windows only (its launch condition VersionNT64 rules "
       "out 32-bit Windows)",
       true},
      {"x64;1033",
       "VersionNT64 = \"\"",
       {},
       false,
       "64-bit Windows only (x64 package), but its launch condition VersionNT64 = \"\" rules "
       "out 64-bit Windows: it installs on no Windows",
       true},
      {"x64;1033", "VersionNT64", {"x64"}, true, "64-bit Windows only (x64 package)", false},
      {"Arm64;0", "NOT VersionNT64", {"arm64"}, false, "Arm64 Windows only", false},
      {"Intel;1033",
       "VersionNT >= 601",
       {"x86", "x64"},
       true,
       "32-bit package: installs on 32-bit and 64-bit Windows",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + " " + c.condition);
    Report r = kind_report("msi", "", {{"Platform; languages", c.platform}});
    r.deploy = Deploy{};
    Requirement launch = launch_condition("Needs the right Windows", std::nullopt);
    // The condition is found through its evidence, table and row; the requirement's own text
    // doesn't hold it.
    Evidence e;
    e.table = "LaunchCondition";
    e.row = c.condition;
    launch.evidence.push_back(e);
    r.deploy->requirements.push_back(launch);
    r = finished(r);
    ASSERT_EQ(r.deploy->requirements.size(), 2u);
    const Requirement& arch = r.deploy->requirements[0];
    EXPECT_EQ(arch.architectures, c.architectures);
    EXPECT_EQ(arch.met, c.met);
    EXPECT_TRUE(arch.value.starts_with(c.value_start)) << arch.value;
    // One piece of evidence comes from the template; the second is the launch condition, added
    // when it changed the answer.
    EXPECT_EQ(arch.evidence.size(), c.narrowed ? 2u : 1u);
  }
}

// The highest version asked for wins, whatever the order, and a tie such as 6.1 and 6.1.0 keeps
// the first. It is then rounded up to the next release on the list: 6.1 gives 1607, the lowest in
// these rows, and 10.0.14394, one past 1607's build, gives 1703.
TEST(DeployFacts, MinimumWindowsChoice) {
  struct Case {
    std::vector<Requirement> requirements;
    std::optional<std::string> value;
    std::string named;  // the requirement value the basis names
  };
  // Past 10.0.22631 there is no release to name, so 10.0.22632, 10.1 and 11.0 give no choice
  // rather than one that is too low. Unreadable and absent versions are passed over.
  const Case cases[] = {
      {{launch_condition("A", "6.1"), launch_condition("B", "10.0.17763")}, "1809", "B"},
      {{launch_condition("B", "10.0.17763"), launch_condition("A", "6.1")}, "1809", "B"},
      {{launch_condition("A", "6.1"), launch_condition("B", "6.1.0")}, "1607", "A"},
      {{launch_condition("A", "10.0.14393")}, "1607", "A"},
      {{launch_condition("A", "10.0.14394")}, "1703", "A"},
      {{launch_condition("A", "10.0.19042")}, "2H20", "A"},
      {{launch_condition("A", "10.0.22631")}, "Windows11_23H2", "A"},
      {{launch_condition("A", "10.0.22632")}, std::nullopt, ""},
      {{launch_condition("A", "10.1")}, std::nullopt, ""},
      {{launch_condition("A", "11.0")}, std::nullopt, ""},
      {{launch_condition("A", "bad"), launch_condition("B", std::nullopt)}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    Report r = kind_report("msi");
    r.deploy = Deploy{};
    r.deploy->requirements = c.requirements;
    // A choice left from before has to be replaced or cleared; "old" would show through in either
    // case.
    r.deploy->minimum_windows = deploy_choice("old", "old", Certainty::Certain, "old");
    r = finished(r);
    ASSERT_TRUE(r.deploy);
    const auto& mw = r.deploy->minimum_windows;
    ASSERT_EQ(mw.has_value(), c.value.has_value()) << c.requirements[0].value;
    if (!mw) continue;
    EXPECT_EQ(mw->value, *c.value);
    EXPECT_TRUE(mw->basis.starts_with("The installer needs " + c.named + ". ")) << mw->basis;
  }
  Report likely = kind_report("msi");
  likely.deploy = Deploy{};
  // The choice is no surer than the requirement it rests on.
  likely.deploy->requirements = {launch_condition("A", "6.1", Certainty::Likely)};
  EXPECT_EQ(finished(likely).deploy->minimum_windows->certainty, Certainty::Likely);
}

TEST(DeployFacts, WhereTheRecordGoes) {
  // A Squirrel package without an Add/Remove Programs key keeps only its
  // updater finding.
  const Report squirrel = finished(kind_report("squirrel"));
  ASSERT_TRUE(squirrel.deploy);
  EXPECT_FALSE(squirrel.deploy->run_as);
  EXPECT_TRUE(squirrel.deploy->detection.empty());
  EXPECT_TRUE(squirrel.deploy->updater);
  EXPECT_TRUE(finished(kind_report("burn")).deploy->return_codes);
  // Kinds that are not handled drop what the reader left, launch conditions
  // included.
  for (const char* kind : {"msp", "mst", "msm", "custom-installer", "unknown"}) {
    Report r = kind_report(kind, "Custom installer");
    r.deploy = Deploy{};
    r.deploy->requirements.push_back(launch_condition("Windows 7 or later", "6.1"));
    EXPECT_FALSE(finished(r).deploy) << kind;
  }
}

TEST(DeployFacts, InnoRequirements) {
  struct Case {
    std::string architectures;
    std::string value;
    std::vector<std::string> list;
    // nullopt: the expression couldn't be read; false: it was read and leaves x64 out.
    std::optional<bool> met;
    Certainty certainty;
  };
  // The text after `allowed:` up to the semicolon is evaluated as an expression. x64compatible
  // also takes in Arm64, which shows in the sentence but not in the list. An unknown word such as
  // banana makes the whole expression unreadable, though x64 beside it is known. The last row
  // nests 100,000 parentheses, which has to end as unreadable and not exhaust the stack.
  const Case cases[] = {
      {"allowed: x64compatible; 64-bit mode on: x64compatible",
       "Allowed: x64compatible: installs on 64-bit Windows (x64), Windows on Arm64",
       {"x64"},
       true,
       Certainty::Certain},
      {"allowed: any; 64-bit mode on: none (32-bit install mode)",
       "No architecture limit (ArchitecturesAllowed isn't set): installs on 32-bit Windows, "
       "64-bit Windows (x64), Windows on Arm64",
       {"x86", "x64"},
       true,
       Certainty::Certain},
      {"allowed: x86; 64-bit mode on: none",
       "Allowed: x86: installs on 32-bit Windows",
       {"x86"},
       false,
       Certainty::Certain},
      {"allowed: ia64",
       "Allowed: ia64 (no Windows it can install on)",
       {},
       false,
       Certainty::Certain},
      {"allowed: x64 or banana",
       "Allowed: x64 or banana (an expression Tarnsight can't read)",
       {},
       std::nullopt,
       Certainty::CantTell},
      {"allowed: " + std::string(100000, '(') + "x64" + std::string(100000, ')'),
       "Allowed: " + std::string(100000, '(') + "x64" + std::string(100000, ')') +
           " (an expression Tarnsight can't read)",
       {},
       std::nullopt,
       Certainty::CantTell},
  };
  for (const auto& c : cases) {
    // Cut short, since one row is over 200,000 characters long.
    SCOPED_TRACE(c.architectures.substr(0, 60));
    Report r = finished(kind_report("inno", "", {{"Architectures", c.architectures}}));
    ASSERT_TRUE(r.deploy);
    ASSERT_EQ(r.deploy->requirements.size(), 1u);
    const auto& req = r.deploy->requirements[0];
    EXPECT_EQ(req.value, c.value);
    EXPECT_EQ(req.architectures, c.list);
    EXPECT_EQ(req.met, c.met);
    EXPECT_EQ(req.certainty, c.certainty);
  }
  // No Architectures fact: no requirement, and the key stays in the 32-bit
  // view, Inno Setup's default install mode.
  Report plain = kind_report("inno", "", {{"Minimum Windows", "Windows 7 (NT 6.1.7601)"}});
  // The key names no Wow6432Node, so the view has to come from the install mode.
  plain.changes.push_back(make_change(ChangeCategory::UninstallEntry, "entry",
                                      std::string("HKLM\\Software\\Uninstall\\X_is1")));
  plain = finished(plain);
  ASSERT_EQ(plain.deploy->requirements.size(), 1u);
  EXPECT_EQ(plain.deploy->requirements[0].value, "Windows 7 (NT 6.1.7601) or later");
  EXPECT_EQ(plain.deploy->requirements[0].min_windows, "6.1.7601");
  EXPECT_EQ(plain.deploy->minimum_windows->value, "1607");
  EXPECT_TRUE(plain.deploy->detection.at(0).check_32bit_on_64_system);
  EXPECT_EQ(plain.deploy->detection[0].title, "Registry: Add/Remove Programs entry exists");
  // `6.x` isn't a number, so the requirement keeps its text but carries no version to compare.
  Report odd = finished(kind_report("inno", "", {{"Minimum Windows", "Windows Vista (NT 6.x))"}}));
  EXPECT_FALSE(odd.deploy->requirements.at(0).min_windows);
}

struct FileCase {
  const char* file;
  std::vector<std::string> commands;  // commands, "-" for none
  bool deploy;
};

TEST(DeployFacts, SyntheticReportsOfEveryKindRow) {
  // Commands and record are independent. A patch and a transform have a command but no record; a
  // merge module has an entry without a command, shown as "-"; the unknown kind has no entries at
  // all.
  const FileCase cases[] = {
      {"inno_x64compatible.json",
       {"\"Proto Setup.exe\" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /RESTARTEXITCODE=3010",
        "\"C:\\Program Files\\Proto App\\unins000.exe\" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART"},
       true},
      {"msp.json", {"msiexec /p fix.msp /qn /norestart"}, false},
      {"mst.json", {"msiexec /i base.msi TRANSFORMS=\"lang de.mst\" /qn /norestart"}, false},
      {"msm.json", {"-"}, false},
      {"unknown.json", {}, false},
      {"custom_other.json", {"-"}, false},
      {"squirrel.json",
       {"setup.exe --silent", "\"%LocalAppData%\\MyApp\\Update.exe\" --uninstall -s"},
       true},
      {"burn_wix3_hklm.json",
       {"setup.exe /quiet /norestart",
        "\"C:\\ProgramData\\Package Cache\\{BUNDLE-1}\\bundle setup.exe\" /uninstall /quiet "
        "/norestart"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Report r = data_report(c.file);
    std::vector<std::string> got;
    for (const auto& cmd : r.commands) got.push_back(cmd.command.value_or("-"));
    EXPECT_EQ(got, c.commands);
    EXPECT_EQ(r.deploy.has_value(), c.deploy);
  }

  const Report inno = data_report("inno_x64compatible.json");
  EXPECT_EQ(inno.deploy->requirements.at(0).architectures, std::vector<std::string>{"x64"});
  EXPECT_EQ(inno.deploy->minimum_windows->value, "1809");
  // An entry in the 64-bit registry view needs no 32-bit check; inno_32bit.json below is the
  // opposite case.
  EXPECT_FALSE(inno.deploy->detection.at(0).check_32bit_on_64_system);
  EXPECT_EQ(inno.deploy->detection[0].comparison_value, "2.0");

  const Report wow = data_report("inno_32bit.json");
  EXPECT_TRUE(wow.deploy->detection.at(0).check_32bit_on_64_system);
  EXPECT_EQ(wow.deploy->minimum_windows->value, "1607");
  EXPECT_EQ(wow.commands.at(1).command, std::nullopt);

  const Report unreadable = data_report("inno_unreadable.json");
  EXPECT_EQ(unreadable.deploy->requirements.at(0).certainty, Certainty::CantTell);
  EXPECT_FALSE(unreadable.deploy->minimum_windows);
  // With the architectures unreadable, detection falls back to the 32-bit view, as it does without
  // an Architectures fact.
  EXPECT_TRUE(unreadable.deploy->detection.at(0).check_32bit_on_64_system);
  EXPECT_FALSE(data_report("inno_windows11.json").deploy->minimum_windows);

  const Report wix4 = data_report("burn_wix4_hklm_nocache.json");
  EXPECT_EQ(wix4.deploy->detection.at(0).certainty, Certainty::Likely);
  EXPECT_FALSE(wix4.deploy->detection[0].check_32bit_on_64_system);
  EXPECT_EQ(data_report("burn_wix4_hkcu.json").deploy->run_as->value, "user");

  const Report squirrel = data_report("squirrel.json");
  EXPECT_EQ(squirrel.deploy->run_as->value, "user");
  EXPECT_EQ(squirrel.deploy->detection.at(0).comparison_value, "1.4.0");

  const Report install4j = data_report("install4j.json");
  ASSERT_EQ(install4j.deploy->detection.size(), 1u);
  // The ID holds a typographic apostrophe, a plain one and a line break. PowerShell takes both
  // apostrophes as ends of a single-quoted string, so the script doubles each, and it drops the
  // line break: `12’ 34'\r\n5` becomes `'12’’ 34''5'`. The title keeps the ID as it is.
  EXPECT_EQ(install4j.deploy->detection[0].title,
            "PowerShell: Add/Remove Programs entry 12\u2019 34'\r\n5");
  EXPECT_NE(install4j.deploy->detection[0].script->find("$id = '12\u2019\u2019 34''5'\r\n"),
            std::string::npos);
  EXPECT_EQ(install4j.deploy->detection[0].evidence.at(0).source,
            "install4j launcher configuration, entry 160");

  struct NoteCase {
    const char* file;
    const char* note_start;  // nullptr: a rule and no note
  };
  // A kind whose product code or registry entry can't be told from the file gets a note saying so
  // and no rule; where the MSI's product code is known, it gets one productCode rule and no note.
  // The rule is Likely: for InstallShield it rests on Setup.ini, as the basis below says, and not
  // on the MSI itself.
  const NoteCase notes[] = {
      {"install4j_noid.json", "The installer's application ID couldn't be read."},
      {"installshield_basic_msi.json", nullptr},
      {"installshield_basic_msi_nocode.json", "Open the MSI on the Embedded tab: its product code"},
      {"installshield_installscript.json", "InstallScript setups register"},
      {"installshield_other.json", "InstallScript setups register"},
      {"advanced_installer.json", nullptr},
      {"advanced_installer_nocode.json", "The embedded MSI's product code isn't"},
      {"qt_ifw.json", "Qt Installer Framework picks"},
      {"installbuilder.json", "InstallBuilder names"},
      {"custom_7zip.json", "7-Zip registers"},
  };
  for (const auto& n : notes) {
    SCOPED_TRACE(n.file);
    const Report r = data_report(n.file);
    ASSERT_TRUE(r.deploy);
    if (n.note_start) {
      ASSERT_TRUE(r.deploy->detection_note);
      EXPECT_TRUE(r.deploy->detection_note->starts_with(n.note_start));
      EXPECT_TRUE(r.deploy->detection.empty());
    } else {
      EXPECT_FALSE(r.deploy->detection_note);
      ASSERT_EQ(r.deploy->detection.size(), 1u);
      EXPECT_EQ(r.deploy->detection[0].kind, "productCode");
      EXPECT_EQ(r.deploy->detection[0].certainty, Certainty::Likely);
    }
  }
  // The same five codes as a bare MSI, since an MSI does the installing.
  EXPECT_EQ(data_report("advanced_installer.json").deploy->return_codes->codes.size(), 5u);
  EXPECT_EQ(data_report("installshield_basic_msi.json").deploy->detection[0].basis,
            "The launcher's Setup.ini names the product code of the MSI it installs (demo.msi). "
            "Open that MSI from the Embedded tab for the rest of the Deploy card.");
}

// The test executable's entry point: a report file in, the finished report
// out; a file that is not a report gives its error sentence.
TEST(DeployFacts, DeployFactsCommand) {
  // run_shell's status is in the form wait gives, so WEXITSTATUS has to unpack it. The quotes keep
  // a path with spaces in one argument.
  auto run = [](const std::string& file, int& status) {
    const std::string command = std::string(TARNSIGHT_TEST_EXE) + " --deploy-facts '" + file + "'";
    tarnsight::testing::ShellRun ran = tarnsight::testing::run_shell(command);
    status = ran.status;
    return ran.output;
  };
  int status = 0;
  const std::string unknown =
      run(std::string(TARNSIGHT_TEST_DATA) + "/deploy/unknown.json", status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Empty members are left out of the JSON, so their names don't occur at all.
  EXPECT_EQ(unknown.find("\"commands\""), std::string::npos);
  EXPECT_EQ(unknown.find("\"deploy\""), std::string::npos);
  const std::string msp = run(std::string(TARNSIGHT_TEST_DATA) + "/deploy/msp.json", status);
  EXPECT_NE(msp.find("\"command\":\"msiexec /p fix.msp /qn /norestart\""), std::string::npos);

  const std::string not_report = run(std::string(TARNSIGHT_TEST_DATA) + "/deploy", status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  testing::TempDir dir;
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the command reads it.
  std::ofstream(dir / "empty.json") << "{}";
  const std::string missing = run((dir / "empty.json").string(), status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // The sentence is the whole output: an empty object is valid JSON but lacks a required field.
  EXPECT_EQ(missing, "missing field `schema`\n");
}

}  // namespace
}  // namespace tarnsight
