/*
 * Runs whole packages through the analyser and checks what comes out at the end. Most tests hand a
 * job to the worker in this process and look at its JSON reply; the ordering test calls
 * analyse_msi directly and compares positions in the report. Together they cover tabs, changes,
 * notes and the extraction of a payload, including one whose cabinet is absent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/worker.h"
#include "families/msi/analyse.h"
#include "sections_fixtures.h"
#include "support/temp_dir.h"

namespace tarnsight {
namespace {

using testing::file_bytes;
using testing::fixture;

constexpr const char* kApp = "C:\\Program Files (x86)\\Demo Corp\\Demo App\\app.exe";

// Returns the first item whose member equals the value, or null. An item without the member reads
// as an empty string and is passed over. The pointer leads into the list, so the report must
// outlive it.
const nlohmann::json* find_by(const nlohmann::json& list, const char* member,
                              const std::string& value) {
  for (const auto& item : list) {
    if (item.value(member, std::string()) == value) return &item;
  }
  return nullptr;
}

// Runs the job by a direct call, with no process or files in between. A failed job is recorded as
// a test failure and gives null JSON.
nlohmann::json inspect(const std::string& path) {
  JobOutcome outcome = worker_run_job(job::Inspect{path, {}});
  EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error());
  return outcome ? *outcome : nlohmann::json();
}

TEST(MsiAnalyser, WorkerReportOfThePackage) {
  const nlohmann::json report = inspect(fixture("d13.msi"));
  std::vector<std::string> ids;
  for (const auto& tab : report["tabs"]) ids.push_back(tab["id"]);
  // Compared as a full list, so both the set of tabs and their order are fixed.
  EXPECT_EQ(
      ids, (std::vector<std::string>{"files", "registry", "shortcuts", "services", "custom-actions",
                                     "sequence", "features", "other", "properties", "database"}));
  const auto& changes = report["changes"];
  EXPECT_TRUE(find_by(changes, "summary", std::string("Runs a program: ") + kApp + " /silent"));
  const auto* dll = find_by(changes, "summary", "Calls function 'DoIt' in embedded DLL 'CaDll'");
  ASSERT_TRUE(dll);
  EXPECT_EQ((*dll)["context"], "some run as LocalSystem (elevated, not as you)");
  // Category and context have to match on the same change; a reboot change with another context
  // isn't enough.
  bool forced_reboot = false;
  for (const auto& change : changes) {
    forced_reboot |=
        change["category"] == "reboot" && change.value("context", "") == "REBOOT=Force";
  }
  EXPECT_TRUE(forced_reboot);
  EXPECT_TRUE(find_by(report["notes"], "title",
                      "1 custom action run code whose effect can't be read from the tables"));
}

TEST(MsiAnalyser, WorkerReportWithTheFirewallTable) {
  const nlohmann::json report = inspect(fixture("fw.msi"));
  const auto* rule = find_by(report["changes"], "summary",
                             "Adds firewall exception 'Demo rule' for port 8080 (TCP)");
  ASSERT_TRUE(rule);
  EXPECT_EQ((*rule)["target"], "inbound from any address, on domain and private networks only");
  // The rule is still reported when no custom action would apply it, and the condition carries
  // that doubt.
  EXPECT_EQ((*rule)["condition"],
            "No custom action in this package applies firewall rules; it may be inert");
  EXPECT_TRUE(find_by(report["notes"], "title", "1 table not interpreted"));
}

// Checks the order in which the readers add to the report by comparing places in its lists, so
// unrelated entries may stand between the ones named here.
TEST(MsiAnalyser, ReadersRunInOrder) {
  Report report;
  ASSERT_TRUE(analyse_msi(fixture("ext.msi"), report, {}, {}));
  // Gives the index of the first change with this summary. A missing one is recorded as a failure
  // and yields the list's size, so the comparisons below can still run.
  auto position = [&report](std::string_view summary) {
    const auto it = std::find_if(report.changes.begin(), report.changes.end(),
                                 [&](const Change& c) { return c.summary == summary; });
    EXPECT_NE(it, report.changes.end()) << summary;
    return it - report.changes.begin();
  };
  const auto custom_action = position("Calls function 'DoIt' in embedded DLL 'CaDll'");
  const auto system = position("Self-registers readme.txt (runs its DllRegisterServer code)");
  const auto restart = position("Asks to restart the PC");
  const auto extension = position("Blocks either direction traffic for all traffic ('AI rule')");
  EXPECT_LT(custom_action, system);
  EXPECT_LT(system, restart);
  EXPECT_LT(restart, extension);
  // The VBScript note follows the opaque-code note; the scheduled-task change
  // of the quiet-execution action precedes its own change.
  const auto task = position("Custom action 'QuietTask' creates a scheduled task");
  EXPECT_LT(task, custom_action);
  auto note_at = [&report](std::string_view title) {
    const auto it = std::find_if(report.notes.begin(), report.notes.end(),
                                 [&](const Note& n) { return n.title == title; });
    EXPECT_NE(it, report.notes.end()) << title;
    return it - report.notes.begin();
  };
  EXPECT_LT(note_at("2 custom actions run code whose effect can't be read from the tables"),
            note_at("1 VBScript custom action"));
}

TEST(MsiAnalyser, ExtractToThroughTheWorker) {
  testing::TempDir dir;
  const std::string out = (dir / "app.out").string();
  JobOutcome outcome = worker_run_job(job::ExtractTo{fixture("d13.msi"), "msi-file:app.exe", out});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, 70000);
  EXPECT_EQ(file_bytes(out), file_bytes(testing::sections_fixtures() / "app.exe"));

  // The same package in a folder without its cabinet. The payload is known from the tables, but
  // its bytes can't be reached, and the message has to name the cabinet. The changed output name
  // keeps this job away from the file written above.
  JobOutcome missing =
      worker_run_job(job::ExtractTo{fixture("ext/d13.msi"), "msi-file:app.exe", out + "2"});
  // The error text exists only on a failed outcome, so an unexpected success must stop the test
  // before the next line.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "'app.exe' can't be read. In the external cabinet 'data1.cab', which isn't next to "
            "the MSI.");
}

}  // namespace
}  // namespace tarnsight
