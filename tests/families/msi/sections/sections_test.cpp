/*
 * Checks the tabs and tables that a report shows for an MSI database. Some tests run the whole
 * builder over a fixture package and look its tables up by id. Others call a single tab function
 * with a hand-made context, so that one rule, such as sorting, capping or judging a condition,
 * decides the result. Rows are mostly compared as finished text, so a change of wording or column
 * order fails here too. The database tables are checked against what msiinfo exports.
 */
#include "families/msi/sections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ca_rows.h"
#include "families/msi/action_when.h"
#include "sections_fixtures.h"
#include "support/msi_oracle.h"

namespace tarnsight::msi {
namespace {

using testing::ca_rows;
using testing::find_table;
using testing::open_package;

// The returned report holds only what the section builder adds. Notes from building the context
// went into the package's own report, which is why tests can check the notes here for being empty
// or for an exact count.
Report sections_of(const testing::OpenedPackage& package,
                   const std::vector<std::string>& table_names) {
  Report report;
  build_msi_table_sections(package.context(), package.analysis.file_rows,
                           package.analysis.custom_actions, package.analysis.sequences,
                           package.summary, table_names, report);
  return report;
}

// Reads the names from _Tables, the system table of the database. A failed query gives an empty
// list and no failure here, so it would show up as missing tables in the caller.
std::vector<std::string> table_names_of(const MsiHandle& database) {
  std::vector<std::string> names;
  auto rows = query_rows(database, "SELECT `Name` FROM `_Tables`", 10000);
  if (rows) {
    for (size_t i = 0; i < rows->rows.size(); ++i) names.push_back(cell_text(*rows, i, "Name"));
  }
  // Makes the order independent of how the database returns its rows.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(TableSections, ThePackagesTabsAndTables) {
  auto package = open_package("d13.msi");
  const Report report = sections_of(*package, table_names_of(package->database));
  std::vector<std::string> ids;
  for (const Tab& tab : report.tabs) ids.push_back(tab.id);
  const std::vector<std::string> expected = {"files",          "registry", "shortcuts", "services",
                                             "custom-actions", "sequence", "features",  "other",
                                             "properties",     "database"};
  EXPECT_EQ(ids, expected);
  EXPECT_TRUE(report.notes.empty());

  const Table* files = find_table(report, "msi-files");
  ASSERT_TRUE(files);
  EXPECT_EQ(files->rows.size(), package->analysis.file_rows.rows.size());
  // total_rows is only set when the table shows fewer rows than there are, so empty means that
  // nothing was left out.
  EXPECT_FALSE(files->total_rows);

  // The second column lists what happens to the service on install and the third what happens on
  // uninstall; both are decoded from one event number.
  const Table* control = find_table(report, "msi-service-control");
  ASSERT_TRUE(control);
  EXPECT_EQ(
      control->rows,
      (std::vector<std::vector<std::string>>{{"DemoSvc", "start, stop", "stop, delete", "yes"}}));
  const Table* services = find_table(report, "msi-services");
  ASSERT_TRUE(services);
  EXPECT_EQ(services->rows.at(0),
            (std::vector<std::string>{"DemoSvc", "Demo Service", "own process", "automatic",
                                      "LocalSystem", ""}));

  const Table* actions = find_table(report, "msi-custom-actions");
  ASSERT_TRUE(actions);
  // Looks the row up by name, so the check does not depend on where the action stands in the
  // table.
  const auto run_it = std::find_if(actions->rows.begin(), actions->rows.end(),
                                   [](const auto& row) { return row[0] == "RunIt"; });
  ASSERT_NE(run_it, actions->rows.end());
  // The position is read from the package itself, so renumbering the fixture's sequence does not
  // break the expected text.
  const int32_t sequence = package->analysis.sequences.execute.at("RunIt").sequence;
  EXPECT_EQ(*run_it,
            (std::vector<std::string>{
                "RunIt", "Program (installed by this package)", "app.exe", "/silent",
                "Install sequence #" + std::to_string(sequence) +
                    ", if NOT Installed (true on a default install)",
                "LocalSystem (elevated, not as you); deferred (during the install script)"}));

  const Table* features = find_table(report, "msi-features");
  ASSERT_TRUE(features);
  // With INSTALLLEVEL 1, Main at level 1 is installed and Drivers at level 2 is not. The last
  // column counts the components that belong to the feature.
  EXPECT_EQ(features->note, "INSTALLLEVEL = 1: features with Level 1..1 install by default.");
  EXPECT_EQ(features->rows, (std::vector<std::vector<std::string>>{
                                {"Drivers", "Drivers", "", "2", "not installed", "1"},
                                {"Main", "Main", "", "1", "installed", "4"}}));
  ASSERT_TRUE(find_table(report, "msi-upgrade"));
  ASSERT_TRUE(find_table(report, "msi-media"));

  // The database tab comes last, as the list of ids above has already checked.
  const Tab& database = report.tabs.back();
  // std::get throws if the first block holds something other than facts, which fails the test.
  const auto& facts = std::get<BlockFacts>(database.blocks.at(0).base());
  EXPECT_EQ(facts.title, "Summary information");
  const auto word_count = std::find_if(facts.facts.begin(), facts.facts.end(), [](const Fact& f) {
    return f.label == "Word count (source flags)";
  });
  ASSERT_NE(word_count, facts.facts.end());
  // The number is a set of flags. In 2 the bit for short names (1) is clear and the bit for
  // compressed (2) is set, which gives both words.
  EXPECT_EQ(word_count->value, "2 (long file names, compressed)");
  EXPECT_EQ(word_count->evidence.at(0).source, "Summary information PID 15");
}

// Registry, shortcuts, services and custom actions get no tab when the package has nothing for
// them; the six tabs listed here remain.
TEST(TableSections, TabsOfAPackageWithoutOptionalTables) {
  auto package = open_package("plain.msi");
  const Report report = sections_of(*package, table_names_of(package->database));
  std::vector<std::string> ids;
  for (const Tab& tab : report.tabs) ids.push_back(tab.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"files", "sequence", "features", "other", "properties",
                                           "database"}));
  EXPECT_TRUE(report.tabs[1].blocks.empty());  // the sequence tab stays, with no table
}

// Every table listed in the report is exported again with msiinfo, and its row count and columns
// are compared with that output.
TEST(TableSections, DatabaseTablesMatchTheExportOracle) {
  auto package = open_package("d13.msi");
  const Report report = sections_of(*package, table_names_of(package->database));
  const Table* tables = find_table(report, "msi-tables");
  ASSERT_TRUE(tables);
  EXPECT_EQ(tables->note, "Open a table to see every row exactly as stored.");
  ASSERT_FALSE(tables->rows.empty());
  for (const auto& row : tables->rows) {
    const auto lines = testing::split_lines(testing::command_output(
        "msiinfo export " + testing::shell_quote(testing::fixture("d13.msi")) + " " +
        testing::shell_quote(row[0])));
    // An export starts with three header lines: the column names, their types, and the table name
    // with its keys. Fewer lines mean that the export failed.
    ASSERT_GE(lines.size(), 3u) << row[0];
    const auto names = testing::split_tabs(lines[0]);
    const auto types = testing::split_tabs(lines[1]);
    // Rebuilds the column text from the first two header lines. Names File and Component_, both of
    // type s72, would give "File s72, Component_ s72".
    std::string columns;
    for (size_t i = 0; i < names.size(); ++i) {
      columns += (i ? ", " : "") + names[i] + " " + types.at(i);
    }
    // Every line after the three headers is a row, so an export of just three lines is an empty
    // table with 0 rows.
    EXPECT_EQ(row[1], std::to_string(lines.size() - 3)) << row[0];
    EXPECT_EQ(row[2], columns) << row[0];
  }
  // Answers the fourth column for a table. A table that is not listed gives "missing", which
  // matches neither expected value and so fails with a clear message.
  const auto interpreted = [&](const std::string& name) {
    for (const auto& row : tables->rows) {
      if (row[0] == name) return row[3];
    }
    return std::string("missing");
  };
  EXPECT_EQ(interpreted("File"), "yes");
  EXPECT_EQ(interpreted("AdminExecuteSequence"), "raw only");
}

TEST(TableSections, CustomTablesNote) {
  auto package = open_package("fw.msi");
  const Report report = sections_of(*package, table_names_of(package->database));
  // Only the vendor table is counted. The WixFirewallException table in the same package is left
  // out of the note.
  ASSERT_EQ(report.notes.size(), 1u);
  EXPECT_EQ(report.notes[0].level, NoteLevel::Limit);
  EXPECT_EQ(report.notes[0].title, "1 table not interpreted");
  EXPECT_EQ(report.notes[0].detail,
            "MyVendorTable: custom or vendor tables (often read by custom actions). Their rows "
            "are shown raw in the Database tab.");

  // Two standard tables and 15 vendor tables. The title must say 15, so standard names are not
  // counted. The detail lists only the first twelve names, Vendor0 to Vendor11, and then goes on
  // with its explanation.
  std::vector<std::string> names = {"_Validation", "AdminExecuteSequence"};
  for (int i = 0; i < 15; ++i) names.push_back("Vendor" + std::to_string(i));
  const auto note = custom_tables_note(names);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->title, "15 tables not interpreted");
  EXPECT_TRUE(note->detail->starts_with("Vendor0, Vendor1, "));
  EXPECT_NE(note->detail->find("Vendor11: custom"), std::string::npos);
  EXPECT_EQ(note->detail->find("Vendor12"), std::string::npos);
  // With nothing but standard tables there is no note at all.
  EXPECT_FALSE(custom_tables_note({"_Validation", "AdminExecuteSequence", "File"}));
}

// The table stops at the cap, while total_rows still gives all 30000 rows, so a reader can tell
// that some are not shown.
TEST(TableSections, RegistryRowsAreCappedAndTheRootNoteSeesEveryRow) {
  auto package = open_package("reg30k.msi");
  const auto tab = registry_tab(package->context());
  ASSERT_TRUE(tab);
  const Table& table = std::get<Table>(tab->blocks.at(0).base());
  EXPECT_EQ(table.rows.size(), kSectionRowCap);
  EXPECT_EQ(table.total_rows, 30000u);
  // The fifth cell is compared with itself, so only the first four are really checked.
  EXPECT_EQ(table.rows[0], (std::vector<std::string>{"HKLM\\Software\\WOW6432Node\\Acme", "v1",
                                                     "(DWORD) 1", "", table.rows[0][4]}));
  EXPECT_EQ(table.note,
            "Rows with root -1 go to HKLM for a per-machine install and HKCU for a per-user "
            "install; shown as HKLM.");
}

// Builds a File table result by hand. Cells are matched to columns by position, so both lists must
// keep the same order. Each row gets the same component and size; only the key and the version
// differ. The upper-case S marks a text column that may be empty.
QueryResult file_rows(const std::vector<std::pair<std::string, std::string>>& rows) {
  QueryResult result;
  result.columns = {{"File", "s72"}, {"Component_", "s72"}, {"FileSize", "i4"}, {"Version", "S72"}};
  for (const auto& [key, version] : rows) {
    result.rows.push_back({CellStr{key}, CellStr{"Comp"}, CellInt{7}, CellStr{version}});
  }
  return result;
}

TEST(TableSections, FilesAreSortedByLowerCasedPathBeforeTheCap) {
  MsiContext context;
  // Maps File keys to full paths. The key "none" used below has no entry, so its row gets an empty
  // path.
  context.files = {{"b", "C:\\App\\b.dll"},
                   {"a", "c:\\app\\A.dll"},
                   {"u1", "C:\\Z\\\xC3\xA4.dll"},
                   {"u2", "C:\\Z\\\xC3\x84.dll"}};
  // The rows are passed out of order on purpose. Row "a" has "b" as its version, which is the key
  // of another row.
  const Tab tab = files_tab(
      context, file_rows({{"b", "1.0"}, {"u1", ""}, {"u2", ""}, {"a", "b"}, {"none", ""}}));
  const Table& table = std::get<Table>(tab.blocks.at(0).base());
  std::vector<std::string> paths;
  for (const auto& row : table.rows) paths.push_back(row[0]);
  // Empty first; "c:\app\a.dll" before "c:\app\b.dll"; only A to Z fold, so
  // the upper-case umlaut (C3 84) still sorts before the lower-case one (C3 A4).
  EXPECT_EQ(paths, (std::vector<std::string>{"", "c:\\app\\A.dll", "C:\\App\\b.dll",
                                             "C:\\Z\\\xC3\x84.dll", "C:\\Z\\\xC3\xA4.dll"}));
  EXPECT_EQ(table.rows[1][2], "");  // the version names another file: a companion file
  EXPECT_EQ(table.rows[2][2], "1.0");
  EXPECT_EQ(table.rows[0][4], "default");  // a component the context doesn't know
  EXPECT_FALSE(table.total_rows);

  // One count exactly at the cap and one past it, to catch an error of one at the limit.
  for (size_t count : {size_t{25000}, size_t{30000}}) {
    MsiContext many;
    std::vector<std::pair<std::string, std::string>> rows;
    // Fills the rows from the highest key down, so sorting must come before the cut. Cutting 30000
    // rows first would keep f129999 down to f105000, and the table would not begin with f100000.
    // The test i-- > 0 compares before it subtracts, so the body still sees 0 and the loop ends
    // without using a wrapped value.
    for (size_t i = count; i-- > 0;) {
      // Adding 100000 keeps every key at six digits, so text order and number order agree.
      const std::string key = "f" + std::to_string(100000 + i);
      many.files[key] = "C:\\" + key;
      rows.emplace_back(key, "");
    }
    std::vector<SetupFile> all;
    const Tab big = files_tab(many, file_rows(rows), &all);
    const Table& t = std::get<Table>(big.blocks.at(0).base());
    EXPECT_EQ(t.rows.size(), 25000u);
    EXPECT_EQ(t.rows.front()[0], "C:\\f100000");
    // At exactly 25000 rows nothing is cut, so the total stays empty.
    EXPECT_EQ(t.total_rows, count > 25000 ? std::optional<uint64_t>(count) : std::nullopt);
    // Past the cap, every file is handed over for the deploy card, in table order.
    ASSERT_EQ(all.size(), count > 25000 ? count : 0u);
    if (!all.empty()) {
      EXPECT_EQ(all.front(), (SetupFile{"C:\\f100000", "default", std::nullopt}));
      // The table itself ends at f124999; reaching f129999 shows that this list was not cut.
      EXPECT_EQ(all.back().path, "C:\\f129999");
    }
  }
}

TEST(TableSections, CustomActionKindsAndRunsAs) {
  struct Case {
    int32_t type;
    const char* kind;
    const char* machine;  // runs as, per-machine package
    const char* user;     // runs as, per-user package
  };
  // The type number adds flags to a basic kind. 3073 is 1+1024+2048: a DLL call, deferred, not run
  // as the user. 1281 is 1+1024+256 for rollback and 1537 is 1+1024+512 for commit. 257 has the
  // 256 flag without 1024, so it is still immediate. Elevated rights only appear for a per-machine
  // package. Actions that just set a value or show an error have no account, and a number of no
  // known kind is shown as "Type 9".
  const Case cases[] = {
      {1, "DLL function (stored in the package)", "you; immediate", "you; immediate"},
      {18, "Program (installed by this package)", "you; immediate", "you; immediate"},
      {34, "Program (on the PC)", "you; immediate", "you; immediate"},
      {50, "Program (named by a property)", "you; immediate", "you; immediate"},
      {38, "VBScript (inline)", "you; immediate", "you; immediate"},
      {51, "Sets a property", "", ""},
      {35, "Sets a directory", "", ""},
      {19, "Shows an error and stops", "", ""},
      {7, "Nested installation", "you; immediate", "you; immediate"},
      {9, "Type 9", "", ""},
      {3073, "DLL function (stored in the package)",
       "LocalSystem (elevated, not as you); deferred (during the install script)",
       "you; deferred (during the install script)"},
      {1281, "DLL function (stored in the package)",
       "you, with elevated rights; rollback (only if the install fails)",
       "you; rollback (only if the install fails)"},
      {1537, "DLL function (stored in the package)",
       "you, with elevated rights; commit (after the install succeeds)",
       "you; commit (after the install succeeds)"},
      {257, "DLL function (stored in the package)", "you; immediate", "you; immediate"},
  };
  std::vector<testing::CaRow> rows;
  // Rows go in the same order as the cases, so row i of the table can be checked against case i.
  // The extra row added next comes last.
  for (const Case& c : cases) rows.push_back({"A" + std::to_string(c.type), c.type, "S", "T"});
  // The blank before the name checks that it is trimmed before the lookup; the known description
  // is then added after the kind.
  rows.push_back({"Known", 1, "S", " CAQuietExec"});
  // The same rows are read twice and only the install scope changes, so a difference in the last
  // column comes from that alone.
  for (bool per_machine : {true, false}) {
    MsiContext context;
    context.per_machine = per_machine;
    // The sequences are empty, which is why every action is expected to be "not scheduled".
    const auto tab = custom_actions_tab(context, ca_rows(rows), {});
    ASSERT_TRUE(tab);
    const Table& table = std::get<Table>(tab->blocks.at(0).base());
    for (size_t i = 0; i < std::size(cases); ++i) {
      EXPECT_EQ(table.rows[i][1], cases[i].kind) << cases[i].type;
      EXPECT_EQ(table.rows[i][4], "not scheduled");
      EXPECT_EQ(table.rows[i][5], per_machine ? cases[i].machine : cases[i].user) << cases[i].type;
    }
    EXPECT_EQ(table.rows.back()[1],
              "DLL function (stored in the package): Runs a command line without a window (WiX "
              "QuietExec)");
  }
  EXPECT_FALSE(custom_actions_tab(MsiContext{}, ca_rows({}), {}));
}

TEST(TableSections, WhenTexts) {
  MsiContext context;
  SequenceTables sequences;
  sequences.execute["Act"] = {1500, "NOT Installed"};
  // A UI position of 0 adds nothing to the text; only the install sequence is mentioned.
  sequences.ui["Act"] = {0, ""};
  EXPECT_EQ(sequence_when_text(context, sequences, "Act"),
            "Install sequence #1500, if NOT Installed (true on a default install)");
  // Three buttons start this action, but the text names only the first two. PROPX has no value in
  // this context, so its condition is false on a default install, while an empty condition reads
  // "always".
  sequences.do_actions["Btn"] = {{"D / One", ""}, {"D / Two", "PROPX"}, {"D / Three", ""}};
  EXPECT_EQ(sequence_when_text(context, sequences, "Btn"),
            "when 'D / One' is pressed, always; when 'D / Two' is pressed, if PROPX (false on a "
            "default install)");
  // A condition of "1" and one made of blanks both read "always". The install sequence is named
  // before the UI sequence.
  sequences.execute["Both"] = {10, "1"};
  sequences.ui["Both"] = {20, "  "};
  EXPECT_EQ(sequence_when_text(context, sequences, "Both"),
            "Install sequence #10, always; UI sequence #20, always");
  // Action names are compared with case, so "act" does not find "Act" and there is no text.
  EXPECT_FALSE(sequence_when_text(context, sequences, "act"));

  // The last three arguments are the bits for start, stop and delete, so one event number is read
  // twice with different bits. 0x21 is 0x01+0x20: start on install, stop on uninstall. 0xA3 is
  // 0x01+0x02+0x20+0x80: start and stop on install, stop and delete on uninstall.
  EXPECT_EQ(service_control_text(0x21, 0x1, 0x2, 0x8), "start");
  EXPECT_EQ(service_control_text(0x21, 0x10, 0x20, 0x80), "stop");
  EXPECT_EQ(service_control_text(0xA3, 0x1, 0x2, 0x8), "start, stop");
  EXPECT_EQ(service_control_text(0xA3, 0x10, 0x20, 0x80), "stop, delete");
  EXPECT_EQ(service_control_text(0, 0x1, 0x2, 0x8), "");
}

TEST(TableSections, SequenceTablesSortAndJudge) {
  MsiContext context;
  SequenceTables sequences;
  // Rows are sorted by number and then by name in byte order, so at 100 the capitals B and Y come
  // before b. Negative numbers come first. PROPX and Installed are both unset here, so joining
  // them with OR is still false and the action is skipped. The condition is shown as stored,
  // blanks included.
  sequences.execute = {{"b", {100, ""}},
                       {"B", {100, "1"}},
                       {"A", {50, "  "}},
                       {"Z", {-5, "Installed"}},
                       {"Y", {100, "PROPX OR Installed"}}};
  const Tab tab = sequence_tab(context, sequences);
  // Only the install sequence has rows, and an empty UI sequence adds no second table.
  ASSERT_EQ(tab.blocks.size(), 1u);
  const Table& table = std::get<Table>(tab.blocks[0].base());
  EXPECT_EQ(table.id, "msi-seq-exec");
  EXPECT_EQ(table.rows,
            (std::vector<std::vector<std::string>>{{"-5", "Z", "Installed", "skipped"},
                                                   {"50", "A", "  ", "runs"},
                                                   {"100", "B", "1", "runs"},
                                                   {"100", "Y", "PROPX OR Installed", "skipped"},
                                                   {"100", "b", "", "runs"}}));
  // With no sequences the tab is still returned, but without blocks.
  EXPECT_TRUE(sequence_tab(context, {}).blocks.empty());
}

TEST(TableSections, FeaturesPropertiesAndSummary) {
  MsiContext context;
  context.install_level = 3;
  // Base has level 0 and a false condition, so it is not installed. Extra has level 3, within the
  // install level, but its condition can't be decided, so the table says "depends".
  context.features["Base"] = {"Base", std::nullopt, 0, false, ConditionValue::False};
  context.features["Extra"] = {"Extra", std::string("Base"), 3, false, ConditionValue::Unknown};
  // C1 belongs to both features, C2 to Base alone and C3 to none. That gives the counts 2 for Base
  // and 1 for Extra, and an empty feature cell for C3.
  context.components["C1"] = {"INSTALLDIR", {"Base", "Extra"}, std::nullopt, std::nullopt, 0};
  context.components["C2"] = {"INSTALLDIR", {"Base"}, std::string("PROPX"), std::nullopt, 0};
  context.components["C3"] = {"INSTALLDIR", {}, std::nullopt, std::nullopt, 0};
  const auto tab = features_tab(context);
  ASSERT_TRUE(tab);
  const Table& features = std::get<Table>(tab->blocks.at(0).base());
  EXPECT_EQ(features.rows, (std::vector<std::vector<std::string>>{
                               {"Base", "Base", "", "0", "not installed", "2"},
                               {"Extra", "Extra", "Base", "3", "depends", "1"}}));
  EXPECT_EQ(features.note, "INSTALLLEVEL = 3: features with Level 1..3 install by default.");
  const Table& components = std::get<Table>(tab->blocks.at(1).base());
  EXPECT_EQ(components.rows.at(0)[3], "Base, Extra");
  EXPECT_EQ(components.rows.at(1)[2], "PROPX");
  EXPECT_EQ(components.rows.at(2)[3], "");
  // Without any features there is no tab, unlike the sequence tab, which stays when empty.
  EXPECT_FALSE(features_tab(MsiContext{}));

  // Values are cut to 1000 characters, followed by an ellipsis. In the other value the carriage
  // return and the line feed each become a space, hence two spaces between the words. The rows
  // come out sorted by name, so Lines is before Long although it was added later.
  context.properties["Long"] = std::string(3000, 'v');
  context.properties["Lines"] = "one\r\ntwo";
  const Tab properties_page = properties_tab(context);
  const Table& properties = std::get<Table>(properties_page.blocks.at(0).base());
  EXPECT_EQ(properties.rows.at(0), (std::vector<std::string>{"Lines", "one  two"}));
  EXPECT_EQ(properties.rows.at(1)[1], std::string(1000, 'v') + "\u2026");

  // The facts keep the order given here and are not sorted by number.
  const std::vector<SummaryProperty> summary = {{15, SummaryInt{13}},
                                                {16, SummaryInt{5}},
                                                {12, SummaryDate{"2026-01-02 03:04:05"}},
                                                {2, SummaryText{"Installation Database"}}};
  const Tab database = database_tab(context, summary, {});
  const auto& facts = std::get<BlockFacts>(database.blocks.at(0).base()).facts;
  ASSERT_EQ(facts.size(), 4u);
  // 13 is 8+4+1: no elevation required, administrative image and short file names. The bit for 2
  // is clear, so it reads "uncompressed".
  EXPECT_EQ(facts[0].value,
            "13 (short file names, uncompressed, administrative image, no elevation required)");
  // This entry gets a general label and its plain number, so a property without a wording of its
  // own is still shown.
  EXPECT_EQ(facts[1].label, "Property");
  EXPECT_EQ(facts[1].value, "5");
  EXPECT_EQ(facts[2].label, "Created");
  EXPECT_EQ(facts[2].value, "2026-01-02 03:04:05 UTC");
  EXPECT_EQ(facts[3].label, "Title");
}

}  // namespace
}  // namespace tarnsight::msi
