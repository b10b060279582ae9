// Where a payload's bytes go as they are decoded: a file being written, or
// memory for the callers that need the bytes themselves. Readers hand bytes
// over in order and never hold the whole payload for a sink.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/expected.h"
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

// Several payloads of one file handed out in one pass, each solid stream
// decoded once: the reader asks for each payload's sink just before its bytes
// (in the order the file stores them, not the order asked) and says how the
// payload ended before it starts the next one.
class ByteSinkBatch {
 public:
  virtual ~ByteSinkBatch() = default;
  // The sink for payload `index` (its place in the list asked for), or null
  // to pass it by.
  virtual ByteSink* open(size_t index) = 0;
  // Payload `index`, opened before, ended: its size, or why not.
  virtual void close(size_t index, Expected<uint64_t, std::string> result) = 0;
};

// One payload into one sink, keeping how it ended: a reader of many serving
// a caller that asks for one.
class SingleSinkBatch final : public ByteSinkBatch {
 public:
  explicit SingleSinkBatch(ByteSink& sink) : sink_(sink) {}
  ByteSink* open(size_t) override { return &sink_; }
  void close(size_t, Expected<uint64_t, std::string> result) override {
    result_ = std::move(result);
  }
  Expected<uint64_t, std::string> result() && { return std::move(result_); }

 private:
  ByteSink& sink_;
  Expected<uint64_t, std::string> result_ = unexpected(std::string("nothing was extracted"));
};

// Payload `slot` of `batch` refused before any of its bytes: `why` is how it
// ended.
inline void refuse_payload(ByteSinkBatch& batch, size_t slot, std::string why) {
  if (batch.open(slot)) batch.close(slot, unexpected(std::move(why)));
}

// Payload i of a shorter list is payload slots[i] of the outer batch's list.
// An index past the list is passed by: open answers null and close does
// nothing.
class SubBatch final : public ByteSinkBatch {
 public:
  SubBatch(ByteSinkBatch& outer, std::vector<size_t> slots)
      : outer_(outer), slots_(std::move(slots)) {}
  ByteSink* open(size_t i) override { return i < slots_.size() ? outer_.open(slots_[i]) : nullptr; }
  void close(size_t i, Expected<uint64_t, std::string> result) override {
    if (i < slots_.size()) outer_.close(slots_[i], std::move(result));
  }

 private:
  ByteSinkBatch& outer_;
  std::vector<size_t> slots_;
};

// The reader's words for a refusal by the sink; callers that own the sink
// answer with the sink's own sentence instead.
inline constexpr std::string_view kSinkRefused = "the output refused the bytes";

// The range [offset, offset + length) of a source handed to a sink in pieces,
// its size announced first: read_vec_at's checks and texts, without holding
// the range. kSinkRefused when the sink refused.
Expected<uint64_t, std::string> copy_source_range(const ByteSource& source, uint64_t offset,
                                                  uint64_t length, uint64_t limit, ByteSink& sink);

}  // namespace tarnsight
