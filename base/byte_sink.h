// Where a payload's bytes go as they are decoded: a file being written, or
// memory for the callers that need the bytes themselves. Readers hand bytes
// over in order and never hold the whole payload for a sink.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "base/source.h"

namespace tarnsight {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // The payload's size, when the reader knows it before the first byte; at
  // most once. False refuses the payload (the sink keeps why).
  virtual bool expect(uint64_t size) {
    (void)size;
    return true;
  }
  // The next bytes. False stops the reader (the sink keeps why).
  virtual bool write(std::span<const uint8_t> bytes) = 0;
  // The whole payload at once, from a reader that decodes into memory.
  virtual bool take(Bytes bytes) { return expect(bytes.size()) && write(bytes); }
  // Why the sink refused, empty while it has not.
  const std::string& failure() const { return failure_; }

 protected:
  bool fail(std::string why) {
    failure_ = std::move(why);
    return false;
  }

 private:
  std::string failure_;
};

// Keeps the bytes in memory.
class BytesSink final : public ByteSink {
 public:
  bool write(std::span<const uint8_t> bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return true;
  }
  bool take(Bytes bytes) override {
    if (bytes_.empty()) {
      bytes_ = std::move(bytes);
      return true;
    }
    return write(bytes);
  }
  Bytes& bytes() { return bytes_; }

 private:
  Bytes bytes_;
};

// The reader's words for a refusal by the sink; callers that own the sink
// answer with the sink's own sentence instead.
inline constexpr std::string_view kSinkRefused = "the output refused the bytes";

}  // namespace tarnsight
