// A sequential, seekable reader over the range [base, base + len) of a
// ByteSource. Reads never return bytes outside that range, whatever the
// position holds; the source is borrowed.
#pragma once

#include <cstdint>
#include <span>

#include "base/source.h"

namespace tarnsight {

struct WindowReader {
  const ByteSource* source = nullptr;
  uint64_t base = 0;
  uint64_t len = 0;
  uint64_t pos = 0;

  WindowReader() = default;
  WindowReader(const ByteSource& s, uint64_t window_base, uint64_t window_len)
      : source(&s), base(window_base), len(window_len) {}

  enum class SeekFrom { Start, End, Current };

  // New position, or InvalidInput "seek before start of cabinet" (position kept).
  // Positions past len are allowed; reads there return 0.
  IoResult<uint64_t> seek(SeekFrom from, int64_t offset);
  IoResult<void> seek_relative(int64_t offset);
  void rewind() { pos = 0; }
  uint64_t position() const { return pos; }
  uint64_t length() const { return len; }

  IoResult<size_t> read(std::span<uint8_t> buffer);
  // Fills the buffer or fails with UnexpectedEof. Reads with a limit go
  // through a WindowStream (codecs/window_stream.h) and the shared capped reads.
  IoResult<void> read_exact(std::span<uint8_t> buffer);
};

// Reads at base + pos, at most the bytes left in the window; 0 at or past the
// end without touching the source. A source error leaves pos unchanged.
IoResult<size_t> window_read(WindowReader& reader, std::span<uint8_t> buffer);

}  // namespace tarnsight
