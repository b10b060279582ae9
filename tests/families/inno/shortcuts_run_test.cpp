// The "shortcuts", "delete" and "run" tabs: [Icons], [INI], [InstallDelete],
// [UninstallDelete], [Run], [UninstallRun], the restart Change and the note on
// closing programs.
#include <gtest/gtest.h>

#include "inno_test_kit.h"
#include "section_kit.h"

namespace tarnsight::inno::test {
namespace {

using testing::find_change;
using testing::find_note;
using testing::find_table;

// Checks the report on shortcuts, INI settings, deletions and commands, from both sides: the table
// rows, and the Changes with their target, certainty, condition and evidence. Two tests write an
// installer and read it back with parse_bytes; the others fill a SetupData from section_setup by
// hand. Both kinds then go through report_of, and Changes are looked up by their exact summary.
// The lookups return pointers into the Report, so each test keeps its Report in a named local for
// as long as it uses them.
IconEntry icon(std::string name, std::string filename, EntryConditions conditions = {}) {
  IconEntry i;
  i.name = std::move(name);
  i.filename = std::move(filename);
  i.conditions = std::move(conditions);
  return i;
}

// With no flags the entry counts as one that runs during install, and with no conditions its
// Change is expected to be certain, so a case names only what differs from that.
RunEntry run(std::string filename, std::string parameters, FlagSet<RunFlag> flags = {},
             EntryConditions conditions = {}) {
  RunEntry r;
  r.filename = std::move(filename);
  r.parameters = std::move(parameters);
  r.flags = std::move(flags);
  r.conditions = std::move(conditions);
  return r;
}

TEST(InnoShortcuts, FullPreset) {
  // Goes through written bytes and the parser, so a field lost in reading shows up here as well as
  // one lost in the report.
  auto d = parse_bytes(
      testing::write_inno_installer(testing::inno_preset("full", inno_version(6, 0, 0), true))
          .bytes);
  ASSERT_TRUE(d.has_value());
  const Report r = report_of(*d);
  // The entry's name is '{group}\\Proto App'; the report expands the constant and adds '.lnk'
  // itself.
  const std::string lnk =
      "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Proto App\\Proto App.lnk";
  const std::string tool = "C:\\Program Files\\Proto App\\tool.exe";
  const Table* icons = find_table(r, "inno-icons");
  ASSERT_NE(icons, nullptr);
  // The cells are shortcut, program, parameters and conditions. The conditions are in the short
  // table form here, while the Change below words the same task for a reader.
  EXPECT_EQ(icons->rows,
            (std::vector<std::vector<std::string>>{{lnk, tool, "", "Tasks: desktopicon"}}));
  const Change* c = find_change(r, "Creates Start menu shortcut 'Proto App'");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->category, ChangeCategory::Shortcut);
  // The entry hangs on a task that is unchecked by default, so it is Likely and not Certain.
  EXPECT_EQ(c->certainty, Certainty::Likely);
  EXPECT_EQ(c->condition, "task 'desktopicon' (unchecked by default)");
  EXPECT_EQ(c->target, lnk + " \u2192 " + tool);
  // Evidence keeps the entry's own text, with the constant unexpanded and no '.lnk' added.
  EXPECT_EQ(c->evidence[0].raw, "{group}\\Proto App");
  const Table* ini = find_table(r, "inno-ini");
  ASSERT_NE(ini, nullptr);
  EXPECT_EQ(
      ini->rows,
      (std::vector<std::vector<std::string>>{{"C:\\Program Files\\Proto App\\proto.ini", "Settings",
                                              "Path", "C:\\Program Files\\Proto App", ""}}));
  // The whole [INI] section gives one counting Change, in the singular for one entry.
  const Change* w = find_change(r, "Writes 1 INI setting");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->category, ChangeCategory::Files);
  // The source says 'entries' without a number, and raw stays unset, because the Change stands for
  // the section and not for a single entry.
  EXPECT_EQ(w->evidence[0].source, "setup-0 [INI] entries (compressed header block)");
  EXPECT_FALSE(w->evidence[0].raw.has_value());
  const Tab* tab = find_tab(r, "shortcuts");
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->title, "Shortcuts");
  // One block for the shortcuts and one for the INI table; the second is there only because an INI
  // entry exists, as IniSettingsAndEmptyTab shows.
  EXPECT_EQ(tab->blocks.size(), 2u);
}

TEST(InnoShortcuts, PathsCategoriesAndSummaries) {
  // `cell` serves twice, as the first cell of the row and as the left half of the Change's target.
  // The first name is a plain path without a constant, so the kind of shortcut has to be told from
  // the path itself.
  struct Case {
    std::string name;
    std::string cell;
    ChangeCategory category;
    std::string summary;
  } cases[] = {
      {"C:\\Users\\Public\\Desktop\\My App", "C:\\Users\\Public\\Desktop\\My App.lnk",
       ChangeCategory::Shortcut, "Creates desktop shortcut 'My App'"},
      {"{commonstartup}\\Tool",
       "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\Tool.lnk",
       ChangeCategory::StartsAtSignIn, "Adds a Startup-folder shortcut: Tool"},
      {"{group}\\Site.URL",
       "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\App\\Site.URL",
       ChangeCategory::Shortcut, "Creates Start menu shortcut 'Site.URL'"},
      {"{group}\\Old.LnK",
       "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\App\\Old.LnK",
       ChangeCategory::Shortcut, "Creates Start menu shortcut 'Old.LnK'"},
      {"D:\\Elsewhere\\Thing", "D:\\Elsewhere\\Thing.lnk", ChangeCategory::Shortcut,
       "Creates shortcut 'Thing'"},
      {"url", "url.lnk", ChangeCategory::Shortcut, "Creates shortcut 'url'"},
  };
  SetupData s = section_setup();
  // Entries go in by the order of `cases`, so one index fits the case, the table row and the
  // number in the evidence.
  for (const Case& c : cases) s.icons.push_back(icon(c.name, "{app}\\a.exe"));
  // Only the Startup entry gets parameters. The constant in them must be expanded too, to the x86
  // folder, as this setup is 32-bit.
  s.icons[1].parameters = "/x {app}";
  const Report r = report_of(s);
  const Table* icons = find_table(r, "inno-icons");
  ASSERT_NE(icons, nullptr);
  EXPECT_EQ(icons->rows[1][2], "/x C:\\Program Files (x86)\\App");
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // An ending of '.URL' or '.LnK' counts in either case and is kept as written. The bare name
    // 'url' has no dot, so it is no ending and becomes 'url.lnk'.
    EXPECT_EQ(icons->rows[i][0], cases[i].cell);
    const Change* c = find_change(r, cases[i].summary);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->category, cases[i].category);
    // The target leaves parameters out, even for entry 1, whose row shows them.
    EXPECT_EQ(c->target, cases[i].cell + " \u2192 C:\\Program Files (x86)\\App\\a.exe");
    EXPECT_EQ(c->certainty, Certainty::Certain);
    EXPECT_FALSE(c->condition.has_value());
    EXPECT_EQ(c->evidence[0].source,
              "setup-0 [Icons] entry #" + std::to_string(i) + " (compressed header block)");
  }
}

TEST(InnoShortcuts, IniSettingsAndEmptyTab) {
  const Report empty = report_of(section_setup());
  const Tab* tab = find_tab(empty, "shortcuts");
  ASSERT_NE(tab, nullptr);
  // Without INI entries the tab holds the shortcut table alone, and that table stays even when it
  // has no rows.
  ASSERT_EQ(tab->blocks.size(), 1u);
  EXPECT_TRUE(std::get<Table>(tab->blocks[0]).rows.empty());
  EXPECT_TRUE(empty.changes.size() == 1u);  // only the Add/Remove Programs entry

  SetupData s = section_setup();
  s.tasks.push_back(TaskEntry{"t", "", "", "", "", {TaskFlag::Unchecked}});
  for (int i = 0; i < 3; ++i) {
    IniEntry e;
    e.filename = "{app}\\a.ini";
    e.section = "S{app}";
    // A tab character in a cell is expected to come out as a space.
    e.key = "K\t";
    // One character over the cell limit: 301 become 300 and an ellipsis. The other two entries
    // only raise the count to 3.
    e.value = i == 0 ? std::string(301, 'v') : "{app}";
    e.conditions = tasks("t");
    s.ini_entries.push_back(e);
  }
  const Report r = report_of(s);
  const Table* ini = find_table(r, "inno-ini");
  ASSERT_NE(ini, nullptr);
  // The file name is expanded but the section name is not: 'S{app}' stays as it is.
  EXPECT_EQ(ini->rows[0],
            (std::vector<std::string>{"C:\\Program Files (x86)\\App\\a.ini", "S{app}", "K ",
                                      std::string(300, 'v') + "\u2026", "Tasks: t"}));
  const Change* w = find_change(r, "Writes 3 INI settings");
  ASSERT_NE(w, nullptr);
  // All three entries depend on an unchecked task, yet the counting Change stays Certain and
  // without a condition; the conditions appear in the rows only.
  EXPECT_EQ(w->certainty, Certainty::Certain);
  EXPECT_FALSE(w->condition.has_value());
  EXPECT_FALSE(w->target.has_value());
}

TEST(InnoRunSection, FullPreset) {
  auto d = parse_bytes(
      testing::write_inno_installer(testing::inno_preset("full", inno_version(6, 0, 0), true))
          .bytes);
  ASSERT_TRUE(d.has_value());
  const Report r = report_of(*d);
  const std::string app = "C:\\Program Files\\Proto App";
  const Table* del = find_table(r, "inno-delete");
  ASSERT_NE(del, nullptr);
  // Deletions before installing come first, then those of the uninstaller, in one table.
  EXPECT_EQ(del->rows, (std::vector<std::vector<std::string>>{
                           {"before installing", app + "\\old.dll", "files", ""},
                           {"when uninstalling", app + "\\cache", "files and subfolders", ""}}));
  // The summary's 'files' is the same text as the third cell of the row.
  const Change* d0 = find_change(r, "Deletes files before installing");
  ASSERT_NE(d0, nullptr);
  EXPECT_EQ(d0->target, app + "\\old.dll");
  EXPECT_EQ(d0->evidence[0].source, "setup-0 [InstallDelete] entry #0 (compressed header block)");
  const Table* runs = find_table(r, "inno-run");
  ASSERT_NE(runs, nullptr);
  // The cells are time, program, parameters, flags and conditions. Here the parameters have a cell
  // of their own, while the Change's target joins them to the program.
  EXPECT_EQ(runs->rows,
            (std::vector<std::vector<std::string>>{
                {"offered after install", app + "\\tool.exe", "/quiet", "PostInstall", ""},
                {"when uninstalling", app + "\\tool.exe", "/uninstall", "", ""}}));
  // PostInstall alone means an offer with a ticked box; the Unchecked flag would turn the wording
  // to 'unticked'.
  const Change* post =
      find_change(r, "Offers to run tool.exe when setup finishes (checkbox ticked by default)");
  ASSERT_NE(post, nullptr);
  EXPECT_EQ(post->category, ChangeCategory::RunsCode);
  EXPECT_EQ(post->certainty, Certainty::Certain);
  EXPECT_EQ(post->target, app + "\\tool.exe /quiet");
  EXPECT_EQ(post->context, "runs with the setup's administrator rights");
  EXPECT_EQ(post->evidence[0].raw, "{app}\\tool.exe /quiet");
  const Change* reboot = find_change(r, "Asks to restart the PC when setup finishes");
  ASSERT_NE(reboot, nullptr);
  EXPECT_EQ(reboot->category, ChangeCategory::Reboot);
  // An option of the header has no entry to quote, so its raw text is written as a [Setup] line.
  EXPECT_EQ(reboot->evidence[0].raw, "AlwaysRestart=yes");
  EXPECT_EQ(reboot->evidence[0].source, "setup-0 [Setup] header (compressed header block)");
  const Note* close = find_note(r, "May close running programs that use files it replaces");
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->level, NoteLevel::Info);
  EXPECT_EQ(close->detail, "Setup offers to close them (Windows Restart Manager).");
  EXPECT_FALSE(close->evidence[0].raw.has_value());
  // The Changes of this section in push order: deletion, run, reboot.
  std::vector<std::string> order;
  // Comparing addresses picks out exactly the three Changes found above and leaves their order in
  // r.changes as the thing under test.
  for (const Change& c : r.changes) {
    if (&c == d0 || &c == post || &c == reboot) order.push_back(c.summary);
  }
  EXPECT_EQ(order, (std::vector<std::string>{d0->summary, post->summary, reboot->summary}));
}

TEST(InnoRunSection, RunEntries) {
  struct Case {
    // `target` and `raw` differ on purpose: one is expanded and tidied for display, the other is
    // the entry's text.
    const char* name;
    RunEntry entry;
    std::string_view privileges;
    std::string when, summary;
    Certainty certainty;
    std::string context, target, raw;
  } cases[] = {
      {"unticked", run("{app}\\app.exe", "", {RunFlag::PostInstall, RunFlag::Unchecked}), "admin",
       "offered after install",
       "Offers to run app.exe when setup finishes (checkbox unticked by default)",
       Certainty::Likely, "runs with the setup's administrator rights",
       "C:\\Program Files (x86)\\App\\app.exe", "{app}\\app.exe "},
      {"shellexec", run("{app}\\readme.txt", " ", {RunFlag::ShellExec}), "lowest", "during install",
       "Opens readme.txt during install", Certainty::Certain, "runs as the current user",
       "%LocalAppData%\\Programs\\App\\readme.txt", "{app}\\readme.txt  "},
      {"original user",
       run("x.exe", "/a", {RunFlag::RunAsOriginalUser, RunFlag::ShellExec, RunFlag::PostInstall}),
       "lowest", "offered after install",
       "Offers to run x.exe when setup finishes (checkbox ticked by default)", Certainty::Certain,
       "runs as the signed-in user", "x.exe /a", "x.exe /a"},
      {"plain", run("y.exe", "/b", {RunFlag::RunAsOriginalUser}), "none", "during install",
       "Runs y.exe during install", Certainty::Certain, "runs as the signed-in user", "y.exe /b",
       "y.exe /b"},
      {"poweruser", run("y.exe", "/c"), "poweruser", "during install", "Runs y.exe during install",
       Certainty::Certain, "runs with the setup's administrator rights", "y.exe /c", "y.exe /c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupData s = section_setup();
    // The privileges decide two things: the wording of `context`, and where {autopf} leads. With
    // 'lowest' the folder is the per-user one under %LocalAppData%.
    s.header->privileges_required = c.privileges;
    // A first entry is put before the one under test, so its row and evidence must use index 1; a
    // number fixed at 0 would fail.
    s.run_entries = {run("first.exe", ""), c.entry};
    const Report r = report_of(s);
    const Table* t = find_table(r, "inno-run");
    ASSERT_EQ(t->rows.size(), 2u);
    EXPECT_EQ(t->rows[1][0], c.when);
    // ShellExec turns 'Runs' into 'Opens' during install, but PostInstall goes before it: the
    // 'original user' case has both flags and still reads 'Offers to run'.
    const Change* ch = find_change(r, c.summary);
    ASSERT_NE(ch, nullptr);
    // Only the unticked box lowers the certainty. It does so without a condition, which is why the
    // condition is expected to be unset for all cases.
    EXPECT_EQ(ch->certainty, c.certainty);
    // RunAsOriginalUser decides first, whatever the privileges are. Without it 'lowest' gives the
    // current user, while 'admin' and 'poweruser' share the administrator wording.
    EXPECT_EQ(ch->context, c.context);
    EXPECT_EQ(ch->target, c.target);
    EXPECT_FALSE(ch->condition.has_value());
    // Raw is program, space, parameters, with nothing trimmed: empty parameters leave one space at
    // the end and ' ' leaves two. The target has neither.
    EXPECT_EQ(ch->evidence[0].raw, c.raw);
    EXPECT_EQ(ch->evidence[0].source, "setup-0 [Run] entry #1 (compressed header block)");
  }
}

TEST(InnoRunSection, CommandFollowUpsAndConditions) {
  SetupData s = section_setup();
  s.tasks.push_back(TaskEntry{"sched", "", "", "", "", {TaskFlag::Unchecked}});
  // A command that creates a scheduled task should give two Changes, one for the run and one for
  // what the command does.
  s.run_entries = {run("{sys}\\schtasks.exe", "/create /tn Update /tr x.exe", {}, tasks("sched"))};
  s.uninstall_run_entries = {run("{sys}\\schtasks.exe", "/delete /tn Update")};
  const Report r = report_of(s);
  const Change* first = find_change(r, "Runs schtasks.exe during install");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->condition, "task 'sched' (unchecked by default)");
  EXPECT_EQ(first->certainty, Certainty::Likely);
  // The pointer lies inside the vector r.changes, so the difference is its index. The follow-up
  // has no fixed summary to search for and is found as the next element.
  size_t at = static_cast<size_t>(first - r.changes.data());
  ASSERT_LT(at + 1, r.changes.size());
  const Change& follow = r.changes[at + 1];
  EXPECT_EQ(follow.category, ChangeCategory::ScheduledTask);
  EXPECT_TRUE(follow.summary.starts_with("[Run] command ")) << follow.summary;
  // The follow-up takes target, condition, certainty and evidence from the run it comes from, but
  // not the context.
  EXPECT_EQ(follow.target, first->target);
  EXPECT_EQ(follow.condition, first->condition);
  EXPECT_EQ(follow.certainty, first->certainty);
  EXPECT_FALSE(follow.context.has_value());
  EXPECT_EQ(follow.evidence, first->evidence);
  // [UninstallRun] entries add a row and no Change.
  const Table* t = find_table(r, "inno-run");
  EXPECT_EQ(t->rows[1][0], "when uninstalling");
  for (const Change& c : r.changes) EXPECT_EQ(c.summary.find("/delete"), std::string::npos);
}

TEST(InnoRunSection, DeletionsTabsAndHeaderOptions) {
  {
    SetupData s = section_setup();
    const Report r = report_of(s);
    // The two tabs differ when empty: 'delete' is left out, 'run' stays with a table of no rows.
    EXPECT_EQ(find_tab(r, "delete"), nullptr);
    ASSERT_NE(find_tab(r, "run"), nullptr);
    EXPECT_TRUE(find_table(r, "inno-run")->rows.empty());
    EXPECT_EQ(find_change(r, "Asks to restart the PC when setup finishes"), nullptr);
    EXPECT_EQ(find_note(r, "May close running programs that use files it replaces"), nullptr);
  }
  {
    SetupData s = section_setup();
    s.uninstall_deletes = {DeleteEntry{"{app}\\logs", {}, "folder if empty"}};
    // The three restart options concern the [Run] programs, the uninstaller and closed
    // applications, so none may lead to a Reboot Change. The last two set both closing options at
    // once.
    s.header->options = {SetupOption::RestartIfNeededByRun, SetupOption::UninstallRestartComputer,
                         SetupOption::RestartApplications, SetupOption::CloseApplications,
                         SetupOption::ForceCloseApplications};
    const Report r = report_of(s);
    const Tab* tab = find_tab(r, "delete");
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->title, "Deletes");
    EXPECT_EQ(
        std::get<Table>(tab->blocks[0]).rows,
        (std::vector<std::vector<std::string>>{
            {"when uninstalling", "C:\\Program Files (x86)\\App\\logs", "folder if empty", ""}}));
    // A deletion by the uninstaller adds a row and no Change; only [InstallDelete] entries give
    // one.
    EXPECT_EQ(changes_in(r, ChangeCategory::Files).size(), 0u);
    EXPECT_EQ(changes_in(r, ChangeCategory::Reboot).size(), 0u);
    const Note* close = find_note(r, "May close running programs that use files it replaces");
    ASSERT_NE(close, nullptr);
    // With both options set the forced form wins, and the detail differs from the plain text in
    // FullPreset.
    EXPECT_TRUE(close->detail->starts_with("CloseApplications=force:"));
  }
  {
    SetupData s = section_setup();
    s.components.push_back(ComponentEntry{"extra", "", "", "", {}});
    EntryConditions extra;
    // A component as condition, where the other tests use tasks; it must reach both the Change and
    // the last cell of the row.
    extra.components = "extra";
    s.install_deletes = {DeleteEntry{"{app}\\old", extra, "files and subfolders"}};
    const Report r = report_of(s);
    const Change* c = find_change(r, "Deletes files and subfolders before installing");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->target, "C:\\Program Files (x86)\\App\\old");
    EXPECT_TRUE(c->condition.has_value());
    EXPECT_EQ(c->evidence[0].raw, "{app}\\old");
    EXPECT_EQ(find_table(r, "inno-delete")->rows[0][3], "Components: extra");
  }
}

}  // namespace
}  // namespace tarnsight::inno::test
