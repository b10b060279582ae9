// BCJ2, the x86 branch converter of 7z archives that splits code into four
// streams, decoding direction: the main stream, the CALL targets, the JMP
// targets and a range-coded stream of decisions are joined back into the code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/source.h"
#include "codecs/byte_stream.h"

namespace tarnsight {

// Bytes each input is read ahead by default.
inline constexpr size_t kBcj2InputBuffer = 65536;

// The code rebuilt as it is read, `size` bytes in all. Each of the four inputs
// (main, call, jump, range coder, in the coder's order) is read through a
// buffer of its own of `buffer` bytes, refilled when it runs dry, since the
// four are consumed at different rates. Errors: the inputs' own, "BCJ2 data is
// corrupt" (the range coder's five leading bytes, a decision or a target
// missing) and "BCJ2 produced {got} of {size} bytes" (the main stream ends
// first).
class Bcj2Stream final : public ByteStream {
 public:
  Bcj2Stream(std::array<std::unique_ptr<ByteStream>, 4> inputs, uint64_t size,
             size_t buffer = kBcj2InputBuffer);
  IoResult<size_t> read(std::span<uint8_t> out) override;

  struct Input {
    std::unique_ptr<ByteStream> stream;
    Bytes buffer;
    size_t pos = 0;
    size_t end = 0;
  };

 private:
  IoResult<void> start();
  IoResult<bool> decode_bit(uint8_t opcode, uint8_t before);
  IoResult<void> take_target(Input& input, uint64_t position);

  Input main_, call_, jump_, rc_;
  uint64_t size_;
  uint64_t produced_ = 0;
  std::array<uint16_t, 258> probs_;
  uint32_t range_ = 0xFFFFFFFFu;
  uint32_t code_ = 0;
  uint8_t prev_ = 0;
  std::array<uint8_t, 4> target_{};
  unsigned target_left_ = 0;  // bytes of target_ not yet handed out, from its end
  bool started_ = false;
};

}  // namespace tarnsight
