/*
 * Computes the installer's CRC-32 while other code reads the file through CrcTap, and compares it
 * with the stored one. A CRC depends on byte order, so bytes join the sum strictly from front to
 * back, with `folded_` marking how far it has got. After start(), fold takes what a read
 * delivered, fold_to reads what the readers skipped, and finish completes the range.
 */
#include "families/nsis/integrity.h"

#include <zlib.h>

#include <algorithm>

#include "base/byte_cursor.h"

namespace tarnsight::nsis {

namespace {

constexpr uint32_t kNoCrcFlag = 4;
constexpr uint32_t kForceCrcFlag = 8;
constexpr size_t kGapRead = 1 << 20;

}  // namespace

std::optional<IntegrityRange> integrity_range(const FirstHeader& first) {
  // Flag 4 alone turns the check off; with 8 set as well, the range is still returned.
  if ((first.flags & kNoCrcFlag) != 0 && (first.flags & kForceCrcFlag) == 0) return std::nullopt;
  // The stub reads itself in 512-byte blocks and leaves the first one out of
  // the sum unless the first header is in it.
  IntegrityRange r;
  r.begin = first.offset == 0 ? 0 : 512;
  // A first header at 40960 with an archive length of 100000 gives 140956, and the stored CRC
  // fills the 4 bytes from there.
  r.end = std::max(r.begin, first.offset + first.archive_length - 4);
  return r;
}

CrcTap::CrcTap(const ByteSource& inner) : inner_(inner) {}

CrcTap::~CrcTap() = default;

void CrcTap::start(IntegrityRange range) {
  range_ = range;
  folded_ = range.begin;
  crc_ = static_cast<uint32_t>(::crc32(0L, Z_NULL, 0));
  failure_.reset();
}

uint64_t CrcTap::left() const { return range_ ? range_->end - folded_ : 0; }

void CrcTap::fold(uint64_t offset, std::span<const uint8_t> bytes) const {
  const uint64_t end = std::min(offset + bytes.size(), range_->end);
  // A read that starts beyond the mark would leave a hole in the sum, and one that ends at or
  // before it is already counted. With the mark at 512, a read of bytes 0 to 4095 adds the 3584
  // bytes from 512 on.
  if (offset > folded_ || end <= folded_) return;
  const auto from = static_cast<size_t>(folded_ - offset);
  const auto count = static_cast<size_t>(end - folded_);
  crc_ = static_cast<uint32_t>(::crc32_z(crc_, bytes.data() + from, count));
  folded_ = end;
}

IoResult<void> CrcTap::fold_to(uint64_t position) const {
  if (failure_) return unexpected(*failure_);
  const uint64_t until = std::min(position, range_->end);
  if (until > folded_ && !scratch_) scratch_ = std::make_unique_for_overwrite<uint8_t[]>(kGapRead);
  while (folded_ < until) {
    const auto want = static_cast<size_t>(std::min<uint64_t>(until - folded_, kGapRead));
    auto got = inner_.read_at(folded_, std::span<uint8_t>(scratch_.get(), want));
    if (!got && got.error().kind == IoError::Kind::Interrupted) continue;
    if (!got) {
      failure_ = got.error();
      return unexpected(*failure_);
    }
    if (*got == 0) break;  // the file ends inside the range: finish says so
    extra_ += *got;
    fold(folded_, std::span<const uint8_t>(scratch_.get(), *got));
  }
  return {};
}

IoResult<size_t> CrcTap::read_at(uint64_t offset, std::span<uint8_t> buffer) const {
  // The error can be dropped here because failure_ keeps it for finish; the caller's own read
  // still goes ahead.
  if (range_ && !failure_ && offset > folded_) static_cast<void>(fold_to(offset));
  auto n = inner_.read_at(offset, buffer);
  if (n && range_ && !failure_) fold(offset, std::span<const uint8_t>(buffer.data(), *n));
  return n;
}

IoResult<Integrity> CrcTap::finish() const {
  if (!range_) return Integrity::Passes;
  if (auto folded = fold_to(range_->end); !folded) return unexpected(std::move(folded).error());
  if (folded_ < range_->end) return Integrity::Fails;
  auto stored = inner_.read_vec_upto(range_->end, 4);
  if (!stored) return unexpected(std::move(stored).error());
  extra_ += stored->size();
  if (stored->size() < 4) return Integrity::Fails;
  return le_u32_at(*stored, 0) == crc_ ? Integrity::Passes : Integrity::Fails;
}

}  // namespace tarnsight::nsis
