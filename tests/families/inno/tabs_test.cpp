// The "files", "setup" and "data" tabs with their Changes, notes and payloads,
// on writer installers built in code for each case.
#include <gtest/gtest.h>

#include "families/inno/family.h"
#include "families/inno/report.h"
#include "inno_test_kit.h"
#include "model/report.h"
#include "support/report_lookup.h"

namespace tarnsight::inno::test {
namespace {

using testing::inno_preset;
using testing::write_inno_installer;

// Writes a whole installer for each case, analyses it as a PE file and checks the tabs, Changes,
// notes and payloads that come out. A case starts from a preset and alters the few fields it is
// about, mostly through with_files. Several checks compare whole lists in push order, because the
// order is part of the expected result. The last test instead edits the parsed data and calls
// build_inno_report itself, to reach states the writer is not asked for. Lookups point into the
// Report, so a test that assigns a new one to `r` looks its tables up again.
constexpr uint32_t V(uint32_t a, uint32_t b, uint32_t c, uint32_t d = 0) {
  return inno_version(a, b, c, d);
}

// Takes the full path from bytes through the PE headers to inno_analyze, unlike the report_of of
// section_kit.h, which starts at a SetupData. inno_analyze fills the Report passed to it.
Report report_of(const FixtureSpec& s) {
  auto f = write_inno_installer(s);
  MemorySource source(f.bytes);
  auto image = parse_pe_headers(source);
  EXPECT_TRUE(image.has_value());
  Report r;
  EXPECT_TRUE(inno_analyze(source, *image, r).has_value());
  return r;
}

// A minimal setup (6.0.0, admin, x64 mode) with the given [Files] entries and
// `data` data entries of 1234 bytes each.
FixtureSpec with_files(std::vector<testing::InnoFileSpec> files, size_t data = 4) {
  // The rest of the preset stays, such as its tasks, which is why entries can refer to
  // 'desktopicon' without defining it.
  FixtureSpec s = inno_preset("full", V(6, 0, 0), true);
  s.files = std::move(files);
  s.payloads.clear();
  // Each data entry is filled with its own letter ('a', 'b', ...), so the contents differ while
  // the sizes stay equal.
  for (size_t i = 0; i < data; ++i) s.payloads.push_back({InnoBytes(1234, uint8_t('a' + i))});
  s.dirs.clear();
  s.icons.clear();
  s.registry.clear();
  return s;
}

// `data_index` points into the payloads and may be out of range on purpose; 0xFFFFFFFF stands for
// a file without a data entry, which lies outside the installer.
testing::InnoFileSpec file(std::string dest, uint32_t data_index,
                           std::vector<std::string> flags = {}) {
  testing::InnoFileSpec f;
  f.destination = std::move(dest);
  f.source = "src";
  f.data_index = data_index;
  f.flags = std::move(flags);
  return f;
}

// The Changes of the [Files] and [Dirs] entries, in push order.
std::vector<std::string> summaries(const Report& r) {
  std::vector<std::string> out;
  for (const Change& c : r.changes) {
    const std::string_view source =
        c.evidence.empty() ? "" : std::string_view(c.evidence[0].source);
    // The prefixes match numbered entries ('entry #5') and the counting Changes ('entries') alike,
    // so both kinds are in the list.
    if (source.starts_with("setup-0 [Files]") || source.starts_with("setup-0 [Dirs]")) {
      out.push_back(c.summary);
    }
  }
  return out;
}

const Change& change(const Report& r, std::string_view summary) {
  const Change* c = testing::find_change(r, summary);
  EXPECT_NE(c, nullptr) << summary;
  // The function returns a reference, so the fallback must outlive the call. After a failed lookup
  // the test then goes on with empty values and does not follow a null pointer.
  static const Change none;
  return c ? *c : none;
}

std::vector<std::string> tab_ids(const Report& r) {
  std::vector<std::string> out;
  for (const Tab& t : r.tabs) out.push_back(t.id);
  return out;
}

// The preset installs in 64-bit mode, hence no '(x86)' in the path.
const std::string kApp = "C:\\Program Files\\Proto App";

TEST(InnoFilesTab, RowsAndChangesPerEntry) {
  auto ext = file("{app}\\ext.dat", 0xFFFFFFFFu);
  ext.source = "D:\\share\\ext.dat";
  // There is no data entry to take a size from, so the table must show this one.
  ext.external_size = 5000;
  auto startup = file("{commonstartup}\\Proto.lnk", 1);
  startup.conditions.tasks = "desktopicon";
  // Three flags on one file: the first and third give a Change each, while RegisterTypeLib appears
  // only in the Flags cell.
  auto com = file("{app}\\srv.dll", 2, {"RegisterServer", "RegisterTypeLib", "GacInstall"});
  com.conditions.tasks = "desktopicon";
  // 0 is a valid index of a permission entry, so the check for 'none' must not treat it as unset.
  com.permission = 0;
  Report r = report_of(with_files({
      file("{app}\\plain.txt", 3),
      ext,
      file("{app}\\lost.bin", 9),
      startup,
      com,
      file("{sys}\\drv.dll", 0, {"RestartReplace"}),
      file("{app}\\later.dll", 0, {"RestartReplace"}),
      file("{tmp}\\a.dll", 1),
      file("{TMP}\\b.dll", 2, {}),
      file("{app}\\c.dll", 3, {"DeleteAfterInstall"}),
  }));
  const Table* t = testing::find_table(r, "inno-files");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->title, "[Files]");
  ASSERT_EQ(t->rows.size(), 10u);
  using Row = std::vector<std::string>;
  // The cells are destination, size, conditions, flags and data entry.
  EXPECT_EQ(t->rows[0], (Row{kApp + "\\plain.txt", "1234", "", "", "3"}));
  EXPECT_EQ(t->rows[1], (Row{kApp + "\\ext.dat", "5000", "", "", "external: D:\\share\\ext.dat"}));
  // Index 9 is beyond the four data entries: the row stays, with size 0 and the index as given,
  // and the file still counts as installed.
  EXPECT_EQ(t->rows[2], (Row{kApp + "\\lost.bin", "0", "", "", "9"}));
  EXPECT_EQ(t->rows[3][2], "Tasks: desktopicon");
  EXPECT_EQ(t->rows[4][3], "RegisterServer, RegisterTypeLib, GacInstall");
  EXPECT_EQ(t->rows[5][0], "C:\\Windows\\System32\\drv.dll");
  // Set only when rows were left out, as in RowLimitKeepsCounting.
  EXPECT_FALSE(t->total_rows.has_value());
  EXPECT_EQ(t->note,
            "Data entries hold the compressed bytes; '{tmp}' rows are extracted to a "
            "temporary folder and deleted after setup.");

  // Per installed file its Changes in order, then the summary, then the helpers.
  EXPECT_EQ(summaries(r), (std::vector<std::string>{
                              "Installs item in the Startup folder: Proto.lnk",
                              "Registers a COM server (DllRegisterServer): srv.dll",
                              "Installs srv.dll into the .NET global assembly cache",
                              "Sets custom permissions on srv.dll",
                              "May replace drv.dll at the next restart if it is in use",
                              "Installs 7 files (10.9 KB)",
                              "Extracts 3 helper files to a temporary folder during setup "
                              "(deleted afterwards)",
                          }));
  const Change& s = change(r, "Installs item in the Startup folder: Proto.lnk");
  EXPECT_EQ(s.category, ChangeCategory::StartsAtSignIn);
  EXPECT_EQ(s.certainty, Certainty::Likely);  // an unchecked task
  EXPECT_TRUE(s.condition.has_value());
  const Change& com_change = change(r, "Registers a COM server (DllRegisterServer): srv.dll");
  EXPECT_TRUE(com_change.condition.has_value());
  EXPECT_EQ(com_change.target, kApp + "\\srv.dll");
  // The same file as the COM Change with the same task, yet this Change and the one on permissions
  // carry no condition.
  EXPECT_FALSE(change(r, "Installs srv.dll into the .NET global assembly cache").condition);
  EXPECT_FALSE(change(r, "Sets custom permissions on srv.dll").condition);
  const Change& reboot = change(r, "May replace drv.dll at the next restart if it is in use");
  // Likely without any condition, since the restart depends on whether the file is in use.
  // later.dll has the same flag but lies in {app}, and gets no such Change.
  EXPECT_EQ(reboot.certainty, Certainty::Likely);
  EXPECT_EQ(reboot.category, ChangeCategory::Reboot);
  ASSERT_EQ(reboot.evidence.size(), 1u);
  // Entries are numbered from 0 in [Files] order: drv.dll is the sixth, so #5.
  EXPECT_EQ(reboot.evidence[0].source, "setup-0 [Files] entry #5 (compressed header block)");
  EXPECT_EQ(reboot.evidence[0].raw, "{sys}\\drv.dll");
  // Ten entries less three helpers make 7. Five of them have 1234 bytes, the external one 5000 and
  // lost.bin 0: 11170 bytes, and divided by 1024 that is 10.9 KB.
  const Change& sum = change(r, "Installs 7 files (10.9 KB)");
  EXPECT_EQ(sum.target, kApp);
  // The two are Proto.lnk and srv.dll, both tied to the 'desktopicon' task.
  EXPECT_EQ(sum.condition, "2 of them depend on tasks, components or Check functions");
  EXPECT_EQ(sum.evidence[0].source, "setup-0 [Files] entries (compressed header block)");
  // A helper is a file under {tmp}, in any case of letters, or one with DeleteAfterInstall, even
  // though c.dll goes to {app}.
  EXPECT_EQ(change(r,
                   "Extracts 3 helper files to a temporary folder during setup (deleted "
                   "afterwards)")
                .target,
            "a.dll, b.dll, c.dll");
}

TEST(InnoFilesTab, ModesCountsAndEmptyLists) {
  // 32-bit mode: {sys} is SysWOW64 and there is no reboot Change; one file alone.
  FixtureSpec s = with_files({file("{sys}\\drv.dll", 0, {"RestartReplace"})});
  // Both lists are emptied so that nothing is left to ask for 64-bit mode.
  s.header.architectures_64bit_flags.clear();
  s.header.architectures_install_in_64bit_mode.clear();
  Report r = report_of(s);
  EXPECT_EQ(testing::find_table(r, "inno-files")->rows[0][0], "C:\\Windows\\SysWOW64\\drv.dll");
  // 1234 bytes divided by 1024 give 1.2 KB. The RestartReplace flag is the same as on drv.dll in
  // the test above, where it does give a Change.
  EXPECT_EQ(summaries(r), (std::vector<std::string>{"Installs 1 file (1.2 KB)"}));
  EXPECT_FALSE(r.changes[0].condition.has_value());

  // The uninstaller type shows {uninstallexe}; a lone helper gives the singular.
  auto unins = file("{app}\\whatever.exe", 0);
  // The type decides and not the name: 'whatever.exe' is shown as unins000.exe.
  unins.file_type = 1;
  r = report_of(with_files({unins, file("{tmp}\\h.dll", 1)}));
  EXPECT_EQ(testing::find_table(r, "inno-files")->rows[0][0], kApp + "\\unins000.exe");
  // The helper is not counted here; with it the summary would read '2 files'.
  EXPECT_NE(testing::find_change(r, "Installs 1 file (1.2 KB)"), nullptr);
  EXPECT_NE(testing::find_change(r,
                                 "Extracts 1 helper file to a temporary folder during setup "
                                 "(deleted afterwards)"),
            nullptr);

  // No [Files] and no [Dirs]: the tab is still there with an empty table only.
  r = report_of(with_files({}, 0));
  ASSERT_NE(testing::find_table(r, "inno-files"), nullptr);
  EXPECT_TRUE(testing::find_table(r, "inno-files")->rows.empty());
  EXPECT_EQ(testing::find_table(r, "inno-dirs"), nullptr);
  // The other tabs stay without entries of their own; 'data' is missing because there are no data
  // entries.
  EXPECT_EQ(tab_ids(r), (std::vector<std::string>{"setup", "files", "registry", "shortcuts",
                                                  "delete", "run", "code"}));
  EXPECT_TRUE(summaries(r).empty());
}

TEST(InnoFilesTab, RowLimitKeepsCounting) {
  Report r = report_of(inno_preset("many", V(6, 0, 0), true));
  const Table* t = testing::find_table(r, "inno-files");
  ASSERT_NE(t, nullptr);
  // The table stops at 20000 rows, and total_rows keeps the real number.
  EXPECT_EQ(t->rows.size(), 20000u);
  EXPECT_EQ(t->total_rows, 25000u);
  bool counted = false;
  // The count must come from all entries and not from the rows kept. Only the start is compared,
  // so the total size is left open.
  for (const Change& c : r.changes) counted |= c.summary.starts_with("Installs 25000 files (");
  EXPECT_TRUE(counted);
}

TEST(InnoFilesTab, DirsTableAndPermissions) {
  FixtureSpec s = with_files({file("{app}\\a.txt", 0)});
  // A negative `permission` means none, and any other value is an index: -1 and -7 both give an
  // empty cell, 0 gives 'custom (entry 0)'.
  auto dir = [](std::string name, int16_t permission, std::vector<std::string> flags = {}) {
    testing::InnoDirSpec d;
    d.name = std::move(name);
    d.permission = permission;
    d.flags = std::move(flags);
    return d;
  };
  auto tasked = dir("{app}\\Tasked", 3);
  tasked.conditions.tasks = "desktopicon";
  // The same folder appears twice, first without permissions and then with a backslash at the end
  // and entry 0, so the two can be told apart in rows and Changes.
  s.dirs = {dir("{app}\\Data", -1, {"AlwaysUninstall", "SetNtfsCompression"}),
            dir("{app}\\Data\\", 0), tasked, dir("{app}\\Neg", -7)};
  Report r = report_of(s);
  const Table* t = testing::find_table(r, "inno-dirs");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->title, "[Dirs]");
  using Row = std::vector<std::string>;
  ASSERT_EQ(t->rows.size(), 4u);
  EXPECT_EQ(t->rows[0], (Row{kApp + "\\Data", "", "AlwaysUninstall, SetNtfsCompression", ""}));
  // The cell keeps the backslash at the end, while the Change below still finds the folder name
  // 'Data' in front of it.
  EXPECT_EQ(t->rows[1], (Row{kApp + "\\Data\\", "", "", "custom (entry 0)"}));
  EXPECT_EQ(t->rows[2], (Row{kApp + "\\Tasked", "Tasks: desktopicon", "", "custom (entry 3)"}));
  EXPECT_EQ(t->rows[3][3], "");
  // The [Files] table comes first in the tab, the [Dirs] table second.
  for (const Tab& tab : r.tabs) {
    if (tab.id != "files") continue;
    // The size is checked before blocks[1] is read; std::get would throw if that block were no
    // table.
    ASSERT_EQ(tab.blocks.size(), 2u);
    EXPECT_EQ(std::get<Table>(tab.blocks[1]).id, "inno-dirs");
  }
  const Change& data = change(r, "Sets custom permissions on folder Data");
  // The backslash shows that the Change comes from the second entry, the one that has permissions.
  EXPECT_EQ(data.target, kApp + "\\Data\\");
  EXPECT_EQ(data.category, ChangeCategory::Permissions);
  EXPECT_EQ(data.certainty, Certainty::Certain);
  const Change& task = change(r, "Sets custom permissions on folder Tasked");
  EXPECT_EQ(task.certainty, Certainty::Likely);
  EXPECT_TRUE(task.condition.has_value());
  ASSERT_EQ(task.evidence.size(), 1u);
  EXPECT_EQ(task.evidence[0].source, "setup-0 [Dirs] entry #2 (compressed header block)");
  EXPECT_EQ(testing::find_change(r, "Sets custom permissions on folder Neg"), nullptr);
}

std::vector<std::pair<std::string, std::string>> setup_facts(const Report& r) {
  std::vector<std::pair<std::string, std::string>> out;
  EXPECT_FALSE(r.tabs.empty());
  // A failed EXPECT does not stop the function, so this return keeps tabs[0] from being read when
  // there are no tabs.
  if (r.tabs.empty()) return out;
  EXPECT_EQ(r.tabs[0].id, "setup");
  for (const Block& b : r.tabs[0].blocks) {
    // The tab mixes blocks of facts with tables; the tables are passed over here and looked up by
    // id in the tests.
    if (const auto* facts = std::get_if<BlockFacts>(&b)) {
      EXPECT_EQ(facts->title, "[Setup]");
      for (const Fact& f : facts->facts) out.emplace_back(f.label, f.value);
    }
  }
  return out;
}

std::string setup_fact(const Report& r, std::string_view label) {
  for (const auto& [l, v] : setup_facts(r)) {
    if (l == label) return v;
  }
  // A fact that is left out and a fact with an empty value stay distinct this way, and tests can
  // ask for the absence of a label.
  return "<none>";
}

TEST(InnoSetupTab, FactsTablesAndCounts) {
  FixtureSpec s = inno_preset("full", V(6, 0, 0), true);
  // A value of blanks only counts as empty, so the fact must be missing.
  s.header.app_publisher = "   ";
  s.header.uninstall_display_size = 12345;
  s.header.privileges_overrides = {"commandline", "dialog"};
  testing::InnoTaskSpec both = s.tasks[0];
  both.name = "both";
  // Both flags at once: Unchecked wins in the table. The task after this one has CheckedOnce alone
  // and reads 'checked (first install only)'.
  both.flags = {"CheckedOnce", "Unchecked"};
  both.components = "main";
  both.check = "IsWin64";
  testing::InnoTaskSpec once = s.tasks[0];
  once.name = "once";
  once.flags = {"CheckedOnce"};
  testing::InnoTaskSpec plain = s.tasks[0];
  plain.name = "plain";
  plain.flags = {};
  s.tasks = {both, once, plain};
  s.types = {{"custom", "Custom", 0, true}};
  // Language ids are shown in hex with at least four digits: 0x0407 is padded, and 0x10407 keeps
  // its fifth digit.
  s.languages = {{"german", "Deutsch", 0x0407}, {"x", "X", 0x10407}};
  // Five [UninstallRun] entries against one in [Run]: the count below must still say '1 run'.
  s.uninstall_run.resize(5, s.uninstall_run[0]);
  Report r = report_of(s);
  auto facts = setup_facts(r);
  ASSERT_FALSE(facts.empty());
  EXPECT_EQ(facts[0].first, "AppName");
  EXPECT_EQ(setup_fact(r, "AppPublisher"), "<none>");
  EXPECT_EQ(setup_fact(r, "UninstallDisplaySize"), "12345");
  EXPECT_EQ(setup_fact(r, "PrivilegesRequiredOverridesAllowed"), "commandline dialog");
  EXPECT_EQ(
      setup_fact(r, "Entry counts"),
      "4 files, 3 data entries, 1 registry, 1 shortcuts, 1 INI, 1 run, 3 tasks, 1 components");
  using Row = std::vector<std::string>;
  const Table* tasks = testing::find_table(r, "inno-tasks");
  ASSERT_NE(tasks, nullptr);
  ASSERT_EQ(tasks->rows.size(), 3u);
  // A component and a Check function on one task are joined by a semicolon in a single cell.
  EXPECT_EQ(tasks->rows[0], (Row{"both", "Create a desktop icon", "unchecked",
                                 "Components: main; Check: IsWin64"}));
  EXPECT_EQ(tasks->rows[1][2], "checked (first install only)");
  EXPECT_EQ(tasks->rows[2], (Row{"plain", "Create a desktop icon", "checked", ""}));
  EXPECT_EQ(testing::find_table(r, "inno-types")->rows[0],
            (Row{"custom", "Custom", "user (custom)"}));
  const Table* langs = testing::find_table(r, "inno-languages");
  ASSERT_NE(langs, nullptr);
  EXPECT_EQ(langs->rows[0][2], "0x0407");
  EXPECT_EQ(langs->rows[1][2], "0x10407");

  // Nothing but the header: the tab holds the facts block alone and is still first.
  FixtureSpec bare = inno_preset("minimal", V(6, 0, 0), true);
  // The language list would add a table of its own, so it is emptied to leave the facts block
  // alone.
  bare.languages.clear();
  r = report_of(bare);
  ASSERT_FALSE(r.tabs.empty());
  EXPECT_EQ(r.tabs[0].id, "setup");
  EXPECT_EQ(r.tabs[0].blocks.size(), 1u);
  EXPECT_EQ(setup_fact(r, "Licence text"), "<none>");
  EXPECT_EQ(setup_fact(r, "[Code] size"), "<none>");
  EXPECT_EQ(setup_fact(r, "UninstallDisplaySize"), "<none>");
}

TEST(InnoDataTab, RowsPayloadsAndNotes) {
  // Three files share data entry 1 and the others have one each, which tests how one entry with
  // several destinations is named.
  FixtureSpec s = with_files({file("{app}\\bin\\tool.exe", 1), file("{app}\\tools\\tool.exe", 1),
                              file("{app}\\Setup.MSI", 2), file("{app}\\readme.txt", 0),
                              file("{app}\\x\\tool.exe", 1), file("{app}\\run.ps1", 3)});
  testing::InnoFileSpec unins = file("{app}\\unins000.exe", 4);
  unins.file_type = 1;
  s.files.push_back(unins);
  s.payloads.push_back({InnoBytes(10, 'u'), {"IsUninstallerExe"}});
  // Solid puts the data entries into one chunk, which the table's note counts below.
  s.solid = true;
  Report r = report_of(s);
  const Table* t = testing::find_table(r, "inno-data");
  ASSERT_NE(t, nullptr);
  // One row for each data entry, so seven files give five rows. The last cell holds the names of
  // the files that use the entry.
  ASSERT_EQ(t->rows.size(), 5u);
  EXPECT_EQ(t->rows[1].back(), "tool.exe, tool.exe, tool.exe");
  EXPECT_EQ(t->rows[4].back(), "(uninstaller)");
  ASSERT_TRUE(t->note.has_value());
  EXPECT_TRUE(t->note->starts_with("1 chunk; files inside one chunk")) << *t->note;
  // The readme and the uninstaller are not listed as payloads, and the three files on entry 1 make
  // one payload together.
  ASSERT_EQ(r.payloads.size(), 3u);
  // Payloads are ordered by kind, msi before exe before ps1, and not by index; the id holds the
  // index of the data entry.
  EXPECT_EQ(r.payloads[0].id, "inno:file:2");
  EXPECT_EQ(r.payloads[0].name, "Setup.MSI");
  // The kind is in lower case although the file is named 'Setup.MSI'.
  EXPECT_EQ(r.payloads[0].kind, "msi");
  EXPECT_EQ(r.payloads[1].id, "inno:file:1");
  EXPECT_EQ(r.payloads[1].kind, "exe");
  // The first destination is spelled out and the rest are counted: three files less one give '2
  // other places'.
  EXPECT_EQ(r.payloads[1].note, "installs to " + kApp + "\\bin\\tool.exe and 2 other places");
  EXPECT_EQ(r.payloads[2].id, "inno:file:3");
  EXPECT_EQ(r.payloads[2].kind, "ps1");
  EXPECT_EQ(tab_ids(r).back(), "data");

  // No data entries: no tab, no table, no payloads.
  r = report_of(with_files({file("{app}\\ext", 0xFFFFFFFFu)}, 0));
  EXPECT_EQ(testing::find_table(r, "inno-data"), nullptr);
  EXPECT_TRUE(r.payloads.empty());
  EXPECT_EQ(tab_ids(r), (std::vector<std::string>{"setup", "files", "registry", "shortcuts",
                                                  "delete", "run", "code"}));
}

TEST(InnoDataTab, LimitsOfTheManyPreset) {
  Report r = report_of(inno_preset("many", V(6, 0, 0), true));
  const Table* t = testing::find_table(r, "inno-data");
  ASSERT_NE(t, nullptr);
  // This table has a lower limit than [Files]: 5000 of the 6000 rows are kept, with one offset for
  // each kept row.
  EXPECT_EQ(t->rows.size(), 5000u);
  ASSERT_TRUE(t->row_offsets.has_value());
  EXPECT_EQ(t->row_offsets->size(), 5000u);
  EXPECT_EQ(t->total_rows, 6000u);
  ASSERT_TRUE(t->note.has_value());
  EXPECT_TRUE(t->note->starts_with("1 chunk; ")) << *t->note;  // one solid chunk for all 6000
  // The checks sit on the borders between kinds: 0 to 299 are msi, 300 to 899 exe, and ps1 starts
  // at 900. Since the list is ordered before it is cut at 1000, the 200 left out of 1200 come from
  // its end.
  ASSERT_EQ(r.payloads.size(), 1000u);
  EXPECT_EQ(r.payloads[0].kind, "msi");
  EXPECT_EQ(r.payloads[299].kind, "msi");
  EXPECT_EQ(r.payloads[300].kind, "exe");
  EXPECT_EQ(r.payloads[899].kind, "exe");
  EXPECT_EQ(r.payloads[900].kind, "ps1");
  const Note* n = testing::find_note(
      r, "1200 executable/script files inside; the first 1000 are listed as payloads");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->level, NoteLevel::Info);
}

}  // namespace
}  // namespace tarnsight::inno::test

namespace tarnsight::inno::test {
namespace {

// Whether `want` appears within `all` in this order (other items may lie between).
bool in_order(const std::vector<std::string>& all, const std::vector<std::string>& want) {
  size_t at = 0;
  for (const std::string& item : all) {
    // `at` is the next wanted item, and it is tested against the size first because items may
    // follow the last match. With all = a, x, b and want = a, b it goes 1, 1, 2, and 2 equals the
    // size. An empty `want` is always found.
    if (at < want.size() && item == want[at]) ++at;
  }
  return at == want.size();
}

std::vector<std::string> note_titles(const Report& r) {
  std::vector<std::string> out;
  for (const Note& n : r.notes) out.push_back(n.title);
  return out;
}

TEST(InnoReport, StepOrder) {
  // The version and the four changes below each trigger a note, so that the order of many steps
  // shows in one report.
  FixtureSpec s = inno_preset("full", V(7, 1, 0), true);
  s.break_table_crc = true;
  s.external = true;
  testing::inno_set_encrypted(s);
  testing::inno_set_extra_file_flag(s);
  auto f = write_inno_installer(s);
  auto parsed = parse_bytes(f.bytes);
  ASSERT_TRUE(parsed.has_value());
  // A copy that can be edited: the next lines set fields directly on the parsed data, and the
  // header is removed from it later.
  SetupData d = *parsed;
  d.note = "something went wrong";
  d.extra_file_flags = 1;  // the padded flags of 6.7.0 and later never need the attempt
  Report r;
  build_inno_report(d, r);
  // Other notes may lie between these, so only their relative order is fixed and a new note
  // elsewhere does not break the test.
  EXPECT_TRUE(in_order(
      note_titles(r),
      {"The loader offset table's checksum does not match",
       "Setup data Inno Setup Setup Data (7.1.0) is newer than this reader has "
       "been checked against",
       "Part of the Inno Setup data could not be read", "Built with a modified Inno Setup compiler",
       "Paths are shown for the administrative (all users) install mode",
       "Password-protected setup", "File data is outside the installer",
       "3 file(s) are encrypted"}))
      << ::testing::PrintToString(note_titles(r));
  // The Changes of one tab keep their order too: the count of installed files, then the helpers,
  // then the folders.
  EXPECT_TRUE(
      in_order(summaries(r), {"Installs 3 files (1.0 KB)",
                              "Extracts 1 helper file to a temporary folder during setup (deleted "
                              "afterwards)",
                              "Sets custom permissions on folder data"}))
      << ::testing::PrintToString(summaries(r));
  std::vector<std::string> tabs = tab_ids(r);
  // Stops before tabs[1] is read from a list that is too short. Only the first two tabs and the
  // last are fixed here.
  ASSERT_GE(tabs.size(), 3u);
  EXPECT_EQ(tabs.front(), "setup");
  EXPECT_EQ(tabs[1], "files");
  EXPECT_EQ(tabs.back(), "data");

  // Without a header: the kind and the notes of the first steps, then the fallback.
  d.header.reset();
  Report bare;
  build_inno_report(d, bare);
  // Compared as a whole list, unlike above: without a header no later step may add a note. The
  // last title also changes, from 'Part of the Inno Setup data' to all of it.
  EXPECT_EQ(note_titles(bare),
            (std::vector<std::string>{"The loader offset table's checksum does not match",
                                      "Setup data Inno Setup Setup Data (7.1.0) is newer than "
                                      "this reader has been checked against",
                                      "Inno Setup data could not be read"}));
  // The parser's note is put in front of the fallback's own text, closed with a full stop and a
  // space.
  EXPECT_TRUE(bare.notes.back().detail->starts_with("something went wrong. "));
  // With no header there is nothing to describe, so facts, tabs and Changes all stay empty and are
  // not half filled.
  EXPECT_TRUE(bare.facts.empty());
  EXPECT_TRUE(bare.tabs.empty());
  EXPECT_TRUE(bare.changes.empty());
  EXPECT_FALSE(bare.kind.built_with.has_value());
}

}  // namespace
}  // namespace tarnsight::inno::test
