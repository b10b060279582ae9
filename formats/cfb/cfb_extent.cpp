#include "formats/cfb/cfb_extent.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/byte_cursor.h"
#include "formats/cfb/cfb_layout.h"

namespace tarnsight {

using namespace cfb_detail;

std::optional<CfbShortfall> compound_file_shortfall(const ByteSource& source) {
  const uint64_t len = source.len();
  uint8_t h[kHeaderSize] = {};
  const size_t want = static_cast<size_t>(std::min(len, kHeaderSize));
  auto got = source.read_at(0, std::span<uint8_t>(h, want));
  if (!got || *got < sizeof kSignature || std::memcmp(h, kSignature, sizeof kSignature) != 0) {
    return std::nullopt;
  }
  if (len < kHeaderSize) return CfbShortfall{len, kHeaderSize};
  if (*got < kHeaderSize) return std::nullopt;
  const uint16_t major = ByteCursor(h, kHeaderMajorVersion).u16();
  const uint16_t shift = ByteCursor(h, kHeaderSectorShift).u16();
  if (!((major == 3 && shift == 9) || (major == 4 && shift == 12))) return std::nullopt;
  const uint64_t ss = uint64_t{1} << shift;
  const uint64_t sectors_in_file = len > ss ? (len - ss + ss - 1) / ss : 0;
  // Only a sector the FAT can describe belongs to the file: a number beyond
  // that is damage, not a sign of missing bytes.
  const uint32_t fat_count = ByteCursor(h, kHeaderFatSectorCount).u32();
  const uint64_t per_fat = ss / 4;
  const uint64_t described = uint64_t{fat_count} * per_fat;
  uint64_t needs = std::max(kHeaderSize, ss);
  auto need_sector = [&](uint64_t s) {
    if (s <= kMaxRegSect && s < described) needs = std::max(needs, (s + 2) * ss);
  };
  auto in_file = [&](uint32_t s) { return s <= kMaxRegSect && s < sectors_in_file; };
  std::vector<uint8_t> buf(static_cast<size_t>(ss));

  need_sector(ByteCursor(h, kHeaderDirectoryStart).u32());
  const uint32_t minifat_start = ByteCursor(h, kHeaderMiniFatStart).u32();
  if (ByteCursor(h, kHeaderMiniFatCount).u32() > 0 && minifat_start != kEndOfChain)
    need_sector(minifat_start);

  // Each FAT sector must be there, and so must the last sector it marks as
  // used. A FAT never has more sectors than the file, so the walk stops there.
  const uint64_t fat_budget = std::min<uint64_t>(fat_count, sectors_in_file + kHeaderFatSectors);
  uint64_t fat_index = 0;
  auto fat_sector = [&](uint32_t s) {
    const uint64_t k = fat_index++;
    need_sector(s);
    if (!in_file(s) || !source.read_exact_at((uint64_t{s} + 1) * ss, buf)) return;
    for (uint64_t i = per_fat; i-- > 0;) {
      if (ByteCursor(buf, 4 * i).u32() == kFreeSect) continue;
      need_sector(k * per_fat + i);
      break;
    }
  };
  for (uint32_t i = 0; i < kHeaderFatSectors && fat_index < fat_budget; ++i) {
    fat_sector(ByteCursor(h, kHeaderDifat + 4 * i).u32());
  }
  // The rest of the FAT sector list runs along the DIFAT chain, as far as it
  // lies in the file.
  std::vector<uint8_t> difat_buf(static_cast<size_t>(ss));
  const uint64_t per_difat = ss / 4 - 1;
  uint32_t difat = ByteCursor(h, kHeaderDifatStart).u32();
  uint64_t difat_visits = 0;
  while (fat_index < fat_budget && difat <= kMaxRegSect) {
    need_sector(difat);
    if (!in_file(difat) || ++difat_visits > sectors_in_file) break;
    if (!source.read_exact_at((uint64_t{difat} + 1) * ss, difat_buf)) break;
    for (uint64_t i = 0; i < per_difat && fat_index < fat_budget; ++i) {
      fat_sector(ByteCursor(difat_buf, 4 * i).u32());
    }
    difat = ByteCursor(difat_buf, 4 * per_difat).u32();
  }
  if (needs <= len) return std::nullopt;
  return CfbShortfall{len, needs};
}

}  // namespace tarnsight
