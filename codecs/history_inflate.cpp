/*
 * Lets libdeflate decode a deflate stream that refers back to earlier data: a stored block
 * carrying that data sits ahead of the stream in one input buffer, so both go through a single
 * call. The history fills the start of the output, and inflate() takes its share off both counts.
 */
#include "codecs/history_inflate.h"

#include <libdeflate.h>

#include <cstring>
#include <new>

namespace tarnsight {

HistoryInflater::HistoryInflater(size_t input_max, size_t output_max)
    : input_max_(input_max),
      output_max_(output_max),
      input_(new (std::nothrow) uint8_t[kHeader + kHistory + input_max]),
      output_(new (std::nothrow) uint8_t[kHistory + output_max]) {
  if (!input_ || !output_) return;
  // A stored block that is not the last, of exactly the history's length.
  static_assert(kHistory <= 0xFFFF);
  constexpr uint16_t kLen = kHistory;
  constexpr uint16_t kNotLen = static_cast<uint16_t>(~kLen);
  // The length 0x8000 goes out as 00 80 and its complement 0x7FFF as FF 7F.
  const uint8_t head[kHeader] = {0x00, kLen & 0xFF, kLen >> 8, kNotLen & 0xFF, kNotLen >> 8};
  std::memcpy(input_.get(), head, kHeader);
  std::memset(input_.get() + kHeader, 0, kHistory);
  decoder_ = libdeflate_alloc_decompressor();
}

HistoryInflater::~HistoryInflater() {
  if (decoder_) libdeflate_free_decompressor(decoder_);
}

std::optional<size_t> HistoryInflater::inflate(size_t stream_bytes, size_t expected) {
  produced_ = 0;
  if (!decoder_ || stream_bytes > input_max_ || expected > output_max_) return std::nullopt;
  size_t in = 0, out = 0;
  // Room for exactly the expected bytes: a stream that gives more fails.
  libdeflate_result rc =
      libdeflate_deflate_decompress_ex(decoder_, input_.get(), kHeader + kHistory + stream_bytes,
                                       output_.get(), kHistory + expected, &in, &out);
  // Given a place for the output count, libdeflate reports success for short output too, so the
  // count is compared here.
  if (rc != LIBDEFLATE_SUCCESS || out != kHistory + expected || in < kHeader + kHistory)
    return std::nullopt;
  produced_ = expected;
  return in - kHeader - kHistory;
}

}  // namespace tarnsight
