// A small ZIP writer for hostile and corrupt cases: entries are written field
// by field so tests can lie about sizes, flags and counts, and the offsets of
// every header are handed back for patching.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/deflate.h"

namespace tarnsight::testing {

using ZipBytes = std::vector<uint8_t>;

// One entry as the test wants it written. The optional fields replace only what the headers claim,
// while the payload and the compressed size still come from the real data. With data of 3 bytes
// and declared_size 1000, both headers say 1000 uncompressed but 3 stored bytes follow.
struct ZipSpecEntry {
  std::string name;
  ZipBytes data;        // uncompressed
  uint16_t method = 0;  // 0 stored, 8 deflated, anything else written as given
  uint16_t flags = 0;
  std::optional<uint32_t> declared_size;  // central and local uncompressed size
  std::optional<uint32_t> declared_crc;
};

struct ZipSpec {
  std::vector<ZipSpecEntry> entries;
  bool zip64_end = false;                  // ZIP64 end record and locator
  std::optional<uint64_t> declared_count;  // instead of the entry count
  int64_t directory_size_adjust = 0;       // added to the declared directory size
  std::string comment;
};

// Offsets count from the start of bytes, and index i in both vectors belongs to entries[i]. One
// stored entry named "a" with 3 bytes of data gives a 30+1+3 byte local part, so directory_offset
// is 34; the 46+1 byte central header puts end_offset at 81.
struct ZipLayout {
  ZipBytes bytes;
  std::vector<uint64_t> local_offsets;
  std::vector<uint64_t> central_offsets;
  uint64_t directory_offset = 0;
  uint64_t end_offset = 0;      // the 22-byte end record
  uint64_t zip64_offset = 0;    // ZIP64 end record, when written
  uint64_t locator_offset = 0;  // ZIP64 locator, when written
};

// Low byte first, as ZIP requires. The wider writers build on this one, so 0x04034B50 comes out as
// 50 4B 03 04.
inline void zput16(ZipBytes& b, uint16_t v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
}
inline void zput32(ZipBytes& b, uint32_t v) {
  zput16(b, v & 0xFFFF);
  zput16(b, v >> 16);
}
inline void zput64(ZipBytes& b, uint64_t v) {
  zput32(b, static_cast<uint32_t>(v));
  zput32(b, static_cast<uint32_t>(v >> 32));
}
// Overwrites in place and never grows the buffer. The index is unchecked, so at + 1 must already
// lie inside b.
inline void zset16(ZipBytes& b, uint64_t at, uint16_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = v >> 8;
}
inline void zset32(ZipBytes& b, uint64_t at, uint32_t v) {
  zset16(b, at, v & 0xFFFF);
  zset16(b, at + 2, v >> 16);
}
inline void zset64(ZipBytes& b, uint64_t at, uint64_t v) {
  zset32(b, at, static_cast<uint32_t>(v));
  zset32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

inline ZipLayout build_zip(const ZipSpec& spec) {
  ZipLayout l;
  // Everything is appended to this one buffer, so b.size() is at any moment the offset of the next
  // record.
  ZipBytes& b = l.bytes;
  std::vector<ZipBytes> payloads;
  std::vector<uint32_t> crcs;
  for (const ZipSpecEntry& e : spec.entries) {
    ZipBytes payload = e.method == 8 ? raw_deflate(e.data) : e.data;
    // The checksum covers the uncompressed data even when the payload is deflated.
    const uint32_t crc = e.declared_crc.value_or(
        static_cast<uint32_t>(crc32(0, e.data.data(), static_cast<uInt>(e.data.size()))));
    const uint32_t usize = e.declared_size.value_or(static_cast<uint32_t>(e.data.size()));
    l.local_offsets.push_back(b.size());
    zput32(b, 0x04034B50);
    zput16(b, 20);
    zput16(b, e.flags);
    zput16(b, e.method);
    zput32(b, 0);
    zput32(b, crc);
    zput32(b, static_cast<uint32_t>(payload.size()));
    zput32(b, usize);
    zput16(b, static_cast<uint16_t>(e.name.size()));
    zput16(b, 0);
    b.insert(b.end(), e.name.begin(), e.name.end());
    b.insert(b.end(), payload.begin(), payload.end());
    // The central directory needs the compressed size again, so the payload is kept, and moved
    // only after its bytes are in b.
    payloads.push_back(std::move(payload));
    crcs.push_back(crc);
  }
  l.directory_offset = b.size();
  for (size_t i = 0; i < spec.entries.size(); ++i) {
    const ZipSpecEntry& e = spec.entries[i];
    l.central_offsets.push_back(b.size());
    zput32(b, 0x02014B50);
    zput16(b, 20);
    zput16(b, 20);
    zput16(b, e.flags);
    zput16(b, e.method);
    zput32(b, 0);
    zput32(b, crcs[i]);
    zput32(b, static_cast<uint32_t>(payloads[i].size()));
    zput32(b, e.declared_size.value_or(static_cast<uint32_t>(e.data.size())));
    zput16(b, static_cast<uint16_t>(e.name.size()));
    zput16(b, 0);
    zput16(b, 0);
    zput16(b, 0);
    zput16(b, 0);
    zput32(b, 0);
    zput32(b, static_cast<uint32_t>(l.local_offsets[i]));
    b.insert(b.end(), e.name.begin(), e.name.end());
  }
  // A negative adjustment works through unsigned wraparound: 47 bytes with an adjustment of -1
  // declares 46.
  const uint64_t dir_size = b.size() - l.directory_offset + spec.directory_size_adjust;
  const uint64_t count = spec.declared_count.value_or(spec.entries.size());
  if (spec.zip64_end) {
    l.zip64_offset = b.size();
    zput32(b, 0x06064B50);
    // This size leaves out the signature and the size field itself: 2+2+4+4 and four 8-byte fields
    // make 44.
    zput64(b, 44);
    zput16(b, 45);
    zput16(b, 45);
    zput32(b, 0);
    zput32(b, 0);
    zput64(b, count);
    zput64(b, count);
    zput64(b, dir_size);
    zput64(b, l.directory_offset);
    l.locator_offset = b.size();
    zput32(b, 0x07064B50);
    zput32(b, 0);
    zput64(b, l.zip64_offset);
    zput32(b, 1);
  }
  l.end_offset = b.size();
  zput32(b, 0x06054B50);
  zput16(b, 0);
  zput16(b, 0);
  // All ones sends a reader to the ZIP64 record for the real value. A count too large for 16 bits
  // also becomes 0xFFFF without that record, so a declared 70000 is not cut to 4464.
  const uint16_t count16 = count > 0xFFFF || spec.zip64_end ? 0xFFFF : static_cast<uint16_t>(count);
  zput16(b, count16);
  zput16(b, count16);
  zput32(b, spec.zip64_end ? 0xFFFFFFFF : static_cast<uint32_t>(dir_size));
  zput32(b, spec.zip64_end ? 0xFFFFFFFF : static_cast<uint32_t>(l.directory_offset));
  zput16(b, static_cast<uint16_t>(spec.comment.size()));
  b.insert(b.end(), spec.comment.begin(), spec.comment.end());
  return l;
}

inline ZipBytes zbytes(const std::string& s) { return ZipBytes(s.begin(), s.end()); }

}  // namespace tarnsight::testing
