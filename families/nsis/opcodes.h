// The NSIS instruction set: script entries, logical opcode numbers and names,
// and the raw-to-logical numberings of the compiler configurations.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarnsight::nsis {

struct NsisHeader;

constexpr uint32_t kNoOpcode = 0xFFFF;

struct ScriptEntry {
  std::array<int32_t, 6> params{};
  uint32_t opcode = 0;      // logical number, kNoOpcode when the numbering has none
  uint32_t raw_opcode = 0;  // as stored
};

enum class NumberingKind : uint8_t {
  Nsis2Plain = 0,
  Nsis2WithLog = 1,
  Nsis3Plain = 2,
  Nsis3WithLog = 3,
};

struct OpcodeNumbering {
  NumberingKind kind = NumberingKind::Nsis3Plain;
  uint8_t font_opcodes = 0;  // NSIS 2 layouts only
  bool operator==(const OpcodeNumbering&) const = default;
};

// Logical opcode numbers the other readers name.
namespace op {
constexpr uint32_t Return = 1, Goto = 2, Abort = 3, Quit = 4, Call = 5, DetailPrint = 6, Sleep = 7,
                   SetFileAttributes = 10, CreateDirectory = 11, IfFileExists = 12, SetFlag = 13,
                   IfFlag = 14, GetFlag = 15, Rename = 16, GetFullPathName = 17, SearchPath = 18,
                   GetTempFileName = 19, File = 20, Delete = 21, MessageBox = 22, RMDir = 23,
                   StrLen = 24, StrCpy = 25, StrCmp = 26, ReadEnvStr = 27, IntCmp = 28, IntOp = 29,
                   IntFmt = 30, Push = 31, IsWindow = 34, ExecShell = 40, Exec = 41, RegDLL = 44,
                   CreateShortCut = 45, CopyFiles = 46, Reboot = 47, WriteINIStr = 48,
                   ReadINIStr = 49, DeleteReg = 50, WriteReg = 51, ReadReg = 52, EnumReg = 53,
                   FileOpen = 55, FileWrite = 56, FileSeek = 58, FindClose = 59, FindNext = 60,
                   FindFirst = 61, WriteUninstaller = 62, SectionSet = 63, InstTypeSet = 64,
                   LockWindow = 67, FileWriteUTF16LE = 68, FileReadUTF16LE = 69, LogText = 102;
}

// "Unknown" for 70 to 99 and above 102.
std::string_view opcode_name(uint32_t opcode);
// Index = raw opcode, value = logical opcode.
std::vector<uint32_t> opcode_numbering_table(NumberingKind kind, uint8_t font_opcodes);
// The numbering whose reading of the entries makes the most sense; needs the
// header's entries, string table bounds, UTF-16 flag and string code style.
OpcodeNumbering choose_opcode_numbering(const NsisHeader& header);

}  // namespace tarnsight::nsis
