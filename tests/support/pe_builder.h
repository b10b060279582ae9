// A small writer of synthetic PE images for tests: DOS and COFF headers, a
// PE32 or PE32+ optional header of any size, a section table with raw data,
// resource trees, version resources and import tables. It is written from the
// file format itself and shares nothing with the reader it tests, so hostile
// and malformed images can be made field by field.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tarnsight::testing {

using PeBytes = std::vector<uint8_t>;

// Little-endian writes that grow the buffer as needed.
void put_u8(PeBytes& b, size_t at, uint8_t v);
void put_u16(PeBytes& b, size_t at, uint16_t v);
void put_u32(PeBytes& b, size_t at, uint32_t v);
void put_u64(PeBytes& b, size_t at, uint64_t v);
void put_bytes(PeBytes& b, size_t at, const PeBytes& v);
void put_text(PeBytes& b, size_t at, const std::string& ascii);
// UTF-16LE units of an ASCII or UTF-8 text (no terminator).
PeBytes utf16le(const std::u16string& text);

struct PeSectionSpec {
  std::string name;  // up to 8 bytes, written as stored
  uint32_t virtual_address = 0;
  uint32_t virtual_size = 0;
  uint32_t raw_offset = 0;
  uint32_t raw_size = 0;
  uint32_t characteristics = 0;
  PeBytes data;  // written at raw_offset (the file grows to hold it)
};

struct PeSpec {
  uint32_t e_lfanew = 0x80;
  uint16_t machine = 0x14C;
  uint32_t timestamp = 0x5A000000;
  uint16_t characteristics = 0x0102;
  uint16_t magic = 0x10B;                        // 0x20B for PE32+
  std::optional<uint16_t> optional_header_size;  // default 224 (PE32) or 240 (PE32+)
  uint32_t number_of_rva_and_sizes = 16;
  uint32_t entry_point = 0x1000;
  uint64_t image_base = 0x400000;
  uint32_t size_of_headers = 0x400;
  uint16_t subsystem = 2;
  uint16_t dll_characteristics = 0x8140;
  std::array<std::pair<uint32_t, uint32_t>, 16> directories{};  // (address, size)
  std::vector<PeSectionSpec> sections;
  std::optional<uint16_t> section_count;  // written instead of sections.size()
  PeBytes tail;                           // appended after everything else
};

// A PE32 (or PE32+) spec with no sections.
PeSpec basic_pe(bool pe32_plus = false);

// Appends a section at the next free virtual address (0x1000 steps) and raw
// offset (0x200 steps, after the headers), with raw_size = data rounded up to
// 0x200 and virtual_size = max(data size, virtual_size). Returns its index.
size_t add_section(PeSpec& spec, const std::string& name, uint32_t characteristics,
                   const PeBytes& data, uint32_t virtual_size = 0);
// The virtual address add_section would give the next section.
uint32_t next_section_rva(const PeSpec& spec);

PeBytes build_pe(const PeSpec& spec);

// ---------------------------------------------------------------------------
// Resources

using ResId = std::variant<uint16_t, std::u16string>;

struct ResourceSpec {
  ResourceSpec(ResId t, ResId n, uint32_t lang, PeBytes bytes)
      : type(std::move(t)), name(std::move(n)), language(lang), data(std::move(bytes)) {}
  ResId type;
  ResId name;
  uint32_t language = 0x409;
  PeBytes data;
  std::optional<uint32_t> data_rva;  // written instead of where the data lies
};

// The bytes of a resource section that will be placed at `section_rva`: a
// three-level tree grouped by type and name in first-seen order.
PeBytes build_resource_section(uint32_t section_rva, const std::vector<ResourceSpec>& resources);

// A PE32 image with one ".rsrc" section holding `resources` and directory 2
// pointing at it.
PeSpec pe_with_resources(const std::vector<ResourceSpec>& resources);
// The same with section bytes made by `make` for the section's RVA.
PeSpec pe_with_resource_section(const std::function<PeBytes(uint32_t rva)>& make);

// One raw resource directory at `at`: the header and (name field, target)
// entries; entries whose name field has bit 31 set count as named.
void put_resource_directory(PeBytes& b, size_t at,
                            const std::vector<std::pair<uint32_t, uint32_t>>& entries);

// One block of a version resource: header, key, value, children.
struct VersionNode {
  std::u16string key;
  uint16_t type = 1;
  PeBytes value;
  uint16_t value_length = 0;       // written as wValueLength
  std::optional<uint16_t> length;  // written instead of the real wLength
  std::vector<VersionNode> children;
};

PeBytes build_version_node(const VersionNode& node);
// A String block: the value as UTF-16 with its terminator, wValueLength in units.
VersionNode version_string(const std::u16string& key, const std::u16string& value);
// VS_FIXEDFILEINFO: 52 bytes with the given signature and version words.
PeBytes fixed_file_info(uint32_t signature, uint32_t file_ms, uint32_t file_ls, uint32_t product_ms,
                        uint32_t product_ls);
// A whole version resource: the root, the fixed information when given, and a
// StringFileInfo with one string table per list.
PeBytes version_resource(
    const std::optional<PeBytes>& fixed,
    const std::vector<std::vector<std::pair<std::u16string, std::u16string>>>& tables);

// ---------------------------------------------------------------------------
// Imports

using ImportFn = std::variant<std::string, uint16_t>;  // a name or an ordinal

struct ImportSpec {
  std::string dll;
  std::vector<ImportFn> functions;
};

// The bytes of an import section placed at `section_rva`: descriptors (with a
// closing empty one), lookup tables and names (each distinct name once). With
// `original_first_thunk` false the descriptors leave it 0 and name the table in
// FirstThunk.
PeBytes build_import_section(uint32_t section_rva, const std::vector<ImportSpec>& imports,
                             bool pe32_plus, bool original_first_thunk = true);

// An image with one ".idata" section holding `imports` and directory 1 at it.
PeSpec pe_with_imports(const std::vector<ImportSpec>& imports, bool pe32_plus = false);

}  // namespace tarnsight::testing
