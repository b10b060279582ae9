// The fixed layout of a compound file (internal to formats/cfb): its
// signature, the special sector numbers and the fields of its 512-byte header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/byte_cursor.h"

namespace tarnsight::cfb_detail {

inline constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
inline constexpr uint32_t kDifatSect = 0xFFFFFFFC;  // marks a DIFAT sector in the FAT
inline constexpr uint32_t kFatSect = 0xFFFFFFFD;    // marks a FAT sector in the FAT
inline constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr uint32_t kFreeSect = 0xFFFFFFFF;
inline constexpr uint32_t kMaxRegSect = 0xFFFFFFFA;
inline constexpr uint64_t kHeaderSize = 512;
// FAT sector numbers the header holds; the rest run along the DIFAT chain.
inline constexpr uint32_t kHeaderFatSectors = 109;

// The fields of the 512-byte header that the readers use.
struct HeaderFields {
  std::span<const uint8_t> signature;
  uint16_t major = 0;
  uint16_t byte_order = 0;
  uint16_t sector_shift = 0;
  uint16_t mini_sector_shift = 0;
  uint32_t fat_sector_count = 0;
  uint32_t directory_start = 0;
  uint32_t mini_stream_cutoff = 0;
  uint32_t minifat_start = 0;
  uint32_t minifat_count = 0;
  uint32_t difat_start = 0;
  std::array<uint32_t, kHeaderFatSectors> fat_sectors{};  // the FAT sectors the header lists
};

// The header's fields read in order; none when `header` is shorter than one.
inline std::optional<HeaderFields> read_header_fields(std::span<const uint8_t> header) {
  ByteCursor c(header);
  HeaderFields h;
  h.signature = c.bytes(8);
  c.skip(18);  // class id, minor version
  h.major = c.u16();
  h.byte_order = c.u16();
  h.sector_shift = c.u16();
  h.mini_sector_shift = c.u16();
  c.skip(10);  // reserved, directory sector count
  h.fat_sector_count = c.u32();
  h.directory_start = c.u32();
  c.skip(4);  // transaction signature
  h.mini_stream_cutoff = c.u32();
  h.minifat_start = c.u32();
  h.minifat_count = c.u32();
  h.difat_start = c.u32();
  c.skip(4);  // DIFAT sector count
  for (uint32_t& s : h.fat_sectors) s = c.u32();
  if (!c.ok()) return std::nullopt;
  return h;
}

}  // namespace tarnsight::cfb_detail
