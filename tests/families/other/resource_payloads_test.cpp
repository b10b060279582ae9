/*
 * Gives report_resource_payloads a 100-byte file and lists of resources, and checks the table, the
 * offsets and the payload entries it adds to a Report.
 */
#include "families/other/resource_payloads.h"

#include <gtest/gtest.h>

#include "support/report_lookup.h"

using namespace tarnsight;

TEST(ResourcePayloadTables, EmptyListAndResourcePastTheEnd) {
  const Bytes file(100, 0);
  MemorySource source(file);
  SevenZipBudget budget;
  Report empty;
  report_resource_payloads(source, {}, empty, budget);
  // An empty list still adds the tab, with a table of no rows.
  ASSERT_EQ(empty.tabs.size(), 1u);
  EXPECT_EQ(empty.tabs[0].id, "res-payloads");
  ASSERT_EQ(empty.tabs[0].blocks.size(), 1u);
  EXPECT_TRUE(std::get<Table>(empty.tabs[0].blocks[0]).rows.empty());

  Report report;
  report_resource_payloads(source,
                           {{"RCDATA/1/1033", "zip", 4096, 2048},
                            {"RCDATA/2/1033", "7z", 255, 5000},
                            {"RCDATA/3/1033", "cab", 50, 70000}},
                           report, budget);
  ASSERT_EQ(report.tabs.size(), 1u);
  ASSERT_EQ(report.tabs[0].blocks.size(), 1u);
  const Table& table = std::get<Table>(report.tabs[0].blocks[0]);
  ASSERT_EQ(table.rows.size(), 3u);
  EXPECT_EQ(table.rows[0], (std::vector<std::string>{"RCDATA/1/1033", "zip", "2048", "0x1000"}));
  EXPECT_EQ(table.rows[1][3], "0xFF");
  ASSERT_TRUE(table.row_offsets);
  EXPECT_EQ((*table.row_offsets)[2], 50u);
  ASSERT_EQ(report.payloads.size(), 3u);
  EXPECT_EQ(report.payloads[0].id, "res:RCDATA/1/1033");
  // Slashes become underscores in the name, while the id keeps them after res:.
  EXPECT_EQ(report.payloads[0].name, "RCDATA_1_1033");
  EXPECT_FALSE(report.payloads[0].inspectable);
  EXPECT_EQ(report.payloads[0].offset, 4096u);
  EXPECT_TRUE(report.notes.empty());
}
