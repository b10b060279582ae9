/*
 * Lays out a compound file in memory in three passes: it sizes every region, allocates the sectors
 * in the FAT, then writes the bytes. The allocation order is directory, mini FAT, mini stream,
 * large streams, FAT, DIFAT. Sectors are handed out consecutively, so each region is contiguous
 * and can be copied in one piece.
 */
#include "support/cfb_writer.h"

#include <algorithm>
#include <cstring>

namespace tarnsight::testing {

namespace {

constexpr uint32_t kEnd = 0xFFFFFFFE;
constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kFatSect = 0xFFFFFFFD;
constexpr uint32_t kDifSect = 0xFFFFFFFC;

// Rounds up: 65 bytes in units of 64 take 2, and 0 bytes take none.
size_t sectors_for(size_t bytes, size_t unit) { return (bytes + unit - 1) / unit; }

}  // namespace

uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is cast first because a promoted int shifted left by 24 could reach the sign bit.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

std::vector<uint8_t> write_cfb(const std::array<uint8_t, 16>& clsid,
                               const std::vector<CfbWriterStream>& streams, uint16_t shift) {
  const size_t ss = size_t{1} << shift;
  const size_t per_fat = ss / 4;
  // Mini stream: every stream under 4,096 bytes, each padded to 64 bytes.
  std::vector<uint8_t> mini;
  std::vector<uint32_t> minifat;
  std::vector<uint32_t> start(streams.size(), kEnd);
  for (size_t i = 0; i < streams.size(); ++i) {
    const auto& d = streams[i].data;
    // Empty streams keep kEnd as their start and occupy no sector. The limit matches the cutoff
    // stored at header offset 56.
    if (d.size() >= 4096 || d.empty()) continue;
    const size_t n = sectors_for(d.size(), 64);
    start[i] = static_cast<uint32_t>(minifat.size());
    for (size_t k = 0; k < n; ++k) {
      // The size is read before the push, when it equals the index of this entry, so one more is
      // the next mini sector.
      minifat.push_back(k + 1 < n ? static_cast<uint32_t>(minifat.size() + 1) : kEnd);
    }
    mini.insert(mini.end(), d.begin(), d.end());
    // The padding keeps mini FAT entry k describing the bytes from k * 64 on.
    mini.resize(minifat.size() * 64, 0);
  }
  const size_t n_entries = streams.size() + 1;
  const size_t dir_sectors = sectors_for(n_entries * 128, ss);
  const size_t minifat_sectors = sectors_for(minifat.size() * 4, ss);
  const size_t mini_sectors = sectors_for(mini.size(), ss);
  size_t big_sectors = 0;
  for (const auto& s : streams) {
    if (s.data.size() >= 4096) big_sectors += sectors_for(s.data.size(), ss);
  }
  const size_t body = dir_sectors + minifat_sectors + mini_sectors + big_sectors;
  size_t fat_sectors = 1, difat_sectors = 0;
  // The FAT also describes its own sectors and those of the DIFAT, so its size is found by growing
  // it. With 512-byte sectors (128 entries each) a body of 127 fits in one FAT sector, while 128
  // needs two.
  for (;;) {
    // The header lists 109 FAT sectors. A DIFAT sector lists one fewer than it has slots, because
    // its last slot links to the next.
    difat_sectors = fat_sectors > 109 ? sectors_for(fat_sectors - 109, per_fat - 1) : 0;
    if (fat_sectors * per_fat >= body + fat_sectors + difat_sectors) break;
    ++fat_sectors;
  }
  const size_t total = body + fat_sectors + difat_sectors;

  std::vector<uint32_t> fat(fat_sectors * per_fat, kFree);
  size_t next = 0;
  // Three sectors from 5 on give fat[5] = 6, fat[6] = 7, fat[7] = kEnd and return 5. A count of
  // zero returns kEnd and uses up nothing.
  auto alloc_chain = [&](size_t count) {
    const uint32_t first = count ? static_cast<uint32_t>(next) : kEnd;
    for (size_t k = 0; k < count; ++k, ++next) {
      fat[next] = k + 1 < count ? static_cast<uint32_t>(next + 1) : kEnd;
    }
    return first;
  };
  const uint32_t dir_start = alloc_chain(dir_sectors);
  const uint32_t minifat_start = alloc_chain(minifat_sectors);
  const uint32_t mini_start = alloc_chain(mini_sectors);
  std::vector<uint32_t> big_start(streams.size(), kEnd);
  for (size_t i = 0; i < streams.size(); ++i) {
    if (streams[i].data.size() >= 4096) {
      big_start[i] = alloc_chain(sectors_for(streams[i].data.size(), ss));
    }
  }
  const size_t fat_first = next;
  // FAT sectors are marked, not chained: a reader finds them through the header and the DIFAT.
  for (size_t k = 0; k < fat_sectors; ++k) fat[next++] = kFatSect;
  const size_t difat_first = next;
  for (size_t k = 0; k < difat_sectors; ++k) fat[next++] = kDifSect;

  std::vector<uint8_t> out((total + 1) * ss, 0);
  // The header takes up a whole sector, so sector 0 starts one sector into the file.
  auto sector_at = [&](size_t s) { return (s + 1) * ss; };
  // Header.
  const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(out.data(), sig, 8);
  put16(out, 24, 0x3E);
  put16(out, 26, shift == 12 ? 4 : 3);
  put16(out, 28, 0xFFFE);
  put16(out, 30, shift);
  put16(out, 32, 6);
  if (shift == 12) put32(out, 40, static_cast<uint32_t>(dir_sectors));
  put32(out, 44, static_cast<uint32_t>(fat_sectors));
  put32(out, 48, dir_start);
  put32(out, 56, 4096);
  put32(out, 60, minifat_sectors ? minifat_start : kEnd);
  put32(out, 64, static_cast<uint32_t>(minifat_sectors));
  put32(out, 68, difat_sectors ? static_cast<uint32_t>(difat_first) : kEnd);
  put32(out, 72, static_cast<uint32_t>(difat_sectors));
  for (size_t k = 0; k < 109; ++k) {
    put32(out, 76 + 4 * k, k < fat_sectors ? static_cast<uint32_t>(fat_first + k) : kFree);
  }
  for (size_t d = 0; d < difat_sectors; ++d) {
    const size_t at = sector_at(difat_first + d);
    for (size_t k = 0; k < per_fat - 1; ++k) {
      const size_t idx = 109 + d * (per_fat - 1) + k;
      put32(out, at + 4 * k, idx < fat_sectors ? static_cast<uint32_t>(fat_first + idx) : kFree);
    }
    put32(out, at + 4 * (per_fat - 1),
          d + 1 < difat_sectors ? static_cast<uint32_t>(difat_first + d + 1) : kEnd);
  }
  // Directory: the root, then the streams as a chain of right siblings.
  auto entry = [&](size_t idx, const std::u16string& name, uint8_t type, uint32_t right,
                   uint32_t child, uint32_t first, uint64_t size) {
    const size_t at = sector_at(dir_start) + idx * 128;
    for (size_t k = 0; k < name.size() && k < 31; ++k) put16(out, at + 2 * k, name[k]);
    // The length is in bytes and includes the terminator, so the 10 units of "Root Entry" give 22.
    put16(out, at + 64, static_cast<uint16_t>((std::min<size_t>(name.size(), 31) + 1) * 2));
    out[at + 66] = type;
    out[at + 67] = 1;
    put32(out, at + 68, 0xFFFFFFFF);
    put32(out, at + 72, right);
    put32(out, at + 76, child);
    put32(out, at + 116, first);
    put32(out, at + 120, static_cast<uint32_t>(size));
    put32(out, at + 124, static_cast<uint32_t>(size >> 32));
  };
  // The unused entries that fill up the last directory sector need explicit empty links, since a
  // zero would point at entry 0, the root.
  for (size_t idx = streams.size() + 1; idx < dir_sectors * (ss / 128); ++idx) {
    const size_t at = sector_at(dir_start) + idx * 128;
    put32(out, at + 68, 0xFFFFFFFF);
    put32(out, at + 72, 0xFFFFFFFF);
    put32(out, at + 76, 0xFFFFFFFF);
  }
  // The root entry's start and size are those of the mini stream.
  entry(0, u"Root Entry", 5, 0xFFFFFFFF, streams.empty() ? 0xFFFFFFFF : 1,
        mini_sectors ? mini_start : kEnd, mini.size());
  std::memcpy(out.data() + sector_at(dir_start) + 80, clsid.data(), 16);
  for (size_t i = 0; i < streams.size(); ++i) {
    // Stream i is entry i + 1, so its right sibling is entry i + 2.
    const uint32_t right = i + 1 < streams.size() ? static_cast<uint32_t>(i + 2) : 0xFFFFFFFF;
    const bool big = streams[i].data.size() >= 4096;
    entry(i + 1, streams[i].name, 2, right, 0xFFFFFFFF, big ? big_start[i] : start[i],
          streams[i].data.size());
    if (big) {
      std::memcpy(out.data() + sector_at(big_start[i]), streams[i].data.data(),
                  streams[i].data.size());
    }
  }
  for (size_t k = 0; k < minifat_sectors * per_fat; ++k) {
    put32(out, sector_at(minifat_start) + 4 * k, k < minifat.size() ? minifat[k] : kFree);
  }
  if (!mini.empty()) std::memcpy(out.data() + sector_at(mini_start), mini.data(), mini.size());
  for (size_t k = 0; k < fat.size(); ++k) put32(out, sector_at(fat_first) + 4 * k, fat[k]);
  return out;
}

}  // namespace tarnsight::testing
