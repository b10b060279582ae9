/*
 * Serves small reads from a handful of cached blocks and passes the rest to the inner source.
 * read_at cuts a request at block boundaries and asks block() for the slot behind each piece,
 * which either finds it loaded or replaces the least recently used one. Both methods are const yet
 * change the slots, the clock and the read counter.
 */
#include "formats/pe/block_cache.h"

#include <algorithm>
#include <cstring>

namespace tarnsight {

const BlockCache::Slot* BlockCache::block(uint64_t start) const {
  Slot* oldest = &slots_[0];
  for (Slot& s : slots_) {
    if (s.filled && s.start == start) {
      s.used = ++clock_;
      return &s;
    }
    // A free slot has `used` 0 while loaded ones start at 1, so free slots are filled before any
    // block is dropped.
    if (s.used < oldest->used) oldest = &s;
  }
  const uint64_t want = std::min<uint64_t>(kBlock, len() - start);
  if (!oldest->bytes) oldest->bytes = std::make_unique_for_overwrite<uint8_t[]>(kBlock);
  // Freed before the load overwrites the bytes, so a failed load can't leave the old `start`
  // matching them.
  oldest->filled = 0;
  oldest->used = 0;
  ++inner_reads_;
  auto got = inner_.read_at(start, std::span<uint8_t>(oldest->bytes.get(), want));
  // A short or failed load is no answer: the request goes to the inner
  // source as it is, which answers it as it would have.
  if (!got || *got != want) return nullptr;
  oldest->start = start;
  oldest->filled = static_cast<size_t>(want);
  oldest->used = ++clock_;
  return oldest;
}

IoResult<size_t> BlockCache::read_at(uint64_t offset, std::span<uint8_t> buffer) const {
  const uint64_t size = len();
  if (offset >= size || buffer.empty()) return inner_.read_at(offset, buffer);
  const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - offset));
  if (n >= kBlock) {
    ++inner_reads_;
    return inner_.read_at(offset, buffer);
  }
  size_t done = 0;
  while (done < n) {
    const uint64_t at = offset + done;
    // Offset 20000 gives block start 16384 and `from` 3616.
    const Slot* s = block(at - at % kBlock);
    if (!s) {
      ++inner_reads_;
      return inner_.read_at(offset, buffer);
    }
    const size_t from = static_cast<size_t>(at - s->start);
    const size_t piece = std::min(n - done, s->filled - from);
    std::memcpy(buffer.data() + done, s->bytes.get() + from, piece);
    done += piece;
  }
  return n;
}

}  // namespace tarnsight
