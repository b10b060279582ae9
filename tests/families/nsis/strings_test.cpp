#include <gtest/gtest.h>

#include "families/nsis/header.h"
#include "nsis_writer.h"

namespace tarnsight::nsis {
namespace {

using nsis_test::utf16_table;

NsisHeader ansi(Bytes table, StringCodeStyle style) {
  NsisHeader h;
  h.bytes = std::move(table);
  h.string_table_end = h.bytes.size();
  h.string_style = style;
  return h;
}

NsisHeader wide(std::vector<uint16_t> units, StringCodeStyle style) {
  NsisHeader h = ansi(utf16_table(units), style);
  h.utf16 = true;
  return h;
}

StringPart text(std::string t) {
  StringPart p;
  p.text = std::move(t);
  return p;
}
StringPart var(uint16_t v) {
  StringPart p;
  p.kind = StringPart::Kind::Var;
  p.value = v;
  return p;
}

TEST(NsisStrings, DecodesTheThreeCodeSets) {
  NsisHeader s0 = ansi(Bytes{'A', 253, 0x95, 0x80, 'B', 0, 'x', 252, 0, 'y', 253, 1, 0},
                       StringCodeStyle::Nsis2);
  EXPECT_EQ(decode_nsis_string(s0, 0), (std::vector<StringPart>{text("A"), var(21), text("B")}));
  EXPECT_EQ(render_nsis_string(s0, 0), "A$INSTDIRB");
  RenderContext ctx;
  ctx.install_dir = "C:\\App";
  EXPECT_EQ(render_string_parts(s0, decode_nsis_string(s0, 0), &ctx), "AC:\\AppB");
  EXPECT_EQ(render_nsis_string(s0, 6), "x");  // a skip code at the very end is dropped
  EXPECT_EQ(render_nsis_string(s0, 9), "y");  // a code missing its value bytes ends the string

  NsisHeader s1 = wide({3, 0x8095, 0}, StringCodeStyle::Nsis3);
  EXPECT_EQ(decode_nsis_string(s1, 0), (std::vector<StringPart>{var(21)}));

  NsisHeader s2 = wide({0xE001, 0x8015, 0, 0xE000, 0xE001, 0, 0xD83D, 'x', 0, 0xD83D, 0xDE00, 0,
                        0xD83D, 0xE001, 0x8015, 0xDE00, 0},
                       StringCodeStyle::Nsis2Unicode);
  EXPECT_EQ(decode_nsis_string(s2, 0), (std::vector<StringPart>{var(21)}));
  EXPECT_EQ(render_nsis_string(s2, 3), "\xEE\x80\x81");      // U+E001 taken literally
  EXPECT_EQ(render_nsis_string(s2, 6), "\xEF\xBF\xBDx");     // a lone surrogate
  EXPECT_EQ(render_nsis_string(s2, 9), "\xF0\x9F\x98\x80");  // a surrogate pair is one character
  EXPECT_EQ(decode_nsis_string(s2, 12),  // a pair split by a variable is two lone halves
            (std::vector<StringPart>{text("\xEF\xBF\xBD"), var(21), text("\xEF\xBF\xBD")}));

  NsisHeader cp = ansi(Bytes{0x80, 'e', 0xE9, 0}, StringCodeStyle::Nsis3);
  EXPECT_EQ(render_nsis_string(cp, 0),
            "\xE2\x82\xAC"
            "e\xC3\xA9");
  EXPECT_EQ(render_nsis_string(cp, 4), "<bad string 0x4>");
  EXPECT_EQ(render_nsis_string(cp, 1000), "<bad string 0x3E8>");
}

// Plain text (ASCII without codes) is one text part in every style; which
// low bytes are codes depends on the style, and a string may end with the table.
TEST(NsisStrings, PlainTextIsOnePartInEveryStyle) {
  struct Case {
    NsisHeader header;
    std::string text;
  };
  const Case cases[] = {
      {ansi(Bytes{'a', 1, 2, 3, 4, 0x7F, 0}, StringCodeStyle::Nsis2), "a\x01\x02\x03\x04\x7F"},
      {wide({1, 2, 3, 4, 'z', 0}, StringCodeStyle::Nsis2Unicode), "\x01\x02\x03\x04z"},
      {ansi(Bytes{'a', 'b'}, StringCodeStyle::Nsis3), "ab"},  // no zero: the table ends it
      {wide({'a', 0x7F, 'b'}, StringCodeStyle::Nsis3),
       "a\x7F"
       "b"},
      {wide({'a', 0x100, 0}, StringCodeStyle::Nsis3), "a\xC4\x80"},
      {ansi(Bytes{0, 'x'}, StringCodeStyle::Nsis3), ""},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(i);
    const std::vector<StringPart> parts = decode_nsis_string(cases[i].header, 0);
    EXPECT_EQ(parts, cases[i].text.empty() ? std::vector<StringPart>{}
                                           : std::vector<StringPart>{text(cases[i].text)});
    EXPECT_EQ(render_nsis_string(cases[i].header, 0), cases[i].text);
  }
}

TEST(NsisStrings, VariablesRootsAndShellFolders) {
  EXPECT_EQ(variable_name(0), "$0");
  EXPECT_EQ(variable_name(19), "$R9");
  EXPECT_EQ(variable_name(31), "$_OUTDIR");
  EXPECT_EQ(variable_name(32), "$_0_");
  EXPECT_EQ(variable_name(45), "$_13_");
  EXPECT_EQ(registry_root_name(0), "SHCTX");
  EXPECT_EQ(registry_root_name(0x80000002u), "HKLM");
  EXPECT_EQ(registry_root_name(0x80000006u), "HKDD");
  EXPECT_EQ(registry_root_name(0x80000007u), "HK?");
  EXPECT_EQ(shell_folder_name(61), "COMPUTERSNEARME");
  EXPECT_EQ(shell_folder_name(12), std::nullopt);
  EXPECT_EQ(shell_folder_name(62), std::nullopt);

  // ANSI NSIS 3 table: a shell code is 2 followed by its two bytes.
  Bytes t = {2, 0x26, 0x26, 0};
  NsisHeader h = ansi(t, StringCodeStyle::Nsis3);
  auto shell = [&](uint8_t a, uint8_t b) {
    StringPart p;
    p.kind = StringPart::Kind::Shell;
    p.first = a;
    p.second = b;
    return std::vector<StringPart>{p};
  };
  RenderContext x86;
  RenderContext x64;
  x64.is_64bit = true;
  EXPECT_EQ(render_string_parts(h, shell(0x26, 0x26), nullptr), "$PROGRAMFILES");
  EXPECT_EQ(render_string_parts(h, shell(0x26, 0x26), &x86), "C:\\Program Files (x86)");
  EXPECT_EQ(render_string_parts(h, shell(0x26, 0x26), &x64), "C:\\Program Files");
  EXPECT_EQ(render_string_parts(h, shell(0x0C, 0x0F), nullptr), "$_SHELL_0C0F");
  EXPECT_EQ(render_string_parts(h, shell(0x0C, 0x25), &x64), "C:\\Windows\\System32");
  EXPECT_EQ(render_nsis_string(h, 0), "$PROGRAMFILES");

  // Registry-named folders: the string at offset (first byte & 0x3F).
  NsisHeader r = ansi(Bytes{'x', 'x', 'x', 'x', 'x', 'P', 'r', 'o', 'g', 'r', 'a', 'm', 'F', 'i',
                            'l', 'e', 's', 'D', 'i', 'r', 0,   'A', 'p', 'p', 'D', 'i', 'r', 0},
                      StringCodeStyle::Nsis3);
  EXPECT_EQ(render_string_parts(r, shell(0xC5, 0x80), nullptr), "$PROGRAMFILES64");
  EXPECT_EQ(render_string_parts(r, shell(0x85, 0x80), nullptr), "$PROGRAMFILES");
  EXPECT_EQ(render_string_parts(r, shell(0xD5, 0x80), nullptr), "$_SHELL_REG(AppDir)");
}

TEST(NsisStrings, LanguageStrings) {
  // Strings: 1 "KitApp", 8 "Setup of " + lang 2, 25 a string naming itself (lang 3).
  Bytes t = {0,   'K', 'i', 't', 'A', 'p', 'p', 0, 'S',  'e', 't',
             'u', 'p', ' ', 'o', 'f', ' ', 1,   2, 0x80, 0};
  t.resize(25, 0);
  t.insert(t.end(), {1, 3, 0x80, 0});
  NsisHeader h = ansi(t, StringCodeStyle::Nsis3);
  h.language_tables = {{1031, {8, 8, 8, 8}}, {1033, {-1, 8, 1, 25}}};
  EXPECT_EQ(render_nsis_string(h, -3), "KitApp");
  EXPECT_EQ(render_nsis_string(h, -2), "Setup of KitApp");
  EXPECT_EQ(render_nsis_string(h, -1), "$(LSTR_0)");  // a negative table entry: absent
  EXPECT_EQ(render_nsis_string(h, -9), "$(LSTR_8)");  // beyond the table
  EXPECT_EQ(render_nsis_string(h, -4), "$(LSTR_3)");  // nesting stops after six levels
  h.language_tables = {{1031, {0, 1}}};               // no 1033: the first table
  EXPECT_EQ(render_nsis_string(h, -2), "KitApp");
  EXPECT_EQ(render_nsis_string(h, -1), "");
  h.language_tables.clear();
  EXPECT_EQ(render_nsis_string(h, -3), "$(LSTR_2)");
}

// ANSI strings read in the code page of their language: language strings in
// that of the table shown, the others in that of the default language, which
// makensis writes last.
TEST(NsisStrings, AnsiStringsReadInTheirLanguagesCodePage) {
  // 0: "Документ" in Windows-1251; 9: "移除" in GBK, its trail byte 0xFD
  // escaped by the NSIS 2 skip code; 15: "é" and $INSTDIR in Windows-1252.
  Bytes t = {0xC4, 0xEE, 0xEA, 0xF3, 0xEC, 0xE5, 0xED, 0xF2, 0,    0xD2,
             0xC6, 0xB3, 252,  0xFD, 0,    0xE9, 253,  0x95, 0x80, 0};
  NsisHeader h = ansi(t, StringCodeStyle::Nsis2);
  h.language_tables = {{2052, {9}}, {1049, {0}}};
  EXPECT_EQ(string_code_page(h), 1251);
  EXPECT_EQ(render_nsis_string(h, 0), "Документ");
  EXPECT_EQ(render_nsis_string(h, -1), "移除");              // the first table is shown
  EXPECT_EQ(render_nsis_string(h, 15), "\xD0\xB9$INSTDIR");  // 0xE9 is й in 1251

  h.language_tables = {{1049, {0}}, {1033, {15}}, {2052, {9}}};
  EXPECT_EQ(string_code_page(h), 936);
  EXPECT_EQ(render_nsis_string(h, -1), "\xC3\xA9$INSTDIR");  // English is shown, in 1252
  EXPECT_EQ(render_nsis_string(h, 9), "移除");

  h.language_tables.clear();
  EXPECT_EQ(string_code_page(h), 1252);
  EXPECT_EQ(render_nsis_string(h, 15), "\xC3\xA9$INSTDIR");

  // UTF-16 tables are not touched by the code page.
  NsisHeader w = wide({0x0434, 0}, StringCodeStyle::Nsis3);
  w.language_tables = {{2052, {0}}};
  EXPECT_EQ(render_nsis_string(w, 0), "д");
}

}  // namespace
}  // namespace tarnsight::nsis
