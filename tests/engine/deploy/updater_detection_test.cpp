/*
 * Checks how detect_updaters finds signs in a report that an installer brings along software that
 * updates itself. The name and program-list helpers are tested first, then whole reports assembled
 * from changes, tables and payloads, and finally JSON reports taken through silent_commands and
 * build_deploy. The result is compared as ordered parts (format, option, program and so on), a
 * verdict, a note and the switches that turn the updater off. Rows that look similar but must be
 * passed over are mixed into the tables.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "deploy_kit.h"
#include "engine/deploy.h"
#include "engine/updater.h"
#include "engine/updater/names.h"
#include "model/build.h"
#include "model/json_text.h"
#include "model/report_json.h"
#include "support/cpu_time.h"

namespace tarnsight {
namespace {

using testing::kind_report;
using testing::make_change;

// Row lengths aren't checked against the columns. Tests below rely on this to pass rows that are
// too short or empty.
Table table(std::string id, std::vector<std::string> columns,
            std::vector<std::vector<std::string>> rows) {
  Table t;
  t.id = std::move(id);
  for (auto& c : columns) t.columns.push_back(Column{std::move(c), ColumnKind::Text});
  t.rows = std::move(rows);
  return t;
}

void add_table(Report& r, Table t) {
  Tab tab;
  // The id has to be read before the table is moved into the tab's blocks.
  tab.id = t.id + "-tab";
  tab.blocks.push_back(std::move(t));
  r.tabs.push_back(std::move(tab));
}

std::vector<std::string> whats(const Updater& u) {
  std::vector<std::string> out;
  for (const auto& p : u.parts) out.push_back(p.kind + ": " + p.what);
  return out;
}

TEST(UpdaterDetection, NameTests) {
  struct Case {
    const char* text;
    bool want;
  };
  // Names of Windows' own updating and of firmware or driver tools don't count, but "Windows
  // Updater" does. Known programs such as gup and jusched match without the word "update". Case is
  // ignored, and a non-ASCII first letter doesn't hinder the match. ARPURLUPDATEINFO, the
  // installer property for an update link, is turned down although it contains the word.
  const Case cases[] = {
      {"Windows Update Agent", false},
      {"Windows Updater", true},
      {"wuauserv", false},
      {"Firmware Update", false},
      {"driver update tool", false},
      {"GUP.exe", true},
      {"C:\\Tools\\gup.exe", true},
      {"Maintenance Service", true},
      {"jusched.exe", true},
      {"AppUpdater", true},
      {"ÄUTOUPDATE", true},
      {"notepad.exe", false},
      {"windows updateX windows update", false},
      {"ARPURLUPDATEINFO", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_updater(c.text), c.want) << c.text;
  EXPECT_EQ(file_stem_of_path("C:\\Tools\\gup.exe"), "gup");
  // The stem ends at the first dot, not the last, so "b" is lost along with the extension.
  EXPECT_EQ(file_stem_of_path("a.b.exe"), "a");
  EXPECT_EQ(file_stem_of_path("dir/x"), "x");

  // Three of the seven paths are kept. The uninstaller, the DLL and app.exe are refused, and the
  // path that differs only in case is a duplicate, so the first spelling stays. The "(x64)" suffix
  // makes the fourth path an entry of its own.
  UpdaterPrograms programs;
  add_updater_program(programs, "C:\\App\\Uninstall Updater.exe", true);
  add_updater_program(programs, "C:\\App\\updater.exe", true);
  add_updater_program(programs, "c:\\app\\UPDATER.EXE", false);
  add_updater_program(programs, "C:\\App\\updater.exe (x64)", false);
  add_updater_program(programs, "C:\\App\\updater.dll", true);
  add_updater_program(programs, "C:\\App\\GoogleUpdate.exe", std::nullopt);
  add_updater_program(programs, "C:\\App\\app.exe", true);
  ASSERT_EQ(programs.list.size(), 3u);
  EXPECT_EQ(programs.list[0].text, "C:\\App\\updater.exe");
  EXPECT_EQ(programs.list[1].text, "C:\\App\\updater.exe (x64)");
  EXPECT_EQ(programs.list[2].text, "C:\\App\\GoogleUpdate.exe");

  Change task = make_change(ChangeCategory::ScheduledTask, "Creates a scheduled task",
                            std::string("\"schtasks.exe\" /Create /TN \"MyApp Updater\" /TR x"));
  EXPECT_EQ(change_candidate_names(task),
            (std::vector<std::string>{"schtasks.exe", "MyApp Updater"}));
  // Quoted names from the text come first, then the file name of the target, then the /TN value.
  // The unclosed quote before C runs to the end of the text, /tn is found in lower case, and an
  // unquoted value ends at the next space, giving "plain". The case after this one shows that an
  // empty /TN value is still listed, as an empty name.
  Change named = make_change(ChangeCategory::StartsAtSignIn, "Adds 'A' and 'B' and 'C",
                             std::string("C:\\x\\run.exe /tn  plain rest"));
  EXPECT_EQ(change_candidate_names(named),
            (std::vector<std::string>{"A", "B", "C", "run.exe", "plain"}));
  EXPECT_EQ(
      change_candidate_names(make_change(ChangeCategory::ScheduledTask, "x", std::string("/TN "))),
      (std::vector<std::string>{"TN", ""}));
}

TEST(UpdaterDetection, ChangesAndFormats) {
  Report r = kind_report("squirrel");
  r.changes.push_back(make_change(ChangeCategory::RunsCode, "Runs Update.exe --install"));
  r.changes.push_back(
      make_change(ChangeCategory::StartsAtSignIn, "Adds startup entry 'AppUpdater' (Run)"));
  // Names the same startup entry again, so it must not add a second part.
  r.changes.push_back(make_change(ChangeCategory::StartsAtSignIn, "Adds 'AppUpdater' again"));
  r.changes.push_back(make_change(ChangeCategory::Downloads, "Downloads the updater",
                                  std::string("https://example.invalid/updater.exe"),
                                  "Only if X (decided at install time)"));
  r.changes.push_back(
      make_change(ChangeCategory::Service, "[Code] creates service 'AppUpdateSvc'"));
  // Writing a file with an updater's name is no part by itself; only four parts are expected, and
  // none comes from this change or from the RunsCode one.
  r.changes.push_back(make_change(ChangeCategory::Files, "Writes 'updater.exe'"));
  const auto u = detect_updaters(r);
  ASSERT_TRUE(u);
  EXPECT_EQ(whats(*u),
            (std::vector<std::string>{
                "format: Squirrel's Update.exe, installed next to the app, which the app "
                "runs to update itself",
                "startup: Startup entry 'AppUpdater'", "download: Downloads the updater",
                "service: Service 'AppUpdateSvc', created by the setup's [Code]"}));
  EXPECT_EQ(u->verdict, UpdaterVerdict::Installs);
  EXPECT_EQ(u->certainty, Certainty::Certain);
  EXPECT_EQ(u->note,
            "No switch in the installer turns it off: Squirrel apps update themselves through "
            "Update.exe.");
  // The field is an optional, so this checks that it is empty, meaning unknown. A stored false
  // would count as present and fail here.
  EXPECT_FALSE(u->parts[3].on_by_default);

  Report omaha = kind_report("other");
  Tab tab;
  tab.id = "omaha";
  omaha.tabs.push_back(tab);
  // The tab and this download both point to the same updater, yet together they must give one
  // part.
  omaha.changes.push_back(
      make_change(ChangeCategory::Downloads, "Downloads the app through Google's updater"));
  const auto o = detect_updaters(omaha);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->parts.size(), 1u);
  EXPECT_EQ(o->note, "No switch in the installer turns it off.");

  EXPECT_FALSE(detect_updaters(kind_report("msi")));
}

TEST(UpdaterDetection, InnoNsisAndMsiTables) {
  Report inno = kind_report("inno");
  add_table(inno, table("inno-types", {"Name", "Description", "Kind"}, {{"Full", "Full", "full"}}));
  // "checked (first install only)" still counts as ticked. The beta task matches through its
  // description, and the last row is cut short on purpose.
  add_table(inno, table("inno-tasks", {"Name", "Description", "Default", "Condition"},
                        {{"autoupdate", "Keep it updated", "checked (first install only)"},
                         {"icons", "Desktop icons", "checked"},
                         {"beta", "Beta updates", "unchecked", ""},
                         {"x"}}));
  // The default setup type is "full", the first row of inno-types. The Check on updater\service
  // leaves its on_by_default empty, though it is in that type. The fixedupd component lists no
  // types but counts as selected through its Fixed flag.
  add_table(inno, table("inno-components", {"Name", "Description", "In types", "Flags", "Check"},
                        {{"main", "Main", "full", ""},
                         {"updater", "Updater", "full compact", "", ""},
                         {"updater\\service", "Update service", "full", "", "IsAdmin"},
                         {"docs", "Docs", "compact"},
                         {"fixedupd", "Updater", "", "Fixed"}}));
  // This condition and the next spell the task differently, and both are counted in the "2 listed
  // lines" of the switch's effect.
  inno.changes.push_back(
      make_change(ChangeCategory::Files, "a", std::nullopt, "Only if task 'AutoUpdate'"));
  inno.changes.push_back(
      make_change(ChangeCategory::Files, "b", std::nullopt, "if task 'autoupdate' is ticked"));
  const auto u = detect_updaters(inno);
  ASSERT_TRUE(u);
  EXPECT_EQ(whats(*u),
            (std::vector<std::string>{
                "option: Wizard task 'autoupdate' (Keep it updated), ticked by default",
                "option: Wizard task 'beta' (Beta updates), unticked by default",
                "option: Wizard component 'updater' (Updater), in the default setup type",
                "option: Wizard component 'updater\\service' (Update service), in the "
                "default setup type",
                "option: Wizard component 'fixedupd' (Updater), in the default setup type"}));
  EXPECT_EQ(u->parts[0].on_by_default, true);
  EXPECT_EQ(u->parts[1].on_by_default, false);
  EXPECT_EQ(u->parts[3].on_by_default, std::nullopt);
  // Five parts give three switches: beta is already unticked, and fixedupd is fixed. /COMPONENTS
  // names what remains, so dropping updater also drops its child updater\service and leaves
  // "main,fixedupd", while dropping only the child leaves "main,updater,fixedupd". The docs
  // component is missing from both because it isn't in the default type.
  ASSERT_EQ(u->switches.size(), 3u);
  EXPECT_EQ(u->switches[0].setting, "/MERGETASKS=\"!autoupdate\"");
  EXPECT_EQ(u->switches[0].effect, "Unticks task 'autoupdate' (2 listed lines depend on it)");
  EXPECT_EQ(u->switches[1].setting, "/COMPONENTS=\"main,fixedupd\"");
  EXPECT_EQ(u->switches[2].setting, "/COMPONENTS=\"main,updater,fixedupd\"");
  EXPECT_EQ(u->verdict, UpdaterVerdict::Depends);
  EXPECT_FALSE(u->note);

  Report nsis = kind_report("nsis");
  add_table(nsis,
            table("nsis-sections", {"#", "Name", "Default"},
                  {{"0", "Core", "on"}, {"1", "Auto Updater", "off"}, {"2", "Updates", "group"}}));
  // A switch counts only if its name speaks of turning updates off, so /UPDATE is left out. The
  // empty row must be skipped without harm.
  add_table(nsis, table("nsis-switches", {"Switch", "Read in"},
                        {{"/NOUPDATE", "function .onInit"},
                         {"/UPDATE", "x"},
                         {"/SkipAutoUpdate"},
                         {"/autoupdate-no-check", "y"},
                         {}}));
  // The temporary file gives no part. The gup.exe file belongs to the section that is off, so its
  // on_by_default is false, while updater.exe sits in a section that is on.
  add_table(nsis, table("nsis-files", {"Installed to", "Size", "Runs", "Where in script"},
                        {{"$INSTDIR\\updater.exe", "1", "always", "section 'Core'"},
                         {"$TEMP\\autoupdate.exe", "1", "temporary"},
                         {"$INSTDIR\\gup.exe", "1", "", "section 'Auto Updater'"}}));
  const auto n = detect_updaters(nsis);
  ASSERT_TRUE(n);
  EXPECT_EQ(whats(*n),
            (std::vector<std::string>{"option: Section 'Auto Updater', not selected by default",
                                      "program: Updater program $INSTDIR\\updater.exe",
                                      "program: Updater program $INSTDIR\\gup.exe"}));
  EXPECT_EQ(n->parts[2].on_by_default, false);
  std::vector<std::string> settings;
  for (const auto& s : n->switches) settings.push_back(s.setting);
  EXPECT_EQ(settings,
            (std::vector<std::string>{"/NOUPDATE", "/SkipAutoUpdate", "/autoupdate-no-check"}));
  // The row for /SkipAutoUpdate has no second cell, so the parentheses that would name the place
  // stay empty.
  EXPECT_EQ(n->switches[1].basis, "Read by the script (); what it then does isn't followed.");
  EXPECT_EQ(n->verdict, UpdaterVerdict::Ships);
  EXPECT_EQ(n->summary,
            "Installs an updater the app runs itself: Updater program $INSTDIR\\updater.exe");

  Report msi = kind_report("msi");
  // The mixed-case AutoUpdate gives no part of its own. UPDATE_CHANNEL has no value cell and is
  // still listed, with an empty default.
  add_table(msi, table("msi-properties", {"Property", "Value"},
                       {{"AUTOUPDATE", "1"},
                        {"AutoUpdate", "1"},
                        {"ARPURLUPDATEINFO", "x"},
                        {"UPDATE_CHANNEL"}}));
  const auto m = detect_updaters(msi);
  ASSERT_TRUE(m);
  EXPECT_EQ(whats(*m), (std::vector<std::string>{"option: Property AUTOUPDATE (default 1)",
                                                 "option: Property UPDATE_CHANNEL (default )"}));
  EXPECT_EQ(m->verdict, UpdaterVerdict::Depends);
}

TEST(UpdaterDetection, ProgramsFromPayloadsAndVerdicts) {
  Report r = kind_report("burn");
  r.payloads.push_back(Payload{"p1", "AppUpdater.exe", "exe"});
  // Marked temporary, so only AppUpdater.exe may turn up in the summary.
  r.payloads.push_back(Payload{"p2", "updater.exe (temporary)", "exe"});
  auto u = detect_updaters(r);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->verdict, UpdaterVerdict::Ships);
  EXPECT_EQ(u->summary,
            "Carries an updater the app runs itself: Updater program AppUpdater.exe, in the "
            "payload the setup installs from");
  EXPECT_EQ(u->note, "No switch found in the package that turns it off.");
  // Adds a feed and an option to the same report. The verdict must stay Ships rather than drop to
  // Depends, and the option must be listed ahead of the program found earlier.
  r.changes.push_back(make_change(ChangeCategory::Other, "Declares an update feed at x"));
  add_table(r, table("msi-properties", {"Property", "Value"}, {{"UPDATES", "1"}}));
  u = detect_updaters(r);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->verdict, UpdaterVerdict::Ships);  // the feed is on by default
  EXPECT_EQ(u->parts.front().kind, "option");
}

TEST(UpdaterDetection, ShortRowsAndManyRows) {
  Report r = kind_report("inno");
  // Gives each known table no columns and rows of zero, one and two cells, so a lookup by column
  // name or cell position that assumes a full row would show up here.
  for (const char* id :
       {"inno-types", "inno-tasks", "inno-components", "nsis-sections", "nsis-switches",
        "msi-properties", "msi-files", "inno-files", "nsis-files"}) {
    add_table(r, table(id, {}, {{}, {"updater.exe"}, {"x", "y"}}));
  }
  EXPECT_NO_THROW((void)detect_updaters(r));

  // When the family handed over its whole file list, that list is read, not the capped table.
  Report capped = kind_report("inno");
  add_table(capped, table("inno-files", {"Destination", "Size", "Condition"},
                          {{"{app}\\app.exe", "1", ""}}));
  capped.deploy_reading.all_files = {{"{app}\\app.exe", "", std::nullopt},
                                     {"{app}\\updater.exe", "", std::nullopt}};
  const auto past_cap = detect_updaters(capped);
  ASSERT_TRUE(past_cap);
  EXPECT_EQ(whats(*past_cap),
            std::vector<std::string>{"program: Updater program {app}\\updater.exe"});

  // Many matching rows are told in one pass, not each checked against all.
  auto with_files = [](int rows) {
    Report report = kind_report("msi");
    Table files = table("msi-files", {"File", "Installed to", "Size", "Version", "When"}, {});
    for (int i = 0; i < rows; ++i) {
      // The number makes each path different, so none is merged as a duplicate and the final count
      // must equal the number of rows.
      files.rows.push_back({"f", "C:\\App\\updater" + std::to_string(i) + ".exe", "1", "", ""});
    }
    add_table(report, files);
    return report;
  };
  // 25000 / 32 is 781 rows, so the second report is about 32 times as large. Linear work grows by
  // about that factor, whereas comparing each row with all others would grow by about 32 * 32 =
  // 1024.
  const Report few = with_files(25000 / 32);
  const Report many = with_files(25000);
  const auto small = testing::thread_cpu_time_of([&] { (void)detect_updaters(few); });
  // Declared outside the lambda so that the result of the timed run can still be checked
  // afterwards.
  std::optional<Updater> u;
  const auto large = testing::thread_cpu_time_of([&] { u = detect_updaters(many); });
  EXPECT_TRUE(testing::grows_linearly(large, small, 32));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->parts.size(), 25000u);
}

}  // namespace
}  // namespace tarnsight

namespace tarnsight {
namespace {

// Loads a JSON report from the test data and completes it: the commands are filled in first, then
// build_deploy runs on a report that already carries them. A file that can't be parsed or
// converted is recorded as a failure and yields an empty Report. EXPECT is used because ASSERT
// can't appear in a function that returns a value.
Report updater_data(const std::string& name) {
  std::ifstream in(std::string(TARNSIGHT_TEST_DATA) + "/updater/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto doc = parse_json_text(text.str());
  EXPECT_TRUE(doc) << name;
  if (!doc) return {};
  auto report = report_from_value(std::move(doc->value));
  EXPECT_TRUE(report) << name;
  if (!report) return {};
  report->commands = silent_commands(*report, report->file.name);
  build_deploy(*report);
  // Moves the report out of its wrapper; returning *report plainly would copy it.
  return std::move(*report);
}

TEST(UpdaterDetection, SyntheticReportsThroughTheClosingSteps) {
  const Report squirrel = updater_data("squirrel.json");
  ASSERT_TRUE(squirrel.deploy && squirrel.deploy->updater);
  EXPECT_EQ(squirrel.deploy->updater->verdict, UpdaterVerdict::Installs);
  EXPECT_EQ(squirrel.deploy->updater->parts.size(), 1u);
  EXPECT_EQ(squirrel.deploy->updater->parts[0].certainty, Certainty::Certain);
  EXPECT_EQ(squirrel.deploy->updater->note,
            "No switch in the installer turns it off: Squirrel apps update themselves through "
            "Update.exe.");

  const Report omaha = updater_data("omaha.json");
  ASSERT_TRUE(omaha.deploy && omaha.deploy->updater);
  // Comparing with a Deploy that has nothing but the updater set proves that build_deploy filled
  // in no other field for this report.
  Deploy only;
  only.updater = omaha.deploy->updater;
  EXPECT_EQ(*omaha.deploy, only);
  ASSERT_EQ(omaha.deploy->updater->parts.size(), 1u);
  EXPECT_EQ(omaha.deploy->updater->parts[0].kind, "format");
  EXPECT_EQ(omaha.deploy->updater->note, "No switch in the installer turns it off.");

  const Report inno = updater_data("inno.json");
  ASSERT_TRUE(inno.deploy && inno.deploy->updater);
  std::vector<std::string> settings, effects;
  for (const auto& s : inno.deploy->updater->switches) {
    settings.push_back(s.setting);
    effects.push_back(s.effect);
  }
  // The two /COMPONENTS values are separate choices, the second keeping the updater component that
  // the first leaves out. Their order is part of the expectation.
  EXPECT_EQ(settings,
            (std::vector<std::string>{"/MERGETASKS=\"!autoupdate\"", "/COMPONENTS=\"main\"",
                                      "/COMPONENTS=\"main,updater\""}));
  EXPECT_EQ(effects[0], "Unticks task 'autoupdate' (2 listed lines depend on it)");
}

}  // namespace
}  // namespace tarnsight
