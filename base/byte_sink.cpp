/*
 * Streams a checked range of a source into a sink through one reused buffer, so memory stays at 1
 * MiB or less whatever the length. All range checks come before the sink hears of the payload, but
 * a read that fails later leaves the earlier pieces already written.
 */
#include "base/byte_sink.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace tarnsight {

Expected<uint64_t, std::string> copy_source_range(const ByteSource& source, uint64_t offset,
                                                  uint64_t length, uint64_t limit, ByteSink& sink) {
  if (length > limit) {
    return unexpected(
        fmt::format("refusing a {}-byte read at 0x{:X} (limit {})", length, offset, limit));
  }
  // Must precede the sum below, which could otherwise wrap round and pass the length check.
  if (offset > std::numeric_limits<uint64_t>::max() - length) {
    return unexpected(std::string("offset overflow"));
  }
  if (offset + length > source.len()) {
    return unexpected(fmt::format("0x{:X} bytes at 0x{:X} run past the end of the file (0x{:X})",
                                  length, offset, source.len()));
  }
  if (!sink.expect(length)) return unexpected(std::string(kSinkRefused));
  constexpr uint64_t kPiece = 1u << 20;
  Bytes piece(static_cast<size_t>(std::min(length, kPiece)));
  // 2.5 MiB goes out as 1, 1 and 0.5 MiB; a zero length writes nothing and returns 0.
  for (uint64_t done = 0; done < length;) {
    const size_t n = static_cast<size_t>(std::min(length - done, kPiece));
    auto read = source.read_exact_at(offset + done, std::span<uint8_t>(piece.data(), n));
    if (!read) return unexpected(read.error().text());
    if (!sink.write(std::span<const uint8_t>(piece.data(), n))) {
      return unexpected(std::string(kSinkRefused));
    }
    done += n;
  }
  return length;
}

}  // namespace tarnsight
