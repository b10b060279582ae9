// The x86 branch converters of 7z archives, decoding direction: BCJ, which
// turns absolute CALL/JMP targets back into relative ones in place, and BCJ2,
// which rebuilds the code from its main, call, jump and range-coder streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/expected.h"
#include "base/source.h"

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

// Exactly `size` bytes, or "BCJ2 data is corrupt" / "BCJ2 produced {got} of {size} bytes".
Expected<Bytes, std::string> decode_bcj2(std::span<const uint8_t> main,
                                         std::span<const uint8_t> call,
                                         std::span<const uint8_t> jump, std::span<const uint8_t> rc,
                                         uint64_t size);

}  // namespace tarnsight
