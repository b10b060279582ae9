/*
 * Hands out bytes by moving a pointer through heap chunks that are released only with the arena,
 * so views given out stay valid while the chunk list grows.
 */
#include "formats/xml/tree_store.h"

#include <algorithm>
#include <cstring>

namespace tarnsight {

namespace {

constexpr size_t kLargestChunk = 1048576;

}  // namespace

uint8_t* XmlArena::allocate(size_t size) {
  if (size > chunk_size_ / 4) {
    // Its own chunk, so that the current one keeps its room.
    chunks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(size));
    return chunks_.back().get();
  }
  // A request that reaches this point is at most a quarter of chunk_size_, so a new chunk fits it;
  // the old chunk's tail stays unused.
  if (size > left_) {
    chunks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(chunk_size_));
    next_ = chunks_.back().get();
    left_ = chunk_size_;
    chunk_size_ = std::min(chunk_size_ * 2, kLargestChunk);
  }
  uint8_t* out = next_;
  next_ += size;
  left_ -= size;
  return out;
}

std::string_view XmlArena::keep(std::string_view text) {
  if (text.empty()) return {};
  uint8_t* out = allocate(text.size());
  std::memcpy(out, text.data(), text.size());
  return {reinterpret_cast<const char*>(out), text.size()};
}

}  // namespace tarnsight
