// A source that reads another in aligned blocks and keeps the last few, so
// that the many small reads of a table walk (descriptors, thunks, names,
// resource directories) cost one system read per block instead of one each.
// Reads as large as a block go straight to the inner source.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "base/source.h"

namespace tarnsight {

class BlockCache final : public ByteSource {
 public:
  static constexpr size_t kBlock = 16384;
  static constexpr size_t kBlocks = 8;  // at most 128 KiB held

  explicit BlockCache(const ByteSource& inner) : inner_(inner) {}
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  uint64_t len() const override { return inner_.len(); }
  // The same bytes the inner source gives; a block that can't be read whole
  // leaves the request to the inner source.
  IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> buffer) const override;

  // Reads made of the inner source, block loads and passed-through reads.
  uint64_t inner_reads() const { return inner_reads_; }

 private:
  struct Slot {
    std::unique_ptr<uint8_t[]> bytes;
    uint64_t start = 0;
    size_t filled = 0;  // 0 while the slot is free
    uint64_t used = 0;  // when it last served a read
  };

  // The slot holding the block at `start`, loaded when none does; null when
  // the block can't be read whole.
  const Slot* block(uint64_t start) const;

  const ByteSource& inner_;
  mutable std::array<Slot, kBlocks> slots_{};
  mutable uint64_t clock_ = 0;
  mutable uint64_t inner_reads_ = 0;
};

}  // namespace tarnsight
