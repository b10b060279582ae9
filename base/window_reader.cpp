/*
 * Reads and seeks within a bounded range of a byte source, with positions counted from the start
 * of that range. Both read methods go through one free function, which clips the request to the
 * window and advances the position by what was delivered. Seeking changes the position alone and
 * leaves the source untouched.
 */
#include "base/window_reader.h"

#include <algorithm>
#include <limits>

namespace tarnsight {

IoResult<size_t> window_read(WindowReader& reader, std::span<uint8_t> buffer) {
  // Must come before the subtraction, which would wrap for a position past len.
  if (reader.pos >= reader.len || buffer.empty()) return size_t{0};
  const uint64_t n = std::min<uint64_t>(reader.len - reader.pos, buffer.size());
  // If base + pos would overflow 64 bits, the read counts as being at the end.
  if (reader.base > std::numeric_limits<uint64_t>::max() - reader.pos) return size_t{0};
  auto got = reader.source->read_at(reader.base + reader.pos, buffer.first(static_cast<size_t>(n)));
  if (!got) return unexpected(std::move(got).error());
  // Keeps pos inside the window even if the source reports more than was asked for.
  const size_t count = std::min<size_t>(*got, static_cast<size_t>(n));
  reader.pos += count;
  return count;
}

IoResult<size_t> WindowReader::read(std::span<uint8_t> buffer) {
  return window_read(*this, buffer);
}

IoResult<uint64_t> WindowReader::seek(SeekFrom from, int64_t offset) {
  // 128 bits hold any 64-bit length or position plus a signed offset without overflow.
  __int128 target = offset;
  if (from == SeekFrom::End) target += static_cast<__int128>(len);
  if (from == SeekFrom::Current) target += static_cast<__int128>(pos);
  if (target < 0) return unexpected(IoError::invalid_input("seek before start of cabinet"));
  if (target > static_cast<__int128>(std::numeric_limits<uint64_t>::max())) {
    target = std::numeric_limits<uint64_t>::max();
  }
  pos = static_cast<uint64_t>(target);
  return pos;
}

IoResult<void> WindowReader::seek_relative(int64_t offset) {
  auto r = seek(SeekFrom::Current, offset);
  if (!r) return unexpected(std::move(r).error());
  return {};
}

IoResult<void> WindowReader::read_exact(std::span<uint8_t> buffer) {
  while (!buffer.empty()) {
    auto n = window_read(*this, buffer);
    if (!n) {
      // An interrupted read left pos alone, so the same request is simply repeated.
      if (n.error().kind == IoError::Kind::Interrupted) continue;
      return unexpected(std::move(n).error());
    }
    if (*n == 0) return unexpected(IoError::unexpected_eof("failed to fill whole buffer"));
    buffer = buffer.subspan(*n);
  }
  return {};
}

}  // namespace tarnsight
