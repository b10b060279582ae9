/*
 * Checks how skipped files are grouped for the report. record_skip is called once per file and
 * finish then returns one entry per reason, with the full count but at most five examples.
 */
#include <gtest/gtest.h>

#include "families/msi/extract.h"

namespace tarnsight::msi {
namespace {

TEST(SkipTally, CountsByReasonWithFiveExamples) {
  SkipTally tally;
  for (int i = 0; i < 1000; ++i) tally.record_skip("one reason", "C:\\f" + std::to_string(i));
  auto list = tally.finish();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].count, 1000u);
  // The first five are kept, in the order recorded.
  EXPECT_EQ(list[0].examples,
            (std::vector<std::string>{"C:\\f0", "C:\\f1", "C:\\f2", "C:\\f3", "C:\\f4"}));
  EXPECT_TRUE(SkipTally().finish().empty());
}

TEST(SkipTally, LargestFirstThenFirstRecorded) {
  SkipTally tally;
  // a.cab and B both reach three. a.cab comes first because it was recorded first, although B got
  // to three sooner. Reasons naming different cabinets stay separate.
  const char* order[] = {"In the cabinet 'a.cab', which can't be read: x",
                         "B",
                         "B",
                         "In the cabinet 'b.cab', which can't be read: x",
                         "C",
                         "C",
                         "C",
                         "C",
                         "B",
                         "In the cabinet 'a.cab', which can't be read: x",
                         "In the cabinet 'a.cab', which can't be read: x"};
  for (const char* r : order) tally.record_skip(r, "e");
  auto list = tally.finish();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].reason, "C");
  EXPECT_EQ(list[0].count, 4u);
  EXPECT_EQ(list[1].reason, "In the cabinet 'a.cab', which can't be read: x");
  EXPECT_EQ(list[2].reason, "B");
  EXPECT_EQ(list[1].count, 3u);
  EXPECT_EQ(list[2].count, 3u);
  EXPECT_EQ(list[3].reason, "In the cabinet 'b.cab', which can't be read: x");
}

}  // namespace
}  // namespace tarnsight::msi
