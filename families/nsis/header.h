// The decoded NSIS header block: fixed fields, block descriptors, sections,
// script entries, language tables and the traits of the build that made it;
// and the strings of its string table.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "base/source.h"
#include "families/nsis/opcodes.h"

namespace tarnsight::nsis {

// Special-code set of the string table: NSIS 2 ANSI, NSIS 3, NSIS 2.46 Unicode.
enum class StringCodeStyle : uint8_t { Nsis2 = 0, Nsis3 = 1, Nsis2Unicode = 2 };

struct BlockDescriptor {
  uint32_t offset = 0;
  uint32_t count = 0;
};

struct SectionRecord {
  uint32_t name = 0;
  uint32_t word1 = 0;
  uint32_t flags = 0;
  uint32_t first_entry = 0;
  uint32_t entry_count = 0;
  uint32_t size_kb = 0;
};

struct LanguageTable {
  uint16_t langid = 0;
  std::vector<int32_t> strings;  // 0 = empty string, negative = absent
};

enum Block : unsigned { kPages = 0, kSections = 1, kEntries = 2, kStrings = 3, kLangTables = 4 };

struct NsisHeader {
  Bytes bytes;  // the decompressed header block
  std::vector<SectionRecord> sections;
  std::vector<ScriptEntry> entries;
  std::vector<LanguageTable> language_tables;
  std::array<BlockDescriptor, 8> blocks{};
  uint64_t first_block_offset = 0;
  uint64_t section_record_size = 0;
  uint32_t flags = 0;
  OpcodeNumbering numbering;
  bool utf16 = false;
  StringCodeStyle string_style = StringCodeStyle::Nsis3;
  bool is_64bit = false;  // 64-bit layout: wider block descriptors, fields 32 bytes later
  uint64_t string_table_start = 0;
  uint64_t string_table_end = 0;

  std::span<const uint8_t> string_table() const {
    return std::span<const uint8_t>(bytes).subspan(string_table_start,
                                                   string_table_end - string_table_start);
  }
};

// Decodes the header block (taking it over). `is_64bit` selects the layout of
// 64-bit installers. Errors are plain sentences such as "header is only 60 bytes".
Expected<NsisHeader, std::string> read_header_blocks(Bytes bytes, bool is_64bit);

bool is_utf16_string_table(std::span<const uint8_t> table);
StringCodeStyle string_code_style(const NsisHeader& header);
std::vector<LanguageTable> read_language_tables(const NsisHeader& header);
std::optional<LanguageTable> read_language_table(std::span<const uint8_t> bytes, uint32_t offset,
                                                 uint32_t size, uint32_t strings, uint32_t index);

// Fixed fields in front of the first block. Callers name the field; its
// position depends on the layout.
enum class HeaderField {
  InstallDirRegKeyRoot,   // registry root value
  InstallDirRegKeyKey,    // string offset
  InstallDirRegKeyValue,  // string offset
  Callback,               // entry of callback `index` (.onInit = 0 … .onRebootFailed = 9)
  InstallDir,             // string offset
};
uint64_t header_field_position(const NsisHeader& header, HeaderField field, unsigned index = 0);
std::optional<uint32_t> header_field(const NsisHeader& header, HeaderField field,
                                     unsigned index = 0);

// Strings: every text of a script is an offset into the string table, with
// embedded codes for variables, shell folders and language strings.

struct StringPart {
  enum class Kind { Text, Var, Shell, Lang };
  Kind kind = Kind::Text;
  std::string text;    // Text: never empty
  uint16_t value = 0;  // Var: variable index; Lang: language-string id
  uint8_t first = 0;   // Shell: the two code bytes
  uint8_t second = 0;
  bool operator==(const StringPart&) const = default;
};

// Display context: known folders become Windows paths.
struct RenderContext {
  std::optional<std::string> install_dir;
  std::optional<std::string> output_dir;
  bool all_users = false;
  bool is_64bit = false;
};

// The Windows ANSI code page of the ANSI strings that belong to no language:
// that of the installer's default language, 1252 without language tables.
uint16_t string_code_page(const NsisHeader& header);
// The string at `offset`; ANSI characters read in string_code_page.
std::vector<StringPart> decode_nsis_string(const NsisHeader& header, int32_t offset);
std::string render_string_parts(const NsisHeader& header, const std::vector<StringPart>& parts,
                                const RenderContext* context, uint64_t depth = 0);
// Script form: variables and folders keep their NSIS names.
std::string render_nsis_string(const NsisHeader& header, int32_t offset);
// The same, with the count of language strings the rendering expanded.
std::string render_nsis_string(const NsisHeader& header, int32_t offset, uint64_t& expansions);
// Language string `id` of the table shown (English, else the first), its
// ANSI characters read in the code page of that table's language.
std::optional<std::vector<StringPart>> language_string(const NsisHeader& header, uint16_t id);
std::string variable_name(uint16_t index);
std::string_view registry_root_name(uint32_t root);
std::optional<std::string_view> shell_folder_name(uint8_t code);

}  // namespace tarnsight::nsis
