/*
 * Feeds hand-written CustomAction rows to read_custom_actions and checks the changes and notes it
 * adds. Each test fills a Package with the properties, files and sequence entries it needs, then
 * runs the rows once and reads the report. No database is opened, so a row's meaning depends only
 * on its type number, its texts and what the package was given beforehand. The cases cover grouped
 * DLL calls, hidden command lines, property lookups, programs, scripts and rows that give no
 * change.
 */
#include "families/msi/custom_actions.h"

#include <gtest/gtest.h>

#include <string>

#include "ca_rows.h"

namespace tarnsight::msi {
namespace {

using testing::ca_rows;
using testing::CaRow;

// The inputs and the output of one read. The context and the sequences must be filled before run
// is called, because the rows are interpreted against them.
struct Package {
  MsiContext context;
  SequenceTables sequences;
  Report report;

  // Adds the action to the execute sequence only; dialog buttons go into do_actions by hand.
  // Scheduling the same name again replaces its entry, and an empty condition means it runs
  // unconditionally.
  void schedule(const std::string& action, int32_t sequence, const std::string& condition = "") {
    sequences.execute[action] = SequenceEntry{sequence, condition};
  }
  // Appends to the report and does not clear it, so a second call would leave the changes of both
  // in it.
  void run(const std::vector<CaRow>& rows) {
    read_custom_actions(context, ca_rows(rows), sequences, report);
  }
  std::vector<std::string> summaries() const {
    std::vector<std::string> out;
    for (const Change& c : report.changes) out.push_back(c.summary);
    return out;
  }
};

TEST(CustomActionChanges, UnlistedDllCallsAreGroupedByDll) {
  Package one;
  one.schedule("CallIt", 3000);
  // Type 1 calls a function in a DLL stored in the Binary table.
  one.run({{"CallIt", 1, "CustomDll", "MyFn"}});
  ASSERT_EQ(one.report.changes.size(), 1u);
  const Change& change = one.report.changes[0];
  EXPECT_EQ(change.category, ChangeCategory::RunsCode);
  EXPECT_EQ(change.summary, "Calls function 'MyFn' in embedded DLL 'CustomDll'");
  EXPECT_EQ(change.target, "MyFn");
  EXPECT_EQ(change.context, "all run as you");
  EXPECT_FALSE(change.condition);
  ASSERT_EQ(change.evidence.size(), 1u);
  EXPECT_EQ(change.evidence[0].row, "CallIt");
  // A change that may stand for several rows names them as evidence but quotes no raw row text.
  EXPECT_FALSE(change.evidence[0].raw);
  ASSERT_EQ(one.report.notes.size(), 1u);
  EXPECT_EQ(one.report.notes[0].level, NoteLevel::Limit);
  EXPECT_EQ(one.report.notes[0].title,
            "1 custom action run code whose effect can't be read from the tables");

  Package two;
  two.schedule("A", 3000);
  two.schedule("B", 3001);
  // Two calls into the same DLL give one change with the functions listed in its target, yet the
  // note counts both actions.
  two.run({{"A", 1, "CustomDll", "FnA"}, {"B", 1, "CustomDll", "FnB"}});
  ASSERT_EQ(two.report.changes.size(), 1u);
  EXPECT_EQ(two.report.changes[0].summary, "Calls 2 functions in embedded DLL 'CustomDll'");
  EXPECT_EQ(two.report.changes[0].target, "FnA, FnB");
  EXPECT_EQ(two.report.changes[0].evidence.size(), 2u);
  EXPECT_EQ(two.report.notes[0].title,
            "2 custom actions run code whose effect can't be read from the tables");

  Package many;
  std::vector<CaRow> rows;
  // With 25 calls the summary still gives the full number, while the evidence stops at 20 rows.
  for (int i = 0; i < 25; ++i) {
    const std::string action = "Call" + std::to_string(i);
    many.schedule(action, 3000 + i);
    rows.push_back({action, 1, "CustomDll", "Fn" + std::to_string(i)});
  }
  many.run(rows);
  ASSERT_EQ(many.report.changes.size(), 1u);
  EXPECT_EQ(many.report.changes[0].summary, "Calls 25 functions in embedded DLL 'CustomDll'");
  EXPECT_EQ(many.report.changes[0].evidence.size(), 20u);
}

TEST(CustomActionChanges, WhoRunsTheDllCallsFollowsTheInstallScope) {
  for (bool per_machine : {true, false}) {
    Package p;
    p.context.per_machine = per_machine;
    p.schedule("Deferred", 3000);
    // 3073 is 1 + 1024 + 2048: a DLL call, deferred, without impersonation. Those flags mean
    // LocalSystem only in a per-machine install; in a per-user one the action still runs as the
    // user.
    p.run({{"Deferred", 3073, "CustomDll", "MyFn"}});
    ASSERT_EQ(p.report.changes.size(), 1u);
    EXPECT_EQ(p.report.changes[0].context,
              per_machine ? "some run as LocalSystem (elevated, not as you)" : "all run as you");
  }
}

TEST(CustomActionChanges, QuietExecutionFindsItsCommandLine) {
  Package p;
  p.context.per_machine = true;
  p.schedule("QuietTask", 4000, "NOT Installed");
  // A deferred action gets its data from a property with its own name, so the type 51 row that
  // sets QuietTask supplies the command line. That row is found although it isn't scheduled here.
  // INSTALLDIR has no value in this context, so it stays in brackets.
  p.run({{"SetQuietTask", 51, "QuietTask", "schtasks /create /tn Demo /tr [INSTALLDIR]a.exe"},
         {"QuietTask", 3073, "CaDll", "CAQuietExec"}});
  ASSERT_GE(p.report.changes.size(), 2u);
  // The effect recognised in the command line comes first and the change for the action itself
  // last, hence front and back.
  const Change& task = p.report.changes.front();
  EXPECT_EQ(task.category, ChangeCategory::ScheduledTask);
  EXPECT_EQ(task.summary, "Custom action 'QuietTask' creates a scheduled task");
  EXPECT_EQ(task.context, "runs as LocalSystem (elevated, not as you)");
  EXPECT_FALSE(task.evidence[0].raw);
  const Change& last = p.report.changes.back();
  EXPECT_EQ(last.category, ChangeCategory::RunsCode);
  EXPECT_EQ(last.summary,
            "Runs a command silently: schtasks /create /tn Demo /tr [INSTALLDIR]a.exe");
  EXPECT_EQ(last.target, "schtasks /create /tn Demo /tr [INSTALLDIR]a.exe");
  EXPECT_EQ(last.condition, "Install sequence #4000, if NOT Installed (true on a default install)");
  EXPECT_EQ(last.context,
            "runs as LocalSystem (elevated, not as you); deferred (during the install script)");
  EXPECT_EQ(last.evidence[0].raw, "Type=3073 Source=CaDll Target=CAQuietExec");
  // A known action with a category is not counted as opaque code.
  EXPECT_TRUE(p.report.notes.empty());

  Package unset;
  unset.schedule("QuietTask", 4000);
  // Without a row that sets the property, the summary falls back to naming the function and its
  // DLL and says that the command line is set at run time.
  unset.run({{"QuietTask", 3073, "CaDll", "CAQuietExec"}});
  ASSERT_EQ(unset.report.changes.size(), 1u);
  EXPECT_EQ(unset.report.changes[0].summary,
            "Runs a command line without a window (WiX QuietExec): CAQuietExec in embedded DLL "
            "'CaDll' (command line set at run time)");
  EXPECT_EQ(unset.report.changes[0].target, "embedded DLL 'CaDll'!CAQuietExec");

  // WixQuietExec64CmdLine counts when a custom action sets it, not from the
  // Property table.
  Package from_table;
  from_table.context.properties["WixQuietExec64CmdLine"] = "cmd /c one";
  from_table.schedule("Q", 4000);
  from_table.run({{"Q", 1, "CaDll", "WixQuietExec64"}});
  EXPECT_TRUE(from_table.report.changes.back().summary.ends_with("(command line set at run time)"));
  Package from_action;
  from_action.schedule("Q", 4000);
  // The same call as above, now with an action that sets the property, so the command is shown.
  from_action.run(
      {{"S", 51, "WixQuietExec64CmdLine", "cmd /c two"}, {"Q", 1, "CaDll", "WixQuietExec64"}});
  EXPECT_EQ(from_action.report.changes.back().summary, "Runs a command silently: cmd /c two");
}

TEST(CustomActionChanges, QuietCommandIsCleanedAndCut) {
  Package p;
  p.schedule("Q", 4000);
  // The control character becomes U+FFFD, which takes three bytes; with the seven of "cmd /c "
  // before it, that makes the ten compared below. The long run of x forces the cut and its
  // ellipsis.
  const std::string command = "cmd /c \x01" + std::string(1000, 'x');
  p.run({{"Q", 51, "Q", command}, {"Q", 1, "CaDll", "CAQuietExec"}});
  const Change& last = p.report.changes.back();
  ASSERT_TRUE(last.target);
  EXPECT_EQ(last.target->substr(0, 10), "cmd /c \xEF\xBF\xBD");
  EXPECT_TRUE(last.target->ends_with("x\u2026"));
}

TEST(CustomActionChanges, ShellExecuteLaunchesItsTarget) {
  Package p;
  // The file table resolves [#App.exe] to a full path. The property value below is a decoy that
  // must not be used.
  p.context.files["App.exe"] = "C:\\Program Files\\Demo\\App.exe";
  p.context.properties["WixShellExecTarget"] = "C:\\ignored.exe";
  p.schedule("Launch", 6600);
  // A set-property action wins over the Property table; the later of two wins.
  p.run({{"Set1", 51, "WixShellExecTarget", "[#Other.exe]"},
         {"Set2", 51, "WixShellExecTarget", "[#App.exe]"},
         {"Launch", 1, "WixCA", "WixShellExec"}});
  // The two set-property rows give no change of their own.
  ASSERT_EQ(p.report.changes.size(), 1u);
  EXPECT_EQ(p.report.changes[0].summary,
            "Launches C:\\Program Files\\Demo\\App.exe when setup finishes");
  EXPECT_EQ(p.report.changes[0].target, "embedded DLL 'WixCA'!WixShellExec");
}

TEST(CustomActionChanges, RowsThatGiveNothing) {
  Package p;
  for (const char* action : {"Xml", "Rollback", "Never", "SetIt"}) {
    // Only this action gets a condition, a constant 0 that is false on each install.
    p.schedule(action, 3000, std::string(action) == "Never" ? "0" : "");
  }
  // 1286 is 6 + 256 + 1024, a VBScript action that runs only on rollback. Unscheduled has no
  // sequence entry, and SetIt only sets a property.
  p.run({{"Xml", 1, "WixCA", "SchedXmlFile"},  // known, no category
         {"Rollback", 1286, "Vbs", "Main"},    // rollback VBScript
         {"Never", 6, "Vbs", "Main"},          // false on a default install
         {"Unscheduled", 2, "Tool", "/x"},
         {"SetIt", 51, "P", "v"}});
  EXPECT_TRUE(p.report.changes.empty());
  ASSERT_EQ(p.report.notes.size(), 1u);  // only the VBScript note: nothing was counted
  const Note& vbs = p.report.notes[0];
  EXPECT_EQ(vbs.level, NoteLevel::Warn);
  EXPECT_EQ(vbs.title, "1 VBScript custom action");
  ASSERT_TRUE(vbs.detail);
  // The note still names the script whose condition is false, though that script gave no change.
  // The rollback script is left out.
  EXPECT_TRUE(vbs.detail->ends_with("Scheduled here: Never."));
  ASSERT_EQ(vbs.evidence.size(), 1u);
  EXPECT_EQ(vbs.evidence[0].row, "Never");
}

TEST(CustomActionChanges, ProgramsScriptsAndNestedInstallations) {
  Package p;
  p.context.files["tool.exe"] = "C:\\Demo\\tool.exe";
  p.context.properties["INSTALLDIR"] = "C:\\Demo\\";
  p.schedule("Installed", 1000);
  p.schedule("FromProperty", 1001);
  p.schedule("Script", 1002);
  p.schedule("Nested", 1003);
  // This action stands in no sequence and is reached only through a dialog button. The empty
  // condition is what reads as "always" below.
  p.sequences.do_actions["Button"] = {{"Dlg / Next", ""}};
  // The types choose the wording: 18 runs an installed file, 50 a program named by a property, 34
  // a command line in a folder, 38 an inline VBScript and 7 a nested package. INSTALLDIR has a
  // value and is expanded. MISSINGPROP has none, and Later is set by two rows; both stay in
  // brackets.
  p.run({{"SetTwice", 51, "Later", "first"},
         {"SetTwice2", 51, "Later", "second"},
         {"Installed", 18, "tool.exe", "/quiet [INSTALLDIR]"},
         {"FromProperty", 50, "MISSINGPROP", "/quiet"},
         {"Script", 38, "", "MsgBox 1"},
         {"Nested", 7, "sub.msi", "TARGET=1"},
         {"Button", 34, "INSTALLDIR", "[Later]"}});
  const std::vector<std::string> expected = {
      "Runs a program: C:\\Demo\\tool.exe /quiet C:\\Demo\\",
      "Runs a program: [MISSINGPROP] /quiet",
      "Runs inline VBScript",
      "Runs a nested installation 'sub.msi'",
      "Runs a program: [Later]",
  };
  EXPECT_EQ(p.summaries(), expected);
  // The evidence quotes the row as stored, with [INSTALLDIR] unexpanded, so it can be matched with
  // the table.
  EXPECT_EQ(p.report.changes[0].evidence[0].raw,
            "Type=18 Source=tool.exe Target=/quiet [INSTALLDIR]");
  EXPECT_EQ(p.report.changes[3].target, "TARGET=1");
  EXPECT_EQ(p.report.changes[4].condition, "when 'Dlg / Next' is pressed, always");
  ASSERT_EQ(p.report.notes.size(), 2u);
  EXPECT_EQ(p.report.notes[0].title,
            "1 custom action run code whose effect can't be read from the tables");
  EXPECT_EQ(p.report.notes[1].title, "1 VBScript custom action");
}

TEST(CustomActionChanges, CommandLineChangesComeBeforeTheRowChange) {
  Package p;
  p.schedule("Fw", 1000);
  // One row gives two changes: the scheduled task seen in its command line, then the program it
  // runs. The evidence of the first quotes the command line alone, not the whole row.
  p.run({{"Fw", 34, "SystemFolder", "schtasks.exe /create /tn T"}});
  ASSERT_EQ(p.report.changes.size(), 2u);
  EXPECT_EQ(p.report.changes[0].category, ChangeCategory::ScheduledTask);
  EXPECT_EQ(p.report.changes[0].evidence[0].raw, "schtasks.exe /create /tn T");
  EXPECT_EQ(p.report.changes[1].summary, "Runs a program: schtasks.exe /create /tn T");
}

}  // namespace
}  // namespace tarnsight::msi
