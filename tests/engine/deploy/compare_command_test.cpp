/*
 * Checks report comparison from the outermost call inwards: compare_reports with JSON arguments
 * and JSON text back, then diff_reports on reports built in memory, and the helpers that mask
 * versions and numbers. Masking lets texts from two versions pair up, the pairs yield changes and
 * an unchanged count, and verdicts are drawn from both reports. Comparing a report with itself
 * serves as the baseline that must give nothing. A last test compares CPU time at two sizes to
 * show that pairing doesn't grow with the square of the input.
 */
#include "app/compare_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "deploy_kit.h"
#include "engine/compare.h"
#include "engine/compare/verdicts.h"
#include "engine/scan.h"
#include "model/report_json.h"
#include "support/cpu_time.h"

namespace tarnsight {
namespace {

using testing::kind_report;
using testing::make_change;

Report inspect(const std::string& name) {
  return analyse_file(std::string(TARNSIGHT_FIXTURES_OUT) + "/deploy/" + name, ScanRequest{});
}

// Both reports go through their JSON form here, so these tests also cover writing and reading a
// report.
nlohmann::json args(const Report& o, const Report& n) {
  return nlohmann::json{{"old", report_to_value(o)}, {"new", report_to_value(n)}};
}

TEST(CompareCommand, UpgradeOfTheMsiFixture) {
  const Report t = inspect("t.msi"), t2 = inspect("t2.msi");
  const auto text = compare_reports(args(t, t2));
  ASSERT_TRUE(text) << text.error();
  EXPECT_TRUE(text->starts_with("{\"old\":{")) << text->substr(0, 200);
  const auto value = nlohmann::json::parse(*text);
  std::vector<std::string> keys;
  // Member order of the text: old, new, verdicts, changes, facts, payloads, unchanged.
  size_t at = 0;
  for (const char* key : {"\"old\":", "\"new\":", "\"verdicts\":", "\"changes\":", "\"facts\":",
                          "\"payloads\":", "\"unchanged\":"}) {
    // Each search starts at the previous hit, so the keys have to turn up in this order; a parsed
    // value couldn't show it, as nlohmann::json sorts object members by default.
    const size_t found = text->find(key, at);
    ASSERT_NE(found, std::string::npos) << key;
    at = found;
  }
  EXPECT_EQ(value["old"]["version"], "1.2.3");
  EXPECT_EQ(value["new"]["version"], "1.3.0");
  EXPECT_FALSE(value["old"].contains("transforms"));
  const auto& verdicts = value["verdicts"];
  ASSERT_FALSE(verdicts.empty());
  EXPECT_EQ(verdicts[0]["level"], "action");
  bool replaces = false, uninstall = false;
  for (const auto& v : verdicts) {
    EXPECT_NE(v["id"], "install-command");
    if (v["id"] == "replaces-old") {
      replaces = true;
      EXPECT_EQ(v["title"], "Replaces the old version");
      EXPECT_EQ(v["level"], "info");
      EXPECT_EQ(v["certainty"], "certain");
      // The table's range ends below 1.3.0, the new version itself, and 1.2.3 lies in it.
      EXPECT_EQ(v["action"],
                "Its Upgrade table removes {87654321-4321-4321-4321-210987654321} versions below "
                "1.3.0, which takes in 1.2.3, so it upgrades the old version in place.");
    }
    if (v["id"] == "uninstall-command") {
      uninstall = true;
      // The product codes differ in their last digits, 012 against 099, so each version needs its
      // own uninstall command.
      EXPECT_EQ(v["old"], "msiexec /x {12345678-1234-1234-1234-123456789012} /qn /norestart");
      EXPECT_EQ(v["new"], "msiexec /x {12345678-1234-1234-1234-123456789099} /qn /norestart");
    }
  }
  EXPECT_TRUE(replaces);
  EXPECT_TRUE(uninstall);

  // A report against itself gives no verdicts at all, not even that it replaces the old version,
  // and counts each change as unchanged.
  const auto same = compare_reports(args(t, t));
  ASSERT_TRUE(same);
  const auto s = nlohmann::json::parse(*same);
  EXPECT_EQ(s["verdicts"].size(), 0u);
  EXPECT_EQ(s["changes"].size(), 0u);
  EXPECT_EQ(s["facts"].size(), 0u);
  EXPECT_EQ(s["payloads"].size(), 0u);
  EXPECT_EQ(s["unchanged"], t.changes.size());
}

// Reports whose texts were read from a code page or a package manifest
// compare with themselves as unchanged, through their JSON as the page sends it.
TEST(CompareCommand, RealInstallersComparedWithThemselvesAreUnchanged) {
  size_t compared = 0;
  for (const char* name :
       {"nsis-DuckDesk-compressfolder.exe", "squirrel-TestSquirrel-MyApp-Setup.exe"}) {
    const std::string path = std::string(TARNSIGHT_CORPUS) + "/" + name;
    // The corpus is optional: absent installers are passed over, and the test is skipped when none
    // was compared.
    if (!std::filesystem::exists(path)) continue;
    SCOPED_TRACE(name);
    const Report r = analyse_file(path, ScanRequest{});
    const auto same = compare_reports(args(r, r));
    ASSERT_TRUE(same) << same.error();
    const auto s = nlohmann::json::parse(*same);
    EXPECT_EQ(s["verdicts"].size(), 0u);
    EXPECT_EQ(s["changes"].size(), 0u);
    EXPECT_EQ(s["facts"].size(), 0u);
    EXPECT_EQ(s["payloads"].size(), 0u);
    ++compared;
  }
  if (compared == 0) GTEST_SKIP() << "no corpus";
}

// An absent key gets a different sentence from a value that isn't a report. In the second call
// both values are unusable and the error names `old`.
TEST(CompareCommand, ArgumentErrors) {
  const Report r = kind_report("msi");
  EXPECT_EQ(compare_reports(nlohmann::json{{"old", report_to_value(r)}}).error(),
            "invalid args `new` for command `compare_reports`: command compare_reports missing "
            "required key new");
  EXPECT_EQ(compare_reports(nlohmann::json{{"old", nlohmann::json::object()}, {"new", 1}}).error(),
            "invalid args `old` for command `compare_reports`: missing field `schema`");
}

TEST(ChangePairing, PlaceholdersMaskingAndPasses) {
  // A four-number version is also looked for in shorter forms; a three-number one stands alone,
  // and a single number gives nothing to replace.
  EXPECT_EQ(version_variants("10.0.19045.3"),
            (std::vector<std::string>{"10.0.19045.3", "10.0.19045", "10.0"}));
  EXPECT_EQ(version_variants("1.2.3"), std::vector<std::string>{"1.2.3"});
  EXPECT_EQ(version_variants("12"), std::vector<std::string>{});
  EXPECT_EQ(version_variants("1..2"), std::vector<std::string>{"1..2"});
  // 100,001 numbers give one variant, the text itself, so a huge version can't multiply into a
  // list of prefixes.
  std::string huge;
  for (int i = 0; i < 100000; ++i) huge += "1.";
  huge += "1";
  EXPECT_EQ(version_variants(huge), std::vector<std::string>{huge});

  const std::vector<IdentityPlaceholder> p = {{"1.2.3", "{version}"}};
  EXPECT_EQ(apply_placeholders("Version 1.2.3 installed", p), "version {version} installed");
  EXPECT_EQ(apply_placeholders("app-1.2.3.msi", p), "app-{version}.msi");
  // A version is replaced only as a whole: the `.4` after it or the extra `1` before it makes it
  // another version, while the dot of `.msi` doesn't.
  EXPECT_EQ(apply_placeholders("1.2.3.4", p), "1.2.3.4");
  EXPECT_EQ(apply_placeholders("11.2.3", p), "11.2.3");
  // Comma and point inside 1,234.5 belong to one number and give one #; a leading point stays
  // outside.
  EXPECT_EQ(mask_numbers("version 1,234.5 beta"), "version # beta");
  EXPECT_EQ(mask_numbers(".5"), ".#");

  Report file = kind_report("nsis");
  // Without a Version fact the version comes from the file name, where the 64 of x64 isn't taken
  // for one.
  file.file.name = "setup-3.2.1-x64.exe";
  const auto placeholders = identity_placeholders(file);
  ASSERT_EQ(placeholders.size(), 2u);
  EXPECT_EQ(placeholders[0].text, "3.2.1");
  EXPECT_TRUE(placeholders[1].generated_names);  // an NSIS report's list ends with it

  // Once 2.4.0 and 2.5.1 are masked the App texts are equal, which is the one unchanged entry. The
  // file counts 120 and 130 meet when numbers are masked and count as changed.
  Report o = kind_report("nsis", "", {{"Version", "2.4.0"}});
  Report n = kind_report("nsis", "", {{"Version", "2.5.1"}});
  o.changes = {make_change(ChangeCategory::Files, "Installs App 2.4.0"),
               make_change(ChangeCategory::Service, "Service 'a'"),
               make_change(ChangeCategory::Files, "Writes 120 files")};
  n.changes = {make_change(ChangeCategory::Files, "Installs App 2.5.1"),
               make_change(ChangeCategory::Service, "Service 'a'"),
               make_change(ChangeCategory::Files, "Writes 130 files"),
               make_change(ChangeCategory::ScheduledTask, "Task 'b'")};
  // Same text, lower certainty: this alone turns the pair from unchanged to changed.
  n.changes[1].certainty = Certainty::Likely;
  const Comparison c = diff_reports(o, n);
  EXPECT_EQ(c.unchanged, 1u);
  ASSERT_EQ(c.changes.size(), 3u);
  EXPECT_EQ(c.changes[0].kind, DiffKind::Added);  // scheduled task sorts before service
  EXPECT_EQ(c.changes[1].kind, DiffKind::Changed);
  EXPECT_EQ(c.changes[1].category, ChangeCategory::Service);
  EXPECT_EQ(c.changes[2].kind, DiffKind::Changed);
  EXPECT_EQ(c.changes[2].new_change->summary, "Writes 130 files");
  bool added_task = false;
  for (const auto& v : c.verdicts) {
    if (v.id == "added-scheduledtask") added_task = true;
    if (v.id == "changed-service") {
      EXPECT_EQ(v.title, "Changes 1 background service");
    }
  }
  EXPECT_TRUE(added_task);
}

TEST(UpgradeVerdicts, FamiliesAndUpgradeRows) {
  // App IDs are compared without case and outer spaces, so both installers belong to one
  // application. The added file change draws no verdict of its own.
  Report o = kind_report("inno", "", {{"App ID", "{ABC}"}});
  Report n = kind_report("inno", "", {{"App ID", " {abc}  "}});
  n.changes.push_back(make_change(ChangeCategory::Files, "x"));
  auto verdicts = diff_reports(o, n).verdicts;
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_EQ(verdicts[0].id, "replaces-old");
  EXPECT_EQ(verdicts[0].certainty, Certainty::Certain);

  // Two installer types share no identity to compare, so removal of the old version stays unknown.
  Report nsis_old = kind_report("nsis"), inno_new = kind_report("inno");
  verdicts = diff_reports(nsis_old, inno_new).verdicts;
  ASSERT_EQ(verdicts.size(), 2u);
  EXPECT_EQ(verdicts[0].id, "installer-type");
  EXPECT_EQ(verdicts[1].id, "replaces-unknown");
  // A verdict without values or category has exactly five members.
  const std::string text = write_comparison_json(Comparison{{}, {}, {verdicts[1]}, {}, {}, {}, 0});
  EXPECT_NE(text.find("{\"id\":\"replaces-unknown\",\"level\":\"review\",\"title\":\"Can't tell "
                      "whether it removes the old version\",\"action\":"),
            std::string::npos);
  EXPECT_NE(text.find("Uninstall).\",\"certainty\":\"cant-tell\"}]"), std::string::npos) << text;

  // A changed upgrade code and only short Upgrade rows.
  Report mo = kind_report("msi", "",
                          {{"Product code", "{A}"}, {"Upgrade code", "{OLD}"}, {"Version", "1.0"}});
  Report mn = kind_report("msi", "",
                          {{"Product code", "{B}"}, {"Upgrade code", "{NEW}"}, {"Version", "2.0"}});
  Table upgrade;
  upgrade.id = "msi-upgrade";
  upgrade.title = "Upgrade";
  upgrade.columns = {{"UpgradeCode"}, {"VersionMin"}, {"VersionMax"}, {"Language"}, {"Attributes"}};
  // The empty row must not be read past its end, and neither row names {OLD}, so nothing removes
  // the old product.
  upgrade.rows = {{"{NEW}"}, {}};
  Tab tab;
  tab.blocks.push_back(upgrade);
  mn.tabs.push_back(tab);
  verdicts = diff_reports(mo, mn).verdicts;
  ASSERT_FALSE(verdicts.empty());
  EXPECT_EQ(verdicts[0].id, "side-by-side");
  EXPECT_EQ(verdicts[0].title, "Installs beside the old version: the upgrade code changed");
}

// Changes and payloads are paired by lookup, not each compared with all.
TEST(ChangePairing, TwentyThousandChangesPairByLookup) {
  auto reports = [](int changes) {
    std::pair<Report, Report> on{kind_report("msi", "", {{"Version", "1.0.0"}}),
                                 kind_report("msi", "", {{"Version", "1.0.1"}})};
    auto& [o, n] = on;
    // Name numbers are shifted by 7 while paths line up, so the text would lead to the wrong
    // partner and the path decides.
    for (int i = 0; i < changes; ++i) {
      o.changes.push_back(make_change(ChangeCategory::Files,
                                      "Installs file" + std::to_string(i) + " 1.0.0",
                                      "C:\\App\\f" + std::to_string(i)));
      n.changes.push_back(make_change(ChangeCategory::Files,
                                      "Installs file" + std::to_string(i + 7) + " 1.0.1",
                                      "C:\\App\\f" + std::to_string(i)));
    }
    for (int i = 0; i < changes / 4; ++i) {
      o.payloads.push_back(
          Payload{"p" + std::to_string(i), "a" + std::to_string(i) + ".cab", "cab", 10});
      n.payloads.push_back(
          Payload{"p" + std::to_string(i), "a" + std::to_string(i) + ".cab", "cab", 11});
    }
    return on;
  };
  // 625 against 20,000 changes, 32 times as many.
  const auto few = reports(20000 / 32);
  const auto many = reports(20000);
  const auto small =
      testing::thread_cpu_time_of([&] { (void)diff_reports(few.first, few.second); });
  Comparison c;
  const auto large =
      testing::thread_cpu_time_of([&] { c = diff_reports(many.first, many.second); });
  // Pairing each with all would take about 32 times 32, or 1024 times, as long.
  EXPECT_TRUE(testing::grows_linearly(large, small, 32));
  EXPECT_EQ(c.payloads.size(), 5000u);
  // Unpaired changes would show up twice, as removed and added, giving 40,000.
  EXPECT_EQ(c.changes.size(), 20000u);
}

}  // namespace
}  // namespace tarnsight
