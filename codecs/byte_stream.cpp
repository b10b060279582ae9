/*
 * Moves bytes out of streams whose reads may come back short. The free functions loop over the
 * virtual read or skip until a count, a limit or the end is reached, and take an answer of 0 as
 * the end. The three stream classes each keep their own position or remaining count and advance it
 * only by what was really delivered, so a failed read leaves it unchanged.
 */
#include "codecs/byte_stream.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tarnsight {

IoResult<void> read_exact(ByteStream& stream, std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    // A read may fill only part of the rest, so each round asks again behind what has arrived. An
    // empty out never touches the stream.
    auto got = stream.read(out.subspan(done));
    if (!got) return unexpected(got.error());
    if (*got == 0) {
      return unexpected(IoError::unexpected_eof(
          fmt::format("stream ends after {} of {} bytes", done, out.size())));
    }
    done += *got;
  }
  return {};
}

IoResult<uint64_t> ByteStream::skip(uint64_t count) {
  // The scratch buffer bounds the memory used, however large count is. On an error the number of
  // bytes already dropped is lost to the caller.
  std::array<uint8_t, 8192> scratch{};
  uint64_t done = 0;
  while (done < count) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(scratch.size(), count - done));
    auto got = read(std::span<uint8_t>(scratch.data(), want));
    if (!got) return unexpected(got.error());
    if (*got == 0) break;
    done += *got;
  }
  return done;
}

IoResult<void> skip(ByteStream& stream, uint64_t count) {
  uint64_t done = 0;
  while (done < count) {
    // Goes through the virtual skip, so a stream that overrides it is used in its own way. Any
    // progress keeps the loop going; only 0 counts as a premature end.
    auto got = stream.skip(count - done);
    if (!got) return unexpected(got.error());
    if (*got == 0) {
      return unexpected(
          IoError::unexpected_eof(fmt::format("stream ends after {} of {} bytes", done, count)));
    }
    done += *got;
  }
  return {};
}

std::string limit_exceeded_text(uint64_t limit) {
  return fmt::format("output exceeds the {} byte limit", limit);
}

IoResult<void> append_capped(ByteStream& stream, Bytes& out, uint64_t limit) {
  constexpr size_t kStep = 64 * 1024;
  const uint64_t start = out.size();
  for (;;) {
    const uint64_t held = out.size() - start;
    // Read one byte past the limit at most, to tell "exactly at" from "over".
    const uint64_t left = limit - std::min(limit, held);
    // With limit 10 and 10 bytes held, left is 0 and one byte is asked for: getting none means
    // success, getting one means the limit is passed.
    const size_t want = left >= kStep ? kStep : static_cast<size_t>(left) + 1;
    const size_t before = out.size();
    if (before + want > out.capacity()) {
      // Grow geometrically, but never reserve past the limit.
      const uint64_t grown = std::max<uint64_t>(before + want, uint64_t{out.capacity()} * 2);
      // The ceiling leaves room for the one probing byte. Capping limit at SIZE_MAX / 2 keeps the
      // sum from overflowing when a caller passes a huge limit for "no limit".
      const uint64_t ceiling = start + std::min<uint64_t>(limit, SIZE_MAX / 2) + 1;
      out.reserve(static_cast<size_t>(std::min(grown, ceiling)));
    }
    out.resize(before + want);
    auto got = stream.read(std::span<uint8_t>(out.data() + before, want));
    if (!got) {
      // The vector was enlarged before the read, so the unfilled tail has to be cut off again here
      // and after a short read.
      out.resize(before);
      return unexpected(got.error());
    }
    out.resize(before + *got);
    if (out.size() - start > limit) {
      // Drops the probing byte, so out holds exactly limit new bytes behind what it had at the
      // start.
      out.resize(start + limit);
      return unexpected(IoError::invalid_data(limit_exceeded_text(limit)));
    }
    if (*got == 0) return {};
  }
}

IoResult<Bytes> read_capped(ByteStream& stream, uint64_t limit) {
  Bytes out;
  auto r = append_capped(stream, out, limit);
  // Unlike append_capped, a failure here discards the bytes read so far, since they live in a
  // local.
  if (!r) return unexpected(r.error());
  return out;
}

IoResult<size_t> SourceStream::read(std::span<uint8_t> out) {
  if (consumed_ >= length_ || out.empty()) return size_t{0};
  const size_t want = static_cast<size_t>(std::min<uint64_t>(out.size(), length_ - consumed_));
  auto got = source_.read_at(offset_ + consumed_, out.first(want));
  if (!got) return unexpected(got.error());
  // Zero bytes with part of the range still due means the source is shorter than the range
  // promised.
  if (*got == 0) return unexpected(IoError::unexpected_eof(short_));
  consumed_ += *got;
  return *got;
}

IoResult<size_t> SpanStream::read(std::span<uint8_t> out) {
  const size_t n = std::min(out.size(), bytes_.size() - position_);
  std::copy_n(bytes_.data() + position_, n, out.data());
  position_ += n;
  return n;
}

IoResult<size_t> LimitedStream::read(std::span<uint8_t> out) {
  if (left_ == 0 || out.empty()) return size_t{0};
  const size_t want = static_cast<size_t>(std::min<uint64_t>(out.size(), left_));
  auto got = inner_.read(out.first(want));
  if (!got) return unexpected(got.error());
  // If the inner stream ends early, this one also answers 0 with left_ still above zero; that is
  // no error here.
  left_ -= *got;
  return *got;
}

IoResult<uint64_t> LimitedStream::skip(uint64_t count) {
  // Bounded by left_, so the inner stream is never moved past the limit.
  auto got = inner_.skip(std::min(count, left_));
  if (!got) return unexpected(got.error());
  left_ -= *got;
  return *got;
}

}  // namespace tarnsight
