// A window of a byte source read as a ByteStream.
#pragma once

#include "base/window_reader.h"
#include "codecs/byte_stream.h"

namespace tarnsight {

class WindowStream final : public ByteStream {
 public:
  WindowStream() = default;
  explicit WindowStream(WindowReader window) : window_(window) {}
  IoResult<size_t> read(std::span<uint8_t> out) override { return window_.read(out); }
  WindowReader& window() { return window_; }

 private:
  WindowReader window_;
};

}  // namespace tarnsight
