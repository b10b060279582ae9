// The x86 branch converter of 7z archives, decoding direction (BCJ): absolute
// CALL/JMP targets are turned back into relative ones in place, over a buffer
// or a stream. BCJ2 is in codecs/bcj2.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/source.h"
#include "codecs/byte_stream.h"

namespace tarnsight {

// The whole buffer in one pass; the last four bytes are never taken as an opcode.
void bcj_x86_decode(std::span<uint8_t> buffer);

// BCJ over a stream given in consecutive pieces. `next` is the stream position
// of the first byte not yet examined, `mask` the converter's 3-bit state.
struct BcjX86State {
  uint64_t next = 0;
  uint32_t mask = 0;
};

// Converts `buffer`, whose first byte sits at stream position `base`, and
// answers how many of its leading bytes are final. Without `last`, the bytes
// after that (at most four) must be handed in again at the front of the next
// piece; with `last`, every byte is final. Piece by piece the result equals
// bcj_x86_decode of the whole stream.
size_t bcj_x86_step(BcjX86State& state, uint64_t base, std::span<uint8_t> buffer, bool last);

// BCJ over the first `cap` bytes of a stream it owns, converted as they are
// read: one 64 KiB buffer carries the converter's state and the last bytes
// that a later piece may still change.
class BcjX86Stream final : public ByteStream {
 public:
  BcjX86Stream(std::unique_ptr<ByteStream> inner, uint64_t cap);
  IoResult<size_t> read(std::span<uint8_t> out) override;

 private:
  std::unique_ptr<ByteStream> inner_;
  uint64_t left_;
  Bytes buffer_;
  BcjX86State state_;
  uint64_t base_ = 0;   // stream position of buffer_[0]
  size_t start_ = 0;    // first byte not yet handed out
  size_t ready_ = 0;    // bytes from start_ on that are final
  size_t pending_ = 0;  // bytes from start_ on, final or not
  bool ended_ = false;
};

}  // namespace tarnsight
