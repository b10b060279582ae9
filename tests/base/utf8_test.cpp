#include "base/utf8.h"

#include <gtest/gtest.h>

namespace tarnsight {
namespace {

TEST(JsonForm, Utf8LossyReplacesEachMaximalInvalidSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain é € 😀", "plain é € 😀"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\x80", r},
      {"\xC0\xAF", r + r},  // overlong lead bytes never start a sequence
      {"\xE2\x82", r},      // truncated three-byte sequence: one subpart
      {"\xE2\x82x", r + "x"},
      {"\xF0\x9F\x98", r},                  // truncated four-byte sequence
      {"\xED\xA0\x80", r + r + r},          // encoded surrogate: second byte out of range
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xE0\x80\x80", r + r + r},
      {"\xF8\x88\x80\x80\x80", r + r + r + r + r},
      {"a\xFF"
       "b\xC3",
       "a" + r + "b" + r},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    EXPECT_TRUE(utf8_valid(utf8_lossy(c.in)));
    EXPECT_EQ(utf8_valid(c.in), c.in == c.out);
  }
}

}  // namespace
}  // namespace tarnsight
