/*
 * Trims each decoded piece against two running counts: with offset 100 and size 50, a first piece
 * of 120 bytes drops 100 and writes 20.
 */
#include "formats/cab/member_range.h"

#include <algorithm>

namespace tarnsight {

bool CabMemberRange::take(std::span<const uint8_t> bytes) {
  received_ = received_ || !bytes.empty();
  if (skipped_ < offset_) {
    const uint64_t skip = std::min<uint64_t>(offset_ - skipped_, bytes.size());
    skipped_ += skip;
    bytes = bytes.subspan(static_cast<size_t>(skip));
  }
  const uint64_t want = std::min<uint64_t>(size_ - delivered_, bytes.size());
  if (want > 0) {
    if (!out_.write(bytes.first(static_cast<size_t>(want)))) {
      refused_ = true;
      return false;
    }
    delivered_ += want;
  }
  // A size of 0 gives false at once.
  return delivered_ < size_;
}

}  // namespace tarnsight
