// Sequential byte streams: what a decoder reads from and what it hands out.
// Every reader of packed data (ZIP entries, cabinet members, installer blocks,
// 7z folders) is a ByteStream, so limits on what extraction may produce are
// written once, here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/source.h"

namespace tarnsight {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Bytes placed at the start of `out`; 0 only at the end of the stream (or
  // for an empty `out`).
  virtual IoResult<size_t> read(std::span<uint8_t> out) = 0;
  // Drops up to `count` bytes and says how many; fewer only at the end of the
  // stream. Reads and drops unless a stream can pass over bytes more cheaply
  // (a decoder that only fills its window).
  virtual IoResult<uint64_t> skip(uint64_t count);
};

// Fills `out` whole, or fails with "stream ends after {n} of {m} bytes".
IoResult<void> read_exact(ByteStream& stream, std::span<uint8_t> out);

// Drops `count` bytes through the stream's own skip; fails like read_exact when
// the stream ends first.
IoResult<void> skip(ByteStream& stream, uint64_t count);

// The rest of the stream; refused with "output exceeds the {limit} byte limit"
// as soon as it would pass `limit`, so memory never grows past it.
IoResult<Bytes> read_capped(ByteStream& stream, uint64_t limit);

// Appends the rest of the stream to `out` under the same rule; `out` keeps what
// was read before a failure.
IoResult<void> append_capped(ByteStream& stream, Bytes& out, uint64_t limit);

// The text of a refusal by read_capped and append_capped.
std::string limit_exceeded_text(uint64_t limit);

// The range [offset, offset + length) of a source, read in order. A source
// that ends inside the range fails with `short_message` (by default
// "data runs past the end of the file").
class SourceStream final : public ByteStream {
 public:
  SourceStream(const ByteSource& source, uint64_t offset, uint64_t length,
               std::string short_message = "data runs past the end of the file")
      : source_(source), offset_(offset), length_(length), short_(std::move(short_message)) {}
  IoResult<size_t> read(std::span<uint8_t> out) override;
  uint64_t consumed() const { return consumed_; }
  uint64_t remaining() const { return length_ - consumed_; }

 private:
  const ByteSource& source_;
  uint64_t offset_;
  uint64_t length_;
  uint64_t consumed_ = 0;
  std::string short_;
};

// Bytes in memory, borrowed, read in order.
class SpanStream final : public ByteStream {
 public:
  explicit SpanStream(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  IoResult<size_t> read(std::span<uint8_t> out) override;
  uint64_t consumed() const { return position_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
};

// At most `limit` bytes of another stream, then its end; the inner stream is
// borrowed.
class LimitedStream final : public ByteStream {
 public:
  LimitedStream(ByteStream& inner, uint64_t limit) : inner_(inner), left_(limit) {}
  IoResult<size_t> read(std::span<uint8_t> out) override;
  IoResult<uint64_t> skip(uint64_t count) override;

 private:
  ByteStream& inner_;
  uint64_t left_;
};

}  // namespace tarnsight
