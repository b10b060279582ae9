// Matching a version against the Upgrade table a package's report shows.
#include "engine/compare/upgrade_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnsight {
namespace {

// The attribute bits decide whether a bound belongs to its range: 256 takes in the minimum and
// 0x200 the maximum. With 256, 1.0.0 is in and 2.0.0 is out; with 0, 1.0.0 falls out too. A bound
// that can't be parsed gives BadVersion rather than Out.
TEST(UpgradeTable, RangesTakeTheVersionInByTheirAttributes) {
  UpgradeRow row{"{OLD}", "1.0.0", "2.0.0", "", 256};
  EXPECT_EQ(classify_upgrade_rows({1, 0, 0}, {row})[0], UpgradeRowMatch::In);
  EXPECT_EQ(classify_upgrade_rows({2, 0, 0}, {row})[0], UpgradeRowMatch::Out);
  EXPECT_EQ(describe_version_range(row), "versions from 1.0.0 below 2.0.0");
  row.attributes = 0;
  EXPECT_EQ(classify_upgrade_rows({1, 0, 0}, {row})[0], UpgradeRowMatch::Out);
  row.attributes = 0x200;
  EXPECT_EQ(classify_upgrade_rows({2, 0, 0}, {row})[0], UpgradeRowMatch::In);
  EXPECT_EQ(describe_version_range(row), "versions above 1.0.0 up to 2.0.0");
  row.version_max = "2.x";
  EXPECT_EQ(classify_upgrade_rows({1, 5, 0}, {row})[0], UpgradeRowMatch::BadVersion);
  EXPECT_EQ(describe_version_range(UpgradeRow{"{OLD}", "", "", "", 0}), "any version");
}

// Codes match after trimming and without regard to case, so ` {old} ` counts as {OLD}. Of the five
// rows, three remain: the detect-only row and {OTHER} drop out, while the one-cell row stays
// despite its absent cells.
TEST(UpgradeTable, RowsOfTheReportsUpgradeTable) {
  Table upgrade;
  upgrade.title = "Upgrade";
  upgrade.columns = {{"UpgradeCode"}, {"VersionMin"}, {"VersionMax"}, {"Language"}, {"Attributes"}};
  upgrade.rows = {{" {old} ", "1.0", "", "", "+256"},
                  {"{OLD}", "", "", "", "2"},  // OnlyDetect
                  {"{OTHER}", "", "", "", "0"},
                  {"{OLD}", "", "3.0", "", "99999999999"},  // too large: no attributes
                  {"{OLD}"}};
  Tab tab;
  tab.blocks.push_back(upgrade);
  Report report;
  report.tabs.push_back(tab);
  const std::vector<UpgradeRow> rows = upgrade_rows(report);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].attributes, 256u);
  EXPECT_EQ(rows[3].attributes, 0u);
  const std::vector<UpgradeRow> old = rows_for_upgrade_code(rows, "{OLD}");
  ASSERT_EQ(old.size(), 3u);
  EXPECT_EQ(old[0].version_min, "1.0");
  EXPECT_EQ(old[1].version_max, "3.0");
}

// Absent numbers become 0 and a fourth is dropped. 18446744073709551616 is 2^64, one more than
// uint64_t holds, so parsing fails instead of wrapping.
TEST(UpgradeTable, MsiVersionsKeepTheirFirstThreeNumbers) {
  EXPECT_EQ(parse_msi_version("1.2.3.4"), (MsiVersion{1, 2, 3}));
  EXPECT_EQ(parse_msi_version(" 7 "), (MsiVersion{7, 0, 0}));
  EXPECT_EQ(parse_dotted_version("1. +2"), (std::vector<uint64_t>{1, 2}));
  EXPECT_FALSE(parse_dotted_version("1..2"));
  EXPECT_FALSE(parse_dotted_version("18446744073709551616"));
  EXPECT_FALSE(parse_msi_version(""));
}

}  // namespace
}  // namespace tarnsight
