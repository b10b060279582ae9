/*
 * Checks the decoding of Windows ANSI code pages to UTF-8 and the choice of a code page from a
 * Windows language id. Both work from tables of cases, with the page or the id as the trace that
 * names a failing row.
 */
#include "base/code_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"

namespace tarnsight {
namespace {

std::string decode(std::vector<uint8_t> bytes, uint32_t code_page) {
  return decode_code_page(bytes, code_page);
}

TEST(CodePage, ReadsEachAnsiCodePage) {
  struct Case {
    uint32_t code_page;
    std::vector<uint8_t> bytes;
    std::string text;
  };
  // The double-byte rows mix widths and ranges: the space and 'A' in the second 936 row are single
  // bytes after two-byte characters, and 0x7B in the 932 row is a trail byte although it is '{' in
  // ASCII.
  const Case cases[] = {
      {1251, {0xC4, 0xEE, 0xEA, 0xF3, 0xEC, 0xE5, 0xED, 0xF2}, "Документ"},
      {936, {0xD2, 0xC6, 0xB3, 0xFD}, "移除"},  // the trail byte of 除 is 0xFD
      {936, {0xD2, 0xF4, 0xCB, 0xD9, 0x20, 'A'}, "音速 A"},
      {950, {0xA4, 0xA4, 0xA4, 0xE5}, "中文"},
      {932, {0x93, 0xFA, 0x96, 0x7B, 0x8C, 0xEA}, "日本語"},
      {949, {0xC7, 0xD1, 0xB1, 0xDB}, "한글"},
      {874, {0xE4, 0xB7, 0xC2}, "ไทย"},
      {1250, {0xA3, 0xF3, 0x64, 0x9F}, "Łódź"},
      {1253, {0xC5, 0xEB, 0xEB, 0xDC, 0xE4, 0xE1}, "Ελλάδα"},
      {1254, {0xDE, 0xFD}, "Şı"},
      {1255, {0xF9, 0xEC, 0xE5, 0xED}, "שלום"},
      {1256, {0xD3, 0xE1, 0xC7, 0xE3}, "سلام"},
      {1257, {0xC0, 0xE0}, "Ąą"},
      {1258,
       {0xD2, 0x61},
       "\xCC\x89"
       "a"},  // a combining hook above, then a
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_page);
    EXPECT_EQ(decode(c.bytes, c.code_page), c.text);
  }
}

TEST(CodePage, Windows1252AndUnknownPagesReadAsBefore) {
  std::vector<uint8_t> every(256);
  for (size_t i = 0; i < every.size(); ++i) every[i] = static_cast<uint8_t>(i);
  const std::string western = decode_windows_1252(every);
  // Pages without a table of their own fall back to Windows-1252 for all 256 byte values. That
  // includes 65001 and 1200, so UTF-8 and UTF-16 are not decoded as such here.
  for (uint32_t page : {1252u, 0u, 437u, 65001u, 1200u}) {
    SCOPED_TRACE(page);
    EXPECT_EQ(decode_code_page(every, page), western);
  }
}

TEST(CodePage, UndefinedBytesBecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  // A lead byte without a valid trail byte becomes one replacement character, and the space after
  // it is kept, not swallowed.
  EXPECT_EQ(decode({'a', 0xB3}, 936), "a" + r);        // a lead byte at the end
  EXPECT_EQ(decode({0xB3, ' ', 'b'}, 936), r + " b");  // a lead byte before a space
  EXPECT_EQ(decode({0x80, 'x'}, 932), r + "x");        // some tables write U+001A
  EXPECT_EQ(decode({0xFF}, 1253), r);
  EXPECT_EQ(decode({}, 936), "");
}

TEST(CodePage, LanguagesGiveTheirAnsiCodePage) {
  struct Case {
    uint16_t langid;
    uint16_t code_page;
  };
  // The low ten bits of an id are the language and the bits above them the variant, and both can
  // matter: 1050, 2074 and 3098 share language 0x1A, yet the first two give 1250 and the last
  // 1251. Zero and unknown ids give 1252.
  const Case cases[] = {
      {1033, 1252}, {1031, 1252}, {1049, 1251}, {1058, 1251}, {2052, 936},  {4100, 936},
      {1028, 950},  {3076, 950},  {1041, 932},  {1042, 949},  {1054, 874},  {1045, 1250},
      {1029, 1250}, {1050, 1250}, {3098, 1251}, {2074, 1250}, {1032, 1253}, {1055, 1254},
      {1068, 1254}, {2092, 1251}, {1091, 1254}, {2115, 1251}, {1037, 1255}, {1025, 1256},
      {1065, 1256}, {1061, 1257}, {1063, 1257}, {1066, 1258}, {1104, 1251}, {1081, 1252},
      {1079, 1252}, {0, 1252},    {9999, 1252},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.langid);
    EXPECT_EQ(ansi_code_page_of_language(c.langid), c.code_page);
  }
}

}  // namespace
}  // namespace tarnsight
