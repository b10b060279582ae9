// The NSIS report sections on synthetic scripts and their helpers: folder keys,
// registry grouping, program names, known plug-ins, the NSIS tab's rules, the
// plug-in argument walk and the row caps.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "families/nsis/family.h"
#include "families/nsis/report_helpers.h"
#include "formats/pe/pe.h"
#include "model/report.h"
#include "script_builder.h"
#include "support/report_lookup.h"

namespace tarnsight {
namespace {

using testing::find_table;

using namespace nsis_test;
using Rows = std::vector<std::vector<std::string>>;

// Runs the analyser on a file made of 512 zero bytes followed by the script's archive. The PeImage
// is filled in by hand, so no real PE has to be parsed. EXPECT_TRUE is used because gtest's ASSERT
// macros need a void function; after a failure the report comes back as far as it was filled.
Report analyse(ScriptBuilder& b) {
  constexpr uint64_t kStub = 512;
  // The padding, overlay.start and image_end all use kStub and must stay equal, because the
  // archive begins at exactly that byte.
  Bytes file(kStub, 0);
  append(file, non_solid_archive(b.bytes(), false, {}));
  MemorySource src(file);
  PeImage pe;
  pe.overlay.present = true;
  pe.overlay.start = kStub;
  pe.image_end = kStub;
  pe.machine = 0x14C;
  Report r;
  auto ok = nsis_analyze(src, pe, r);
  EXPECT_TRUE(ok) << (ok ? "" : ok.error());
  return r;
}

// A missing table and a table without rows both come back as empty Rows. A test that must tell
// them apart has to ask find_table itself.
Rows rows_of(const Report& r, std::string_view id) {
  const Table* t = find_table(r, id);
  return t ? t->rows : Rows{};
}

// Keeps the order of the report, so comparing with a whole list also pins the order of the
// changes.
std::vector<std::string> summaries(const Report& r) {
  std::vector<std::string> out;
  for (const Change& c : r.changes) out.push_back(c.summary);
  return out;
}

// The second argument is the install folder. A path at or below it, compared without regard to
// case, gives the folder in its own spelling, so c:\program files\app\bin\x64 becomes C:\Program
// Files\App. Elsewhere a $ variable stands alone as the key, a %folder% or ProgramData keeps one
// level below it, and D:\Data\Sub\Deep is cut after two folders. Shorter paths come back
// unchanged.
TEST(NsisSectionsHelpers, FolderKeys) {
  const std::string d = "C:\\Program Files\\App";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\Program Files\\App", d},
      {"c:\\program files\\app\\bin\\x64", d},
      {"$PLUGINSDIR", "$PLUGINSDIR"},
      {"$SYSDIR\\drivers", "$SYSDIR"},
      {"%AppData%\\Vendor\\Tool", "%AppData%\\Vendor"},
      {"C:\\Program Files (x86)\\Common Files\\Vendor", "C:\\Program Files (x86)\\Common Files"},
      {"C:\\ProgramData\\Vendor\\Cache", "C:\\ProgramData\\Vendor"},
      {"C:\\ProgramData", "C:\\ProgramData"},
      {"D:\\Data\\Sub\\Deep", "D:\\Data\\Sub"},
      {"Relative", "Relative"},
  };
  for (const auto& [parent, key] : cases) {
    EXPECT_EQ(nsis::folder_key_of(parent, d), key) << parent;
  }
  // An install folder that is still a variable works as well: $INSTDIR\bin gives $INSTDIR.
  EXPECT_EQ(nsis::folder_key_of("$INSTDIR\\bin", "$INSTDIR"), "$INSTDIR");
}

TEST(NsisSectionsHelpers, RegistryActionsAndGroups) {
  // The type alone does not settle the wording. Type 1 is a plain or an expand string depending on
  // the subtype, and type 3 is multi-string with 7 but binary with 3. The pair 2, 0 shows the
  // fallback, a bare "Write".
  const std::vector<std::tuple<int32_t, int32_t, std::string>> actions = {
      {1, 1, "Write (string)"}, {1, 2, "Write (expand string)"}, {3, 7, "Write (multi-string)"},
      {3, 3, "Write (binary)"}, {4, 4, "Write (DWORD)"},         {2, 0, "Write"}};
  for (const auto& [type, subtype, action] : actions) {
    EXPECT_EQ(nsis::registry_write_action(type, subtype), action) << type << " " << subtype;
  }

  using C = ChangeCategory;
  struct Case {
    std::string root, key, name;
    // An empty summary marks a write that was not recognised as anything special; in these cases
    // it goes with the Registry category.
    std::string summary, group_key;
    C category;
  };
  // The verb's group key leaves out the extension and is lower-cased, so OpenFoo registered for
  // .txt and for .png would share sfa-verb:HKCR:openfoo and become one change. A handler's key
  // keeps its extension. Unrecognised keys are cut to three levels under the root:
  // Software\Vendor\App\Settings is grouped as HKLM\Software\Vendor\App.
  const std::vector<Case> cases = {
      {"HKCR", "SystemFileAssociations\\.txt\\Shell\\OpenFoo\\command", "",
       "right-click menu entry 'OpenFoo'", "sfa-verb:HKCR:openfoo", C::ShellExtension},
      {"HKLM", "Software\\Classes\\SystemFileAssociations\\.png\\shellex\\ContextMenuHandlers\\Foo",
       "", "right-click menu handler", "sfa-shellex:HKLM:.png\\shellex\\contextmenuhandlers\\foo",
       C::ShellExtension},
      // Outside the classes root the same words mean nothing special.
      {"HKCU", "SystemFileAssociations\\.txt\\shell\\OpenFoo", "", "",
       "HKCU\\SystemFileAssociations\\.txt\\shell", C::Registry},
      {"HKLM", "Software\\Vendor\\App\\Settings", "A", "", "HKLM\\Software\\Vendor\\App",
       C::Registry},
      {"HKLM", "Software", "A", "", "HKLM\\Software", C::Registry},
  };
  for (const Case& c : cases) {
    const nsis::RegistryGrouping g = nsis::group_registry_write(c.root, c.key, c.name);
    EXPECT_EQ(g.summary, c.summary) << c.key;
    EXPECT_EQ(g.group_key, c.group_key) << c.key;
    EXPECT_EQ(g.category, c.category) << c.key;
  }
  // Run values group one by one; other classified keys by key.
  const auto run = nsis::group_registry_write(
      "HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "App");
  EXPECT_EQ(run.category, C::StartsAtSignIn);
  EXPECT_EQ(run.group_key, "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\App");
  // DisplayName does not appear in the group key, so further values written to the same uninstall
  // key join this group.
  const auto uninstall = nsis::group_registry_write(
      "HKLM", "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App", "DisplayName");
  EXPECT_EQ(uninstall.category, C::UninstallEntry);
  EXPECT_EQ(uninstall.group_key,
            "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App");
}

// Fills the groups by hand, which lets count, value_names and file_types disagree. That shows
// which of them each part of the sentence is taken from.
TEST(NsisSectionsHelpers, RegistryGroupChanges) {
  nsis::RegistryGroup g;
  g.group_key = "HKLM\\Software\\Vendor\\App";
  g.first_key = "HKLM\\Software\\Vendor\\App\\Settings";
  g.value_names = {"A", "B"};
  g.count = 2;
  Change c = nsis::registry_group_change(g, false);
  EXPECT_EQ(c.summary, "Writes 2 registry values under HKLM\\Software\\Vendor\\App");
  EXPECT_EQ(c.target, g.group_key);
  EXPECT_EQ(c.context, "values: A, B");

  // With the loop below the group has ten names. A list that long is left out whole, not
  // shortened, so there is no context at all.
  g.count = 10;
  for (int i = 0; i < 8; i++) g.value_names.push_back(fmt::format("V{}", i));
  EXPECT_FALSE(nsis::registry_group_change(g, false).context);
  // The SHCTX remark does not depend on the name list: it appears alone where the names were
  // dropped. The second argument picks its wording, true for all users and false for the current
  // user.
  g.shctx = true;
  EXPECT_EQ(nsis::registry_group_change(g, true).context, "SHCTX = HKLM (all users)");

  nsis::RegistryGroup d;
  d.group_key = "HKCU\\Software\\X";
  // The empty name is the key's default value and is printed as (Default). With one value the
  // wording turns singular in both the summary and the context, and the SHCTX remark follows after
  // a semicolon.
  d.value_names = {""};
  d.count = 1;
  d.shctx = true;
  c = nsis::registry_group_change(d, false);
  EXPECT_EQ(c.summary, "Writes 1 registry value under HKCU\\Software\\X");
  EXPECT_EQ(c.context, "value: (Default); SHCTX = HKCU (current user)");

  // A group with its own summary is introduced by a verb chosen from its category, and the sample
  // of the data follows the colon. The target here is first_key, while the plain group above gave
  // its group_key.
  nsis::RegistryGroup run;
  run.category = ChangeCategory::StartsAtSignIn;
  run.summary = "startup entry 'App' (Run)";
  run.first_key = "HKCU\\Run";
  run.value_names = {"App"};
  run.data_samples = {"\"C:\\App\\app.exe\" --tray"};
  run.count = 1;
  c = nsis::registry_group_change(run, false);
  EXPECT_EQ(c.summary, "Adds startup entry 'App' (Run): \"C:\\App\\app.exe\" --tray");
  EXPECT_EQ(c.target, "HKCU\\Run");

  nsis::RegistryGroup env;
  env.category = ChangeCategory::Environment;
  env.summary = "the PATH variable";
  env.value_names = {"Path"};
  // There is one name but a count of two, and the sentence says 2 values: the number comes from
  // count.
  env.count = 2;
  EXPECT_EQ(nsis::registry_group_change(env, false).summary, "Sets the PATH variable (2 values)");

  nsis::RegistryGroup verb;
  verb.category = ChangeCategory::ShellExtension;
  verb.summary = "right-click menu entry \"Open with Foo\"";
  verb.file_types = {".txt"};
  verb.value_names = {""};
  // Three writes for a single extension still read "1 file type", since shell entries are counted
  // by file_types and not by count.
  verb.count = 3;
  EXPECT_EQ(nsis::registry_group_change(verb, false).summary,
            "Adds a right-click menu entry \"Open with Foo\" for 1 file type: .txt");
}

// A leading quote makes the name run to the closing quote, or to the end if there is none. Without
// a quote the name ends at the first white space after any leading blanks, so an unquoted
// C:\Program Files path yields only C:\Program. A command of blanks alone is returned as it is.
TEST(NsisSectionsHelpers, ProgramNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\"C:\\Program Files\\App\\run.exe\" /quiet", "C:\\Program Files\\App\\run.exe"},
      {"\"unterminated \\x.exe", "unterminated \\x.exe"},
      {"  cmd.exe /c echo", "cmd.exe"},
      {"C:\\Program Files\\App\\run.exe", "C:\\Program"},
      {"tool\u00a0/x", "tool"},  // a no-break space ends the name too
      {"   ", "   "},
      {"", ""},
  };
  for (const auto& [command, name] : cases)
    EXPECT_EQ(nsis::program_name_of(command), name) << command;
}

// The effect depends on the function as well as the plug-in: SimpleSC installs, removes or
// controls a service, and StdUtils::GetParameter has no effect to report although other StdUtils
// functions do.
TEST(NsisSectionsHelpers, KnownAndQuietPlugins) {
  using C = ChangeCategory;
  struct Case {
    const char* plugin;
    const char* function;
    std::optional<C> category;
    const char* effect;
    // Expected classify_argument. In this table it is true for exactly the rows in the RunsCode
    // category.
    bool classify;
  };
  const std::vector<Case> cases = {
      {"inetc", "get", C::Downloads, "downloads from the network", false},
      {"NSISdl", "download", C::Downloads, "downloads from the network", false},
      {"nsExec", "ExecToLog", C::RunsCode, "runs a command", true},
      {"EnVar", "AddValue", C::Environment, "changes environment variables", false},
      {"SimpleFC", "AddPort", C::Firewall, "changes Windows Firewall rules", false},
      {"nsProcess", "_FindProcess", C::Other, "closes or looks for a running program", false},
      {"AccessControl", "GrantOnFile", C::Permissions, "changes permissions", false},
      {"SimpleSC", "InstallService", C::Service, "installs a Windows service", false},
      {"nsSCM", "Create", C::Service, "installs a Windows service", false},
      {"SimpleSC", "RemoveService", C::Service, "removes a Windows service", false},
      {"SimpleSC", "StartService", C::Service, "controls a Windows service", false},
      {"StdUtils", "ExecShellWaitEx", C::RunsCode, "runs a program / shell verb", true},
      {"StdUtils", "InvokeShellVerb", C::RunsCode, "runs a program / shell verb", true},
      {"StdUtils", "GetParameter", std::nullopt, "", false},
      {"nsis_tauri_utils", "KillProcess", C::Other, "closes a running program", false},
      {"nsis_tauri_utils", "RunAsUser", C::RunsCode, "runs a program", true},
      {"nsis_tauri_utils", "SemverCompare", std::nullopt, "", false},
      {"Foo", "Bar", std::nullopt, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}::{}", c.plugin, c.function));
    const auto effect = nsis::plugin_effect(c.plugin, c.function);
    // Has to be an ASSERT: when the two sides disagree, going on would dereference an empty
    // optional below. Once they agree, the continue handles the rows where both are empty.
    ASSERT_EQ(effect.has_value(), c.category.has_value());
    if (!effect) continue;
    EXPECT_EQ(effect->category, *c.category);
    EXPECT_EQ(effect->effect, c.effect);
    EXPECT_EQ(effect->classify_argument, c.classify);
  }
  for (const char* quiet : {"nsDialogs", "LangDLL", "UAC", "skinnedcontrols"}) {
    EXPECT_TRUE(nsis::is_quiet_plugin(quiet)) << quiet;
  }
  // Quiet is a separate question from known: nsExec has an effect in the table above, Foo has
  // none, and neither is quiet.
  for (const char* loud : {"Foo", "System", "nsExec"})
    EXPECT_FALSE(nsis::is_quiet_plugin(loud)) << loud;
}

// Arguments of section() are the name, the flags, the first entry and the number of entries. The
// printed range includes both ends, so Wide, with 15 entries from 10, reads 10 to 24.
TEST(NsisSections, SectionRowsAndFunctions) {
  ScriptBuilder b;
  for (int i = 0; i < 25; i++) b.add(ops::DetailPrint, {b.str("x")});
  b.add(ops::Return);  // 25
  // Flags 1 give "on" for Extras but "on (required)" here, because a name with a leading dash is
  // hidden and offers the user nothing to untick. An empty name acts the same way. Program has a
  // visible name and is required through its flags, 17 being 16 | 1.
  b.section("-Core", 1, 0, 2);
  b.section("Program", 17, 2, 2);
  b.section("Extras", 1, 4, 2);
  b.section("Unticked", 0, 6, 2);
  // The group bit wins over the bit for "on", and a length of zero is printed as "none" instead of
  // a range that ends before it starts.
  b.section("Group", 2 | 1, 8, 0);
  b.section("", 1, 8, 2);
  b.section("", 4, 10, 0);
  b.section("Wide", 1, 10, 15);
  const Report r = analyse(b);
  EXPECT_EQ(rows_of(r, "nsis-sections"),
            (Rows{{"0", "-Core", "on (required)", "", "entries 0\u20131"},
                  {"1", "Program", "on (required)", "", "entries 2\u20133"},
                  {"2", "Extras", "on", "", "entries 4\u20135"},
                  {"3", "Unticked", "off", "", "entries 6\u20137"},
                  {"4", "Group", "group", "", "none"},
                  {"5", "(hidden)", "on (required)", "", "entries 8\u20139"},
                  {"6", "(hidden)", "group", "", "none"},
                  {"7", "Wide", "on", "", "entries 10\u201324"}}));
  EXPECT_TRUE(rows_of(r, "nsis-functions").empty());
  // Without any switch the table must be absent, which rows_of could not show.
  EXPECT_FALSE(find_table(r, "nsis-switches"));
}

TEST(NsisSections, SwitchesReadBeforeACall) {
  ScriptBuilder b;
  const int32_t cmdline = b.str(var(20));
  // .onInit at 0: three tested switches, one repeat, one text that is no switch,
  // and one push after a literal (not a searched variable).
  const std::vector<std::pair<std::string, std::string>> pushes = {
      {var(20), "/S"},
      {var(0), "/s"},
      {var(20), "/D="},
      {var(20), "--no-ui"},
      {var(20), "hello"},
      {"literal", "/Q"},
      {var(20), "/TOOLONGSWITCHNAMEOVERFORTYLETTERSXXXXXXXXXX"}};
  // Each round pushes the searched text, then the switch, then calls. Only /S, /D= and --no-ui
  // should survive: /s repeats /S in another case, hello does not look like a switch, /Q is
  // searched for in a literal, and the last text is over forty characters long.
  for (const auto& [searched, text] : pushes) {
    b.add(ops::Push, {b.str(searched)});
    b.add(ops::Push, {b.str(text)});
    b.add(ops::Call, {0});  // patched below
  }
  b.add(ops::Return);
  // The seven rounds take entries 0 to 20 and the Return is 21, so helper is 22. This is known
  // only after the body has been written, which is why the calls get their target afterwards.
  const int32_t helper = int32_t(b.entries.size());
  b.add(ops::Return);
  for (auto& e : b.entries) {
    // A Call operand is the entry number plus one, so 23 calls entry 22. The section below takes a
    // plain entry number, and there the same helper + 1 really means entry 23.
    if (e.raw == ops::Call) e.p[0] = helper + 1;
  }
  (void)cmdline;
  b.callbacks[0] = 0;
  b.add(ops::DetailPrint, {b.str("main")});
  b.add(ops::Return);
  b.section("Main", 1, helper + 1, 2);
  const Report r = analyse(b);
  EXPECT_EQ(rows_of(r, "nsis-switches"), (Rows{{"/S", "function .onInit"},
                                               {"/D=", "function .onInit"},
                                               {"--no-ui", "function .onInit"}}));
  // Two functions are expected: the callback, then the helper, which is found only because
  // something calls it.
  const Rows functions = rows_of(r, "nsis-functions");
  ASSERT_EQ(functions.size(), 2u);
  EXPECT_EQ(functions[0], (std::vector<std::string>{".onInit", "callback .onInit", "always", "0"}));
  EXPECT_EQ(functions[1][1], "Call");
}

// The second operand of RMDir is a set of bits: 3 is 1 | 2 and reads as recursive, while 5 is 1 |
// 4 and stays a plain removal in the table.
TEST(NsisSections, FileSystemRowsAndFolderChanges) {
  ScriptBuilder b;
  b.install_dir = "C:\\App";
  const int32_t dir = b.str(kInstDir);
  b.add(ops::CreateDirectory, {dir, 1});                      // SetOutPath: no row
  b.add(ops::CreateDirectory, {b.str(kInstDir + "\\data")});  // Create folder
  b.add(ops::RMDir, {b.str(kInstDir + "\\old"), 1});          // plain
  b.add(ops::RMDir, {b.str(kInstDir + "\\cache"), 5});        // /REBOOTOK only
  b.add(ops::RMDir, {b.str(kInstDir + "\\logs"), 3});         // /r
  b.add(ops::RMDir, {b.str(kTemp + "\\x"), 3});               // /r under %Temp%
  b.add(ops::Delete, {b.str(kInstDir + "\\a.dll"), 4});
  b.add(ops::Return);
  // Main fills entries 0 to 7, so Docs starts at 8 and owns three entries, the two files and their
  // Return.
  const int32_t optional_start = int32_t(b.entries.size());
  b.add(ops::File, {0, b.str("one.txt"), -1});
  b.add(ops::File, {0, b.str("two.txt"), -1});
  b.add(ops::Return);
  b.section("Main", 17, 0, optional_start);
  b.section("Docs", 0, optional_start, 3);
  const Report r = analyse(b);
  EXPECT_EQ(rows_of(r, "nsis-other"),
            (Rows{{"Create folder", "C:\\App\\data", "always"},
                  {"Remove folder", "C:\\App\\old", "always"},
                  {"Remove folder", "C:\\App\\cache", "always"},
                  {"Remove folder (recursive)", "C:\\App\\logs", "always"},
                  {"Remove folder (recursive)", "%Temp%\\x", "always"},
                  {"Delete (at reboot if busy)", "C:\\App\\a.dll", "always"}}));
  // Six rows lead to only one deletion among the changes. Creating a folder, plain removals, the
  // single file and the recursive removal under %Temp% stay in the table; only the recursive
  // removal in the install folder is reported as a change.
  EXPECT_EQ(summaries(r),
            (std::vector<std::string>{"Installs 2 files under C:\\App",
                                      "Deletes folder C:\\App\\logs and everything in it"}));
  // Both files belong to Docs, which is off by default, so the change is merely Likely and names
  // that section as its condition. Each file adds one piece of evidence.
  const Change& files = r.changes[0];
  EXPECT_EQ(files.certainty, Certainty::Likely);
  EXPECT_EQ(files.condition,
            "Some of these files are conditional; e.g. the optional section 'Docs' is ticked (off "
            "by default)");
  EXPECT_EQ(files.evidence.size(), 2u);
}

// Arguments are found by walking back from the plug-in call. The last push is on top of the stack
// and is therefore the first argument, which is why "near" is printed before "far".
TEST(NsisSections, PluginArgumentsWalkBackOverPushesOnly) {
  ScriptBuilder b;
  const int32_t dll = b.str(kPluginsDir + "\\Foo.dll");
  const int32_t fn = b.str("Bar");
  // Two pushes with a SetFlag and a File between them.
  b.add(ops::Push, {b.str("far")});
  // Neither SetFlag nor File changes the stack, so the walk passes over them and still reaches
  // "far".
  b.add(ops::SetFlag, {2, b.str("1")});
  b.add(ops::File, {0, b.str(kPluginsDir + "\\Foo.dll"), -1});
  b.add(ops::Push, {b.str("near")});
  b.add(ops::RegDLL, {dll, fn});
  // An unrelated instruction ends the walk.
  b.add(ops::Push, {b.str("lost")});
  // StrCpy lies between the push and the call, so "lost" is not taken as an argument and the row
  // shows the bare Foo::Bar.
  b.add(ops::StrCpy, {0, b.str("x")});
  b.add(ops::RegDLL, {dll, fn});
  // Pop and Exch are not arguments.
  b.add(ops::Push, {0, 1});
  b.add(ops::RegDLL, {dll, fn});
  // At most 64 entries back.
  for (int i = 0; i < 70; i++) b.add(ops::Push, {b.str(fmt::format("a{}", i))});
  // Counting back 64 entries from a69 ends at a6, since 69 - 63 = 6. The pushes a0 to a5 are out
  // of reach.
  b.add(ops::RegDLL, {dll, fn});
  b.add(ops::Return);
  b.section("Main", 17, 0, int32_t(b.entries.size()));
  const Report r = analyse(b);
  const Rows rows = rows_of(r, "nsis-commands");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Plugin", "Foo::Bar \"near\" \"far\"", "always",
                                               "section 'Main'"}));
  EXPECT_EQ(rows[1][1], "Foo::Bar");
  EXPECT_EQ(rows[2][1], "Foo::Bar");
  EXPECT_TRUE(rows[3][1].starts_with("Foo::Bar \"a69\" \"a68\"")) << rows[3][1];
  EXPECT_TRUE(rows[3][1].ends_with("\"a6\"")) << rows[3][1];
  // Four calls of the same function share one note with a count, whatever their arguments were.
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0].detail, "Listed in Commands and plugins: Foo::Bar \u00d74");
}

// Goes past both limits in one script. Rows are cut at 20000 for files and 5000 for other actions,
// while total_rows keeps the real numbers, 25000 and 6000.
TEST(NsisSections, RowCaps) {
  ScriptBuilder b;
  b.install_dir = "C:\\App";
  for (int i = 0; i < 25000; i++) b.add(ops::File, {0, b.str(fmt::format("f{}.txt", i)), -1});
  for (int i = 0; i < 6000; i++) b.add(ops::Delete, {b.str(fmt::format("d{}.txt", i))});
  b.add(ops::Return);
  b.section("Main", 17, 0, int32_t(b.entries.size()));
  const Report r = analyse(b);
  const Table* files = find_table(r, "nsis-files");
  ASSERT_TRUE(files);
  EXPECT_EQ(files->rows.size(), 20000u);
  EXPECT_EQ(files->total_rows, 25000u);
  const Table* other = find_table(r, "nsis-other");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->rows.size(), 5000u);
  EXPECT_EQ(other->total_rows, 6000u);
  // One folder change, three pieces of evidence.
  ASSERT_EQ(r.changes.size(), 1u);
  // The sentence counts all files, not the rows that were kept. The 6000 deletions of single files
  // add no change of their own.
  EXPECT_EQ(r.changes[0].summary, "Installs 25000 files under C:\\App");
  EXPECT_EQ(r.changes[0].evidence.size(), 3u);
}

// Main and Opt make the identical registry write, so the group key alone would merge them. Their
// conditions differ, and the result must be two changes: one unconditional and one that depends on
// Opt.
TEST(NsisSections, RegistryGroupsSplitByConditionAndUnreachedCodeStaysQuiet) {
  ScriptBuilder b;
  b.install_dir = "C:\\App";
  // Operands are signed 32-bit values, so the root handle is stored as the negative number with
  // the same bits.
  const int32_t hklm = int32_t(0x80000002u);
  const int32_t key = b.str("Software\\Vendor\\App"), name = b.str("Path");
  b.add(ops::WriteReg, {hklm, key, name, b.str(kInstDir), 1, 1});
  b.add(ops::Return);
  b.add(ops::WriteReg, {hklm, key, name, b.str(kInstDir), 1, 1});
  b.add(ops::Return);
  // A section group's begin marker owns code that no install runs.
  b.add(ops::WriteUninstaller, {b.str(kInstDir + "\\uninst.exe")});
  b.add(ops::Exec, {b.str(kPluginsDir + "\\x.exe"), 0, 1});
  b.add(ops::Return);
  b.section("Main", 17, 0, 2);
  b.section("Opt", 0, 2, 2);
  // Owns entries 4 to 6. They still get rows, marked "unreached", but must not show up among the
  // changes.
  b.section("Group", 2, 4, 3);
  const Report r = analyse(b);
  std::vector<std::pair<std::string, std::optional<std::string>>> changes;
  for (const Change& c : r.changes) changes.emplace_back(c.summary, c.condition);
  const std::string summary = "Writes 1 registry value under HKLM\\Software\\Vendor\\App";
  EXPECT_EQ(changes,
            (std::vector<std::pair<std::string, std::optional<std::string>>>{
                {summary, std::nullopt},
                {summary, "Only if the optional section 'Opt' is ticked (off by default)"}}));
  EXPECT_EQ(rows_of(r, "nsis-other"),
            (Rows{{"Write uninstaller", "C:\\App\\uninst.exe", "unreached"}}));
  // The plug-in folder has a different name on every run, so it is printed with the placeholder
  // nsXXXX.tmp.
  EXPECT_EQ(rows_of(r, "nsis-commands"),
            (Rows{{"ExecWait", "%Temp%\\nsXXXX.tmp\\x.exe", "unreached", "section 'Group'"}}));
  // No temporary-program note for code that never runs.
  for (const Note& n : r.notes)
    EXPECT_FALSE(n.title.starts_with("Part of the installation")) << n.title;
}

}  // namespace
}  // namespace tarnsight
