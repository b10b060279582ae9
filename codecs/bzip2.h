// bzip2 decoding over libbz2, read as a ByteStream.
#pragma once

#include <memory>
#include <span>

#include "codecs/byte_stream.h"

namespace tarnsight {

// Decompresses one bzip2 stream from `input` (borrowed). Errors: "damaged
// bzip2 data ({what})", "bzip2 data ends early".
class Bzip2Stream final : public ByteStream {
 public:
  explicit Bzip2Stream(ByteStream& input);
  Bzip2Stream(Bzip2Stream&&) noexcept;
  Bzip2Stream& operator=(Bzip2Stream&&) noexcept;
  ~Bzip2Stream() override;
  IoResult<size_t> read(std::span<uint8_t> out) override;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tarnsight
