/*
 * Checks the search for printable runs in raw bytes, as ASCII and as UTF-16, with the minimum
 * length and the offsets reported.
 */
#include "base/extracted_strings.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

using namespace tarnsight;

namespace {

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(ExtractedStrings, AsciiRuns) {
  // Seven letters are one short of the minimum. The explicit length keeps the NUL in the view.
  EXPECT_TRUE(ascii_strings(bytes(std::string_view("abcdefg\0", 8)), 8).empty());
  const auto at_end = ascii_strings(bytes("abcdefgh"), 8);
  ASSERT_EQ(at_end.size(), 1u);
  EXPECT_EQ(at_end[0].offset, 0u);
  // 0x01 and 0x7F both end a run. The literal is split so that the hex escapes do not take in the
  // letters after them.
  const auto split = ascii_strings(bytes("\x01"
                                         "abcdefgh\x7F"
                                         "ijklmnopq"),
                                   8);
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[0].offset, 1u);
  EXPECT_EQ(split[1].text, "ijklmnopq");
}

TEST(ExtractedStrings, Utf16RunsAtBothParities) {
  // The leading byte puts the text at odd offsets, so a search of even offsets alone would miss
  // it.
  std::vector<uint8_t> b = {0xFF};
  for (char c : std::string_view("abcdefghij")) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(0);
  }
  const auto found = utf16_strings(b, 10);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].offset, 1u);
  EXPECT_EQ(found[0].text, "abcdefghij");
  EXPECT_TRUE(utf16_strings(b, 11).empty());
}
