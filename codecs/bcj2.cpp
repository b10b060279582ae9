#include "codecs/bcj2.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tarnsight {

namespace {

IoError corrupt() { return IoError::invalid_data("BCJ2 data is corrupt"); }

// Refills an input whose buffer is used up; false at the end of its stream.
IoResult<bool> fill(Bcj2Stream::Input& in) {
  auto got = in.stream->read(std::span<uint8_t>(in.buffer));
  if (!got) return unexpected(got.error());
  in.pos = 0;
  in.end = *got;
  return *got > 0;
}

// The next byte of an input, refilling it when it runs dry; "BCJ2 data is
// corrupt" at its end.
IoResult<uint8_t> next_byte(Bcj2Stream::Input& in) {
  if (in.pos == in.end) {
    auto more = fill(in);
    if (!more) return unexpected(more.error());
    if (!*more) return unexpected(corrupt());
  }
  return in.buffer[in.pos++];
}

// A candidate opcode: CALL, JMP, or the second byte of a conditional jump.
inline bool is_candidate(uint8_t prev, uint8_t b) {
  return (b & 0xFE) == 0xE8 || (prev == 0x0F && (b & 0xF0) == 0x80);
}

Bcj2Stream::Input input(std::unique_ptr<ByteStream> stream, size_t buffer) {
  Bcj2Stream::Input in;
  in.stream = std::move(stream);
  in.buffer.resize(std::max<size_t>(buffer, 1));
  return in;
}

}  // namespace

Bcj2Stream::Bcj2Stream(std::array<std::unique_ptr<ByteStream>, 4> inputs, uint64_t size,
                       size_t buffer)
    : main_(input(std::move(inputs[0]), buffer)),
      call_(input(std::move(inputs[1]), buffer)),
      jump_(input(std::move(inputs[2]), buffer)),
      rc_(input(std::move(inputs[3]), buffer)),
      size_(size) {
  probs_.fill(1024);
}

IoResult<void> Bcj2Stream::start() {
  for (int k = 0; k < 5; ++k) {
    auto b = next_byte(rc_);
    if (!b) return unexpected(b.error());
    code_ = (code_ << 8) | *b;
  }
  started_ = true;
  return {};
}

// The decision for `opcode`, whose CALL probabilities are kept apart by the
// byte `before` it.
IoResult<bool> Bcj2Stream::decode_bit(uint8_t opcode, uint8_t before) {
  const size_t index = opcode == 0xE8 ? before : (opcode == 0xE9 ? 256 : 257);
  uint16_t& p = probs_[index];
  const uint32_t bound = (range_ >> 11) * p;
  bool bit;
  if (code_ < bound) {
    range_ = bound;
    p = static_cast<uint16_t>(p + ((2048 - p) >> 5));
    bit = false;
  } else {
    range_ -= bound;
    code_ -= bound;
    p = static_cast<uint16_t>(p - (p >> 5));
    bit = true;
  }
  if (range_ < (1u << 24)) {
    uint8_t b;
    if (rc_.pos < rc_.end) {
      b = rc_.buffer[rc_.pos++];
    } else {
      auto next = next_byte(rc_);
      if (!next) return unexpected(next.error());
      b = *next;
    }
    range_ <<= 8;
    code_ = (code_ << 8) | b;
  }
  return bit;
}

// The absolute target stored big-endian in `in`, made relative to the end of
// the four target bytes that follow output position `position`.
IoResult<void> Bcj2Stream::take_target(Input& in, uint64_t position) {
  uint32_t src = 0;
  if (in.end - in.pos >= 4) {
    const uint8_t* p = in.buffer.data() + in.pos;
    src = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    in.pos += 4;
  } else {
    for (int k = 0; k < 4; ++k) {
      auto b = next_byte(in);
      if (!b) return unexpected(b.error());
      src = (src << 8) | *b;
    }
  }
  const uint32_t dest = src - static_cast<uint32_t>(position + 4);
  for (int k = 0; k < 4; ++k) target_[k] = static_cast<uint8_t>(dest >> (8 * k));
  target_left_ = 4;
  prev_ = target_[3];
  return {};
}

// The length of the run of bytes at the start of `src` (at most `n`) that holds
// no CALL or JMP opcode and no 0x0F, the first byte of a conditional jump.
inline size_t plain_run(const uint8_t* src, size_t n) {
  size_t i = 0;
#ifdef __SSE2__
  const __m128i fe = _mm_set1_epi8(static_cast<char>(0xFE));
  const __m128i e8 = _mm_set1_epi8(static_cast<char>(0xE8));
  const __m128i of = _mm_set1_epi8(0x0F);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i hit =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_and_si128(v, fe), e8), _mm_cmpeq_epi8(v, of));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  while (i < n && (src[i] & 0xFE) != 0xE8 && src[i] != 0x0F) ++i;
  return i;
}

IoResult<size_t> Bcj2Stream::read(std::span<uint8_t> out) {
  if (!started_) {
    if (auto ok = start(); !ok) return unexpected(ok.error());
  }
  const size_t want = static_cast<size_t>(std::min<uint64_t>(out.size(), size_ - produced_));
  uint8_t* const dst = out.data();
  size_t n = 0;
  while (n < want) {
    if (target_left_ > 0) {
      dst[n++] = target_[4 - target_left_--];
      continue;
    }
    if (main_.pos == main_.end) {
      auto more = fill(main_);
      if (!more) return unexpected(more.error());
      if (!*more) {
        if (n > 0) break;
        return unexpected(
            IoError::invalid_data(fmt::format("BCJ2 produced {} of {} bytes", produced_, size_)));
      }
    }
    // Plain bytes are copied up to and including the next candidate opcode.
    const uint8_t* const src = main_.buffer.data() + main_.pos;
    const size_t avail = std::min(main_.end - main_.pos, want - n);
    uint8_t prev = prev_;
    uint8_t before = 0;
    size_t i = 0;
    bool candidate = false;
    while (i < avail) {
      if (prev != 0x0F) {
        const size_t run = plain_run(src + i, avail - i);
        if (run > 0) {
          i += run;
          prev = src[i - 1];
          if (i == avail) break;
        }
      }
      const uint8_t b = src[i++];
      if (is_candidate(prev, b)) {
        candidate = true;
        before = prev;
        prev = b;
        break;
      }
      prev = b;
    }
    std::memcpy(dst + n, src, i);
    n += i;
    main_.pos += i;
    prev_ = prev;
    if (!candidate) continue;
    // A candidate as the very last byte takes no decision.
    if (produced_ + n == size_) break;
    auto bit = decode_bit(prev, before);
    if (!bit) return unexpected(bit.error());
    if (!*bit) continue;
    if (auto ok = take_target(prev == 0xE8 ? call_ : jump_, produced_ + n); !ok)
      return unexpected(ok.error());
    if (want - n >= 4) {
      std::memcpy(dst + n, target_.data(), 4);
      n += 4;
      target_left_ = 0;
    }
  }
  produced_ += n;
  return n;
}

}  // namespace tarnsight
