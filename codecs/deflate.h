// Deflate decoding over zlib: raw streams (ZIP entries, cabinets, installer
// blocks) and zlib-wrapped ones, read as a ByteStream.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "codecs/byte_stream.h"
#include "codecs/decoder_texts.h"

namespace tarnsight {

enum class DeflateWrap { Raw, Zlib };

// Decompresses `input` (borrowed) as it is read. Errors: "damaged deflate data
// ({zlib's words})", "deflate data ends early" when the input ends before the
// stream does, or the caller's `texts`; the bytes decoded before damage are
// handed out first. Bytes after the end of the deflate stream are left unread
// in the input as far as the decoder's buffering allows.
class InflateStream final : public ByteStream {
 public:
  InflateStream(ByteStream& input, DeflateWrap wrap, const DecoderTexts& texts = {});
  InflateStream(InflateStream&&) noexcept;
  InflateStream& operator=(InflateStream&&) noexcept;
  ~InflateStream() override;
  IoResult<size_t> read(std::span<uint8_t> out) override;
  // Whether the deflate stream has reached its final block.
  bool ended() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The whole of an in-memory stream, at most `limit` bytes.
IoResult<Bytes> inflate_bytes(std::span<const uint8_t> input, DeflateWrap wrap, uint64_t limit);

}  // namespace tarnsight
