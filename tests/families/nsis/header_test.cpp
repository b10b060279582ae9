/*
 * Feeds hand-made header bytes to read_header_blocks and checks what it refuses, what it decodes
 * in the 32-bit and 64-bit layouts, and which faults it tolerates. HeaderSpec builds most inputs
 * from blocks and counts, and a few are patched byte by byte where a block offset itself must be
 * wrong. The last test covers the two guesses made from the string table alone: whether it is
 * UTF-16, and which numbering its embedded codes use.
 */
#include "families/nsis/header.h"

#include <gtest/gtest.h>

#include "families/nsis/archive.h"
#include "nsis_writer.h"

namespace tarnsight::nsis {
namespace {

using namespace nsis_test;

TEST(NsisHeaderBlocks, LimitsAndTexts) {
  struct Case {
    std::string name;
    Bytes bytes;
    bool is_64bit;
    std::string error;
  };
  // Each case starts from a fresh HeaderSpec, so an edit cannot leak into the next one.
  auto with = [](auto edit) {
    HeaderSpec s;
    edit(s);
    return s.build();
  };
  // Block records follow a 4-byte flags word and take 8 bytes here, so block 5's offset sits at 4
  // + 8 * 5 = 44. The value 0x1000 is one more than the block's length of 0xFFF.
  Bytes block5 = Bytes(0xFFF, 0);
  set_u32(block5, 4 + 8 * 5, 0x1000);
  HeaderSpec wide_spec;
  wide_spec.is_64bit = true;
  Bytes wide = wide_spec.build();
  put_u64(wide, 0);  // grow past the offset below
  Bytes wide_off = wide;
  {
    // A 64-bit record has an 8-byte offset and a 4-byte count, which puts block 3 at 4 + 12 * 3 =
    // 40. The low 32 bits of this offset are zero, so a reader that cut it to 32 bits would take
    // the block for absent and miss the error.
    Bytes d;
    put_u64(d, 0x100000000ull);
    std::copy(d.begin(), d.end(), wide_off.begin() + 4 + 12 * 3);
  }
  // The smallest header is the flags word and eight block records: 4 + 8 * 8 = 68 bytes, or 4 + 12
  // * 8 = 100 in the 64-bit layout. The first two cases are one byte short of that, and the count
  // cases are one over their limits.
  const Case cases[] = {
      {"67 bytes", Bytes(67, 0), false, "header is only 67 bytes"},
      {"64-bit 99 bytes", Bytes(99, 0), true, "header is only 99 bytes"},
      {"block past end", block5, false, "block 5 offset 0x1000 is past the header end"},
      {"64-bit block past end", wide_off, true,
       "block 3 offset 0x100000000 is past the header end"},
      {"too many entries", with([](HeaderSpec& s) { s.counts[kEntries] = 2000001; }), false,
       "2000001 script entries (limit 2000000)"},
      {"entries past end", with([](HeaderSpec& s) {
         // An entry is an opcode and six parameters, 28 bytes, so there is room for two while the
         // count claims three.
         s.blocks[kEntries] = Bytes(28 * 2, 0);
         s.counts[kEntries] = 3;
       }),
       false, "entry table runs past the header end"},
      {"too many sections", with([](HeaderSpec& s) { s.counts[kSections] = 100001; }), false,
       "100001 sections (limit 100000)"},
      {"short section records", with([](HeaderSpec& s) {
         // The record size is not stored but worked out from the block's extent: 46 bytes for 2
         // sections gives 23. The next test accepts 48 / 2 = 24.
         s.blocks[kSections] = Bytes(46, 0);
         s.counts[kSections] = 2;
         s.blocks[kEntries] = Bytes(28, 0);
         s.counts[kEntries] = 1;
       }),
       false, "section records of 23 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = read_header_blocks(c.bytes, c.is_64bit);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error(), c.error);
  }
}

TEST(NsisHeaderBlocks, DecodesTablesOfBothLayouts) {
  // All offsets 0: nothing to read, the string table spans the whole block.
  auto empty = read_header_blocks(Bytes(68, 0), false);
  ASSERT_TRUE(empty) << empty.error();
  // With no block present, the first block offset falls back to the header's end.
  EXPECT_EQ(empty->first_block_offset, 68u);
  EXPECT_TRUE(empty->entries.empty() && empty->sections.empty() && empty->language_tables.empty());
  EXPECT_EQ(empty->string_table_start, 0u);
  EXPECT_EQ(empty->string_table_end, 68u);

  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "64-bit" : "32-bit");
    HeaderSpec s;
    s.is_64bit = wide;
    set_u32(s.fixed, 72 - 68, 7);  // InstallDirRegKey key in the 32-bit layout
    // The fixed part begins after the block records, at 68 or 100, so both writes land on its byte
    // 4. In the 64-bit round 9 replaces 7, which the header_field check below relies on.
    if (wide) set_u32(s.fixed, 104 - 100, 9);
    Bytes sections(48, 0);
    set_u32(sections, 24 + 12, 5);  // second section's first entry
    s.blocks[kSections] = sections;
    s.counts[kSections] = 2;
    s.blocks[kEntries] = entry_bytes({{20, {0, 1, 0, 0, 0, 0}}, {70, {}}});
    s.counts[kEntries] = 2;
    // The explicit length keeps the null characters; without it the string would end at the first
    // one and be empty.
    s.blocks[kStrings] = utf16_table(units_of(std::string("\0\0KitApp\0", 9)));
    s.blocks[kLangTables] = language_tables({{1031, {0, 0}}, {1033, {0, 2}}});
    s.counts[kLangTables] = 2;
    auto h = read_header_blocks(s.build(), wide);
    ASSERT_TRUE(h) << h.error();
    EXPECT_EQ(h->is_64bit, wide);
    EXPECT_EQ(h->section_record_size, 24u);
    ASSERT_EQ(h->sections.size(), 2u);
    EXPECT_EQ(h->sections[1].first_entry, 5u);
    ASSERT_EQ(h->entries.size(), 2u);
    EXPECT_EQ(h->entries[0].opcode, op::File);
    EXPECT_EQ(h->entries[0].params[1], 1);
    // Raw 70 is beyond the NSIS 3 table without LogText, so the LogText
    // numbering (71 long) wins and names it.
    EXPECT_EQ(h->numbering.kind, NumberingKind::Nsis3WithLog);
    // Opcodes are stored in the numbering without LogText, so raw 70 moves down by one, while File
    // lies below that slot and keeps its number.
    EXPECT_EQ(h->entries[1].opcode, 69u);
    EXPECT_TRUE(h->utf16);
    ASSERT_EQ(h->language_tables.size(), 2u);
    EXPECT_EQ(h->language_tables[1].langid, 1033);
    EXPECT_EQ(h->language_tables[1].strings, (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(header_field(*h, HeaderField::InstallDirRegKeyKey), wide ? 9u : 7u);
    // The two positions differ by 32 because eight block offsets each grow by 4 bytes.
    EXPECT_EQ(header_field_position(*h, HeaderField::InstallDir), wide ? 312u : 280u);
  }
}

// A bad language table count does not fail the header: the list is left empty and the rest is
// still returned.
TEST(NsisHeaderBlocks, LanguageTableCounts) {
  HeaderSpec s;
  s.blocks[kLangTables] = language_tables({{1033, {1}}});
  s.counts[kLangTables] = 513;
  auto h = read_header_blocks(s.build(), false);
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->language_tables.empty());
  s.counts[kLangTables] = 2;  // records of 7 bytes: too short
  h = read_header_blocks(s.build(), false);
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->language_tables.empty());
}

TEST(NsisStringTable, Utf16TestAndCodeStyles) {
  // The first 16-bit unit here is 0x4100, not a null, although the later pairs look like UTF-16
  // letters. Three zero bytes are not accepted as UTF-16 either.
  EXPECT_FALSE(is_utf16_string_table(Bytes{0, 'A', 'B', 0, 'C', 0}));
  EXPECT_TRUE(is_utf16_string_table(utf16_table(units_of(std::string("\0Hello world", 12)))));
  EXPECT_FALSE(is_utf16_string_table(Bytes{0, 0, 0}));

  struct Case {
    std::string name;
    Bytes table;
    bool utf16;
    StringCodeStyle style;
  };
  // NSIS 3 is the answer when there are no codes or the two styles tie. Bytes 252 to 255 can also
  // be Cyrillic letters, so their presence alone must not decide; in both Russian cases the style
  // whose code is followed by 0x95 0x80 wins.
  const Case cases[] = {
      {"ANSI two bytes", Bytes{'a', 0}, false, StringCodeStyle::Nsis3},
      {"UTF-16 one unit", Bytes{'a', 0}, true, StringCodeStyle::Nsis3},
      {"ANSI NSIS 2 codes", Bytes{'A', 253, 0x95, 0x80, 'B', 0, 254, 0x80, 0x81, 0}, false,
       StringCodeStyle::Nsis2},
      {"ANSI NSIS 3 codes", Bytes{'A', 3, 0x95, 0x80, 'B', 0}, false, StringCodeStyle::Nsis3},
      {"ANSI tie", Bytes{3, 0x95, 0x80, 253, 0x95, 0x80}, false, StringCodeStyle::Nsis3},
      // Cyrillic letters at 252 to 255 (я, ю, ь) before two more letters.
      {"ANSI NSIS 3 codes in Russian text",
       Bytes{'x', 3, 0x95, 0x80, 0, 0xFF, 0xE7, 0xFB, 0xEA, 0, 0xFE, 0xF0, 0xE8, 0, 0xFC, 0xE5,
             0xE2, 0},
       false, StringCodeStyle::Nsis3},
      {"ANSI NSIS 2 codes in Russian text",
       Bytes{0xFF, 0xE7, 0xFB, 0xEA, 3, 0xE0, 0xE1, 253, 0x95, 0x80, 0}, false,
       StringCodeStyle::Nsis2},
      {"UTF-16 NSIS 2.46 codes", utf16_table({'A', 0xE001, 0x8015, 0xE003, 0x8001, 0}), true,
       StringCodeStyle::Nsis2Unicode},
      {"UTF-16 NSIS 3 codes", utf16_table({'A', 3, 0x8095, 0}), true, StringCodeStyle::Nsis3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NsisHeader h;
    // The header is filled by hand, so the table is all of its bytes and the encoding comes from
    // the case. That lets the first two cases share the same bytes and differ only in the flag.
    h.bytes = c.table;
    h.string_table_end = c.table.size();
    h.utf16 = c.utf16;
    EXPECT_EQ(string_code_style(h), c.style);
  }
}

}  // namespace
}  // namespace tarnsight::nsis
