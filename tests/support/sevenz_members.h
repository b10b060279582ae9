// A hostile 7z made at test time: a small archive whose LZMA-encoded header
// lists a great many empty members.
#pragma once

#include <lzma.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnsight::testing {

namespace sevenz_members_detail {

using Bytes = std::vector<uint8_t>;

// The 7z variable-length number.
inline void put_number(Bytes& out, uint64_t v) {
  for (int extra = 0; extra < 8; ++extra) {
    if (v < (uint64_t{1} << (8 * extra + 7 - extra))) {
      out.push_back(static_cast<uint8_t>((0xFF00 >> extra) | (v >> (8 * extra))));
      for (int i = 0; i < extra; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
      return;
    }
  }
  out.push_back(0xFF);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void put_property(Bytes& out, uint8_t id, const Bytes& contents) {
  out.push_back(id);
  put_number(out, contents.size());
  out.insert(out.end(), contents.begin(), contents.end());
}

inline void put_le(Bytes& b, size_t at, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace sevenz_members_detail

// A 7z archive of `count` empty files named "{i}{suffix}" ("0.exe", "1.exe" …
// with the default suffix). The header that lists them is LZMA-compressed into
// the archive's one packed stream and named by an encoded header.
inline std::vector<uint8_t> seven_z_with_empty_members(uint64_t count,
                                                       std::string_view suffix = ".exe") {
  using namespace sevenz_members_detail;
  const Bytes all_set((count + 7) / 8, 0xFF);
  Bytes names{0x00};  // not external
  for (uint64_t i = 0; i < count; ++i) {
    const std::string name = std::to_string(i) + std::string(suffix);
    for (char ch : name) {
      names.push_back(static_cast<uint8_t>(ch));
      names.push_back(0);
    }
    names.push_back(0);
    names.push_back(0);
  }
  Bytes header{0x01, 0x05};
  put_number(header, count);
  put_property(header, 0x0E, all_set);  // every entry has no stream
  put_property(header, 0x0F, all_set);  // and is an empty file, not a folder
  put_property(header, 0x11, names);
  header.push_back(0x00);
  header.push_back(0x00);

  lzma_options_lzma options{};
  lzma_lzma_preset(&options, 1);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  uint32_t props_size = 0;
  lzma_properties_size(&props_size, filters);
  Bytes props(props_size);
  lzma_properties_encode(filters, props.data());
  Bytes packed(header.size() + header.size() / 2 + 4096);
  size_t packed_size = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, header.data(), header.size(), packed.data(),
                             &packed_size, packed.size()) != LZMA_OK) {
    throw std::runtime_error("lzma_raw_buffer_encode");
  }
  packed.resize(packed_size);

  // The encoded header: one pack stream at position 0, one LZMA folder that
  // unpacks to the whole header.
  Bytes encoded{0x17, 0x06};
  put_number(encoded, 0);
  put_number(encoded, 1);
  encoded.push_back(0x09);
  put_number(encoded, packed.size());
  encoded.insert(encoded.end(), {0x00, 0x07, 0x0B});
  put_number(encoded, 1);
  encoded.push_back(0x00);
  put_number(encoded, 1);                                   // one coder
  encoded.insert(encoded.end(), {0x23, 0x03, 0x01, 0x01});  // LZMA with properties
  put_number(encoded, props.size());
  encoded.insert(encoded.end(), props.begin(), props.end());
  encoded.push_back(0x0C);
  put_number(encoded, header.size());
  encoded.insert(encoded.end(), {0x00, 0x00});

  Bytes out{0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04};
  out.resize(32, 0);
  put_le(out, 12, packed.size(), 8);
  put_le(out, 20, encoded.size(), 8);
  put_le(out, 28, crc32(0, encoded.data(), static_cast<uInt>(encoded.size())), 4);
  put_le(out, 8, crc32(0, out.data() + 12, 20), 4);
  out.insert(out.end(), packed.begin(), packed.end());
  out.insert(out.end(), encoded.begin(), encoded.end());
  return out;
}

}  // namespace tarnsight::testing
