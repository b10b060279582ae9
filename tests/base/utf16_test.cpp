#include "base/utf16.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnsight {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(Utf16, DecodesUnderEachPolicy) {
  struct Case {
    std::vector<uint8_t> le;
    std::string lossy;
    std::optional<std::string> strict;
  } cases[] = {
      {{}, "", ""},
      {{'a', 0, 'b'}, "a", "a"},                                                // odd byte dropped
      {{0xE9, 0, 0xAC, 0x20}, "\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC"},  // é €
      {{0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},       // a surrogate pair
      {{0x3D, 0xD8, 'a', 0}, kReplacement + "a", std::nullopt},  // lone high surrogate
      {{0x3D, 0xD8}, kReplacement, std::nullopt},                // high surrogate at the end
      {{0x3D, 0xD8, 0x00}, kReplacement, std::nullopt},          // its low half cut short
      {{0x00, 0xDE, 'a', 0}, kReplacement + "a", std::nullopt},  // lone low surrogate
      {{0x00, 0xDE, 0x3D, 0xD8}, kReplacement + kReplacement, std::nullopt},     // reversed pair
      {{'a', 0, 0, 0, 'b', 0}, std::string("a\0b", 3), std::string("a\0b", 3)},  // zero units stay
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf16le_to_string(c.le), c.lossy);
    EXPECT_EQ(decode_utf16(c.le, Utf16Order::LittleEndian, Utf16Policy::Lossy), c.lossy);
    EXPECT_EQ(decode_utf16(c.le, Utf16Order::LittleEndian, Utf16Policy::Strict), c.strict);

    std::vector<uint8_t> be = c.le;
    for (size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
    EXPECT_EQ(decode_utf16(be, Utf16Order::BigEndian, Utf16Policy::Lossy), c.lossy);

    std::u16string units;
    for (size_t i = 0; i + 1 < c.le.size(); i += 2)
      units.push_back(char16_t(c.le[i] | c.le[i + 1] << 8));
    EXPECT_EQ(utf16_to_utf8(units), c.lossy);
  }
}

TEST(Utf16, EncodesUtf8WithReplacements) {
  EXPECT_EQ(utf8_to_utf16("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), u"a\u00E9\u20AC\U0001F600");
  EXPECT_EQ(utf8_to_utf16("\x80z"), u"\uFFFDz");                    // a stray continuation byte
  EXPECT_EQ(utf8_to_utf16("\xED\xA0\x80"), u"\uFFFD");              // an encoded surrogate
  EXPECT_EQ(utf8_to_utf16("\xE0\x80\x80"), u"\uFFFD");              // an overlong form
  EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x98"), u"\uFFFD\uFFFD\uFFFD");  // cut short
}

}  // namespace
}  // namespace tarnsight
