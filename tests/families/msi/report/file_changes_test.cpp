// The File table summed up by install area, notable files and drivers, on
// hand-made contexts; and the facts and notes that need no database.
#include "families/msi/file_changes.h"

#include <gtest/gtest.h>

#include "families/msi/facts.h"
#include "report_fixture.h"

namespace tarnsight {
namespace {

using namespace msi;
using testing::change_summaries;
using testing::note_titles;

// Components On, Off and Maybe in features whose default is on, off and
// undecided.
msi::MsiContext feature_context() {
  // The three default states are the ones the tests must tell apart: True counts as part of a
  // default install, False is left out of it, and Unknown is reported as depending on install-time
  // conditions.
  msi::MsiContext ctx;
  ctx.per_machine = true;
  const std::pair<const char*, ConditionValue> features[] = {{"FOn", ConditionValue::True},
                                                             {"FOff", ConditionValue::False},
                                                             {"FMaybe", ConditionValue::Unknown}};
  for (const auto& [id, state] : features) {
    FeatureRow f;
    // Title and id are the same text here, so the expected wording "Feature 'FMaybe'" fits either
    // one.
    f.title = id;
    f.default_state = state;
    ctx.features[id] = f;
  }
  // Each component belongs to exactly one feature, so its default state is simply that feature's
  // state. A row that names another component, such as "Missing" below, finds nothing in
  // ctx.components.
  for (const auto& [component, feature] :
       {std::pair{"On", "FOn"}, std::pair{"Off", "FOff"}, std::pair{"Maybe", "FMaybe"}}) {
    ComponentRow c;
    c.features = {feature};
    ctx.components[component] = c;
  }
  return ctx;
}

// One hand-written File row together with the install path it resolves to. The path is no column
// of the table; file_rows puts it into the context instead.
struct FileRow {
  const char* key;
  const char* component;
  // An absent size becomes a null cell, which differs from a size of 0 in the table but adds the
  // same nothing to a byte total.
  std::optional<int32_t> size;
  const char* path;
};

// Builds the query result and, as a side effect, records each path in ctx.files under the row's
// key. Call it before add_file_changes and pass both the same context, since the rows themselves
// carry no path.
QueryResult file_rows(msi::MsiContext& ctx, std::initializer_list<FileRow> rows) {
  QueryResult result;
  result.columns = {{"File", "s72"}, {"Component_", "s72"}, {"FileSize", "i4"}};
  for (const FileRow& r : rows) {
    Cell size = r.size ? Cell(CellInt{*r.size}) : Cell(CellNull{});
    // The cells must stay in the order of the columns declared above: key, component, size.
    result.rows.push_back({CellStr{r.key}, CellStr{r.component}, size});
    // A null path leaves the key out of ctx.files, which stands for a row whose path was not
    // resolved.
    if (r.path) ctx.files[r.key] = r.path;
  }
  return result;
}

// Sums rows per install area. For C:\Program Files\Vendor the rows a, b and c give 3 files and 100
// + 200 + 0 = 300 bytes. System32 gets i, j and k, yet only 1 byte, because a null size and the
// size -4 both add nothing. Row h is the sole file of its area and is off by default, so that area
// is not reported.
TEST(MsiFileChanges, AreasCountDefaultInstall) {
  msi::MsiContext ctx = feature_context();
  const QueryResult rows =
      file_rows(ctx, {
                         {"a", "On", 100, "C:\\Program Files\\Vendor\\App\\a.dll"},
                         {"b", "On", 200, "C:\\Program Files\\Vendor\\App\\bin\\b.dll"},
                         {"c", "On", 0, "C:\\Program Files\\Vendor\\c.dll"},
                         {"d", "On", 5, "C:\\Program Files (x86)\\Vendor\\d.dll"},
                         {"e", "Off", 9, "C:\\Program Files (x86)\\Vendor\\e.dll"},
                         {"f", "Off", 9, "C:\\Program Files (x86)\\Vendor\\f.dll"},
                         {"g", "Maybe", 7, "D:\\Tools\\x\\g.exe"},
                         {"h", "Off", 1, "C:\\ProgramData\\Gone\\h.dat"},
                         {"i", "On", std::nullopt, "C:\\Windows\\System32\\drivers\\i.sys"},
                         {"j", "On", -4, "C:\\Windows\\System32\\en-US\\j.mui"},
                         {"k", "On", 1, "C:\\Windows\\System32\\k.dll"},
                         {"l", "On", 1, "C:\\WindowsApps\\l.dll"},
                         {"m", "Missing", 1, "[?]\\m.dll"},
                         {"n", "On", 1, "C:\\Program Files\\"},
                     });
  Report report;
  add_file_changes(ctx, rows, report);
  // The driver comes first, then the areas in byte order of their paths. A space sorts before a
  // backslash, so "Program Files (x86)" precedes "Program Files\Vendor", and 'A' sorts before a
  // backslash too, so WindowsApps precedes Windows\System32. Row i appears twice: as a driver of
  // its own and within the System32 count.
  EXPECT_EQ(change_summaries(report),
            (std::vector<std::string>{
                "Installs driver file in System32\\drivers: i.sys",
                "Installs 1 file (1 B) into C:\\Program Files",
                "Installs 1 file (5 B) into C:\\Program Files (x86)\\Vendor",
                "Installs 3 files (300 B) into C:\\Program Files\\Vendor",
                "Installs 1 file (1 B) into C:\\WindowsApps",
                "Installs 3 files (1 B) into C:\\Windows\\System32",
                "Installs 0 files (0 B) into D:\\Tools\\x",
                "Installs 0 files (0 B) into [?]",
            }));
  // The indexes below rely on the order just checked, so a new area in the input shifts them.
  const auto& c = report.changes;
  EXPECT_EQ(c[0].category, ChangeCategory::Driver);
  EXPECT_EQ(c[0].evidence[0].row, "i");
  // Rows e and f sit in the Off component. They are missing from the count of 1 file (5 B) but are
  // still mentioned, so the reader knows the area can receive more.
  EXPECT_EQ(c[2].condition,
            "2 more are in optional or non-matching parts, left out of a default install");
  // Rows a, b and c are all on by default, so there is nothing to qualify.
  EXPECT_EQ(c[3].condition, std::nullopt);
  EXPECT_EQ(c[3].evidence[0].source,
            "MSI File table: 3 rows resolved through Component and Directory");
  // The raw evidence of an area is the path of one of its rows, here the first one, and not the
  // area's own path.
  EXPECT_EQ(c[3].evidence[0].raw, "C:\\Program Files\\Vendor\\App\\a.dll");
  EXPECT_EQ(c[4].context, "system folder");
  EXPECT_EQ(c[5].context, "system folder");
  // An undecided row is not counted as installed, which gives the summary of 0 files, but it keeps
  // its area in the report.
  EXPECT_EQ(c[6].condition, "1 more depend on install-time conditions");
  EXPECT_EQ(c[6].context, std::nullopt);
  // The component of row m is not in the context. Its state is then treated as undecided rather
  // than off; otherwise the area would vanish as the one of row h does.
  EXPECT_EQ(c[7].condition, "1 more depend on install-time conditions");
}

// Files with the same path fold into one driver change, and files left out by default give none.
// Of the .sys rows, x1, x2 and x3 become one change, y becomes another and z is dropped. The name
// w.sys.bak only contains ".sys" and does not end with it, so it is no driver.
TEST(MsiFileChanges, DriversAndNotableFiles) {
  msi::MsiContext ctx = feature_context();
  const QueryResult rows = file_rows(
      ctx, {
               {"x1", "Maybe", 1, "C:\\Program Files\\Vendor\\drv\\x.sys"},
               {"x2", "On", 1, "C:\\Program Files\\Vendor\\drv\\x.sys"},
               {"x3", "Off", 1, "C:\\Program Files\\Vendor\\drv\\x.sys"},
               {"y", "Maybe", 1, "C:\\Program Files\\Vendor\\Y.SYS"},
               {"z", "Off", 1, "C:\\Program Files\\Vendor\\z.sys"},
               {"bak", "On", 1, "C:\\Program Files\\Vendor\\w.sys.bak"},
               {"up", "Maybe", 1,
                "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\up.exe"},
               {"upoff", "Off", 1,
                "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\off.exe"},
               {"lnk", "On", 1, "C:\\Users\\Public\\Desktop\\a.lnk"},
           });
  Report report;
  add_file_changes(ctx, rows, report);
  // These pointers refer to elements of report.changes. They stay valid because nothing is added
  // to the report after the loop starts.
  std::vector<const Change*> drivers;
  const Change* startup = nullptr;
  for (const Change& c : report.changes) {
    if (c.category == ChangeCategory::Driver) drivers.push_back(&c);
    if (c.category == ChangeCategory::StartsAtSignIn) {
      // The check comes before the assignment, so a second Startup change would fail here. It
      // would be off.exe, whose component is off by default.
      EXPECT_EQ(startup, nullptr) << "a left-out Startup item is not reported";
      startup = &c;
    }
    // A .lnk file on the public desktop is installed by default here, yet the File table alone
    // must not turn it into a shortcut change.
    EXPECT_NE(c.category, ChangeCategory::Shortcut) << c.summary;
  }
  ASSERT_TRUE(startup);
  EXPECT_EQ(startup->summary, "Installs item in the Startup folder: up.exe");
  // The undecided feature shows up only in the condition and does not lower the certainty. The
  // driver Y.SYS below has the same feature state and is reported as Likely.
  EXPECT_EQ(startup->certainty, Certainty::Certain);
  EXPECT_EQ(startup->condition,
            "Feature 'FMaybe', whose default depends on install-time conditions");

  ASSERT_EQ(drivers.size(), 2u);
  // The extension is matched without regard to case, and the name is shown as written. Y.SYS
  // precedes x.sys although it was listed later.
  EXPECT_EQ(drivers[0]->summary, "Installs driver file Y.SYS");
  EXPECT_EQ(drivers[0]->certainty, Certainty::Likely);
  EXPECT_EQ(drivers[0]->condition,
            "Feature 'FMaybe', whose default depends on install-time conditions");
  EXPECT_EQ(drivers[1]->summary, "Installs driver file x.sys");
  EXPECT_EQ(drivers[1]->condition, "3 conditional variants; this one installs by default");
  // The variant that installs by default speaks for the group, so the evidence is x2 even though
  // x1 comes first in the table.
  EXPECT_EQ(drivers[1]->evidence[0].row, "x2");
  EXPECT_EQ(drivers[1]->context,
            "a .sys file; it is loaded only once a service or INF registers it");
}

// The last path segment is taken as the file name and does not become part of the area here,
// except when there is no backslash at all. Below Program Files the area goes one folder deep, and
// one deeper below Common Files: "Common Files\Acme\x\a.dll" stops at Acme. Windows\Fonts
// collapses to C:\Windows, while SysWOW64 stays an area of its own. Known roots match without
// regard to case, and the result keeps the spelling of the input.
TEST(MsiFileChanges, InstallArea) {
  for (const auto& [path, area] : std::initializer_list<std::pair<const char*, const char*>>{
           {"C:\\Program Files\\Vendor\\App\\bin\\a.dll", "C:\\Program Files\\Vendor"},
           {"C:\\Program Files (x86)\\Vendor\\a.dll", "C:\\Program Files (x86)\\Vendor"},
           {"C:\\Program Files (x86)\\Common Files\\Acme\\x\\a.dll",
            "C:\\Program Files (x86)\\Common Files\\Acme"},
           {"C:\\Program Files\\Common Files\\a.dll", "C:\\Program Files\\Common Files"},
           {"C:\\Windows\\Fonts\\a.ttf", "C:\\Windows"},
           {"C:\\Windows\\SysWOW64\\x\\a.dll", "C:\\Windows\\SysWOW64"},
           {"%LocalAppData%\\Programs\\Vendor\\App\\a.exe", "%LocalAppData%\\Programs\\Vendor"},
           {"%LocalAppData%\\Programs\\Common\\V\\a.dll", "%LocalAppData%\\Programs\\Common\\V"},
           {"%AppData%\\Vendor\\a.ini", "%AppData%\\Vendor"},
           {"%UserProfile%\\a.txt", "%UserProfile%"},
           {"C:\\Users\\Public\\Desktop\\a.lnk", "C:\\Users\\Public\\Desktop"},
           {"D:\\Tools\\x\\y.exe", "D:\\Tools\\x"},
           {"c:\\program files\\Vendor\\a.dll", "c:\\program files\\Vendor"},
           {"C:\\Program FilesX\\a.dll", "C:\\Program FilesX"},
           {"noslash", "noslash"},
           {"", ""},
       }) {
    EXPECT_EQ(file_install_area(path), area) << path;
  }
}

TEST(MsiFacts, TargetDirNote) {
  // Returns the notes for a context that holds only the given paths. The file keys are running
  // numbers, since only the paths matter here.
  auto notes_for = [](std::initializer_list<const char*> paths, bool targetdir_set) {
    msi::MsiContext ctx;
    int n = 0;
    for (const char* p : paths) ctx.files[std::to_string(n++)] = p;
    if (targetdir_set) ctx.properties["TARGETDIR"] = "";
    Report report;
    add_context_notes(ctx, report);
    return report.notes;
  };
  const char* kTitle =
      "Some install folders come from TARGETDIR, which is usually set by whoever runs the package";
  // None of these paths points to a TARGETDIR folder: five lie under well-known roots, and
  // "C:a.exe" has no backslash after the drive. The single note left is the general one, so a size
  // of 1 means that no TARGETDIR note was added.
  auto standard = notes_for({"C:\\Program Files\\A\\a", "C:\\ProgramData\\a", "C:\\Windows\\a",
                             "C:\\Users\\a\\b", "%AppData%\\a", "C:a.exe"},
                            false);
  ASSERT_EQ(standard.size(), 1u);
  EXPECT_EQ(standard[0].title, "How 'default install' is decided");

  // Six paths name five distinct folders, because A occurs twice. They are given out of order to
  // show that the note sorts them, and it lists only the first four, so C:\E is dropped.
  auto five =
      notes_for({"C:\\E\\1", "C:\\B\\1", "C:\\D\\1", "C:\\A\\1", "C:\\A\\2", "C:\\C\\1"}, false);
  ASSERT_EQ(five.size(), 2u);
  EXPECT_EQ(five[0].title, kTitle);
  EXPECT_EQ(five[0].level, NoteLevel::Limit);
  EXPECT_EQ(five[0].detail,
            "Run by itself, TARGETDIR is the root drive, so these resolve under C:\\ (C:\\A, "
            "C:\\B, C:\\C, C:\\D). A bootstrapper (like a WiX bundle) or the command line "
            "normally passes the real folder.");
  // With TARGETDIR among the properties the folder is no longer left to the caller, so only the
  // general note remains.
  EXPECT_EQ(notes_for({"C:\\MyApp\\bin\\a.exe"}, true).size(), 1u);

  // A directory override for TARGETDIR suppresses the note in the same way as the property does.
  msi::MsiContext overridden;
  overridden.files["a"] = "C:\\MyApp\\a.exe";
  overridden.dirs.directory_overrides["TARGETDIR"] = "C:\\MyApp";
  Report report;
  add_context_notes(overridden, report);
  EXPECT_EQ(note_titles(report), (std::vector<std::string>{"How 'default install' is decided"}));
}

TEST(MsiFacts, PropertyAndSummaryFacts) {
  msi::MsiContext ctx;
  ctx.properties = {{"ProductName", "Tab\there"}, {"Manufacturer", ""}, {"ProductVersion", "2"}};
  // The id 15 occurs twice and the first entry wins. Its value 10 is 8 + 2, and 8 is the Windows
  // Installer flag for a package that needs no elevated privileges. Had the later 0 replaced it,
  // the Elevation fact could not appear. The entries with the ids 12, 9 and 7 lead to no fact
  // here.
  const std::vector<SummaryProperty> summary = {
      {15, SummaryInt{10}}, {15, SummaryInt{0}},         {12, SummaryText{"2020-01-01 00:00:00"}},
      {9, SummaryInt{1}},   {9, SummaryText{"{later}"}}, {7, SummaryText{""}}};
  Report report;
  add_product_facts(ctx, summary, true, "scope", report);
  // Label and value are compared as pairs, which checks the order of the facts as well. The tab in
  // the product name must come out as a space.
  std::vector<std::pair<std::string, std::string>> facts;
  for (const Fact& f : report.facts) facts.emplace_back(f.label, f.value);
  EXPECT_EQ(facts, (std::vector<std::pair<std::string, std::string>>{
                       {"Product", "Tab here"},
                       {"Version", "2"},
                       {"Elevation", "Package declares it does not need elevated privileges"},
                   }));
  EXPECT_EQ(report.facts[0].evidence[0].source, "MSI Property table, row 'ProductName'");
}

TEST(MsiFacts, HiddenFromAddRemovePrograms) {
  msi::MsiContext ctx;
  // The context is captured by reference, so each call overwrites the value left by the one
  // before.
  auto titles = [&](const char* value, bool merge_module, bool own_entry) {
    ctx.properties["ARPSYSTEMCOMPONENT"] = value;
    Report report;
    add_hidden_entry_notes(ctx, merge_module, own_entry, report);
    return note_titles(report);
  };
  EXPECT_EQ(titles("1", false, false),
            (std::vector<std::string>{"Hidden from Add/Remove Programs"}));
  EXPECT_EQ(titles("1", false, true),
            (std::vector<std::string>{
                "Standard Add/Remove Programs entry hidden; the package writes its own"}));
  // The value is compared as exact text and not as a number: "01" and " 1" do not hide the entry.
  for (const char* other : {"0", "01", " 1", "true", ""}) {
    EXPECT_TRUE(titles(other, false, false).empty()) << other;
  }
  // For a merge module the note is left out even when the property is "1".
  EXPECT_TRUE(titles("1", true, false).empty());
}

}  // namespace
}  // namespace tarnsight
