#include "formats/cfb/cfb_extent.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "base/byte_cursor.h"
#include "formats/cfb/cfb_layout.h"

namespace tarnsight {

using namespace cfb_detail;

namespace {

// FAT sectors listed at most: enough for a FAT describing 64 GiB of 512-byte
// sectors; a list longer than that is not followed further.
constexpr uint64_t kMaxFatSectors = uint64_t{1} << 20;

// What the walk over the header, the FAT sector list and the FAT learns.
struct Walk {
  const ByteSource& source;
  uint64_t sector_size = 0;
  uint64_t sectors_in_file = 0;  // sectors that start before the end of the file
  uint64_t described = 0;        // sectors the FAT has entries for
  uint64_t needs = 0;
  bool damaged = false;

  bool regular(uint32_t s) const { return s <= kMaxRegSect; }
  bool in_file(uint32_t s) const { return regular(s) && s < sectors_in_file; }
  // A sector the file declares: it must lie in the file.
  void need(uint64_t s) {
    if (s <= kMaxRegSect && s < described) needs = std::max(needs, (s + 2) * sector_size);
  }
  // A sector the sector table names: outside what the FAT describes is damage.
  void need_listed(uint32_t s) {
    if (!regular(s) || s >= described) {
      damaged = true;
      return;
    }
    need(s);
  }
  bool read_sector(uint32_t s, std::vector<uint8_t>& buf) const {
    return in_file(s) &&
           static_cast<bool>(source.read_exact_at((uint64_t{s} + 1) * sector_size, buf));
  }
};

}  // namespace

CfbExtent compound_file_extent(const ByteSource& source) {
  const uint64_t len = source.len();
  uint8_t h[kHeaderSize] = {};
  const size_t want = static_cast<size_t>(std::min(len, kHeaderSize));
  auto got = source.read_at(0, std::span<uint8_t>(h, want));
  if (!got || *got < sizeof kSignature || std::memcmp(h, kSignature, sizeof kSignature) != 0) {
    return {};
  }
  if (len < kHeaderSize) return {CfbExtentVerdict::CutShort, len, kHeaderSize};
  if (*got < kHeaderSize) return {};
  const uint16_t major = ByteCursor(h, kHeaderMajorVersion).u16();
  const uint16_t shift = ByteCursor(h, kHeaderSectorShift).u16();
  if (!((major == 3 && shift == 9) || (major == 4 && shift == 12))) return {};
  const uint64_t ss = uint64_t{1} << shift;
  const uint32_t fat_count = ByteCursor(h, kHeaderFatSectorCount).u32();
  const uint64_t per_fat = ss / 4;
  Walk w{source, ss, len > ss ? (len - ss + ss - 1) / ss : 0, uint64_t{fat_count} * per_fat,
         std::max(kHeaderSize, ss)};

  w.need(ByteCursor(h, kHeaderDirectoryStart).u32());
  const uint32_t minifat_start = ByteCursor(h, kHeaderMiniFatStart).u32();
  if (ByteCursor(h, kHeaderMiniFatCount).u32() > 0 && minifat_start != kEndOfChain) {
    w.need(minifat_start);
  }

  // The FAT sector list: the header's first entries, then the DIFAT chain as
  // far as it lies in the file. A FAT never has more sectors than the file.
  const uint64_t budget =
      std::min<uint64_t>({fat_count, w.sectors_in_file + kHeaderFatSectors, kMaxFatSectors});
  std::vector<uint32_t> fat_sectors;
  for (uint32_t i = 0; i < kHeaderFatSectors && fat_sectors.size() < budget; ++i) {
    fat_sectors.push_back(ByteCursor(h, kHeaderDifat + 4 * i).u32());
  }
  std::vector<uint8_t> buf(static_cast<size_t>(ss));
  const uint64_t per_difat = per_fat - 1;
  uint32_t difat = ByteCursor(h, kHeaderDifatStart).u32();
  uint64_t difat_visits = 0;
  while (fat_sectors.size() < budget && w.regular(difat)) {
    w.need_listed(difat);
    if (++difat_visits > w.sectors_in_file || !w.read_sector(difat, buf)) break;
    for (uint64_t i = 0; i < per_difat && fat_sectors.size() < budget; ++i) {
      fat_sectors.push_back(ByteCursor(buf, 4 * i).u32());
    }
    difat = ByteCursor(buf, 4 * per_difat).u32();
  }
  for (uint32_t s : fat_sectors) w.need_listed(s);

  // Each FAT sector that lies in the file: every entry is free, a special
  // value or a sector the FAT describes; the FAT sectors it covers are marked
  // as such; and the last sector it marks as used must be in the file.
  std::vector<uint32_t> marked = fat_sectors;  // in sector order, to meet them as the FAT runs
  std::sort(marked.begin(), marked.end());
  auto next_marked = marked.begin();
  for (uint64_t k = 0; k < fat_sectors.size() && !w.damaged; ++k) {
    const uint64_t first = k * per_fat;
    while (next_marked != marked.end() && *next_marked < first) ++next_marked;
    if (!w.read_sector(fat_sectors[k], buf)) continue;
    std::optional<uint64_t> last_used;
    for (uint64_t i = 0; i < per_fat; ++i) {
      const uint32_t v = ByteCursor(buf, 4 * i).u32();
      if (v == kFreeSect) continue;
      last_used = first + i;
      if (w.regular(v) ? v >= w.described : v == kMaxRegSect + 1) w.damaged = true;
    }
    for (; next_marked != marked.end() && *next_marked < first + per_fat; ++next_marked) {
      if (ByteCursor(buf, 4 * (*next_marked - first)).u32() != kFatSect) w.damaged = true;
    }
    if (last_used) w.need(*last_used);
  }
  if (w.damaged) return {CfbExtentVerdict::Damaged, len, 0};
  if (w.needs <= len) return {};
  return {CfbExtentVerdict::CutShort, len, w.needs};
}

}  // namespace tarnsight
