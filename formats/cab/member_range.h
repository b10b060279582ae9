// One file out of a cabinet folder's decoded bytes: what comes before the
// file's offset is dropped, its bytes go to a ByteSink, and the pass ends once
// the file is complete, so no more than the file's size is ever handed on.
#pragma once

#include <cstdint>
#include <span>

#include "base/byte_sink.h"
#include "formats/cab/cab_data.h"

namespace tarnsight {

class CabMemberRange final : public CabMemberSink {
 public:
  CabMemberRange(uint64_t offset, uint64_t size, ByteSink& out)
      : offset_(offset), size_(size), out_(out) {}

  bool take(std::span<const uint8_t> bytes) override;

  // Whether the folder gave any bytes at all.
  bool received_any() const { return received_; }
  // Whether the folder's bytes reached the file's offset.
  bool reached_member() const { return skipped_ == offset_; }
  // Whether the sink refused the bytes (it keeps why).
  bool refused() const { return refused_; }
  uint64_t delivered() const { return delivered_; }

 private:
  uint64_t offset_;
  uint64_t size_;
  ByteSink& out_;
  uint64_t skipped_ = 0;
  uint64_t delivered_ = 0;
  bool received_ = false;
  bool refused_ = false;
};

}  // namespace tarnsight
