// Whole-buffer inflating, with libdeflate, of raw deflate streams whose
// matches may reach into 32 KiB of history before them (MSZIP frames). The
// history is handed to the decoder as a stored block ahead of the stream, and
// the output is what follows it.
//
// The decoder is quicker than zlib but takes a few streams zlib refuses: 287
// or 288 length codes and 31 or 32 distance codes in a block's head; length
// symbols 286-287 (read as 258) and distance symbols 30-31 (as 24577 on),
// fixed blocks included; code length repeats running past the last length;
// the unused codeword of a one-symbol length or distance code; a match under
// an empty distance code (read as distance 1). A caller that must answer as
// zlib does keeps its zlib path for every stream this one does not take
// exactly as expected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

struct libdeflate_decompressor;

namespace tarnsight {

class HistoryInflater {
 public:
  static constexpr size_t kHistory = 32768;

  // Room for streams of up to `input_max` bytes giving up to `output_max`.
  HistoryInflater(size_t input_max, size_t output_max);
  ~HistoryInflater();
  HistoryInflater(const HistoryInflater&) = delete;
  HistoryInflater& operator=(const HistoryInflater&) = delete;

  // False when the buffers or the decoder could not be had.
  bool ready() const { return decoder_ != nullptr; }

  // The 32 KiB the next stream's matches reach back into, last byte nearest;
  // zeros at first. The caller keeps it up to date.
  std::span<uint8_t> history() { return {input_.get() + kHeader, kHistory}; }
  // Where the caller puts the stream's bytes.
  std::span<uint8_t> stream_room() { return {input_.get() + kHeader + kHistory, input_max_}; }

  // Inflates the first `stream_bytes` of stream_room(). Answers how many of
  // them the stream took when it ends within them, without damage, having
  // given exactly `expected` bytes (at most `output_max`); output() then
  // holds them. Nothing otherwise.
  std::optional<size_t> inflate(size_t stream_bytes, size_t expected);
  std::span<const uint8_t> output() const { return {output_.get() + kHistory, produced_}; }

 private:
  static constexpr size_t kHeader = 5;  // a stored block's head
  size_t input_max_, output_max_;
  std::unique_ptr<uint8_t[]> input_, output_;
  size_t produced_ = 0;
  libdeflate_decompressor* decoder_ = nullptr;
};

}  // namespace tarnsight
