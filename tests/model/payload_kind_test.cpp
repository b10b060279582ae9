// Naming unnamed data by its first bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/report_kit.h"

namespace tarnsight {
namespace {

// Takes ints so that hex numbers and character literals can share one braced list; the cast then
// narrows each value to a byte.
std::vector<uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// A literal becomes a string_view only up to its first NUL, so heads that need a zero byte are
// mostly given through bytes().
std::vector<uint8_t> text(std::string_view s) { return {s.begin(), s.end()}; }

TEST(PayloadKind, FirstRuleThatApplies) {
  struct Case {
    std::vector<uint8_t> head;
    std::string_view kind;
  };
  // Near misses stand beside the matches: six signature bytes give "7z" but five give "bin", and
  // "<?xm" is merely printable, so it falls through to "text".
  const std::vector<Case> cases = {
      {bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}), "msi"},
      {bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A}), "bin"},  // 7 bytes, not printable
      {text("MSCF\0\0\0\0"), "cab"},
      {bytes({0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0, 4}), "7z"},
      {bytes({0x37, 0x7A, 0xBC, 0xAF, 0x27}), "bin"},
      {bytes({0x50, 0x4B, 0x03, 0x04, 0x14}), "zip"},
      {bytes({'M', 'Z', 0x90, 0x00}), "exe"},
      {text("MZ"), "exe"},
      {text("M"), "text"},
      {text("<?xml version"), "xml"},
      {text("<?xm"), "text"},
      {bytes({0xEF, 0xBB, 0xBF, '<', 'a'}), "xml"},
      {bytes({0xEF, 0xBB, 0xBF, 'a'}), "bin"},
      {bytes({0xFF, 0xFE, 'h', 0, 'i', 0}), "text"},
      {bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A}), "png"},
      {{}, "bin"},
      {text("[Startup]\r\n\tKey=Value\n"), "text"},
      {bytes({'a', 'b', 0x7F}), "bin"},
      {bytes({'a', 'b', 0x00}), "bin"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(payload_kind(c.head), c.kind) << std::string(c.head.begin(), c.head.end());
  }
}

// Index 64 lies just past the bytes looked at, so 0x01 there changes nothing; at index 63, the
// last one that counts, it turns the answer to "bin".
TEST(PayloadKind, TextTestLooksAtSixtyFourBytes) {
  std::vector<uint8_t> head(64, 'a');
  head.push_back(0x01);
  EXPECT_EQ(payload_kind(head), "text");
  head[63] = 0x01;
  EXPECT_EQ(payload_kind(head), "bin");
}

}  // namespace
}  // namespace tarnsight
