/*
 * Pins the exact text of the command lines that silent_commands offers for unattended install and
 * uninstall. Two helpers are first checked alone: quote_for_cmd for file names and
 * folder_for_command for install folders. The other tests build a small report with kind_report,
 * some adding facts, changes or transforms, and compare the rows that come back. Which rows
 * appear, and whether a row has a command or just a dash, is as much a part of the expectation as
 * the wording.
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

// "label: command" per entry, or "label: -" without a command.
std::vector<std::string> lines(const std::vector<InstallCommand>& commands) {
  std::vector<std::string> out;
  for (const auto& c : commands) {
    out.push_back(c.label + ": " + (c.command ? *c.command : "-"));
    // Ties certainty to the command for each row that passes through here: Likely with a command,
    // CantTell without one. The tests that call this check the rule without naming it.
    EXPECT_EQ(c.certainty, c.command ? Certainty::Likely : Certainty::CantTell);
  }
  return out;
}

// An apostrophe alone causes no quoting, while characters that cmd treats as separators or
// operators do, and so do no-break and ideographic spaces. A name that already holds a double
// quote comes back unchanged, and an empty name stays empty instead of becoming a pair of quotes.
TEST(SilentCommands, QuotingForCmd) {
  struct Case {
    const char* name;
    const char* want;
  };
  const Case cases[] = {
      {"setup.exe", "setup.exe"},
      {"My Setup.exe", "\"My Setup.exe\""},
      {"it's-setup.exe", "it's-setup.exe"},
      {"a&b.exe", "\"a&b.exe\""},
      {"a(1).exe", "\"a(1).exe\""},
      {"a^b.exe", "\"a^b.exe\""},
      {"a;b", "\"a;b\""},
      {"a,b", "\"a,b\""},
      {"a=b", "\"a=b\""},
      {"no\u00a0break.exe", "\"no\u00a0break.exe\""},
      {"ideo\u3000space", "\"ideo\u3000space\""},
      {"tab\there", "\"tab\there\""},
      {"", ""},
      {"quote\"d.exe", "quote\"d.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_for_cmd(c.name), c.want) << c.name;
}

TEST(SilentCommands, FolderForCommand) {
  struct Case {
    std::optional<std::string_view> value;
    std::optional<std::string> want;
  };
  // Outer spaces and trailing backslashes are cut, and so is a closing remark in parentheses:
  // "C:\Apps (the default)" gives C:\Apps, while "(x86)" in the middle of a path stays. A bare
  // drive, a relative path, a server share and a digit as the drive give nothing. Neither do
  // installer placeholders with $, { or [, which cmd can't expand; a percent variable is kept
  // because cmd can.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"C:\\Apps", "C:\\Apps"},
      {"  C:\\Program Files\\App\\\\ ", "C:\\Program Files\\App"},
      {"C:\\Program Files (x86)\\App", "C:\\Program Files (x86)\\App"},
      {"C:\\Apps (the default)", "C:\\Apps"},
      {"%ProgramFiles%\\App", "%ProgramFiles%\\App"},
      {"%", "%"},
      {"C:", std::nullopt},
      {"C:\\", std::nullopt},
      {"", std::nullopt},
      {"Apps\\x", std::nullopt},
      {"\\\\server\\share", std::nullopt},
      {"$PROGRAMFILES\\App", std::nullopt},
      {"{app}", std::nullopt},
      {"C:\\[Folder]", std::nullopt},
      {"1:\\x", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(folder_for_command(c.value), c.want) << (c.value ? *c.value : "(absent)");
  }
}

TEST(SilentCommands, MsiTransformsAndProductCode) {
  Report r = kind_report("msi", "", {{"Product code", "{PC}"}});
  EXPECT_EQ(lines(silent_commands(r, "app.msi")),
            (std::vector<std::string>{"Silent install: msiexec /i app.msi /qn /norestart",
                                      "Silent uninstall: msiexec /x {PC} /qn /norestart"}));
  // Transforms are joined with semicolons inside one pair of quotes, so the space in "b c.mst"
  // needs no quotes of its own.
  r.transforms = {FileFacts{"a.mst"}, FileFacts{"b c.mst"}};
  // Without a product code the uninstall row is left out altogether, not shown with a dash, so a
  // single row is expected next.
  r.facts.clear();
  const auto commands = silent_commands(r, "My App.msi");
  EXPECT_EQ(lines(commands),
            (std::vector<std::string>{
                "Silent install: msiexec /i \"My App.msi\" TRANSFORMS=\"a.mst;b c.mst\" /qn "
                "/norestart"}));
  EXPECT_TRUE(commands[0].basis.starts_with("Windows Installer's documented switches, with "));

  // A patch gets an install row only, with /p in place of /i, even though this report has a
  // product code.
  Report patch = kind_report("msp", "", {{"Product code", "{PC}"}});
  EXPECT_EQ(lines(silent_commands(patch, "fix.msp")),
            (std::vector<std::string>{"Silent install: msiexec /p fix.msp /qn /norestart"}));
}

TEST(SilentCommands, NsisUninstallerPath) {
  struct Case {
    std::optional<std::string> target;
    const char* folder;  // nullptr: no fact
    const char* want;
  };
  // The folder replaces $INSTDIR, and its trailing backslash isn't doubled. A target that is
  // already a full path counts only inside the folder, and the match must end at a path separator:
  // DepAppX begins with DepApp but is another folder. A variable left over after the replacement,
  // a folder that is itself a placeholder, or a missing folder or target gives a dash.
  const Case cases[] = {
      {"$INSTDIR\\uninst.exe", "C:\\Program Files\\App\\",
       "\"C:\\Program Files\\App\\uninst.exe\" /S"},
      {"C:\\Program Files (x86)\\DepApp\\uninst.exe", "C:\\Program Files (x86)\\DepApp",
       "\"C:\\Program Files (x86)\\DepApp\\uninst.exe\" /S"},
      {"C:\\Program Files (x86)\\DepAppX\\uninst.exe", "C:\\Program Files (x86)\\DepApp", "-"},
      {"$INSTDIR\\$APPNAME.exe", "C:\\App", "-"},
      {"$TEMP\\uninst.exe", "C:\\App", "-"},
      {"$INSTDIR\\uninst.exe", "$PROGRAMFILES\\App", "-"},
      {"$INSTDIR\\uninst.exe", "{app}", "-"},
      {"$INSTDIR\\uninst.exe", nullptr, "-"},
      {std::nullopt, "C:\\App", "-"},
  };
  for (const auto& c : cases) {
    Report r = kind_report("nsis");
    if (c.folder) r.facts.push_back(fact_from_strs("Default install folder", c.folder, {}));
    r.changes.push_back(
        make_change(ChangeCategory::Files, "Writes the uninstaller x.exe", c.target));
    // A second uninstaller that must not be used. In the last row the first change has no target,
    // and falling back to this one would give "C:\App\late.exe" /S instead of the expected dash.
    r.changes.push_back(make_change(ChangeCategory::Files, "Writes the uninstaller y.exe",
                                    std::string("$INSTDIR\\late.exe")));
    const auto got = lines(silent_commands(r, "setup.exe"));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "Silent install (cmd): setup.exe /S");
    EXPECT_EQ(got[1], std::string("Silent uninstall: ") + c.want) << c.target.value_or("(none)");
  }
}

TEST(SilentCommands, KindRows) {
  struct Case {
    Report report;
    std::vector<std::string> want;
  };
  // Takes the report by value and returns it, so that a report with an extra change can be written
  // inside the table's initializer.
  auto with_change = [](Report r, Change c) {
    r.changes.push_back(std::move(c));
    return r;
  };
  // Each report is run with the name setup.exe, hence TRANSFORMS=setup.exe in the mst row. For
  // inno the uninstaller's name is the first one in parentheses, unins000.exe and not x, joined to
  // the install folder. For burn the path is the change's target, so a change without one gives a
  // dash. Case matters in facts and labels: "basic msi" and "7zipinstall" lose the install command
  // that "Basic MSI" and "7zipInstall" get.
  const Case cases[] = {
      {kind_report("unknown"), {}},
      {kind_report("pe"), {}},
      {kind_report("msix"), {"Silent install (PowerShell): Add-AppxPackage -Path 'setup.exe'"}},
      {kind_report("msm"), {"Silent install: -"}},
      {kind_report("mst"),
       {"Silent install, with its base MSI: msiexec /i base.msi TRANSFORMS=setup.exe /qn "
        "/norestart"}},
      {with_change(kind_report("inno", "", {{"Install folder", "C:\\Apps\\Proto"}}),
                   make_change(ChangeCategory::Files,
                               "Installs an uninstaller (unins000.exe) and an uninstaller (x)")),
       {"Silent install (cmd): setup.exe /VERYSILENT /SUPPRESSMSGBOXES /NORESTART "
        "/RESTARTEXITCODE=3010",
        "Silent uninstall: \"C:\\Apps\\Proto\\unins000.exe\" /VERYSILENT /SUPPRESSMSGBOXES "
        "/NORESTART"}},
      {kind_report("inno", "", {{"Install folder", "C:\\Apps\\Proto"}}),
       {"Silent install (cmd): setup.exe /VERYSILENT /SUPPRESSMSGBOXES /NORESTART "
        "/RESTARTEXITCODE=3010",
        "Silent uninstall: -"}},
      {with_change(
           kind_report("burn"),
           make_change(ChangeCategory::Files, "Keeps a copy of the installer in the Package Cache",
                       std::string("C:\\ProgramData\\Package Cache\\{B}\\b.exe"))),
       {"Silent install (cmd): setup.exe /quiet /norestart",
        "Silent uninstall: \"C:\\ProgramData\\Package Cache\\{B}\\b.exe\" /uninstall /quiet "
        "/norestart"}},
      {with_change(kind_report("burn"),
                   make_change(ChangeCategory::Files, "Package Cache copy of the installer")),
       {"Silent install (cmd): setup.exe /quiet /norestart", "Silent uninstall: -"}},
      {kind_report("squirrel", "", {{"Package id", "My{App}"}}),
       {"Silent install (cmd): setup.exe --silent",
        "Silent uninstall: \"%LocalAppData%\\My{App}\\Update.exe\" --uninstall -s"}},
      {kind_report("squirrel"), {"Silent install (cmd): setup.exe --silent"}},
      {kind_report("install4j"),
       {"Silent install (cmd): setup.exe -q",
        "Silent uninstall: \"<Install folder>\\uninstall.exe\" -q"}},
      {kind_report("qt-ifw"),
       {"Silent install (cmd): setup.exe install --accept-licenses --default-answer "
        "--confirm-command",
        "Silent uninstall: -"}},
      {kind_report("installshield", "", {{"Project type", "Basic MSI"}, {"Product code", "{P}"}}),
       {"Silent install (cmd): setup.exe /s /v\"/qn /norestart\"",
        "Silent uninstall: msiexec /x {P} /qn /norestart"}},
      {kind_report("installshield", "", {{"Project type", "InstallScript"}}),
       {"Silent install: -", "Silent uninstall: -"}},
      {kind_report("installshield", "", {{"Project type", "basic msi"}}), {"Silent install: -"}},
      {kind_report("installshield"), {"Silent install: -"}},
      {kind_report("advanced-installer"),
       {"Silent install (cmd): setup.exe /exenoui /qn /norestart", "Silent uninstall: -"}},
      {kind_report("custom-installer", "7-Zip installer (7zipInstall)"),
       {"Silent install (cmd): setup.exe /S",
        "Silent uninstall: \"<Install folder>\\Uninstall.exe\" /S"}},
      {kind_report("custom-installer", "7-Zip installer (7zipinstall)"), {"Silent install: -"}},
      {kind_report("7z-sfx"), {"Silent install: -"}},
      {kind_report("msi-wrapper"), {"Silent install: -"}},
      {kind_report("download-stub"), {"Silent install: -"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report.kind.id + " " + c.report.kind.label);
    EXPECT_EQ(lines(silent_commands(c.report, "setup.exe")), c.want);
  }
  // The install4j uninstall command is exactly 35 characters.
  EXPECT_EQ(silent_commands(kind_report("install4j"), "s.exe")[1].command->size(), 35u);
}

// PowerShell also reads the curly apostrophe U+2019 as a single quote, so it is doubled inside the
// quoted string just like the plain one. The ampersand and the spaces need no treatment there.
TEST(SilentCommands, MsixNameIsQuotedForPowerShellOnly) {
  const auto commands = silent_commands(kind_report("msix"), "it\u2019s 'x' & y.msix");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].command, "Add-AppxPackage -Path 'it\u2019\u2019s ''x'' & y.msix'");
}

}  // namespace
}  // namespace tarnsight
