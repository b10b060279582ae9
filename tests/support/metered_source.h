// A source that counts the reads made through it and the bytes they asked
// for: a bound on a reader's work that holds on any machine.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/source.h"

namespace tarnsight::testing {

class MeteredSource final : public ByteSource {
 public:
  explicit MeteredSource(const ByteSource& inner) : inner_(inner) {}
  uint64_t len() const override { return inner_.len(); }
  IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> buffer) const override {
    ++reads_;
    bytes_ += buffer.size();
    return inner_.read_at(offset, buffer);
  }
  uint64_t reads() const { return reads_; }
  uint64_t bytes() const { return bytes_; }

 private:
  const ByteSource& inner_;
  mutable uint64_t reads_ = 0;
  mutable uint64_t bytes_ = 0;
};

// A source that keeps where each read made through it began and how many
// bytes it asked for.
class ReadLog final : public ByteSource {
 public:
  struct Read {
    uint64_t offset = 0;
    size_t size = 0;
  };
  explicit ReadLog(const ByteSource& inner) : inner_(inner) {}
  uint64_t len() const override { return inner_.len(); }
  IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> buffer) const override {
    reads_.push_back({offset, buffer.size()});
    return inner_.read_at(offset, buffer);
  }
  const std::vector<Read>& reads() const { return reads_; }

 private:
  const ByteSource& inner_;
  mutable std::vector<Read> reads_;
};

}  // namespace tarnsight::testing
