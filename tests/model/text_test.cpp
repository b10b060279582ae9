/*
 * Pins the exact output of the text helpers: size formatting, cutting by characters, GUID and code
 * page decoding, cleaning for display, splitting and trimming, plus the default state read from a
 * free-text condition. The tests share no state and can run in any order. Larger groups of inputs
 * sit in tables, whose loops print the input on failure so that the failing row can be found. Many
 * rows hold boundary values, so a change in rounding, precedence or ownership shows up here first.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/classify.h"

namespace tarnsight {
namespace {

// The unit is chosen before rounding: 1048575 is still below 1 MB, so it prints as 1024.0 KB. KB
// and MB show one decimal and GB two. GB is the last step, so the largest value, about 2^64 / 2^30
// = 2^34, stays in GB.
TEST(TextHelpers, FormatSizeLadder) {
  const struct {
    uint64_t n;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1280, "1.2 KB"},  // 1.25 rounds to even
      {1536, "1.5 KB"},
      {1792, "1.8 KB"},  // 1.75 rounds to even
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1073741823, "1024.0 MB"},
      {1073741824, "1.00 GB"},
      {1126170624, "1.05 GB"},  // 1.048828125
      {UINT64_MAX, "17179869184.00 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_size(c.n), c.text) << c.n;
}

// The limit counts the characters kept, and the ellipsis comes on top: "abcd" cut to 3 gives four
// characters.
TEST(TextHelpers, TruncateAndTakeCountCharacters) {
  EXPECT_EQ(truncate_chars("abcd", 4), "abcd");
  EXPECT_EQ(truncate_chars("abcd", 3), "abc\u2026");
  EXPECT_EQ(truncate_chars("abcd", 0), "\u2026");
  // Nothing was cut from the empty text, so no ellipsis appears even at limit 0.
  EXPECT_EQ(truncate_chars("", 0), "");
  // Multi-byte characters count as one each and are never split.
  const std::string text = "\u00e9t\u00e9 \u20ac\U0001F600x";  // 7 characters
  EXPECT_EQ(truncate_chars(text, 7), text);
  EXPECT_EQ(truncate_chars(text, 5), "\u00e9t\u00e9 \u20ac\u2026");
  EXPECT_EQ(truncate_chars(text, 1), "\u00e9\u2026");
  // take_chars cuts without leaving a mark, and a count beyond the end gives the whole text.
  EXPECT_EQ(take_chars(text, 6), "\u00e9t\u00e9 \u20ac\U0001F600");
  EXPECT_EQ(take_chars(text, 0), "");
  EXPECT_EQ(take_chars("ab", 10), "ab");
}

TEST(TextHelpers, FormatGuid) {
  const std::array<uint8_t, 16> zero{};
  EXPECT_EQ(format_guid(zero), "{00000000-0000-0000-0000-000000000000}");
  // The first three fields are stored little-endian, so 78 56 34 12 prints as 12345678. The last
  // eight bytes print in stored order.
  const std::array<uint8_t, 16> g = {0x78, 0x56, 0x34, 0x12, 0x34, 0x12, 0x78, 0x56,
                                     0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  EXPECT_EQ(format_guid(g), "{12345678-1234-5678-0102-030405060708}");
  // Bytes above 0x7F and small ones such as 0x0A check upper-case digits and zero padding: 0A B0
  // prints as B00A.
  const std::array<uint8_t, 16> hi = {0xAB, 0xCD, 0xEF, 0xFE, 0x0A, 0xB0, 0xC0, 0x0D,
                                      0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0xFF, 0x10, 0x9A};
  EXPECT_EQ(format_guid(hi), "{FEEFCDAB-B00A-0DC0-DEAD-BEEF00FF109A}");
}

TEST(TextHelpers, DecodeWindows1252) {
  // 0x81, 0x8D, 0x8F, 0x90 and 0x9D have no character in this code page and decode to the control
  // character of the same number, not to a replacement mark.
  const std::vector<uint8_t> bytes = {0x80, 0x81, 0x41, 0xE9, 0x85, 0x92, 0x99, 0x9F,
                                      0x8D, 0x8F, 0x90, 0x9D, 0x00, 0xA0, 0xFF};
  // The zero byte is added as a counted string, because a plain literal would end at it.
  EXPECT_EQ(decode_windows_1252(bytes),
            std::string("\u20ac\u0081A\u00e9\u2026\u2019\u2122\u0178\u008d\u008f\u0090\u009d") +
                std::string(1, '\0') + "\u00a0\u00ff");
  EXPECT_EQ(decode_windows_1252({}), "");
}

TEST(TextHelpers, CleanDisplayText) {
  // Tab, CR and LF become one space apiece without merging, so "\r\n" gives two. Other control
  // characters become U+FFFD; of an escape sequence only the ESC byte is replaced and "[0m"
  // remains.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"a\tb", "a b"},
      {"one\r\ntwo\n", "one  two "},
      {std::string("x\0y", 3), "x\uFFFDy"},
      {"\x7f", "\uFFFD"},
      {"\u0085\u009f\u00a0", "\uFFFD\uFFFD\u00a0"},  // C1 controls; NBSP stays
      {"caf\u00e9 \u20ac ~", "caf\u00e9 \u20ac ~"},
      {"\x1b[0m", "\uFFFD[0m"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_display_text(c.in), c.out) << c.in;
  // Bytes that are not UTF-8 still come out as valid UTF-8.
  EXPECT_EQ(clean_display_text("a\xff"
                               "b"),
            "a\uFFFDb");
}

// Off wins over AtInstallTime wherever the two phrases stand, and text matching neither, or no
// text, means On. Letter case is ignored, but the brackets of "[Code]" count: without them the row
// falls back to On.
TEST(TextHelpers, DefaultStateKind) {
  const struct {
    std::optional<std::string_view> text;
    DefaultState state;
  } cases[] = {
      {std::nullopt, DefaultState::On},
      {"", DefaultState::On},
      {"Installs always", DefaultState::On},
      {"VersionNT (FALSE ON A DEFAULT INSTALL)", DefaultState::Off},
      {"Task is off by default", DefaultState::Off},
      {"default: skipped", DefaultState::Off},
      {"not installed by default", DefaultState::Off},
      {"does not run", DefaultState::Off},
      {"Unticked by default", DefaultState::Off},
      {"unchecked by default", DefaultState::Off},
      {"not in the default setup type", DefaultState::Off},
      {"IsAdmin (depends on values only known at install time)", DefaultState::AtInstallTime},
      {"a component whose default depends on X", DefaultState::AtInstallTime},
      {"Decided at install time", DefaultState::AtInstallTime},
      {"decided by the setup's [Code]", DefaultState::AtInstallTime},
      {"decided by the setup's code", DefaultState::On},
      {"off by default, decided at install time", DefaultState::Off},
      {"decided at install time; off by default", DefaultState::Off},
      // U+212A KELVIN SIGN lower-cases to "k".
      {"unchec\u212aed by default", DefaultState::Off},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(default_state_kind(c.text), c.state) << c.text.value_or("<none>");
  }
  // An optional that owns its string is accepted as well as one holding a view.
  const std::optional<std::string> owned = "Off by default";
  EXPECT_EQ(default_state_kind(owned), DefaultState::Off);
}

TEST(TextHelpers, AfterLastBackslash) {
  EXPECT_EQ(after_last_backslash("Software\\Run\\0001"), "0001");
  EXPECT_EQ(after_last_backslash("Run"), "Run");
  // A trailing backslash leaves an empty name, not the part before it.
  EXPECT_EQ(after_last_backslash("Run\\"), "");
  EXPECT_EQ(after_last_backslash(""), "");
  const std::string_view key = "a\\b";
  // The result points into the input, two characters in, so it is valid only as long as the
  // caller's text.
  EXPECT_EQ(after_last_backslash(key).data(), key.data() + 2);
}

}  // namespace
}  // namespace tarnsight

namespace tarnsight {
namespace {

TEST(TextHelpers, ReplaceAllAndTextLines) {
  EXPECT_EQ(replace_all("a.b.c", ".", "::"), "a::b::c");
  EXPECT_EQ(replace_all("aaa", "a", "aa"), "aaaaaa");  // replaced text is not searched again
  // An empty search text matches nothing and leaves the input unchanged.
  EXPECT_EQ(replace_all("abc", "", "x"), "abc");
  // Both line endings are stripped and the blank line in the middle is kept, but the final newline
  // does not start another, empty line.
  EXPECT_EQ(text_lines("one\r\ntwo\n\nthree\n"),
            (std::vector<std::string_view>{"one", "two", "", "three"}));
  EXPECT_TRUE(text_lines("").empty());
}

// Trimming works on whole UTF-8 characters at both ends and leaves inner spaces alone.
TEST(TextHelpers, TrimTextRemovesUnicodeWhiteSpaceOnly) {
  // The literals are split after \x8B because a hex escape would otherwise swallow the following
  // "a" as a further digit.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\xC2\xA0 a b \xE3\x80\x80", "a b"},  // no-break space, ideographic space
      {"\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a"},                   // zero-width space is not white space
      {" \xFF ", "\xFF"},      // a bad byte ends the trim
      {"x\xE2\x80\xA8", "x"},  // line separator
  };
  for (const auto& c : cases) EXPECT_EQ(trim_text(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tarnsight
