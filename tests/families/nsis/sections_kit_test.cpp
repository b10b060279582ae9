// The report sections of makensis-built installers: the NSIS tab, files,
// registry, shortcuts, commands and plug-in calls, their changes and notes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <tuple>

#include "families/nsis/family.h"
#include "formats/pe/pe.h"
#include "kit_fixtures.h"
#include "model/report.h"
#include "support/report_lookup.h"
#include "support/temp_dir.h"

namespace tarnsight {
namespace {

using testing::find_change;
using testing::find_note;
using testing::find_table;

using nsis_test::kit_path;
using nsis_test::read_file;
using Rows = std::vector<std::vector<std::string>>;

// Runs the real path from file bytes through the PE headers to the NSIS analysis. If the headers
// cannot be parsed, the failure is recorded and an empty report returned, so the caller's own
// checks fail as well. EXPECT is used since ASSERT needs a function without a return value.
Report inspect_file(const std::string& path) {
  MemorySource source(read_file(path));
  Report r;
  auto pe = parse_pe_headers(source);
  EXPECT_TRUE(pe);
  if (!pe) return r;
  auto ok = nsis_analyze(source, *pe, r);
  EXPECT_TRUE(ok) << (ok ? "" : ok.error());
  return r;
}

// A missing table and an empty one both give no rows, so callers check the row count before they
// index into the result.
Rows rows_of(const Report& r, std::string_view id) {
  const Table* t = find_table(r, id);
  return t ? t->rows : Rows{};
}

// One change as the tests compare it.
using Told = std::tuple<Certainty, std::optional<std::string>, std::optional<std::string>>;
// Packs certainty, condition and context into one value, so that a single comparison covers all
// three and a failure concerns one named change.
Told told(const Change& c) { return {c.certainty, c.condition, c.context}; }

TEST(NsisKitSections, TabsAndTheNsisTab) {
  const Report r = inspect_file(kit_path("kit-lzma.exe"));
  std::vector<std::string> tabs;
  for (const Tab& t : r.tabs) tabs.push_back(t.id);
  // The whole list is compared, so an extra tab or a changed order fails the test too.
  EXPECT_EQ(tabs, (std::vector<std::string>{"nsis", "nsis-files", "nsis-registry", "nsis-shortcuts",
                                            "nsis-commands", "nsis-script", "nsis-uninstaller"}));
  // The entry range includes both ends: "Core" runs from 0 to 30. Entry 31 belongs to neither row.
  EXPECT_EQ(rows_of(r, "nsis-sections"),
            (Rows{{"0", "Core", "on (required)", "5 KB", "entries 0\u201330"},
                  {"1", "Extras", "off", "2 KB", "entries 32\u201334"}}));
  // The second column tells where the switch is read, here in a callback and not in a section.
  EXPECT_EQ(rows_of(r, "nsis-switches"), (Rows{{"/NOEXTRAS", "function .onInit"}}));
  // Columns are the name, how the function is reached, when it runs, and its first entry.
  // Generated names carry that entry's number, while a callback keeps its own name.
  EXPECT_EQ(rows_of(r, "nsis-functions"), (Rows{{"func_36", "Call", "optional", "36"},
                                                {".onInit", "callback .onInit", "always", "39"},
                                                {"func_44", "Call", "always", "44"},
                                                {"func_58", "Call", "always", "58"}}));
  const Tab& nsis = r.tabs[0];
  // The blocks are indexed next, so a wrong number must end the test here.
  ASSERT_EQ(nsis.blocks.size(), 3u);
  EXPECT_EQ(std::get<Table>(nsis.blocks[1]).title, "Command-line switches the script reads");
}

TEST(NsisKitSections, FilesTable) {
  // Sizes as the data items store them: packed for compressed items, plain for stored ones.
  const std::string dir = "C:\\Program Files (x86)\\KitApp\\";
  // Stands for the temporary folder whose real name is made up at run time. The three plug-in DLLs
  // land there and are marked "temporary" although they belong to the section 'Core'.
  const std::string tmp = "%Temp%\\nsXXXX.tmp\\";
  // Columns are target path, stored size, when it is installed, and origin. The only file of the
  // section that is off by default is marked "optional". These rows also serve as the reference
  // for the other builds below.
  const Rows lzma = {{dir + "big.txt", "309 B packed", "always", "section 'Core'"},
                     {dir + "Setup", "11 B", "always", "section 'Core'"},
                     {dir + "bin\\data.bin", "1.2 KB", "always", "section 'Core'"},
                     {tmp + "nsExec.dll", "4.5 KB packed", "temporary", "section 'Core'"},
                     {tmp + "FooPlug.dll", "4.5 KB packed", "temporary", "section 'Core'"},
                     {tmp + "System.dll", "12.8 KB packed", "temporary", "section 'Core'"},
                     {dir + "extras\\extra.dat", "1.2 KB", "optional", "section 'Extras'"}};
  const Report r = inspect_file(kit_path("kit-lzma.exe"));
  EXPECT_EQ(rows_of(r, "nsis-files"), lzma);
  const Rows other = rows_of(r, "nsis-other");
  // Guards the access to the first row.
  ASSERT_FALSE(other.empty());
  EXPECT_EQ(other[0],
            (std::vector<std::string>{"Write uninstaller", dir + "uninstall.exe", "always"}));

  // In a solid archive the items share one compressed stream and have no packed size of their own,
  // so the size column must be empty. The paths have to be the same as in the per-file build.
  for (const char* solid : {"kit-lzma-solid.exe", "kit-zlib-solid.exe"}) {
    SCOPED_TRACE(solid);
    const Rows rows = rows_of(inspect_file(kit_path(solid)), "nsis-files");
    // Both lists are indexed together in the loop, so their lengths have to agree first.
    ASSERT_EQ(rows.size(), lzma.size());
    for (size_t i = 0; i < rows.size(); i++) {
      EXPECT_EQ(rows[i][0], lzma[i][0]);
      EXPECT_EQ(rows[i][1], "");
    }
  }
  const Rows amd64 = rows_of(inspect_file(kit_path("kit-amd64.exe")), "nsis-files");
  ASSERT_EQ(amd64.size(), lzma.size());
  // The 64-bit build resolves the install folder to "Program Files" without "(x86)". Row 2 is the
  // same file as in the reference list.
  EXPECT_EQ(amd64[2][0], "C:\\Program Files\\KitApp\\bin\\data.bin");
}

TEST(NsisKitSections, ChangesAndNotes) {
  const Report r = inspect_file(kit_path("kit-lzma.exe"));
  const std::optional<std::string> none;
  const std::string extras = "Only if the optional section 'Extras' is ticked (off by default)";
  // Pairs the exact summary of a change with its certainty, condition and context. An unset
  // condition is part of the expectation: a change that gains one fails the comparison.
  const std::vector<std::pair<std::string, Told>> want = {
      {"Installs 4 files under C:\\Program Files (x86)\\KitApp (3 folders)",
       {Certainty::Likely, "Some of these files are installed only on certain code paths", none}},
      {"Creates Start menu shortcut 'KitApp'",
       {Certainty::Certain, none, "\u2192 C:\\Program Files (x86)\\KitApp\\Setup --start"}},
      {"Adds a Startup-folder shortcut 'KitApp' (starts at sign-in)",
       {Certainty::Certain, none, "\u2192 C:\\Program Files (x86)\\KitApp\\Setup"}},
      {"Runs and waits for Setup",
       {Certainty::Certain, none, "as written in the script: \"$INSTDIR\\Setup\" /quiet"}},
      {"Plugin nsExec::ExecToLog runs a command", {Certainty::Certain, none, none}},
      {"Command creates a scheduled task", {Certainty::Likely, none, none}},
      {"Win32 API call starts a program (System::Call)", {Certainty::Likely, none, none}},
      {"Registers COM server com.dll",
       {Certainty::Certain, none, "calls DllRegisterServer: runs code from that DLL"}},
      {"Sets the reboot flag (asks to restart Windows when setup ends)",
       {Certainty::Likely, none, none}},
      {"Writes the uninstaller uninstall.exe", {Certainty::Certain, none, none}},
      {"Runs big.txt",
       {Certainty::Likely, extras, "as written in the script: open $INSTDIR\\big.txt"}},
      {"Registers in Add/Remove Programs", {Certainty::Certain, none, "value: DisplayName"}},
      {"Writes 2 registry values under HKLM\\Software\\KitVendor\\KitApp",
       {Certainty::Certain, none, "values: InstallDir, Version"}},
  };
  for (const auto& [summary, expected] : want) {
    const Change* c = find_change(r, summary);
    // Ends the test if a change is missing, since the pointer is dereferenced right after. The
    // message names the summary that was looked for.
    ASSERT_TRUE(c) << summary;
    EXPECT_EQ(told(*c), expected) << summary;
    ASSERT_FALSE(c->evidence.empty()) << summary;
    // The suffix names the way the data was unpacked, which ties the evidence to this LZMA build.
    EXPECT_TRUE(c->evidence[0].source.ends_with("(LZMA blocks)")) << c->evidence[0].source;
  }
  // The result can be used without a check because the loop above has already required this
  // summary, and the next one, to exist.
  EXPECT_EQ(find_change(r, "Runs big.txt")->category, ChangeCategory::RunsCode);
  const Change* files = find_change(r, want[0].first);
  EXPECT_EQ(files->target, "C:\\Program Files (x86)\\KitApp");
  EXPECT_EQ(files->evidence.size(), 3u);

  const Note* plugins = find_note(r, "Plugin calls whose effects Tarnsight does not interpret");
  ASSERT_TRUE(plugins);
  EXPECT_EQ(plugins->level, NoteLevel::Limit);
  // nsExec::ExecToLog is missing from this list because it is interpreted and has its own change
  // above. FooPlug::ExecToStack is listed although its function name sounds like a command runner:
  // the plug-in has to be known as well.
  EXPECT_EQ(plugins->detail, "Listed in Commands and plugins: FooPlug::ExecToStack");
}

// ops.nsi, built for the test that reads it.
Report inspect_ops() {
  testing::TempDir tmp;
  const std::string out = (tmp / "ops.exe").string();
  const std::string cmd = "makensis -V1 '-DOUT=" + out + "' '" + TARNSIGHT_FIXTURES_SRC +
                          "/nsis/ops.nsi' > '" + (tmp / "log").string() + "' 2>&1";
  // Records a failed build but does not stop, so the failure of inspect_file that follows is a
  // consequence and not a second cause.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return inspect_file(out);
}

TEST(NsisOpsSections, FileSystemRegistryAndCommands) {
  const Report r = inspect_ops();
  const std::string d = "C:\\Program Files (x86)\\Ops\\";
  const std::string to = " \u2192 ";
  // The rows have to come in this order. Rename and copy rows put source and target into one cell
  // with an arrow, and the INI row joins file, section, key and value.
  EXPECT_EQ(rows_of(r, "nsis-other"),
            (Rows{{"Remove folder", d + "old", "always"},
                  {"Remove folder (recursive)", d + "data", "always"},
                  {"Remove folder (recursive)", "%Temp%\\nsXXXX.tmp", "always"},
                  {"Delete (at reboot if busy)", d + "a.dll", "always"},
                  {"Rename (at reboot if busy)", d + "new.dll" + to + d + "a.dll", "always"},
                  {"Copy files", d + "a.dll" + to + d + "b.dll", "always"},
                  {"Create folder", d + "logs", "always"},
                  {"Write INI", d + "ops.ini [Main] Mode=fast", "always"}}));
  EXPECT_TRUE(find_change(r, "Deletes folder " + d + "data and everything in it"));
  // Not each row becomes a change: removing the temporary folder and the plain, non-recursive
  // removal of "old" appear in the table but in no summary. Only the recursive removal of "data"
  // is told above.
  for (const Change& c : r.changes) {
    EXPECT_EQ(c.summary.find("nsXXXX"), std::string::npos) << c.summary;
    EXPECT_EQ(c.summary.find(d + "old"), std::string::npos) << c.summary;
  }

  const Rows registry = rows_of(r, "nsis-registry");
  // The checks below use fixed row numbers up to 9, so the count has to be right first.
  ASSERT_EQ(registry.size(), 10u);
  // The content of a multi-string value is not decoded into text; the table shows a placeholder.
  EXPECT_EQ(registry[0], (std::vector<std::string>{"Write (multi-string)", "HKLM\\Software\\Ops",
                                                   "Multi", "<binary>", "always"}));
  EXPECT_EQ(registry[1][0], "Write (expand string)");
  EXPECT_EQ(registry[1][3], "%ProgramFiles%\\Ops");
  EXPECT_EQ(registry[2][0], "Write (binary)");
  EXPECT_EQ(registry[3][0], "Write (DWORD)");
  EXPECT_EQ(registry[4],
            (std::vector<std::string>{"Delete value", "HKLM\\Software\\Ops", "Old", "", "always"}));
  EXPECT_EQ(registry[5],
            (std::vector<std::string>{"Delete key", "HKLM\\Software\\OpsOld", "", "", "always"}));
  // SHCTX is shown with the hive it resolves to here, the current user's.
  EXPECT_EQ(registry[9][1], "SHCTX (HKCU)\\Software\\Ops\\Shared");

  // The entries for .txt and .log are merged into one change, because they carry the same menu
  // text. The merged change keeps three pieces of evidence.
  const Change* verb = find_change(
      r, "Adds a right-click menu entry \"Open with Foo\" for 2 file types: .txt, .log");
  ASSERT_TRUE(verb);
  EXPECT_EQ(verb->category, ChangeCategory::ShellExtension);
  EXPECT_EQ(verb->evidence.size(), 3u);
  const Change* shctx = find_change(r, "Writes 1 registry value under HKCU\\Software\\Ops\\Shared");
  ASSERT_TRUE(shctx);
  // The summary names the resolved hive, so the context has to say that the script wrote SHCTX.
  EXPECT_EQ(shctx->context, "value: Path; SHCTX = HKCU (current user)");
  EXPECT_TRUE(find_change(r, "Writes 4 registry values under HKLM\\Software\\Ops"));

  const Rows commands = rows_of(r, "nsis-commands");
  ASSERT_GE(commands.size(), 2u);
  // Unregistering goes through the same instruction as registering. The function name in brackets
  // tells them apart, and the check after this one makes sure it is not reported as a
  // registration.
  EXPECT_EQ(commands[1], (std::vector<std::string>{"RegDLL", d + "a.dll (DllUnregisterServer)",
                                                   "always", "section 'Main'"}));
  EXPECT_FALSE(find_change(r, "Registers COM server a.dll"));
  const Change* restart = find_change(r, "Restarts Windows");
  ASSERT_TRUE(restart);
  EXPECT_EQ(restart->category, ChangeCategory::Reboot);
}

TEST(NsisOpsSections, PluginCallsAndNotes) {
  const Report r = inspect_ops();
  // Known plug-in functions and API calls are told by their effect and not by their bare name. The
  // last two summaries are ordinary program runs, one of which waits for its end.
  for (const char* s : {"Plugin SimpleSC::InstallService installs a Windows service",
                        "Plugin SimpleSC::RemoveService removes a Windows service",
                        "Plugin SimpleSC::StartService controls a Windows service",
                        "Plugin StdUtils::ExecShellWaitEx runs a program / shell verb",
                        "Win32 API call downloads a file (System::Call URLDownloadToFile)",
                        "Runs and waits for msiexec", "Runs tool.exe"}) {
    EXPECT_TRUE(find_change(r, s)) << s;
  }
  const Change* seven = find_change(r, "Plugin nsis7z::Extract extracts a 7-Zip archive");
  ASSERT_TRUE(seven);
  // The target folder of the extraction is given as a resolved path.
  EXPECT_EQ(seven->context, "into C:\\Program Files (x86)\\Ops\\7z");
  // Two pushes: the nearest is the first argument.
  const Rows commands = rows_of(r, "nsis-commands");
  // Searched for anywhere in the table, as its position is not what matters here. The arguments
  // keep $PLUGINSDIR unexpanded, as in the script.
  EXPECT_NE(
      std::find(commands.begin(), commands.end(),
                std::vector<std::string>{
                    "Plugin", "inetc::get \"$PLUGINSDIR\\a.zip\" \"http://example.com/a.zip\"",
                    "always", "section 'Main'"}),
      commands.end());
  // The unselected section's download is told with its condition.
  size_t downloads = 0;
  for (const Change& c : r.changes) {
    if (c.summary != "Plugin inetc::get downloads from the network") continue;
    downloads++;
    EXPECT_EQ(c.category, ChangeCategory::Downloads);
    // A download that depends on a section is only Likely, and its condition must name that
    // section and its default state.
    if (c.condition) {
      EXPECT_EQ(c.certainty, Certainty::Likely);
      EXPECT_EQ(*c.condition,
                "Only if the optional section 'Unselected' is ticked (off by default)");
    }
  }
  EXPECT_EQ(downloads, 2u);
  // Two scheduled tasks: from nsExec's and StdUtils' first arguments.
  size_t tasks = 0;
  // Adds 1 for each match, as the comparison yields a bool.
  for (const Change& c : r.changes) tasks += c.summary == "Command creates a scheduled task";
  EXPECT_EQ(tasks, 2u);

  const Note* plugins = find_note(r, "Plugin calls whose effects Tarnsight does not interpret");
  ASSERT_TRUE(plugins);
  EXPECT_EQ(plugins->detail, "Listed in Commands and plugins: Foo::Bar \u00d72, Foo::Baz");
  const Note* temp = find_note(r,
                               "Part of the installation is done by a program this setup runs; "
                               "its changes are not in the NSIS script");
  ASSERT_TRUE(temp);
  EXPECT_EQ(temp->level, NoteLevel::Limit);
  // Only the quoted command is looked for, so the wording around it may change. The path shows the
  // placeholder for the temporary folder.
  EXPECT_NE(temp->detail->find("(msiexec /i \"%Temp%\\nsXXXX.tmp\\app.msi\" /qn)"),
            std::string::npos);
  // Two programs are run, msiexec and tool.exe, but the note rests on a single piece of evidence.
  ASSERT_EQ(temp->evidence.size(), 1u);
  const Note* msi = find_note(r, "This setup runs a Windows Installer package (msiexec)");
  ASSERT_TRUE(msi);
  // The msiexec note is purely informative, whereas the one before it marks a limit of what the
  // report can tell.
  EXPECT_EQ(msi->level, NoteLevel::Info);
}

}  // namespace
}  // namespace tarnsight
