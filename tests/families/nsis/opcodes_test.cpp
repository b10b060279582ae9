#include "families/nsis/opcodes.h"

#include <gtest/gtest.h>

#include "families/nsis/header.h"

namespace tarnsight::nsis {
namespace {

TEST(NsisOpcodes, NumberingTablesAndNames) {
  struct Case {
    NumberingKind kind;
    uint8_t fonts;
    size_t length;
    std::vector<std::pair<uint32_t, uint32_t>> raw_to_logical;
  };
  const Case cases[] = {
      {NumberingKind::Nsis3Plain, 0, 70, {{43, 43}, {62, 62}, {63, 63}, {69, 69}}},
      {NumberingKind::Nsis3WithLog, 0, 71, {{62, 62}, {63, 102}, {64, 63}, {70, 69}}},
      {NumberingKind::Nsis2Plain,
       2,
       72,
       {{43, 43}, {44, 100}, {45, 101}, {46, 44}, {60, 68}, {61, 69}, {67, 63}}},
      {NumberingKind::Nsis2WithLog, 2, 73, {{66, 62}, {67, 102}, {68, 63}, {72, 67}}},
      {NumberingKind::Nsis2Plain, 0, 70, {{44, 44}, {58, 68}, {59, 69}, {60, 58}}},
      {NumberingKind::Nsis2WithLog, 1, 72, {{44, 100}, {45, 44}}},
  };
  for (const Case& c : cases) {
    auto t = opcode_numbering_table(c.kind, c.fonts);
    EXPECT_EQ(t.size(), c.length) << int(c.kind) << "/" << int(c.fonts);
    for (auto [raw, logical] : c.raw_to_logical) {
      EXPECT_EQ(t[raw], logical) << int(c.kind) << "/" << int(c.fonts) << " raw " << raw;
    }
  }
  EXPECT_EQ(opcode_name(70), "Unknown");
  EXPECT_EQ(opcode_name(99), "Unknown");
  EXPECT_EQ(opcode_name(103), "Unknown");
  EXPECT_EQ(opcode_name(102), "LogText");
  EXPECT_EQ(opcode_name(100), "GetFontVersion");
  EXPECT_EQ(opcode_name(62), "WriteUninstaller");
  EXPECT_EQ(opcode_name(69), "FileReadUTF16LE");
}

NsisHeader header_with(StringCodeStyle style, std::vector<ScriptEntry> entries) {
  NsisHeader h;
  h.string_style = style;
  h.bytes = Bytes(100, 'a');
  h.string_table_end = 100;
  h.entries = std::move(entries);
  return h;
}

ScriptEntry raw(uint32_t op, std::array<int32_t, 6> p = {}) {
  ScriptEntry e;
  e.raw_opcode = op;
  e.opcode = op;
  e.params = p;
  return e;
}

TEST(NsisOpcodes, ChoosesTheNumberingThatReadsBest) {
  const int32_t hklm = int32_t(0x80000002u);
  struct Case {
    std::string name;
    StringCodeStyle style;
    std::vector<ScriptEntry> entries;
    OpcodeNumbering want;
  };
  const Case cases[] = {
      {"no entries, NSIS 3 codes", StringCodeStyle::Nsis3, {}, {NumberingKind::Nsis3Plain, 0}},
      {"no entries, NSIS 2 codes", StringCodeStyle::Nsis2, {}, {NumberingKind::Nsis3Plain, 0}},
      {"no entries, NSIS 2.46 Unicode",
       StringCodeStyle::Nsis2Unicode,
       {},
       {NumberingKind::Nsis2WithLog, 2}},
      {"low opcodes tie",
       StringCodeStyle::Nsis3,
       {raw(62, {1, 0}), raw(51, {hklm, 1, 2, 3, 1})},
       {NumberingKind::Nsis3Plain, 0}},
      {"raw 70 needs LogText", StringCodeStyle::Nsis3, {raw(70)}, {NumberingKind::Nsis3WithLog, 0}},
      // Raw 52 is WriteReg with one font opcode and DeleteReg with two.
      {"one font opcode",
       StringCodeStyle::Nsis2Unicode,
       {raw(52, {hklm, 1, 2, 3, 1})},
       {NumberingKind::Nsis2Plain, 1}},
      // A WriteReg of type 2 scores -4, below raw 52 read as ReadReg (-3)
      // without font opcodes.
      {"type 2 WriteReg",
       StringCodeStyle::Nsis2Unicode,
       {raw(52, {hklm, 1, 2, 3, 2})},
       {NumberingKind::Nsis2Plain, 0}},
      // A find loop of an NSIS 2.46 Unicode build without font or log
      // instructions: FindFirst, FindNext and FindClose are raw 63, 62 and
      // 61. Read with the NSIS 3 numbering they would be a SectionSet with a
      // field of 70, a WriteUninstaller and a FindFirst without a pattern.
      {"find loop without font or log instructions",
       StringCodeStyle::Nsis2Unicode,
       {raw(63, {38, 37, 70}), raw(62, {38, 37}), raw(61, {37})},
       {NumberingKind::Nsis2Plain, 0}},
      // A log build's LockWindow (raw 68) and FileWriteUTF16LE (raw 69) make
      // sense only one number up from the plain layout.
      {"log build's LockWindow and FileWriteUTF16LE",
       StringCodeStyle::Nsis3,
       {raw(68, {1}), raw(69, {0, 40, 1})},
       {NumberingKind::Nsis3WithLog, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_opcode_numbering(header_with(c.style, c.entries)), c.want) << c.name;
  }
}

}  // namespace
}  // namespace tarnsight::nsis
