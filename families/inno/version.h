// The loader offset table that leads to the setup data, and the setup data
// version named by the 64-byte identification at the start of setup-0.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/source.h"

namespace tarnsight {
struct PeImage;
}

namespace tarnsight::inno {

struct LoaderTable {
  std::string_view kind;      // the signature's display name
  std::string_view location;  // "RCDATA resource #11111" or "pointer at offset 0x30"
  uint64_t table_offset = 0;
  uint64_t setup0_offset = 0;
  uint64_t setup1_offset = 0;  // 0: the file data lies in external files
  std::optional<bool> checksum_ok;
  // The table's own revision, for the signature that stores one (1 or 2).
  uint32_t revision = 0;
  // A revision this reader does not know: the offsets are not read and stay 0.
  bool unknown_revision = false;
  bool operator==(const LoaderTable&) const = default;
};

// "loader table revision {} is not supported".
std::string unknown_revision_text(const LoaderTable& table);

struct SetupVersion {
  std::string text;
  uint32_t version = 0;  // a<<24 | b<<16 | c<<8 | d
  bool unicode = false;
  bool operator==(const SetupVersion&) const = default;
};

std::optional<LoaderTable> find_loader_table(const ByteSource& source, const PeImage& image);

// The version an identification text names, or nothing when it names none.
std::optional<SetupVersion> parse_setup_version(std::span<const uint8_t> bytes);

// "a.b.c", with ".d" when d is not 0.
std::string dotted_version(uint32_t version);

}  // namespace tarnsight::inno
