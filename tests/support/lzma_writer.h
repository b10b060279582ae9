// Test-side writer of NSIS-form LZMA streams (properties byte, dictionary size,
// range-coded data) made with liblzma, and of raw deflate streams made with zlib.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/deflate.h"

namespace nsis_test {

using Bytes = std::vector<uint8_t>;
using tarnsight::testing::raw_deflate;

struct LzmaOptions {
  unsigned lc = 3, lp = 0, pb = 2;
  uint32_t dictionary = 8u << 20;
  bool end_marker = true;
};

// Packs the three settings into one byte; the defaults give (2 * 5 + 0) * 9 + 3 = 93, or 0x5D.
inline uint8_t props_byte(const LzmaOptions& o) { return uint8_t((o.pb * 5 + o.lp) * 9 + o.lc); }

// The range-coded data alone (no header).
inline Bytes lzma_raw(const Bytes& data, const LzmaOptions& o) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 6);
  opt.lc = o.lc;
  opt.lp = o.lp;
  opt.pb = o.pb;
  // liblzma refuses dictionaries under 4096 bytes, so only the encoder's value is raised;
  // nsis_lzma still writes o.dictionary in the header.
  opt.dict_size = o.dictionary < 4096 ? 4096 : o.dictionary;
  opt.ext_flags = o.end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  // Both halves at their maximum mean an unknown size, so no length is checked. Without the end
  // marker a reader must learn the length elsewhere.
  opt.ext_size_low = UINT32_MAX;
  opt.ext_size_high = UINT32_MAX;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&s, filters) != LZMA_OK) throw std::runtime_error("lzma_raw_encoder");
  // The one lzma_code call below must finish the stream, so the buffer has room for data that does
  // not shrink: 1000 input bytes get 5596. Running out of room would end in the throw.
  Bytes out(data.size() + data.size() / 2 + 4096);
  s.next_in = data.data();
  s.avail_in = data.size();
  s.next_out = out.data();
  s.avail_out = out.size();
  lzma_ret r = lzma_code(&s, LZMA_FINISH);
  if (r != LZMA_STREAM_END) throw std::runtime_error("lzma_code");
  out.resize(s.total_out);
  lzma_end(&s);
  return out;
}

// Properties byte, little-endian dictionary size, then the coded data.
inline Bytes nsis_lzma(const Bytes& data, const LzmaOptions& o = {}) {
  // With the default options the header is 5D 00 00 80 00.
  Bytes out{props_byte(o), uint8_t(o.dictionary), uint8_t(o.dictionary >> 8),
            uint8_t(o.dictionary >> 16), uint8_t(o.dictionary >> 24)};
  Bytes body = lzma_raw(data, o);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Deterministic mixed data: pseudo-random bytes, words from a small
// vocabulary, and repeated blocks.
inline Bytes mixed_data(size_t size, uint32_t seed = 7) {
  static const char* const words[] = {"install", "the ",   "program",  "files",     "registry",
                                      "value ",  "HKLM\\", "Software", "setup",     "\r\n",
                                      "0000",    "data",   "$INSTDIR", "uninstall", " "};
  // The standard fixes the output of mt19937, and plain remainders avoid the library's
  // distributions, whose results may differ between platforms.
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    switch (rng() % 3) {
      case 0: {
        size_t n = 16 + rng() % 200;
        for (size_t i = 0; i < n; i++) out.push_back(uint8_t(rng()));
        break;
      }
      case 1: {
        size_t n = 10 + rng() % 80;
        for (size_t i = 0; i < n; i++) {
          std::string w = words[rng() % (sizeof(words) / sizeof(words[0]))];
          out.insert(out.end(), w.begin(), w.end());
        }
        break;
      }
      default: {
        // With too little data to copy from, nothing is added and the loop draws again.
        if (out.size() < 64) break;
        size_t len = 8 + rng() % 600;
        size_t dist = 1 + rng() % std::min<size_t>(out.size(), 1 << 20);
        // The distance may be shorter than the length; the copy then repeats bytes it has just
        // added, and distance 1 gives a run of one byte.
        for (size_t i = 0; i < len; i++) out.push_back(out[out.size() - dist]);
        break;
      }
    }
  }
  // The last piece may overshoot, so it is cut to the exact size.
  out.resize(size);
  return out;
}

}  // namespace nsis_test
