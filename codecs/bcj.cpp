#include "codecs/bcj.h"

#include <fmt/format.h>

#include <array>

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
    const uint64_t d = at - state.next;
    if (d > 2) {
      mask = 0;
    } else {
      mask >>= d;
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
      v -= cur;
      if (mask != 0) {
        const unsigned sh = (mask & 6) << 2;
        if (is_msb_byte(static_cast<uint8_t>(v >> sh))) {
          v ^= (static_cast<uint32_t>(0x100) << sh) - 1;
          v -= cur;
        }
      }
      buffer[i + 1] = static_cast<uint8_t>(v);
      buffer[i + 2] = static_cast<uint8_t>(v >> 8);
      buffer[i + 3] = static_cast<uint8_t>(v >> 16);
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
  if (state.next > base + keep_from)
    keep_from = static_cast<size_t>(std::min<uint64_t>(state.next - base, n));
  return keep_from;
}

void bcj_x86_decode(std::span<uint8_t> buffer) {
  BcjX86State state;
  bcj_x86_step(state, 0, buffer, true);
}

Expected<Bytes, std::string> decode_bcj2(std::span<const uint8_t> main,
                                         std::span<const uint8_t> call,
                                         std::span<const uint8_t> jump, std::span<const uint8_t> rc,
                                         uint64_t size) {
  const std::string corrupt = "BCJ2 data is corrupt";
  if (rc.size() < 5) return unexpected(corrupt);
  uint32_t code = 0;
  for (size_t k = 0; k < 5; ++k) code = (code << 8) | rc[k];
  uint32_t range = 0xFFFFFFFFu;
  size_t rc_pos = 5;
  if (size == 0) return Bytes{};

  std::array<uint16_t, 258> probs;
  probs.fill(1024);
  Bytes out;
  // The caller has compared the size with its limit; the main stream bounds
  // what can really come out, so reserve no more than it can give.
  out.reserve(
      static_cast<size_t>(std::min<uint64_t>(size, main.size() + call.size() + jump.size())));
  size_t main_pos = 0, call_pos = 0, jump_pos = 0;
  uint8_t prev = 0;
  while (main_pos < main.size() && out.size() < size) {
    const uint8_t b = main[main_pos++];
    out.push_back(b);
    const bool candidate = (b & 0xFE) == 0xE8 || (prev == 0x0F && (b & 0xF0) == 0x80);
    if (!candidate) {
      prev = b;
      continue;
    }
    if (out.size() == size) break;
    const size_t index = b == 0xE8 ? prev : (b == 0xE9 ? 256 : 257);
    uint16_t& p = probs[index];
    const uint32_t bound = (range >> 11) * p;
    bool bit;
    if (code < bound) {
      range = bound;
      p = static_cast<uint16_t>(p + ((2048 - p) >> 5));
      bit = false;
    } else {
      range -= bound;
      code -= bound;
      p = static_cast<uint16_t>(p - (p >> 5));
      bit = true;
    }
    if (range < (1u << 24)) {
      if (rc_pos >= rc.size()) return unexpected(corrupt);
      range <<= 8;
      code = (code << 8) | rc[rc_pos++];
    }
    if (!bit) {
      prev = b;
      continue;
    }
    std::span<const uint8_t> stream = b == 0xE8 ? call : jump;
    size_t& pos = b == 0xE8 ? call_pos : jump_pos;
    if (stream.size() - pos < 4) return unexpected(corrupt);
    const uint32_t src = (static_cast<uint32_t>(stream[pos]) << 24) |
                         (static_cast<uint32_t>(stream[pos + 1]) << 16) |
                         (static_cast<uint32_t>(stream[pos + 2]) << 8) | stream[pos + 3];
    pos += 4;
    const uint32_t dest = src - static_cast<uint32_t>(out.size() + 4);
    for (int k = 0; k < 4 && out.size() < size; ++k) {
      prev = static_cast<uint8_t>(dest >> (8 * k));
      out.push_back(prev);
    }
  }
  if (out.size() < size) {
    return unexpected(fmt::format("BCJ2 produced {} of {} bytes", out.size(), size));
  }
  return out;
}

}  // namespace tarnsight
