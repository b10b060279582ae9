// Raw LZMA and LZMA2 streams for hand-made 7z archives, written with liblzma.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <vector>

namespace sevenz_test {

// Keeps a raw stream together with the coder properties needed to decode it, since raw LZMA data
// carries no header of its own; lzma_pack fills both from one filter chain.
struct LzmaPacked {
  std::vector<uint8_t> properties;  // 5 bytes for LZMA, 1 for LZMA2
  std::vector<uint8_t> packed;
};

inline LzmaPacked lzma_pack(const std::vector<uint8_t>& data, bool lzma2,
                            uint32_t dict = 1u << 16) {
  lzma_options_lzma options{};
  lzma_lzma_preset(&options, 1);
  options.dict_size = dict;
  lzma_filter filters[2] = {{lzma2 ? LZMA_FILTER_LZMA2 : LZMA_FILTER_LZMA1, &options},
                            {LZMA_VLI_UNKNOWN, nullptr}};
  LzmaPacked out;
  uint32_t size = 0;
  lzma_properties_size(&size, filters);
  out.properties.resize(size);
  lzma_properties_encode(filters, out.properties.data());
  // The encoder writes into a fixed buffer, so room is reserved beforehand, 2524 bytes for 1000 of
  // input, and cut to `pos` afterwards.
  out.packed.resize(data.size() + data.size() / 2 + 1024);
  size_t pos = 0;
  lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), out.packed.data(), &pos,
                         out.packed.size());
  out.packed.resize(pos);
  return out;
}

}  // namespace sevenz_test
