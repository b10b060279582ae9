// The PE image reader: headers, sections, data directories, overlay and
// certificate table; the resource tree, version information and manifest; the
// import table. Every read goes through a ByteSource with a bounded length.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/byte_cursor.h"
#include "base/source.h"

namespace tarnsight {

// ---------------------------------------------------------------------------
// Headers

struct PeSection {
  std::string name;  // the 8-byte name field up to its first zero byte, UTF-8 repaired
  uint32_t virtual_address = 0;
  uint32_t virtual_size = 0;
  uint32_t raw_offset = 0;  // PointerToRawData
  uint32_t raw_size = 0;    // SizeOfRawData
  uint32_t characteristics = 0;
  bool operator==(const PeSection&) const = default;
};

// The first section whose name equals `name` byte for byte.
const PeSection* find_section(const std::vector<PeSection>& sections, std::string_view name);

struct PeDataDirectory {
  uint32_t virtual_address = 0;  // a file offset for the certificate table (index 4)
  uint32_t size = 0;
  bool operator==(const PeDataDirectory&) const = default;
};

// The bytes after the image, up to the certificate table or the end of file.
struct PeOverlay {
  bool present = false;  // always length > 0
  uint64_t start = 0;
  uint64_t length = 0;
  bool operator==(const PeOverlay&) const = default;
};

struct PeCertificate {
  uint64_t offset = 0;  // file offset
  uint64_t size = 0;
  bool operator==(const PeCertificate&) const = default;
};

struct PeByteRange {
  uint64_t start = 0;
  uint64_t length = 0;
  bool operator==(const PeByteRange&) const = default;
};

// Indexes into PeImage::data_directories.
inline constexpr size_t kPeImportDirectory = 1;
inline constexpr size_t kPeResourceDirectory = 2;
inline constexpr size_t kPeCertificateDirectory = 4;

struct PeImage {
  uint64_t file_size = 0;
  uint64_t e_lfanew = 0;
  uint16_t machine = 0;
  uint32_t timestamp = 0;
  uint16_t characteristics = 0;
  uint64_t optional_header_size = 0;
  bool pe32_plus = false;
  uint32_t entry_point = 0;
  uint64_t image_base = 0;
  uint32_t size_of_headers = 0;
  uint16_t subsystem = 0;
  uint16_t dll_characteristics = 0;
  std::vector<PeDataDirectory> data_directories;  // at most 16, file order
  std::vector<PeSection> sections;                // at most 96, file order
  uint64_t image_end = 0;
  PeOverlay overlay;
  std::optional<PeCertificate> certificate;
  std::optional<PeByteRange> after_certificate;
  bool operator==(const PeImage&) const = default;
};

// Reads the headers: at most four bounded reads whatever the fields claim.
IoResult<PeImage> parse_pe_headers(const ByteSource& source);

// File offset of an RVA: the headers map to themselves, then the first section
// whose virtual range covers the RVA decides. None when no file data backs it.
std::optional<uint64_t> rva_to_file_offset(const PeImage& image, uint32_t rva);

// `length` bytes at an RVA (refused above `limit`); "RVA 0x… not in a section"
// when the RVA maps to no file offset.
IoResult<Bytes> read_at_rva(const PeImage& image, const ByteSource& source, uint32_t rva,
                            uint32_t length, uint64_t limit);

// The NUL-terminated name at an RVA, at most 256 bytes, UTF-8 repaired. None
// when the RVA is unmapped or the read fails; empty when it maps past the end.
std::optional<std::string> read_cstring_at_rva(const PeImage& image, const ByteSource& source,
                                               uint32_t rva);

// ---------------------------------------------------------------------------
// Resources

// A resource type or name: a numeric id or a text name.
using ResourceName = std::variant<uint16_t, std::string>;

// One resource: one language of one name of one type.
struct PeResource {
  std::optional<uint64_t> file_offset;  // absent when the data RVA has no file data
  ResourceName type;
  ResourceName name;
  uint32_t language = 0;  // the third-level name field as stored
  uint32_t rva = 0;
  uint32_t size = 0;
  bool operator==(const PeResource&) const = default;
};

inline constexpr uint16_t kResourceTypeVersion = 16;
inline constexpr uint16_t kResourceTypeManifest = 24;

// One entry of a resource directory.
struct ResourceDirectoryEntry {
  uint32_t name_field = 0;
  uint32_t offset = 0;  // relative to the resource directory base, bit 31 cleared
  bool subdirectory = false;
  bool operator==(const ResourceDirectoryEntry&) const = default;
};

// The whole resource tree as a flat list (at most 65,536 resources). A file
// without a resource directory gives the empty list; any failing read fails the
// walk. A tree that would need more than 262,144 directory reads and entries
// ends early with what was collected.
IoResult<std::vector<PeResource>> list_resources(const PeImage& image, const ByteSource& source);

// The entries of the directory at base + relative_offset (at most 4,096).
IoResult<std::vector<ResourceDirectoryEntry>> read_resource_directory(const ByteSource& source,
                                                                      uint64_t base,
                                                                      uint64_t relative_offset);

// The file offset of the data of resource #type/#name (its first language),
// found by reading only the directories on the way to it (at most 64, however
// many entries a hostile tree lists); nothing when there is none, a read fails,
// or the data lies outside the sections.
std::optional<uint64_t> find_numbered_resource(const PeImage& image, const ByteSource& source,
                                               uint16_t type, uint16_t name);

// The id or the text name (at most 256 UTF-16 units) a name field gives.
IoResult<ResourceName> read_resource_name(const ByteSource& source, uint64_t base,
                                          uint32_t name_field);

// "ICON", "VERSION", … for known ids, "#13" for other ids, the text itself.
std::string resource_type_name(const ResourceName& type);
// "#7" for an id, the text itself for a name.
std::string resource_name_display(const ResourceName& name);

using VersionStrings = std::vector<std::pair<std::string, std::string>>;

struct VersionInfo {
  VersionStrings strings;                      // every string of every string table, file order
  std::optional<std::string> file_version;     // "1.2.3.4" from the fixed information
  std::optional<std::string> product_version;  // likewise
  bool operator==(const VersionInfo&) const = default;
};

// The first VERSION resource, when it is on disk, readable and has a
// "VS_VERSION_INFO" root.
std::optional<VersionInfo> read_version_info(const ByteSource& source,
                                             const std::vector<PeResource>& resources);

// The first non-empty value whose key matches ignoring ASCII case.
std::optional<std::string> version_string_value(const VersionStrings& strings,
                                                std::string_view key);

// The first MANIFEST resource as text (UTF-16LE after FF FE, else UTF-8), with
// trailing U+0000 removed.
std::optional<std::string> read_manifest(const ByteSource& source,
                                         const std::vector<PeResource>& resources);

// ---------------------------------------------------------------------------
// Imports

// One import descriptor: the DLL name as stored and the imported functions in
// thunk order ("#17" for an import by ordinal).
struct ImportedDll {
  std::string dll;
  std::vector<std::string> functions;
  bool operator==(const ImportedDll&) const = default;
};

// The import table: at most 512 DLLs, 8,192 functions per DLL and 32,768 in
// all. A failing read ends the list being read and keeps what was read.
std::vector<ImportedDll> read_imports(const ByteSource& source, const PeImage& image);

}  // namespace tarnsight
