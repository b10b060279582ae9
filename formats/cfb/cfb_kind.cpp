/*
 * Finds the kind with two short reads: the header gives the sector size and the first directory
 * sector, whose first entry holds the root's class id. The Installer kinds share the last 15 bytes
 * of that id, so its first byte decides between them.
 */
#include "formats/cfb/cfb_kind.h"

#include <cstring>

#include "formats/cfb/cfb_layout.h"

namespace tarnsight {

namespace {

constexpr uint8_t kClassTail[15] = {0x10, 0x0C, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};

}  // namespace

std::string_view cfb_payload_kind(const ByteSource& source, uint64_t offset, uint64_t size) {
  auto header = source.read_vec_at(offset, 512, 512);
  if (!header || std::memcmp(header->data(), cfb_detail::kSignature, 8) != 0) return "cfb";
  const uint16_t shift = static_cast<uint16_t>((*header)[30] | ((*header)[31] << 8));
  if (shift < 9 || shift > 12) return "cfb";
  const uint64_t first_dir = static_cast<uint64_t>((*header)[48]) | ((*header)[49] << 8) |
                             ((*header)[50] << 16) | (static_cast<uint64_t>((*header)[51]) << 24);
  // Sector 0 starts one sector into the file, after the header: with shift 9, directory sector 1
  // starts at (1 + 1) << 9 = 1024.
  const uint64_t position = (first_dir + 1) << shift;
  if (position + 128 > size) return "cfb";
  if (offset > UINT64_MAX - position) return "cfb";
  auto entry = source.read_vec_at(offset + position, 128, 128);
  if (!entry || (*entry)[66] != 5) return "cfb";
  const uint8_t* clsid = entry->data() + 80;
  if (std::memcmp(clsid + 1, kClassTail, 15) != 0) return "cfb";
  switch (clsid[0]) {
    case 0x82:
      return "mst";
    case 0x84:
      return "msi";
    case 0x86:
      return "msp";
    default:
      return "cfb";
  }
}

}  // namespace tarnsight
