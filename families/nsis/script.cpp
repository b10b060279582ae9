/*
 * Turns decoded NSIS entries back into lines of script syntax. The listing writer walks the
 * entries once in ascending order, weaves in section, function and label headings from the program
 * model, and asks render_instruction for the text of the entry itself. That function chooses a
 * form by opcode and reads the operands through Operands, which leads string offsets to the string
 * renderer and jump targets to jump_label_text. The registry-view check stands apart: it scans the
 * header alone.
 */
#include "families/nsis/script.h"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "base/text.h"
#include "families/nsis/program.h"

namespace tarnsight::nsis {

namespace {

constexpr uint64_t kListingLines = 40000;
// Every line can quote strings of up to 64 Ki characters: the listing also
// stops once it holds this many bytes.
constexpr size_t kListingBytes = 8 << 20;

// SetFlag's registry-view flag, and the value SetRegView 64 gives it.
constexpr int32_t kRegViewFlag = 12;
constexpr std::string_view kRegView64 = "256";
// The SetRegView values compared: each may be a long string to render.
constexpr size_t kRegViewChecks = 10000;

// Ids start at 1 and the table at 0, so 6 reads kIds[5], IDYES. Zero and ids above 7 give ID?
// instead of reading past the table.
std::string answer_id(uint32_t id) {
  static constexpr const char* kIds[] = {"IDOK",     "IDCANCEL", "IDABORT", "IDRETRY",
                                         "IDIGNORE", "IDYES",    "IDNO"};
  return id >= 1 && id <= 7 ? kIds[id - 1] : "ID?";
}

// Numbers from 32 up are formatted here because variable_name takes 16 bits: 65536 would wrap to 0
// and read as $0, where this gives $_65504_. A negative number is shown as variable 0.
std::string var_text(int32_t v) {
  const uint32_t n = v < 0 ? 0 : static_cast<uint32_t>(v);
  if (n >= 32) return fmt::format(FMT_COMPILE("$_{}_"), n - 32);
  return variable_name(static_cast<uint16_t>(n));
}

// Gives the operands of one entry in the forms a script line needs. It holds references, so the
// header, parameters and names must outlive it. The index is not checked and must stay below 6.
// Strings are rendered again at each call, so a value used twice is better kept in a local.
struct Operands {
  const NsisHeader& h;
  const std::array<int32_t, 6>& p;
  const std::map<uint64_t, std::string>& names;
  std::string S(unsigned i) const { return quoted_string_param(h, p, i); }
  std::string T(unsigned i) const { return render_nsis_string(h, p[i]); }
  std::string V(unsigned i) const { return var_text(p[i]); }
  std::string J(unsigned i) const { return jump_label_text(names, p[i]); }
  std::string_view R(unsigned i) const { return registry_root_name(static_cast<uint32_t>(p[i])); }
  std::string N(unsigned i) const { return std::to_string(p[i]); }
  // The cast makes a negative parameter print as its 32-bit pattern: -1 gives FFFFFFFF.
  std::string X(unsigned i) const {
    return fmt::format(FMT_COMPILE("{:X}"), static_cast<uint32_t>(p[i]));
  }
  std::string P() const { return fmt::format("[{}]", fmt::join(p, ", ")); }
};

// Parameter 0 selects the flag; parameter 1 is the offset of its value, which is compared as text.
// A flag without a case is printed with its bare number.
std::string set_flag_line(const Operands& o) {
  const std::string v = o.T(1);
  switch (o.p[0]) {
    case 0:
      return fmt::format(FMT_COMPILE("SetAutoClose {}"), v);
    case 1:
      return fmt::format(FMT_COMPILE("SetShellVarContext {}"), v == "1"   ? "all"
                                                               : v == "0" ? "current"
                                                                          : v);
    case 2:
      return v.empty() || v == "0" ? "ClearErrors" : "SetErrors";
    case 4:
      return fmt::format(FMT_COMPILE("SetRebootFlag {}"), v == "0" ? "false" : "true");
    case 8:
      return fmt::format(FMT_COMPILE("SetSilent {}"), v == "0" ? "normal" : "silent");
    case 11:
      return fmt::format(FMT_COMPILE("SetErrorLevel {}"), v);
    case kRegViewFlag:
      return fmt::format(FMT_COMPILE("SetRegView {}"), v == "0"          ? "default"
                                                       : v == kRegView64 ? "64"
                                                       : v == "512"      ? "32"
                                                                         : v);
    case 13:
      return fmt::format(FMT_COMPILE("SetDetailsPrint {}"), v);
  }
  return fmt::format(FMT_COMPILE("SetFlag #{} {}"), o.N(0), v);
}

std::string if_flag_line(const Operands& o) {
  const char* name = nullptr;
  switch (o.p[2]) {
    case 1:
      name = "IfShellVarContextAll";
      break;
    case 2:
      name = "IfErrors";
      break;
    case 3:
      name = "IfAbort";
      break;
    case 4:
      name = "IfRebootFlag";
      break;
    case 8:
      name = "IfSilent";
      break;
    case 10:
      name = "IfRtlLanguage";
      break;
    case 12:
      name = "IfAltRegView";
      break;
  }
  if (name) return fmt::format(FMT_COMPILE("{} {} {}"), name, o.J(0), o.J(1));
  return fmt::format(FMT_COMPILE("IfFlag #{} {} {}"), o.N(2), o.J(0), o.J(1));
}

// Parameter 0 packs the box style in its low 21 bits and the silent-mode answer above them:
// 0xC00004 gives style 0x4 and 0xC00004 >> 21 = 6, so the line gets /SD IDYES. Parameter 2 packs
// two answers of 16 bits whose jump targets are parameters 3 and 4.
std::string message_box_line(const Operands& o) {
  const uint32_t u0 = static_cast<uint32_t>(o.p[0]), u2 = static_cast<uint32_t>(o.p[2]);
  std::string line = fmt::format(FMT_COMPILE("MessageBox 0x{:X} {}"), u0 & 0x1FFFFF, o.S(1));
  if (const uint32_t d = u0 >> 21; d != 0) {
    line += fmt::format(FMT_COMPILE(" /SD {}"), u0 >= 0x1000000 ? "ID?" : answer_id(d));
  }
  // A zero half means no branch for that answer. With 0x70006 the low half 6 adds IDYES and the
  // first target, the high half 7 adds IDNO and the second.
  if (const uint32_t a = u2 & 0xFFFF; a != 0)
    line += fmt::format(FMT_COMPILE(" {} {}"), answer_id(a), o.J(3));
  if (const uint32_t b = u2 >> 16; b != 0)
    line += fmt::format(FMT_COMPILE(" {} {}"), answer_id(b), o.J(4));
  return line;
}

// Parameter 5 equal to 7 is tested first and decides the name whatever parameter 4 says; a 2 there
// matters only together with type 1. Other combinations keep the general name WriteReg.
std::string write_reg_line(const Operands& o) {
  const int32_t type = o.p[4], sub = o.p[5];
  const char* name = "WriteReg";
  if (sub == 7) {
    name = "WriteRegMultiStr";
  } else if (type == 1) {
    name = sub == 2 ? "WriteRegExpandStr" : "WriteRegStr";
  } else if (type == 3) {
    name = "WriteRegBin";
  } else if (type == 4) {
    name = "WriteRegDWORD";
  }
  return fmt::format(FMT_COMPILE("{} {} {} {} {}"), name, o.R(0), o.S(1), o.S(2), o.S(3));
}

// Appends the line as clean_display_text gives it, without the character
// walk when every byte is printable ASCII (which it keeps as it is).
void append_display_text(std::string& out, std::string_view text) {
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b < 0x7F;
  });
  if (plain) {
    out.append(text);
  } else {
    out += clean_display_text(text);
  }
}

// Whether a table keyed by entry holds `entry`, moving `at` on to the first
// key not below it; entries are asked for in ascending order.
template <class Map>
bool entry_in(const Map& table, typename Map::const_iterator& at, uint64_t entry) {
  while (at != table.end() && at->first < entry) ++at;
  // The cursor stays on the matching key, so the caller can read the value through it right after
  // a true result.
  return at != table.end() && at->first == entry;
}

}  // namespace

std::string quote_for_script(std::string_view t) {
  char quote = '`';
  if (t.find('"') == std::string_view::npos) {
    quote = '"';
  } else if (t.find('\'') == std::string_view::npos) {
    quote = '\'';
  }
  std::string out;
  out.reserve(t.size() + 2);
  out.push_back(quote);
  out.append(t);
  out.push_back(quote);
  return out;
}

std::string quoted_string_param(const NsisHeader& h, const std::array<int32_t, 6>& p,
                                unsigned index) {
  return quote_for_script(render_nsis_string(h, p[index]));
}

// Targets are stored as entry number plus one, which leaves 0 free for no jump. So 5 is entry 4,
// shown by its label or as @4. Negative values name a variable that holds the target: -1 is $0 and
// -21 is variable 20, $CMDLINE.
std::string jump_label_text(const std::map<uint64_t, std::string>& names, int32_t v) {
  if (v == 0) return "0";
  if (v > 0) {
    auto it = names.find(uint64_t(v) - 1);
    return it != names.end() ? it->second : fmt::format(FMT_COMPILE("@{}"), int64_t(v) - 1);
  }
  return var_text(static_cast<int32_t>(-(int64_t(v) + 1)));
}

// The entry index is not checked here. Operands are printed in script order, which can differ from
// their stored order. Opcodes without a case end at the last line, with the opcode name and the
// six raw parameters.
std::string render_instruction(const NsisHeader& h, uint64_t entry,
                               const std::map<uint64_t, std::string>& names) {
  const ScriptEntry& e = h.entries[entry];
  const Operands o{h, e.params, names};
  const auto& p = e.params;
  switch (e.opcode) {
    case op::Return:
      return "Return";
    case op::Goto:
      return p[0] == 0 ? "Nop" : fmt::format(FMT_COMPILE("Goto {}"), o.J(0));
    case op::Abort:
      return fmt::format(FMT_COMPILE("Abort {}"), o.S(0));
    case op::Quit:
      return "Quit";
    case op::Call:
      // A positive target is an entry number plus one, as in jump_label_text, but an unnamed one
      // reads func_N: 11 gives the name of entry 10 or func_10. Zero and variable targets take the
      // general path.
      if (p[0] > 0) {
        auto it = names.find(uint64_t(p[0]) - 1);
        return fmt::format(
            FMT_COMPILE("Call {}"),
            it != names.end() ? it->second : fmt::format(FMT_COMPILE("func_{}"), p[0] - 1));
      }
      return fmt::format(FMT_COMPILE("Call {}"), o.J(0));
    case op::DetailPrint:
      return fmt::format(FMT_COMPILE("DetailPrint {}"), o.S(0));
    case op::Sleep:
      return fmt::format(FMT_COMPILE("Sleep {}"), o.S(0));
    case op::SetFileAttributes:
      return fmt::format(FMT_COMPILE("SetFileAttributes {} 0x{}"), o.S(0), o.X(1));
    case op::CreateDirectory:
      return fmt::format(FMT_COMPILE("{} {}"), p[1] != 0 ? "SetOutPath" : "CreateDirectory",
                         o.S(0));
    case op::IfFileExists:
      return fmt::format(FMT_COMPILE("IfFileExists {} {} {}"), o.S(0), o.J(1), o.J(2));
    case op::SetFlag:
      return set_flag_line(o);
    case op::IfFlag:
      return if_flag_line(o);
    case op::GetFlag:
      return fmt::format(FMT_COMPILE("GetFlag {} #{}"), o.V(0), o.N(1));
    case op::Rename:
      return fmt::format(FMT_COMPILE("Rename {}{} {}"), p[2] != 0 ? "/REBOOTOK " : "", o.S(0),
                         o.S(1));
    case op::GetFullPathName:  // path, then the variable it writes
      return fmt::format(FMT_COMPILE("GetFullPathName {} {}"), o.V(1), o.S(0));
    case op::SearchPath:
      return fmt::format(FMT_COMPILE("SearchPath {} {}"), o.V(0), o.S(1));
    case op::GetTempFileName:
      return fmt::format(FMT_COMPILE("GetTempFileName {} {}"), o.V(0), o.S(1));
    case op::File:
      return fmt::format(FMT_COMPILE("File {}  ; data @{}"), o.S(1), o.N(2));
    case op::Delete:
      return fmt::format(FMT_COMPILE("Delete {}{}"), (p[1] & 4) ? "/REBOOTOK " : "", o.S(0));
    case op::MessageBox:
      return message_box_line(o);
    case op::RMDir:
      // Every RMDir carries value 1; value 2 asks for the recursive form.
      return fmt::format(FMT_COMPILE("RMDir {}{}"), (p[1] & 2) ? "/r " : "", o.S(0));
    case op::StrLen:
      return fmt::format(FMT_COMPILE("StrLen {} {}"), o.V(0), o.S(1));
    case op::StrCpy: {
      std::string line = fmt::format(FMT_COMPILE("StrCpy {} {}"), o.V(0), o.S(1));
      // Length and start are printed together when either offset is set, because a start alone
      // would be read as the length.
      if (p[2] != 0 || p[3] != 0) line += fmt::format(FMT_COMPILE(" {} {}"), o.T(2), o.T(3));
      return line;
    }
    case op::StrCmp:
      return fmt::format(FMT_COMPILE("StrCmp{} {} {} {} {}"), p[4] != 0 ? "S" : "", o.S(0), o.S(1),
                         o.J(2), o.J(3));
    case op::ReadEnvStr:
      return fmt::format(FMT_COMPILE("{} {} {}"), p[2] != 0 ? "ReadEnvStr" : "ExpandEnvStrings",
                         o.V(0), o.S(1));
    case op::IntCmp:
      return fmt::format(FMT_COMPILE("IntCmp {} {} {} {} {}"), o.S(0), o.S(1), o.J(2), o.J(3),
                         o.J(4));
    case op::IntOp:
      return fmt::format(FMT_COMPILE("IntOp {} {} op{} {}"), o.V(0), o.S(1), o.N(3), o.S(2));
    case op::IntFmt:
      return fmt::format(FMT_COMPILE("IntFmt {} {} {}"), o.V(0), o.S(1), o.S(2));
    // One opcode serves three stack commands. Parameter 2 is tested first, then parameter 1; with
    // both zero, parameter 0 is a string to push, while for Pop it is a variable number.
    case op::Push:
      if (p[2] != 0) return fmt::format(FMT_COMPILE("Exch {}"), o.N(2));
      if (p[1] != 0) return fmt::format(FMT_COMPILE("Pop {}"), o.V(0));
      return fmt::format(FMT_COMPILE("Push {}"), o.S(0));
    case op::ExecShell:
      return fmt::format(FMT_COMPILE("ExecShell {} {} {}"), o.S(0), o.S(1), o.S(2));
    case op::Exec:
      return fmt::format(FMT_COMPILE("{} {}"), p[2] != 0 ? "ExecWait" : "Exec", o.S(0));
    case op::RegDLL: {
      // The name of the called DLL function decides the command, so it is compared unquoted and
      // gets its quotes only in the general form.
      const std::string f = o.T(1);
      if (f == "DllRegisterServer") return fmt::format(FMT_COMPILE("RegDLL {}"), o.S(0));
      if (f == "DllUnregisterServer") return fmt::format(FMT_COMPILE("UnRegDLL {}"), o.S(0));
      return fmt::format(FMT_COMPILE("CallInstDLL {} {}"), o.S(0), quote_for_script(f));
    }
    case op::CreateShortCut:
      return fmt::format(FMT_COMPILE("CreateShortCut {} {} {} {}"), o.S(0), o.S(1), o.S(2), o.S(3));
    case op::CopyFiles:
      return fmt::format(FMT_COMPILE("CopyFiles {} {}"), o.S(0), o.S(1));
    case op::Reboot:
      return "Reboot";
    case op::WriteINIStr:
      // The file name is stored last, in parameter 3, but comes first in the script syntax.
      return fmt::format(FMT_COMPILE("WriteINIStr {} {} {} {}"), o.S(3), o.S(0), o.S(1), o.S(2));
    case op::ReadINIStr:
      return fmt::format(FMT_COMPILE("ReadINIStr {} {} {} {}"), o.V(0), o.S(3), o.S(1), o.S(2));
    case op::DeleteReg:
      if (p[4] == 0)
        return fmt::format(FMT_COMPILE("DeleteRegValue {} {} {}"), o.R(1), o.S(2), o.S(3));
      return fmt::format(FMT_COMPILE("DeleteRegKey {}{} {}"), (p[4] & 2) ? "/ifempty " : "", o.R(1),
                         o.S(2));
    case op::WriteReg:
      return write_reg_line(o);
    case op::ReadReg:
      return fmt::format(FMT_COMPILE("ReadReg {} {} {} {}"), o.V(0), o.R(1), o.S(2), o.S(3));
    case op::EnumReg:
      return fmt::format(FMT_COMPILE("EnumReg {} {} {} {}"), o.V(0), o.R(1), o.S(2), o.S(3));
    case op::FileOpen:  // handle variable, access, creation, file name
      return fmt::format(FMT_COMPILE("FileOpen {} {}"), o.V(0), o.S(3));
    case op::FileWrite:
    case op::FileWriteUTF16LE:
      return fmt::format(FMT_COMPILE("FileWrite {} {}"), o.V(0), o.S(1));
    case op::FindFirst:  // name variable, handle variable, pattern
      return fmt::format(FMT_COMPILE("FindFirst {} {} {}"), o.V(1), o.V(0), o.S(2));
    case op::WriteUninstaller:
      return fmt::format(FMT_COMPILE("WriteUninstaller {}"), o.S(0));
    case op::SectionSet:
      return fmt::format(FMT_COMPILE("SectionSet {} {} {}"), o.S(0), o.N(1), o.S(2));
    case op::LockWindow:
      return fmt::format(FMT_COMPILE("LockWindow {}"), p[0] == 0 ? "on" : "off");
    case kNoOpcode:
      return fmt::format(FMT_COMPILE("; unknown opcode {} {}"), e.raw_opcode, o.P());
  }
  return fmt::format(FMT_COMPILE("{} {}"), opcode_name(e.opcode), o.P());
}

std::string write_script_listing(const ProgramModel& m) {
  const NsisHeader& h = m.header;
  const uint64_t n = h.entries.size();
  std::map<uint64_t, const ModelSection*> starts, ends;
  for (const ModelSection& s : m.sections) {
    // A section without entries is left out: ends are handled before starts, so its SectionEnd
    // would come ahead of its Section line.
    if (s.start >= s.end) continue;
    starts[s.start] = &s;
    // The end is exclusive: a section over entries 10 to 14 has end 15 and is closed just before
    // entry 15 is written.
    ends[s.end] = &s;
  }
  // The entries run in order, so each table is walked once beside them.
  auto start_at = starts.cbegin(), end_at = ends.cbegin();
  auto function_at = m.functions.cbegin();
  auto name_at = m.names.cbegin();
  std::string out;
  // An estimate of 48 bytes a line. The entry count is capped first, so a huge script reserves at
  // most 40000 * 48 + 256 = 1,920,256 bytes.
  out.reserve(std::min<uint64_t>(n, kListingLines) * 48 + 256);
  auto to = std::back_inserter(out);
  fmt::format_to(to,
                 "; NSIS script decoded by Tarnsight from {} entries. Labels and function names "
                 "are generated; variables\n; declared with Var appear as $_N_ (their names are "
                 "not stored in the installer).\n\n",
                 n);
  for (uint64_t i = 0; i < n; i++) {
    if (i >= kListingLines || out.size() >= kListingBytes) {
      fmt::format_to(to, "\n; \u2026 listing truncated at {} lines ({} entries total)\n", i, n);
      break;
    }
    // Ends come before starts, so where one section ends at 5 and the next starts at 5, the first
    // is closed before the second opens.
    if (entry_in(ends, end_at, i)) out += "SectionEnd\n\n";
    // An entry gets one heading at most: section, then function, then label. A cursor not
    // consulted here catches up at its next call, because entry_in skips lower keys.
    if (entry_in(starts, start_at, i)) {
      const ModelSection& sec = *start_at->second;
      fmt::format_to(to, "Section {}{}  ; #{}{}\n", (sec.flags & 1) ? "" : "/o ",
                     quote_for_script(sec.name), sec.index, (sec.flags & 16) ? ", required" : "");
    } else if (entry_in(m.functions, function_at, i)) {
      fmt::format_to(to, "\nFunction {}\n", function_at->second.name);
    } else if (entry_in(m.names, name_at, i)) {
      fmt::format_to(to, "  {}:\n", name_at->second);
    }
    // The entry number right-aligned in five columns.
    const std::string number = std::to_string(i);
    // Two spaces of indent plus padding: 42 gets 7 - 2 = 5 spaces. From five digits on the indent
    // is fixed at 2, where the unsigned subtraction would shrink it and at last wrap.
    out.append(number.size() < 5 ? 7 - number.size() : 2, ' ');
    out += number;
    out += owners_of(m, i).empty() ? "  ; (unreached) " : "  ";
    append_display_text(out, render_instruction(h, i, m.names));
    out.push_back('\n');
  }
  // The loop does not reach the index equal to the entry count, so a section that ends there has
  // not been closed by it.
  for (const ModelSection& s : m.sections) {
    if (s.start < s.end && s.end == n) {
      out += "SectionEnd\n";
      break;
    }
  }
  return out;
}

// Works on the header's entries without a program model. SetFlag entries for the registry view are
// rendered and compared with 256; other entries cost no rendering and do not count towards the
// limit.
bool calls_set_reg_view_64(const NsisHeader& header) {
  size_t checked = 0;
  for (const ScriptEntry& entry : header.entries) {
    if (entry.opcode != op::SetFlag || entry.params[0] != kRegViewFlag) continue;
    if (render_nsis_string(header, entry.params[1]) == kRegView64) return true;
    if (++checked == kRegViewChecks) break;
  }
  return false;
}

}  // namespace tarnsight::nsis
