/*
 * Checks how names from a package become file names that are valid on both Windows and Linux.
 * Single components are cleaned first, then cut to 240 UTF-16 units and 255 bytes. The cutting is
 * also tested by itself, with the limit passed in.
 */
#include "families/msi/safepath.h"

#include <gtest/gtest.h>

namespace tarnsight::msi {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Counts lead bytes only; a four-byte sequence needs a surrogate pair and so counts two.
size_t utf16_units(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) n += (c >= 0xF0) ? 2 : 1;
  }
  return n;
}

TEST(MsiSafePath, ComponentsFromHostileNames) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "_"},
      {". . ..", "_"},
      {"a:b/c?.txt", "a_b_c_.txt"},
      {"x\x01y\x7f", "x_y_"},
      {"\xE2\x80\xAEtxt.exe", "_txt.exe"},  // right-to-left override
      {"CON", "_CON"},
      {"con", "_con"},
      {"Con.txt", "_Con.txt"},
      {"aux .dat", "_aux .dat"},
      {"COM1", "_COM1"},
      {"LPT9.log", "_LPT9.log"},
      {"COM\xC2\xB9", "_COM\xC2\xB9"},
      {"COM0", "_COM0"},
      {"LPT1 .log", "_LPT1 .log"},
      {"COM10", "COM10"},
      {"CONSOLE", "CONSOLE"},
      {"CON1", "CON1"},
      {"NULL", "NULL"},
      {"name. . ", "name"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_path_component(c.in), c.out) << c.in;
}

TEST(MsiSafePath, LongNamesKeepShortExtensions) {
  // 233 letters plus the 7 of ".config" make 240.
  std::string config = safe_path_component(repeat("a", 300) + ".config");
  EXPECT_EQ(config.size(), 240u);
  EXPECT_TRUE(config.ends_with(".config"));

  // At 20 characters with its dot, this extension is too long to keep, so the cut falls in the
  // stem.
  std::string long_ext = truncate_keeping_extension(repeat("a", 280) + "." + repeat("e", 19), 240);
  EXPECT_EQ(long_ext, repeat("a", 240));

  // A leading dot starts a name, not an extension.
  EXPECT_EQ(truncate_keeping_extension("." + repeat("b", 300), 240), "." + repeat("b", 239));
  EXPECT_EQ(truncate_keeping_extension("short.txt", 240), "short.txt");
}

TEST(MsiSafePath, CutsNeverSplitCharactersAndFitLinuxNames) {
  // U+1F600 counts two UTF-16 units; one that would cross the limit is left out whole.
  std::string emoji = "\xF0\x9F\x98\x80";
  std::string cut = truncate_keeping_extension(repeat("a", 19) + repeat(emoji, 3), 20);
  EXPECT_EQ(cut, repeat("a", 19));

  // 100 CJK characters are 104 UTF-16 units but 304 bytes: cut to 255 bytes.
  std::string cjk = safe_path_component(repeat("\xE6\x96\x87", 100) + ".txt");
  // 255 bytes less 4 for ".txt" leave 251, room for 83 characters of 3 bytes.
  EXPECT_EQ(cjk, repeat("\xE6\x96\x87", 83) + ".txt");
  EXPECT_EQ(cjk.size(), 253u);

  // A cut that ends on a dot loses the dot.
  std::string dotted = safe_path_component(repeat("a", 239) + "." + repeat("b", 30));
  EXPECT_EQ(dotted, repeat("a", 239));
  EXPECT_LE(utf16_units(dotted), 240u);
}

}  // namespace
}  // namespace tarnsight::msi
