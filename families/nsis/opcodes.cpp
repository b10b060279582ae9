/*
 * Translates the raw opcode numbers of a script into one logical numbering and works out which
 * translation a given installer needs. Builds differ in which instructions they contain and where
 * these sit, so a raw number means nothing by itself. choose_opcode_numbering builds the table of
 * each candidate, reads all entries through it and adds up how well their parameters suit the
 * instructions they would then be. Raw numbers up to 43 are the same in every table, so only the
 * higher ones can separate the candidates.
 */
#include "families/nsis/opcodes.h"

#include "families/nsis/header.h"

namespace tarnsight::nsis {

namespace {

// The position in this array is the logical opcode, so a name inserted or moved shifts the meaning
// of those after it. The assertion below notices a changed count, not a changed order.
constexpr std::string_view kNames[] = {"Invalid",
                                       "Return",
                                       "Goto",
                                       "Abort",
                                       "Quit",
                                       "Call",
                                       "DetailPrint",
                                       "Sleep",
                                       "BringToFront",
                                       "SetDetailsView",
                                       "SetFileAttributes",
                                       "CreateDirectory",
                                       "IfFileExists",
                                       "SetFlag",
                                       "IfFlag",
                                       "GetFlag",
                                       "Rename",
                                       "GetFullPathName",
                                       "SearchPath",
                                       "GetTempFileName",
                                       "File",
                                       "Delete",
                                       "MessageBox",
                                       "RMDir",
                                       "StrLen",
                                       "StrCpy",
                                       "StrCmp",
                                       "ReadEnvStr",
                                       "IntCmp",
                                       "IntOp",
                                       "IntFmt",
                                       "Push",
                                       "FindWindow",
                                       "SendMessage",
                                       "IsWindow",
                                       "GetDlgItem",
                                       "SetCtlColors",
                                       "LoadAndSetImage",
                                       "CreateFont",
                                       "ShowWindow",
                                       "ExecShell",
                                       "Exec",
                                       "GetFileTime",
                                       "GetDLLVersion",
                                       "RegDLL",
                                       "CreateShortCut",
                                       "CopyFiles",
                                       "Reboot",
                                       "WriteINIStr",
                                       "ReadINIStr",
                                       "DeleteReg",
                                       "WriteReg",
                                       "ReadReg",
                                       "EnumReg",
                                       "FileClose",
                                       "FileOpen",
                                       "FileWrite",
                                       "FileRead",
                                       "FileSeek",
                                       "FindClose",
                                       "FindNext",
                                       "FindFirst",
                                       "WriteUninstaller",
                                       "SectionSet",
                                       "InstTypeSet",
                                       "GetLabelAddress",
                                       "GetFunctionAddress",
                                       "LockWindow",
                                       "FileWriteUTF16LE",
                                       "FileReadUTF16LE"};
static_assert(std::size(kNames) == 70);

// Both ends are included: 44 to 57 appends 14 numbers.
void append_run(std::vector<uint32_t>& t, uint32_t first, uint32_t last) {
  for (uint32_t v = first; v <= last; v++) t.push_back(v);
}

bool is_nsis2(NumberingKind k) {
  return k == NumberingKind::Nsis2Plain || k == NumberingKind::Nsis2WithLog;
}

// Scores of the instructions whose raw numbers the NSIS 2 and NSIS 3 layouts
// place differently (raw 58 to 69): what makes sense is a file handle or
// variable in front, a string where one belongs, small flags, and zero in
// every parameter the instruction does not use.
int moved_entry_score(const ScriptEntry& e, uint32_t logical, int64_t strings) {
  const auto& p = e.params;
  // Offset 0 does not count as a string here, nor does anything from the table's end on: with 1000
  // characters, 1 to 999 pass.
  auto is_string = [&](int32_t v) { return v >= 1 && v <= strings - 1; };
  auto zero_from = [&](size_t first) {
    for (size_t i = first; i < p.size(); ++i) {
      if (p[i] != 0) return false;
    }
    return true;
  };
  auto flag = [](int32_t v) { return v == 0 || v == 1; };
  bool holds = false;
  switch (logical) {
    case op::FileSeek:  // handle, position variable or -1, offset, mode
      holds = p[0] >= 0 && p[1] >= -1 && is_string(p[2]) && p[3] >= 0 && p[3] <= 2 && zero_from(4);
      break;
    case op::FindClose:  // handle
      holds = p[0] >= 0 && zero_from(1);
      break;
    case op::FindNext:  // name variable, handle
      holds = p[0] >= 0 && p[1] >= 0 && zero_from(2);
      break;
    case op::FindFirst:  // name variable, handle variable, file pattern
      holds = p[0] >= 0 && p[1] >= 0 && is_string(p[2]) && zero_from(3);
      break;
    case op::SectionSet:  // section, value or variable, field (negative: set)
      // Parameters 1, 3 and 4 are not looked at, so no value in them counts against the entry.
      holds = p[0] >= 0 && p[2] >= -6 && p[2] <= 5 && p[5] == 0;
      break;
    case op::InstTypeSet:
      holds = flag(p[2]) && flag(p[3]) && zero_from(4);
      break;
    case op::LockWindow:
      holds = flag(p[0]) && zero_from(1);
      break;
    case op::FileWriteUTF16LE:  // handle, text, word flag
      holds = p[0] >= 0 && is_string(p[1]) && flag(p[2]) && zero_from(3);
      break;
    case op::FileReadUTF16LE:  // handle, variable, length, word flag
      holds = p[0] >= 0 && p[1] >= 0 && is_string(p[2]) && flag(p[3]) && zero_from(4);
      break;
    default:
      // Instructions without a test are neutral and favour no candidate.
      return 0;
  }
  // A misfit costs twice what a fit earns, so more than two thirds of the tested entries must fit
  // before their sum rises above zero.
  return holds ? 1 : -2;
}

int entry_score(const ScriptEntry& e, uint32_t logical, int64_t strings, int64_t entries) {
  const auto& p = e.params;
  auto is_string = [&](int32_t v) { return v >= 1 && v <= strings - 1; };
  // Looser than is_string: 0 and negative values pass too, and only an offset past the table's end
  // fails.
  auto is_key = [&](int32_t v) { return v < 0 || v <= strings - 1; };
  auto is_root = [](int32_t v) {
    // The predefined roots have the top bit set and are negative as int32_t, so the range is
    // compared unsigned.
    const uint32_t u = static_cast<uint32_t>(v);
    return u == 0 || (u >= 0x80000000u && u <= 0x80000006u);
  };
  switch (logical) {
    case op::Call:
      // Call targets count from 1, so a target equal to the number of entries is still valid. A
      // negative one is neither rewarded nor punished; 0 or one past the last entry costs 3.
      if (p[0] >= 1 && p[0] <= entries) return 2;
      return p[0] < 0 ? 0 : -3;
    case op::File:
      return is_string(p[1]) && p[2] >= 0 ? 1 : -2;
    case op::RegDLL:
      return is_string(p[0]) && is_string(p[1]) ? 2 : -2;
    case op::CreateShortCut:
      return is_string(p[0]) && is_key(p[1]) ? 2 : -2;
    // Registry instructions weigh the most, since the root must be one of a few exact values. Take
    // a WriteReg with root 0x80000002 in parameter 0 and key offset 500 in parameter 1: read as
    // WriteReg it can earn 3, but read as DeleteReg it finds 500 where the root belongs and loses
    // 4.
    case op::DeleteReg:
      return is_root(p[1]) && is_key(p[2]) ? 3 : -4;
    case op::WriteReg:
      return is_root(p[0]) && is_key(p[1]) && (p[4] == 1 || p[4] == 3 || p[4] == 4) ? 3 : -4;
    case op::ReadReg:
    case op::EnumReg:
      return is_root(p[1]) && is_key(p[2]) ? 2 : -3;
    case op::WriteUninstaller:
      return is_string(p[0]) && p[1] >= 0 ? 1 : -3;
    default:
      return moved_entry_score(e, logical, strings);
  }
}

}  // namespace

// Numbers 100 to 102 name instructions that only some builds contain and lie outside the array.
// Any other number past its end gives "Unknown".
std::string_view opcode_name(uint32_t opcode) {
  if (opcode < std::size(kNames)) return kNames[opcode];
  if (opcode == 100) return "GetFontVersion";
  if (opcode == 101) return "GetFontName";
  if (opcode == 102) return "LogText";
  return "Unknown";
}

// The result is indexed by raw number and holds logical opcodes. An instruction that a build adds
// in the middle moves the later ones up: Nsis3Plain maps each number to itself, while under
// Nsis3WithLog raw 63 is LogText and raw 64 is SectionSet (63).
std::vector<uint32_t> opcode_numbering_table(NumberingKind kind, uint8_t font_opcodes) {
  std::vector<uint32_t> t;
  // The longest table has 73 numbers: the 70 common ones, two font instructions and LogText.
  t.reserve(73);
  append_run(t, 0, 43);
  if (!is_nsis2(kind)) {
    append_run(t, 44, 61);
    t.push_back(62);
    if (kind == NumberingKind::Nsis3WithLog) t.push_back(op::LogText);
    append_run(t, 63, 69);
    return t;
  }
  // With both font instructions present, raw 44 and 45 are theirs and RegDLL (44) moves to raw 46.
  if (font_opcodes >= 1) t.push_back(100);
  if (font_opcodes >= 2) t.push_back(101);
  append_run(t, 44, 57);
  // The NSIS 2 numberings keep the two UTF-16 file instructions in front of FileSeek. Without font
  // instructions they are raw 58 and 59, and FileSeek (58) becomes raw 60.
  t.push_back(68);
  t.push_back(69);
  append_run(t, 58, 62);
  if (kind == NumberingKind::Nsis2WithLog) t.push_back(op::LogText);
  append_run(t, 63, 67);
  return t;
}

OpcodeNumbering choose_opcode_numbering(const NsisHeader& h) {
  std::vector<OpcodeNumbering> candidates;
  // The order of the candidates matters, because an equal score later in the list does not replace
  // an earlier one. A script without entries scores 0 throughout and so gets the first.
  if (h.string_style == StringCodeStyle::Nsis2Unicode) {
    candidates = {{NumberingKind::Nsis2WithLog, 2}, {NumberingKind::Nsis2Plain, 1},
                  {NumberingKind::Nsis2WithLog, 1}, {NumberingKind::Nsis2Plain, 0},
                  {NumberingKind::Nsis2Plain, 2},   {NumberingKind::Nsis3Plain, 0}};
  } else {
    candidates = {{NumberingKind::Nsis3Plain, 0}, {NumberingKind::Nsis3WithLog, 0}};
  }
  const uint64_t table_bytes = h.string_table_end - h.string_table_start;
  // Counted in characters, as string offsets are: a UTF-16 table of 2000 bytes has 1000.
  const int64_t strings = static_cast<int64_t>(h.utf16 ? table_bytes / 2 : table_bytes);
  const int64_t entries = static_cast<int64_t>(h.entries.size());
  OpcodeNumbering best = candidates.front();
  int64_t best_score = 0;
  bool first = true;
  for (const OpcodeNumbering& c : candidates) {
    const std::vector<uint32_t> table = opcode_numbering_table(c.kind, c.font_opcodes);
    int64_t score = 0;
    for (const ScriptEntry& e : h.entries) {
      if (e.raw_opcode >= table.size()) {
        // A number the table does not reach costs more than the worst misfit, which is 4.
        score -= 5;
      } else {
        score += entry_score(e, table[e.raw_opcode], strings, entries);
      }
    }
    // The first candidate is taken whatever its score, since even the best total can be negative.
    if (first || score > best_score) {
      best = c;
      best_score = score;
      first = false;
    }
  }
  return best;
}

}  // namespace tarnsight::nsis
