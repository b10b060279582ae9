// Test-side builder of NSIS scripts as header blocks: entries with their raw
// opcodes (NSIS 3 numbering, where raw equals logical below 63), an ANSI
// string table, sections, callbacks, pages and language strings.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "families/nsis/header.h"
#include "nsis_writer.h"

namespace nsis_test {

// Opcode numbers of the NSIS 3 layout.
namespace ops {
// Numbers from 63 up have no name here because their meaning depends on the build: SectionSet is
// raw 63 or, with LogText present, raw 64. Tests write those as plain numbers.
constexpr uint32_t Return = 1, Goto = 2, Abort = 3, Quit = 4, Call = 5, DetailPrint = 6,
                   CreateDirectory = 11, IfFileExists = 12, SetFlag = 13, IfFlag = 14,
                   GetFullPathName = 17, File = 20, Delete = 21, MessageBox = 22, RMDir = 23,
                   StrCpy = 25, StrCmp = 26, IntCmp = 28, Push = 31, IsWindow = 34, ExecShell = 40,
                   Exec = 41, RegDLL = 44, DeleteReg = 50, WriteReg = 51, ReadReg = 52,
                   WriteUninstaller = 62;
}

// String codes of the NSIS 3 ANSI table.
inline std::string var(uint16_t n) {
  // Packs the variable number into two bytes of 7 bits each, low part first: 21 gives 03 95 80 and
  // 200 gives 03 C8 81. The set high bit keeps both bytes from being zero, which would end the
  // string in the table.
  return std::string{'\x03', char(0x80 | (n & 0x7F)), char(0x80 | ((n >> 7) & 0x7F))};
}
// Both bytes are stored as given, without the high bit that var() sets, so a zero argument would
// end the string early.
inline std::string shell(uint8_t a, uint8_t b) { return std::string{'\x02', char(a), char(b)}; }
// Same packing as var(); `id` is the index into ScriptBuilder::language.
inline std::string lang(uint16_t id) {
  return std::string{'\x01', char(0x80 | (id & 0x7F)), char(0x80 | ((id >> 7) & 0x7F))};
}
inline const std::string kInstDir = var(21), kOutDir = var(22), kTemp = var(25),
                         kPluginsDir = var(26), kUnderOutDir = var(31);

// Collects a script piece by piece and serialises it on demand. Strings are passed as offsets from
// str(), and sections refer to entries by index. The members are public, so a test can fill or
// patch them directly before it calls bytes() or header().
struct ScriptBuilder {
  struct Section {
    std::string name;
    uint32_t flags = 1;
    // Index of the first entry; the section covers `count` entries from there. Neither is checked
    // against the number of entries.
    int32_t first = 0;
    int32_t count = 0;
  };
  struct Page {
    uint32_t type = 0;
    // Entry indexes of the page's functions; -1 stands for none, as with the callbacks.
    int32_t pre = -1, show = -1, leave = -1;
  };

  std::vector<Entry> entries;
  // Starts with one NUL, so offset 0 is the empty string and the first real text gets offset 1.
  std::string strings = std::string(1, '\0');
  std::map<std::string, int32_t> interned;
  std::vector<Section> sections;
  std::map<unsigned, int32_t> callbacks;  // 0 = .onInit … 9 = .onRebootFailed
  std::vector<Page> pages;
  // While unset, the field in the fixed header part is not written at all.
  std::optional<std::string> install_dir;
  std::vector<std::string> language;  // language strings of one table (LANGID 1033)
  uint32_t flags = 0;
  uint32_t section_name_bytes = 1024;  // the name buffer behind each section record

  // The string's offset in the table (an empty text is offset 0).
  int32_t str(const std::string& s) {
    if (s.empty()) return 0;
    if (auto it = interned.find(s); it != interned.end()) return it->second;
    const int32_t at = int32_t(strings.size());
    strings += s;
    strings.push_back('\0');
    interned[s] = at;
    return at;
  }
  // Returns the entry's index, with which a test can patch the entry later. Parameters that are
  // left out are zero.
  uint64_t add(uint32_t op, std::array<int32_t, 6> p = {}) {
    entries.push_back({op, p});
    return entries.size() - 1;
  }
  void section(std::string name, uint32_t section_flags, int32_t first, int32_t count) {
    sections.push_back({std::move(name), section_flags, first, count});
  }

  // Lays out the header blocks. Every str() call has to come before the string table is copied
  // into its block, or the offsets handed out would point past its end; so install folder, section
  // names and language strings are interned first.
  Bytes bytes() {
    HeaderSpec s;
    s.flags = flags;
    for (unsigned c = 0; c < 10; c++) {
      auto it = callbacks.find(c);
      // Positions are counted from the start of the header, while `fixed` begins at byte 68.
      // Callback 9 therefore sits at 108 + 36 = 144 of the header, which is byte 76 of `fixed`. A
      // callback that is not set is written as -1.
      set_u32(s.fixed, 108 - 68 + 4 * c, uint32_t(it == callbacks.end() ? -1 : it->second));
    }
    if (install_dir) set_u32(s.fixed, 280 - 68, uint32_t(str(*install_dir)));
    Bytes page_bytes;
    for (const Page& p : pages) {
      // A page record is 64 bytes; what is not set here stays zero.
      Bytes r(64, 0);
      set_u32(r, 4, p.type);
      set_u32(r, 8, uint32_t(p.pre));
      set_u32(r, 12, uint32_t(p.show));
      set_u32(r, 16, uint32_t(p.leave));
      append(page_bytes, r);
    }
    Bytes section_bytes;
    std::vector<int32_t> names;
    for (const Section& sec : sections) names.push_back(str(sec.name));
    for (size_t i = 0; i < sections.size(); i++) {
      put_u32(section_bytes, uint32_t(names[i]));
      put_u32(section_bytes, 0);
      put_u32(section_bytes, sections[i].flags);
      put_u32(section_bytes, uint32_t(sections[i].first));
      put_u32(section_bytes, uint32_t(sections[i].count));
      put_u32(section_bytes, 0);
      // Six 32-bit fields make 24 bytes, then comes the zeroed name buffer: 1048 bytes per record
      // with the default of 1024.
      section_bytes.resize(section_bytes.size() + section_name_bytes, 0);
    }
    std::vector<int32_t> lang_offsets;
    for (const std::string& l : language) lang_offsets.push_back(str(l));
    s.blocks[tarnsight::nsis::kPages] = page_bytes;
    s.counts[tarnsight::nsis::kPages] = uint32_t(pages.size());
    s.blocks[tarnsight::nsis::kSections] = section_bytes;
    s.counts[tarnsight::nsis::kSections] = uint32_t(sections.size());
    s.blocks[tarnsight::nsis::kEntries] = entry_bytes(entries);
    s.counts[tarnsight::nsis::kEntries] = uint32_t(entries.size());
    s.blocks[tarnsight::nsis::kStrings] = Bytes(strings.begin(), strings.end());
    if (!language.empty()) {
      s.blocks[tarnsight::nsis::kLangTables] = language_tables({{1033, lang_offsets}});
      s.counts[tarnsight::nsis::kLangTables] = 1;
      // A block after the language table ends it.
      s.blocks[5] = Bytes(4, 0);
    }
    return s.build();
  }

  // Parses the built blocks directly, without an archive or a compression layer. A parse error is
  // thrown, so the test fails there and does not go on with an empty header.
  tarnsight::nsis::NsisHeader header() {
    auto h = tarnsight::nsis::read_header_blocks(bytes(), false);
    if (!h) throw std::runtime_error(h.error());
    return std::move(*h);
  }
};

}  // namespace nsis_test
