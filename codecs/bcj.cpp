/*
 * Undoes the x86 branch conversion by subtracting from each accepted E8 or E9 operand the position
 * just after it. bcj_x86_step does the work for both callers: bcj_x86_decode gives it one last
 * piece, and BcjX86Stream::read a series of them, moving unfinished bytes to the front each time.
 * Pieces must come in stream order, because BcjX86State keeps distances between opcodes as stream
 * positions.
 */
#include "codecs/bcj.h"

#include <algorithm>
#include <cstring>

namespace tarnsight {

namespace {

bool is_msb_byte(uint8_t b) { return b == 0x00 || b == 0xFF; }

}  // namespace

size_t bcj_x86_step(BcjX86State& state, uint64_t base, std::span<uint8_t> buffer, bool last) {
  const size_t n = buffer.size();
  // Candidates are the positions with four bytes after them in this piece.
  const size_t limit = n >= 4 ? n - 4 : 0;
  size_t i = state.next > base ? static_cast<size_t>(std::min<uint64_t>(state.next - base, n)) : 0;
  uint32_t mask = state.mask;
  for (;;) {
    while (i < limit && (buffer[i] & 0xFE) != 0xE8) ++i;
    if (i >= limit) break;
    const uint64_t at = base + i;
    // next stays just behind the last candidate handled, even across pieces. With d above 2 the
    // three bits of mask would all be shifted out, and a huge d would be an undefined shift.
    const uint64_t d = at - state.next;
    if (d > 2) {
      mask = 0;
    } else {
      mask >>= d;
      // Bits 4, 2 and 1 mark a passed-over candidate one, two or three bytes back. Two marks (3,
      // 5, 6, 7) rule this one out; with one, the byte tested is the earlier candidate's fourth
      // operand byte, so mask 4 looks at i + 3.
      if (mask != 0 && (mask > 4 || mask == 3 || is_msb_byte(buffer[i + (mask >> 1) + 1]))) {
        mask = (mask >> 1) | 4;
        state.next = at + 1;
        ++i;
        continue;
      }
    }
    if (is_msb_byte(buffer[i + 4])) {
      uint32_t v = static_cast<uint32_t>(buffer[i + 1]) |
                   (static_cast<uint32_t>(buffer[i + 2]) << 8) |
                   (static_cast<uint32_t>(buffer[i + 3]) << 16) |
                   (static_cast<uint32_t>(buffer[i + 4]) << 24);
      const uint32_t cur = static_cast<uint32_t>(at + 5);
      // Wraps modulo 2^32. E8 at position 0 with operand 05 10 00 00 gives 0x1005 - 5 = 0x1000.
      v -= cur;
      if (mask != 0) {
        // mask is 1, 2 or 4 here, so sh is 0, 8 or 16 and selects the operand byte tested above,
        // now in its converted value.
        const unsigned sh = (mask & 6) << 2;
        if (is_msb_byte(static_cast<uint8_t>(v >> sh))) {
          v ^= (static_cast<uint32_t>(0x100) << sh) - 1;
          v -= cur;
        }
      }
      buffer[i + 1] = static_cast<uint8_t>(v);
      buffer[i + 2] = static_cast<uint8_t>(v >> 8);
      buffer[i + 3] = static_cast<uint8_t>(v >> 16);
      // Bit 24 is spread over the top byte as a sign.
      buffer[i + 4] = (v >> 24) & 1 ? 0xFF : 0x00;
      mask = 0;
      state.next = at + 5;
      i += 5;
    } else {
      mask = (mask >> 1) | 4;
      state.next = at + 1;
      ++i;
    }
  }
  state.mask = mask;
  if (last) return n;
  // Bytes from the first one not yet examined as an opcode (never before the
  // last four) come back with the next piece.
  size_t keep_from = limit;
  // A conversion at limit - 1 ends exactly at n (n = 10: opcode at 5, next at 10), so its operand
  // is final and must not come back.
  if (state.next > base + keep_from)
    keep_from = static_cast<size_t>(std::min<uint64_t>(state.next - base, n));
  return keep_from;
}

void bcj_x86_decode(std::span<uint8_t> buffer) {
  BcjX86State state;
  bcj_x86_step(state, 0, buffer, true);
}

BcjX86Stream::BcjX86Stream(std::unique_ptr<ByteStream> inner, uint64_t cap)
    : inner_(std::move(inner)), left_(cap), buffer_(65536 + 8) {}

IoResult<size_t> BcjX86Stream::read(std::span<uint8_t> out) {
  while (ready_ == 0 && !ended_) {
    // Move the carried bytes to the front and fill up behind them.
    std::memmove(buffer_.data(), buffer_.data() + start_, pending_);
    base_ += start_;
    start_ = 0;
    const size_t room = static_cast<size_t>(std::min<uint64_t>(buffer_.size() - pending_, left_));
    // At most four bytes are carried over, so room is 0 only when the cap is used up.
    bool last = room == 0;
    if (!last) {
      auto got = inner_->read(std::span<uint8_t>(buffer_.data() + pending_, room));
      if (!got) return got;
      left_ -= *got;
      pending_ += *got;
      last = *got == 0 || left_ == 0;
    }
    ready_ = bcj_x86_step(state_, base_, std::span<uint8_t>(buffer_.data(), pending_), last);
    ended_ = last;
  }
  const size_t n = std::min(out.size(), ready_);
  std::memcpy(out.data(), buffer_.data() + start_, n);
  start_ += n;
  ready_ -= n;
  pending_ -= n;
  return n;
}

}  // namespace tarnsight
