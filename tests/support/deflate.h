// Deflate at the highest level, raw (no zlib or gzip wrapper) or zlib-wrapped,
// for test-side writers of formats that store deflated data.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace tarnsight::testing {

inline std::vector<uint8_t> raw_deflate(const std::vector<uint8_t>& data,
                                        bool zlib_wrapped = false) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, zlib_wrapped ? 15 : -15, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out(deflateBound(&z, data.size()) + 16);
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace tarnsight::testing
