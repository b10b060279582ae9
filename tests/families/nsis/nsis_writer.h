// Test-side writer of NSIS archives and header blocks. It shares no tables or
// code with the reader: layouts are written out here from the format itself.
#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/source.h"
#include "support/lzma_writer.h"

namespace nsis_test {

inline void put_u16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void put_u32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}
inline void put_u64(Bytes& b, uint64_t v) {
  put_u32(b, uint32_t(v));
  put_u32(b, uint32_t(v >> 32));
}
inline void set_u32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}
inline void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

inline Bytes first_header(uint32_t flags, uint32_t header_length, uint32_t archive_length) {
  Bytes b;
  put_u32(b, flags);
  const uint8_t sig[16] = {0xEF, 0xBE, 0xAD, 0xDE, 'N', 'u', 'l', 'l',
                           's',  'o',  'f',  't',  'I', 'n', 's', 't'};
  b.insert(b.end(), sig, sig + 16);
  put_u32(b, header_length);
  put_u32(b, archive_length);
  return b;
}

// The CRC-32 that ends every archive. The installer's check covers the file
// from offset 512 (or from 0 when the first header lies there), so for an
// archive placed at offset 0 or 512 it is the CRC-32 of the archive itself.
inline void put_crc(Bytes& archive) {
  put_u32(archive, uint32_t(crc32(0, archive.data(), uInt(archive.size()))));
}

// The same for a whole file whose archive starts at `at` (a multiple of 512).
inline void seal_crc(Bytes& file, size_t at) {
  const size_t begin = at == 0 ? 0 : 512;
  const uint32_t archive_length = uint32_t(file[at + 24]) | uint32_t(file[at + 25]) << 8 |
                                  uint32_t(file[at + 26]) << 16 | uint32_t(file[at + 27]) << 24;
  const size_t end = at + archive_length - 4;
  set_u32(file, end, uint32_t(crc32(0, file.data() + begin, uInt(end - begin))));
}

struct Entry {
  uint32_t raw = 0;
  std::array<int32_t, 6> p{};
};

inline Bytes entry_bytes(const std::vector<Entry>& entries) {
  Bytes b;
  for (const Entry& e : entries) {
    put_u32(b, e.raw);
    for (int32_t v : e.p) put_u32(b, uint32_t(v));
  }
  return b;
}

// A UTF-16LE string table from code units (each string ends with a 0 unit).
inline Bytes utf16_table(const std::vector<uint16_t>& units) {
  Bytes b;
  for (uint16_t u : units) put_u16(b, u);
  return b;
}
inline std::vector<uint16_t> units_of(const std::string& ascii) {
  return std::vector<uint16_t>(ascii.begin(), ascii.end());
}

inline Bytes language_tables(const std::vector<std::pair<uint16_t, std::vector<int32_t>>>& tables) {
  Bytes b;
  for (const auto& [langid, strings] : tables) {
    put_u16(b, langid);
    b.resize(b.size() + 8, 0);
    for (int32_t s : strings) put_u32(b, uint32_t(s));
  }
  return b;
}

// A header block: flags, 8 block descriptors, a fixed area, then the blocks
// in index order. Blocks without bytes and count get offset 0 unless `keep`.
struct HeaderSpec {
  bool is_64bit = false;
  uint32_t flags = 0;
  Bytes fixed = Bytes(300 - 68, 0);  // the fixed fields in front of the first block
  std::array<Bytes, 8> blocks;
  std::array<uint32_t, 8> counts{};
  std::map<unsigned, uint64_t> offset_override;

  Bytes build() const {
    Bytes b;
    put_u32(b, flags);
    const size_t desc_at = b.size();
    b.resize(b.size() + (is_64bit ? 96 : 64), 0);
    append(b, fixed);
    for (unsigned i = 0; i < 8; i++) {
      uint64_t offset = 0;
      if (!blocks[i].empty() || counts[i] != 0) offset = b.size();
      append(b, blocks[i]);
      if (auto o = offset_override.find(i); o != offset_override.end()) offset = o->second;
      if (is_64bit) {
        Bytes d;
        put_u64(d, offset);
        put_u32(d, counts[i]);
        std::memcpy(b.data() + desc_at + 12 * i, d.data(), 12);
      } else {
        set_u32(b, desc_at + 8 * i, uint32_t(offset));
        set_u32(b, desc_at + 8 * i + 4, counts[i]);
      }
    }
    return b;
  }
};

inline Bytes header_with_fixed(Bytes fixed) {
  HeaderSpec s;
  s.fixed = std::move(fixed);
  return s.build();
}

// A non-solid archive: FirstHeader, header block, then items at their data
// offsets (each a size word and its bytes). `compress` codes header and items
// with NSIS LZMA; otherwise everything is stored.
struct Item {
  Item(Bytes d, bool c = false, std::optional<uint32_t> w = std::nullopt)
      : data(std::move(d)), compress(c), size_word(w) {}
  Bytes data;
  bool compress = false;
  std::optional<uint32_t> size_word;  // overrides the size word written
};

inline Bytes non_solid_archive(const Bytes& header, bool compress_header,
                               const std::vector<Item>& items, uint32_t flags = 0) {
  Bytes body;
  if (compress_header) {
    Bytes c = nsis_lzma(header);
    put_u32(body, uint32_t(c.size()) | 0x80000000u);
    append(body, c);
  } else {
    put_u32(body, uint32_t(header.size()));
    append(body, header);
  }
  for (const Item& it : items) {
    Bytes data = it.compress ? nsis_lzma(it.data) : it.data;
    uint32_t w = uint32_t(data.size()) | (it.compress ? 0x80000000u : 0);
    put_u32(body, it.size_word.value_or(w));
    append(body, data);
  }
  Bytes out = first_header(flags, uint32_t(header.size()), uint32_t(28 + body.size() + 4));
  append(out, body);
  put_crc(out);
  return out;
}

// A solid LZMA archive: one stream holding the header length, the header and
// the items.
inline Bytes solid_archive(const Bytes& header, const std::vector<Bytes>& items,
                           std::optional<uint32_t> length_word = {}, uint32_t flags = 0) {
  Bytes plain;
  put_u32(plain, length_word.value_or(uint32_t(header.size())));
  append(plain, header);
  for (const Bytes& it : items) {
    put_u32(plain, uint32_t(it.size()));
    append(plain, it);
  }
  Bytes body = nsis_lzma(plain);
  Bytes out = first_header(flags, uint32_t(header.size()), uint32_t(28 + body.size() + 4));
  append(out, body);
  put_crc(out);
  return out;
}

// A source of zeros with a few patches, for positions far into a large file.
class SparseSource final : public tarnsight::ByteSource {
 public:
  explicit SparseSource(uint64_t size) : size_(size) {}
  void patch(uint64_t at, Bytes bytes) { patches_[at] = std::move(bytes); }
  uint64_t len() const override { return size_; }
  tarnsight::IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> buffer) const override {
    if (offset >= size_) return size_t{0};
    const size_t n = size_t(std::min<uint64_t>(buffer.size(), size_ - offset));
    std::memset(buffer.data(), 0, n);
    for (const auto& [at, bytes] : patches_) {
      for (size_t i = 0; i < bytes.size(); i++) {
        if (at + i >= offset && at + i < offset + n) buffer[at + i - offset] = bytes[i];
      }
    }
    return n;
  }

 private:
  uint64_t size_;
  std::map<uint64_t, Bytes> patches_;
};

}  // namespace nsis_test
