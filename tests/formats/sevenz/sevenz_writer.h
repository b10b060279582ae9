// A small 7z writer for hand-made headers: the variable-length numbers, the
// signature header and a whole archive from packed data and header bytes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace sevenz_test {

using Bytes = std::vector<uint8_t>;

// The 7z variable-length number.
inline Bytes number(uint64_t v) {
  for (int extra = 0; extra < 8; ++extra) {
    const unsigned high_bits = 7 - extra;  // value bits left in the first byte
    if (v < (uint64_t{1} << (8 * extra + high_bits))) {
      Bytes out;
      const uint8_t marks = static_cast<uint8_t>(0xFF00 >> extra);
      out.push_back(static_cast<uint8_t>(marks | (v >> (8 * extra))));
      for (int i = 0; i < extra; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
      return out;
    }
  }
  Bytes out{0xFF};
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

// Bytes built from numbers and raw pieces in order.
struct Writer {
  Bytes bytes;
  Writer& n(uint64_t v) {
    const Bytes b = number(v);
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  Writer& raw(std::initializer_list<uint8_t> b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  Writer& raw(const Bytes& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  // A files-info property: id, size, contents.
  Writer& prop(uint64_t id, const Bytes& contents) {
    n(id).n(contents.size());
    return raw(contents);
  }
};

inline void put_le(Bytes& b, size_t at, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Signature header declaring the next header at `offset` (from byte 32) of `size`.
inline Bytes signature_header(uint64_t offset, uint64_t size) {
  Bytes b{0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04};
  b.resize(32, 0);
  put_le(b, 12, offset, 8);
  put_le(b, 20, size, 8);
  return b;
}

// Signature header, packed data, then the header.
inline Bytes archive(const Bytes& packed, const Bytes& header) {
  Bytes b = signature_header(packed.size(), header.size());
  b.insert(b.end(), packed.begin(), packed.end());
  b.insert(b.end(), header.begin(), header.end());
  return b;
}

// UTF-16LE names, each ended by a zero unit unless `last_unterminated`.
inline Bytes names(std::initializer_list<std::string> list, bool last_unterminated = false) {
  Bytes b{0x00};
  size_t i = 0;
  for (const std::string& name : list) {
    for (char ch : name) {
      b.push_back(static_cast<uint8_t>(ch));
      b.push_back(0);
    }
    if (!(last_unterminated && ++i == list.size())) {
      b.push_back(0);
      b.push_back(0);
    }
  }
  return b;
}

// A header (0x01) with one folder of one coder over one pack stream, and one
// file per given size (all in that folder).
inline Bytes simple_header(const Bytes& method, const Bytes& props, uint64_t pack_size,
                           std::initializer_list<uint64_t> sizes,
                           std::initializer_list<std::string> file_names) {
  uint64_t total = 0;
  for (uint64_t s : sizes) total += s;
  Writer w;
  w.raw({0x01, 0x04});
  w.raw({0x06}).n(0).n(1).raw({0x09}).n(pack_size).raw({0x00});
  w.raw({0x07, 0x0B}).n(1).raw({0x00}).n(1);
  w.raw({static_cast<uint8_t>(method.size() | (props.empty() ? 0 : 0x20))}).raw(method);
  if (!props.empty()) w.n(props.size()).raw(props);
  w.raw({0x0C}).n(total).raw({0x00});
  w.raw({0x08, 0x0D}).n(sizes.size());
  if (sizes.size() > 1) {
    w.raw({0x09});
    size_t i = 0;
    for (uint64_t s : sizes) {
      if (++i < sizes.size()) w.n(s);
    }
  }
  w.raw({0x00});
  w.raw({0x00});  // end of streams info
  w.raw({0x05}).n(file_names.size()).prop(0x11, names(file_names)).raw({0x00});
  w.raw({0x00});
  return w.bytes;
}

}  // namespace sevenz_test
