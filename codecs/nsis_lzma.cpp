/*
 * Works out from the first bytes of NSIS data how it is compressed, and decodes stored, Deflate or
 * LZMA data as a sequential stream. open_item_decoder turns a byte range into a DecodedStream,
 * which passes each read or skip to the decoder chosen at creation. For LZMA, open reads the
 * properties and primes the range coder; read and skip then call decode, which writes into a
 * circular window that is both the match history and the queue of bytes waiting for the caller.
 * The running totals decoded and handed mark the ends of that queue, and waiting bytes are used up
 * before an end or failure is reported.
 */
#include "codecs/nsis_lzma.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/byte_cursor.h"

namespace tarnsight::nsis {

std::string_view method_name(CompressionMethod method) {
  switch (method) {
    case CompressionMethod::Stored:
      return "stored";
    case CompressionMethod::Lzma:
      return "LZMA";
    case CompressionMethod::Deflate:
      return "zlib (Deflate)";
    case CompressionMethod::Bzip2:
      return "bzip2";
  }
  // Reached only by a value outside the enumerators, such as one cast from a raw byte.
  return "stored";
}

namespace {

bool plain_lzma_header_at(std::span<const uint8_t> b, size_t p) {
  // Comparing the remaining size, not p + 7, keeps the test free of overflow for a huge p.
  if (p > b.size() || b.size() - p < 7) return false;
  // 0x5D is lc 3, lp 0, pb 2. The two zero bytes make the dictionary a multiple of 65536, and the
  // byte at p + 5 is the range coder's first, which LzmaDecoder::open also requires to be 0.
  return b[p] == 0x5D && b[p + 1] == 0 && b[p + 2] == 0 && b[p + 5] == 0 && b[p + 6] < 0x80;
}

}  // namespace

std::optional<LzmaSignature> lzma_signature_at(std::span<const uint8_t> bytes, size_t pos) {
  if (plain_lzma_header_at(bytes, pos))
    return LzmaSignature{le_u32_at(bytes, pos + 1), std::nullopt};
  // 0x5D is neither 0 nor 1, so a position can match only one of the two forms.
  if (pos < bytes.size() && (bytes[pos] == 0 || bytes[pos] == 1) &&
      plain_lzma_header_at(bytes, pos + 1)) {
    return LzmaSignature{le_u32_at(bytes, pos + 2), bytes[pos]};
  }
  return std::nullopt;
}

// The order of the tests matters: a plain length word first, then a stream at offset 0 (solid),
// then one behind a four-byte word. Deflate has no signature here and is what remains when nothing
// else fits.
CompressionInfo detect_compression(std::span<const uint8_t> b, uint32_t header_length) {
  CompressionInfo info;
  if (b.size() < 12) return info;  // the archive code refuses short data first
  if (le_u32_at(b, 0) == header_length) {
    info.method = CompressionMethod::Stored;
    info.solid = false;
    return info;
  }
  if (auto sig = lzma_signature_at(b, 0)) {
    info.method = CompressionMethod::Lzma;
    info.solid = true;
    info.lzma_flag = sig->flag;
    info.dictionary_size = sig->dictionary_size;
    return info;
  }
  // Byte 3 is the top byte of the little-endian first word. 0x80 there is read as a block size
  // with its high bit set, so the compressed data begins at offset 4; another value means the
  // stream itself begins at offset 0.
  if (b[3] != 0x80) {
    info.solid = true;
    info.method =
        (b[0] == 0x31 && b[1] <= 13) ? CompressionMethod::Bzip2 : CompressionMethod::Deflate;
    return info;
  }
  info.solid = false;
  // With a flag byte the header covers bytes 4 to 11, exactly the 12 bytes checked for at the top.
  if (auto sig = lzma_signature_at(b, 4)) {
    info.method = CompressionMethod::Lzma;
    info.lzma_flag = sig->flag;
    info.dictionary_size = sig->dictionary_size;
  } else if (b[4] == 0x31 && b[5] <= 13) {
    info.method = CompressionMethod::Bzip2;
  } else {
    info.method = CompressionMethod::Deflate;
  }
  return info;
}

// ---------------------------------------------------------------------------
// LZMA

namespace {

constexpr size_t kInputSize = 65536;
constexpr size_t kMargin = 64;  // more than one symbol can consume (48 bytes)
// Once range is at least 2^24, range >> 11 is at least 8192, so a bit's bound cannot be 0 and both
// bit values keep a share of the range.
constexpr uint32_t kTop = 1u << 24;
constexpr uint64_t kMaxMatch = 273;
constexpr uint64_t kDictionaryLimit = 536870912;

// Probability table layout.
constexpr size_t kIsMatch = 0;
// Twelve states with 16 position slots each, whatever pb is, so indexing by (state << 4) +
// pos_state needs no multiplication by a variable size.
constexpr size_t kIsRep = kIsMatch + (12 << 4);
constexpr size_t kIsRepG0 = kIsRep + 12;
constexpr size_t kIsRepG1 = kIsRepG0 + 12;
constexpr size_t kIsRepG2 = kIsRepG1 + 12;
constexpr size_t kIsRep0Long = kIsRepG2 + 12;
constexpr size_t kPosSlot = kIsRep0Long + (12 << 4);
// Four length classes with 64 slots each.
constexpr size_t kSpecPos = kPosSlot + (4 << 6);
constexpr size_t kAlign = kSpecPos + 128;
constexpr size_t kLenCoder = kAlign + 16;
constexpr size_t kLenChoice2 = 1;
// The first two entries are the choice bits. Trees are indexed from 1, so entry 0 of each tree
// stays unused.
constexpr size_t kLenLow = 2;
constexpr size_t kLenMid = kLenLow + (16 << 3);
constexpr size_t kLenHigh = kLenMid + (16 << 3);
constexpr size_t kLenSize = kLenHigh + 256;
constexpr size_t kRepLenCoder = kLenCoder + kLenSize;
// Last because its size depends on lc and lp; the tables before it have fixed offsets and take
// 1860 entries.
constexpr size_t kLiteral = kRepLenCoder + kLenSize;

// States 0 to 6 follow a literal, 7 to 11 a match. Literals lead back to 0 step by step: from 7 to
// 4, then 1, then 0.
constexpr uint8_t kLiteralNextState[12] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};

IoError lzma_error(std::string_view text) {
  return IoError::invalid_data(fmt::format("LZMA: {}", text));
}

struct FreeBytes {
  void operator()(uint8_t* p) const { std::free(p); }
};

// `bytes` grown to `size` bytes, keeping its first `keep`. The new bytes are
// left as they are (the decoder writes each before it reads it), and a large
// block is moved by the kernel rather than copied, so growing touches no page
// the decoder has not written yet.
void grow_bytes(std::unique_ptr<uint8_t, FreeBytes>& bytes, size_t keep, size_t size) {
  if (void* p = std::realloc(bytes.get(), size)) {
    // A successful realloc has already disposed of the old pointer, so it is let go before reset,
    // which would otherwise free it a second time.
    static_cast<void>(bytes.release());
    bytes.reset(static_cast<uint8_t*>(p));
    return;
  }
  // Refused: the program's own allocation rule decides what happens then.
  std::unique_ptr<uint8_t, FreeBytes> fresh(static_cast<uint8_t*>(::operator new[](size)));
  if (keep) std::memcpy(fresh.get(), bytes.get(), keep);
  bytes = std::move(fresh);
}

}  // namespace

// Everything needed to stop between two symbols and resume later. A byte with stream index i lives
// at window[i % window_size], and decoded - handed stays below window_size, so bytes still waiting
// are not overwritten.
struct LzmaState {
  WindowReader input;
  std::vector<uint8_t> in;  // kInputSize + kMargin bytes
  size_t in_pos = 0;
  size_t in_avail = 0;         // bytes usable (real bytes, then zero fill at the end)
  size_t real_end = SIZE_MAX;  // end of the real bytes once the input has ended
  bool input_ended = false;
  uint32_t range = 0xFFFFFFFF;
  uint32_t code = 0;

  // Grows up to window_size, then circular; only the decoded bytes in it are
  // ever read.
  std::unique_ptr<uint8_t, FreeBytes> window;
  // Bytes allocated so far, at most window_size. While it is smaller, the output has not wrapped.
  uint64_t window_cap = 0;
  uint64_t window_size = 0;
  uint64_t decoded = 0;
  uint64_t handed = 0;
  // Without a value, only the end marker finishes the stream.
  std::optional<uint64_t> limit;

  uint32_t state = 0;
  // Distances are stored less one: 0 means the byte just written.
  uint32_t rep0 = 0, rep1 = 0, rep2 = 0, rep3 = 0;
  unsigned lc = 0, lp = 0, pb = 0;
  std::vector<uint16_t> probs;

  bool finished = false;
  bool truncated = false;  // a zero fill byte was consumed
  uint64_t good_end = 0;   // bytes decoded before the fill was touched
  std::optional<IoError> error;

  // Keeps at least kMargin bytes readable from in_pos, padding with zeros once
  // the input has ended.
  IoResult<void> refill() {
    // The zero fill is added once. Each symbol starts at or before real_end, so 64 bytes still
    // follow it, and decode stops at a symbol that reads past real_end.
    if (input_ended) return {};
    const size_t rest = in_avail - in_pos;
    if (rest && in_pos) std::memmove(in.data(), in.data() + in_pos, rest);
    in_pos = 0;
    in_avail = rest;
    // A read may return just a few bytes, so it is repeated until the margin is met. The unread
    // rest was moved to the front first, which frees the space behind it.
    while (in_avail < kMargin) {
      auto n = input.read(std::span<uint8_t>(in.data() + in_avail, kInputSize - in_avail));
      if (!n) {
        if (n.error().kind == IoError::Kind::Interrupted) continue;
        return unexpected(std::move(n).error());
      }
      if (*n == 0) {
        input_ended = true;
        // An index into `in`. It stays valid because the buffer is not moved again after this.
        real_end = in_avail;
        std::memset(in.data() + in_avail, 0, kMargin);
        in_avail += kMargin;
        return {};
      }
      in_avail += *n;
    }
    return {};
  }

  // Room for `needed` bytes; the first `written` are kept (the window has
  // not come round yet while it is growing).
  void grow_window(uint64_t needed, uint64_t written) {
    // Doubling keeps the number of moves small. With 65536 bytes and 65537 needed, the next size
    // is 131072; a window_size of 100000 would cut that to 100000, after which the window is full
    // size and circular.
    uint64_t next = std::max<uint64_t>({window_cap * 2, needed, 65536});
    next = std::min(next, window_size);
    grow_bytes(window, static_cast<size_t>(written), static_cast<size_t>(next));
    window_cap = next;
  }

  void decode(uint64_t want);
};

// Runs before a bit is decoded. One byte is enough: even the least likely outcome leaves range
// above 2^16, and one shift by 8 brings it back over 2^24.
#define RC_NORMALIZE               \
  if (range < kTop) {              \
    range <<= 8;                   \
    code = (code << 8) | in[ip++]; \
  }
// Splits range in proportion to the 11-bit probability of a 0. With range 0xFFFFFFFF and
// probability 1024 the bound is 0x7FFFFC00: a smaller code gives 0 and raises the probability to
// 1056, another gives 1 and lowers it to 992. Updates keep it within 31 to 2017, so it never
// reaches 0 or 2048.
#define RC_BIT(prob, bit)                        \
  do {                                           \
    uint16_t* p_ = (prob);                       \
    RC_NORMALIZE                                 \
    const uint32_t bound_ = (range >> 11) * *p_; \
    if (code < bound_) {                         \
      range = bound_;                            \
      *p_ = uint16_t(*p_ + ((2048 - *p_) >> 5)); \
      bit = 0;                                   \
    } else {                                     \
      range -= bound_;                           \
      code -= bound_;                            \
      *p_ = uint16_t(*p_ - (*p_ >> 5));          \
      bit = 1;                                   \
    }                                            \
  } while (0)
// The same bit without a branch on its value, for the literal coder whose
// bits are hard to predict: `mask_` becomes all ones for a 1 and 0 for a 0.
// The probability moves by (2048 - p) >> 5 up or p >> 5 down; the upward move
// is written as p - ((p - 2017) >> 5) with an arithmetic shift, which is the
// same value, so both moves share one subtraction.
#define RC_BIT_FLAT(prob, mask_)                                        \
  do {                                                                  \
    uint16_t* p_ = (prob);                                              \
    RC_NORMALIZE                                                        \
    const uint32_t v_ = *p_;                                            \
    const uint32_t bound_ = (range >> 11) * v_;                         \
    mask_ = 0u - uint32_t(code >= bound_);                              \
    range = bound_ + ((range - 2 * bound_) & mask_);                    \
    code -= bound_ & mask_;                                             \
    *p_ = uint16_t(v_ - uint32_t(int32_t(v_ - (~mask_ & 2017u)) >> 5)); \
  } while (0)
// Reads the highest bit first. m_ starts at 1 as a marker, and subtracting the all-ones mask adds
// 1. Bits 1, 0, 1 take m_ through 3, 6 and 13; removing the marker 8 leaves 5.
#define BIT_TREE(base, nbits, result)      \
  do {                                     \
    unsigned m_ = 1;                       \
    for (int i_ = 0; i_ < (nbits); i_++) { \
      uint32_t b_;                         \
      RC_BIT_FLAT((base) + m_, b_);        \
      m_ = (m_ << 1) - b_;                 \
    }                                      \
    result = m_ - (1u << (nbits));         \
  } while (0)

// A match length (0..271, before the +2) from the length coder at `coder`.
#define DECODE_LEN(coder, result)                              \
  do {                                                         \
    uint16_t* lc_ = (coder);                                   \
    RC_BIT(lc_, bit);                                          \
    if (bit == 0) {                                            \
      BIT_TREE(lc_ + kLenLow + (pos_state << 3), 3, result);   \
    } else {                                                   \
      RC_BIT(lc_ + kLenChoice2, bit);                          \
      if (bit == 0) {                                          \
        BIT_TREE(lc_ + kLenMid + (pos_state << 3), 3, result); \
        result += 8;                                           \
      } else {                                                 \
        BIT_TREE(lc_ + kLenHigh, 8, result);                   \
        result += 16;                                          \
      }                                                        \
    }                                                          \
  } while (0)

// Decodes symbols straight into the window until `want` bytes wait for the
// caller, the output limit is reached, the stream ends or fails. A symbol that
// needed a zero fill byte (the input ran out) is not kept: the stream is then
// truncated, and only the bytes decoded before it are handed out.
void LzmaState::decode(uint64_t want) {
  const uint64_t lim = limit.value_or(UINT64_MAX);
  // The last symbol may overshoot this by up to 272 bytes. Callers ask for at most window_size -
  // 300, so even then the bytes not yet handed out still fit in the window.
  const uint64_t stop_at = std::min(handed + want, lim);
  const uint64_t ws = window_size;
  const unsigned pb_mask = (1u << pb) - 1;
  const unsigned lp_mask = (1u << lp) - 1;
  uint16_t* const pr = probs.data();

  uint32_t range_ = range, code_ = code;
  uint64_t dec = decoded;
  uint64_t pos = dec % ws;
  uint8_t* win = window.get();
  uint64_t cap = window_cap;
  const uint8_t* in_ = in.data();
  size_t ip = in_pos;
  uint32_t st = state;
  uint32_t r0 = rep0, r1 = rep1, r2 = rep2, r3 = rep3;
  // Members the loop reads on every symbol, kept in locals: stores into the
  // window are byte stores, which the compiler must assume reach them.
  size_t avail = in_avail;
  size_t real_end_ = real_end;
  // The literal context of the very first byte is 0. After a wrap the previous byte is the
  // window's last one.
  unsigned prev = dec ? win[pos ? pos - 1 : ws - 1] : 0;

  // Also runs after a break in mid-symbol. That half-used coder state does no harm, since read and
  // skip do not call decode again once finished, truncated or error is set.
  auto save = [&] {
    range = range_;
    code = code_;
    decoded = dec;
    in_pos = ip;
    state = st;
    rep0 = r0;
    rep1 = r1;
    rep2 = r2;
    rep3 = r3;
  };

  while (dec < stop_at) {
    // Checked once per symbol, because RC_NORMALIZE reads `in` without a bounds test. refill works
    // on the member in_pos and may move the data, so the position is stored before the call and
    // the locals are loaded again after it.
    if (ip + kMargin > avail) {
      in_pos = ip;
      auto r = refill();
      if (!r) {
        error = std::move(r).error();
        break;
      }
      in_ = in.data();
      ip = in_pos;
      avail = in_avail;
      real_end_ = real_end;
    }
    // Makes room for the longest match before the symbol is decoded. A window smaller than its
    // full size has not wrapped, so pos equals dec and is also the count of bytes to keep.
    if (cap < ws && pos + kMaxMatch + 1 > cap) {
      grow_window(pos + kMaxMatch + 1, pos);
      win = window.get();
      cap = window_cap;
    }
    const uint64_t before = dec;
    // The macros work on `range`, `code`, `in` and `ip`: here, the locals
    // that hold the coder state for the whole loop.
    uint32_t& range = range_;
    uint32_t& code = code_;
    const uint8_t* in = in_;
    const unsigned pos_state = unsigned(dec) & pb_mask;
    unsigned bit;
    RC_BIT(pr + kIsMatch + (st << 4) + pos_state, bit);
    if (bit == 0) {
      // One table of 0x300 entries per context, made of the low lp bits of the position and the
      // high lc bits of the previous byte. With lc 3, lp 0 and a previous byte of 0x61, the
      // context is 3 and the table starts 0x900 entries into the literals.
      uint16_t* lit =
          pr + kLiteral + 0x300 * (((unsigned(dec) & lp_mask) << lc) + (prev >> (8 - lc)));
      unsigned symbol = 1;
      uint32_t m;
      // After a match, the byte at rep0 is a useful hint for this literal. The read is in bounds
      // because r0 passed the distance check when that match was decoded.
      if (st >= 7) {
        // While the decoded bits agree with the byte at rep0, the matched
        // half of the table is used: `offs` is 0x100 until they differ.
        unsigned match_byte = win[pos >= uint64_t(r0) + 1 ? pos - r0 - 1 : pos + ws - r0 - 1];
        unsigned offs = 0x100;
        do {
          match_byte <<= 1;
          const unsigned b = offs;
          // If the match byte's next bit is 0 the index is 0x100 + symbol, if it is 1 it is 0x200
          // + symbol. When the decoded bit differs, offs becomes 0 and the remaining bits use the
          // plain entries from symbol alone.
          offs &= match_byte;
          RC_BIT_FLAT(lit + offs + b + symbol, m);
          symbol = (symbol << 1) - m;
          offs ^= b & ~m;
        } while (symbol < 0x100);
      } else {
        do {
          RC_BIT_FLAT(lit + symbol, m);
          symbol = (symbol << 1) - m;
        } while (symbol < 0x100);
      }
      // Tested before the window or dec changes, so a symbol built partly from fill bytes leaves
      // no trace in the output. Until the input ends real_end is SIZE_MAX and this cannot be true.
      if (ip > real_end_) {
        truncated = true;
        good_end = before;
        break;
      }
      prev = symbol & 0xFF;
      win[pos] = uint8_t(symbol);
      if (++pos == ws) pos = 0;
      ++dec;
      st = kLiteralNextState[st];
      continue;
    }
    unsigned len;
    RC_BIT(pr + kIsRep + st, bit);
    if (bit) {
      if (dec == 0) {
        error = lzma_error("repeat match at stream start");
        break;
      }
      RC_BIT(pr + kIsRepG0 + st, bit);
      if (bit == 0) {
        RC_BIT(pr + kIsRep0Long + (st << 4) + pos_state, bit);
        if (bit == 0) {
          if (ip > real_end_) {
            truncated = true;
            good_end = before;
            break;
          }
          // r0 is one less than the distance: with 5 bytes decoded, 4 reaches the first byte and 5
          // is refused.
          if (r0 >= std::min(dec, ws)) {
            error = lzma_error("match distance beyond the decoded data");
            break;
          }
          st = st < 7 ? 9 : 11;
          prev = win[pos >= uint64_t(r0) + 1 ? pos - r0 - 1 : pos + ws - r0 - 1];
          win[pos] = uint8_t(prev);
          if (++pos == ws) pos = 0;
          ++dec;
          continue;
        }
      } else {
        // Moves the chosen distance to the front and shifts those before it. From 10, 20, 30, 40,
        // choosing the fourth gives 40, 10, 20, 30.
        uint32_t dist;
        RC_BIT(pr + kIsRepG1 + st, bit);
        if (bit == 0) {
          dist = r1;
        } else {
          RC_BIT(pr + kIsRepG2 + st, bit);
          if (bit == 0) {
            dist = r2;
          } else {
            dist = r3;
            r3 = r2;
          }
          r2 = r1;
        }
        r1 = r0;
        r0 = dist;
      }
      DECODE_LEN(pr + kRepLenCoder, len);
      st = st < 7 ? 8 : 11;
    } else {
      // r0 keeps its old value until the new distance has been decoded and is known not to be the
      // end marker.
      r3 = r2;
      r2 = r1;
      r1 = r0;
      DECODE_LEN(pr + kLenCoder, len);
      st = st < 7 ? 7 : 10;
      unsigned slot;
      // Match lengths 2, 3 and 4 each have their own slot tree; 5 and above share the last.
      BIT_TREE(pr + kPosSlot + ((len < 3 ? len : 3) << 6), 6, slot);
      uint32_t dist;
      if (slot < 4) {
        dist = slot;
      } else {
        // The slot gives the top two bits of the distance and the number of bits below them. Slot
        // 10 has 4 lower bits and a base of 2 << 4 = 32, so it covers 32 to 47.
        const unsigned direct = (slot >> 1) - 1;
        dist = (2 | (slot & 1)) << direct;
        if (slot < 14) {
          // Must be computed before low bits are merged into dist. Subtracting slot packs the
          // trees of slots 4 to 13 without overlap: slot 4 uses entry 1, slot 5 entry 2, slot 6
          // entries 3 to 5.
          uint16_t* base = pr + kSpecPos + dist - slot;
          unsigned m = 1;
          for (unsigned i = 0; i < direct; i++) {
            uint32_t mask;
            RC_BIT_FLAT(base + m, mask);
            m = (m << 1) - mask;
            // These bits arrive lowest first, unlike those of BIT_TREE.
            dist |= (mask & 1) << i;
          }
        } else {
          uint32_t extra = 0;
          // The middle bits have even odds and no probability entry; the lowest four use the align
          // tree. Slot 20 has 9 lower bits: 5 read here, then 4 from the tree.
          for (unsigned i = 0; i < direct - 4; i++) {
            RC_NORMALIZE
            range >>= 1;
            // After halving, code is below twice range and range is below 2^31, so the top bit of
            // the difference is its sign. t + 1 then yields 0 for a code below range and 1
            // otherwise.
            uint32_t t = 0u - ((code - range) >> 31);  // all ones when code < range
            code -= range & ~t;
            extra = (extra << 1) | (t + 1);
          }
          dist += extra << 4;
          unsigned m = 1;
          for (unsigned i = 0; i < 4; i++) {
            uint32_t mask;
            RC_BIT_FLAT(pr + kAlign + m, mask);
            m = (m << 1) - mask;
            dist |= (mask & 1) << i;
          }
        }
      }
      // Comes before the marker test, so that fill bytes cannot pass for a proper end of stream.
      if (ip > real_end_) {
        truncated = true;
        good_end = before;
        break;
      }
      if (dist == 0xFFFFFFFF) {
        finished = true;
        break;
      }
      r0 = dist;
    }
    if (ip > real_end_) {
      truncated = true;
      good_end = before;
      break;
    }
    if (r0 >= std::min(dec, ws)) {
      error = lzma_error("match distance beyond the decoded data");
      break;
    }
    // A match that crosses the output limit is cut there. dec is below lim inside the loop, so n
    // is at least 1 and d[n - 1] below is valid.
    uint64_t n = std::min<uint64_t>(len + 2, lim - dec);
    // Steps back across the wrap when needed: with a window of 4096, pos 10 and r0 19, the source
    // is 4086.
    uint64_t src = pos >= uint64_t(r0) + 1 ? pos - r0 - 1 : pos + ws - r0 - 1;
    dec += n;
    // The quick copy needs both ranges to stay inside the allocated window without wrapping. A
    // source that lies ahead of the destination is accepted only if the two do not overlap.
    if (pos + n <= cap && src + n <= cap && (src < pos || pos + n <= src)) {
      uint8_t* d = win + pos;
      const uint8_t* s = win + src;
      uint64_t i = 0;
      if (r0 >= 7) {
        // Eight bytes at a time: each block's source lies wholly before its
        // destination, so it is complete before it is read, overlap or not.
        for (; i + 8 <= n; i += 8) std::memcpy(d + i, s + i, 8);
      } else if (r0 == 0) {
        std::memset(d, s[0], n);  // a run of one byte
        i = n;
      }
      // Copies the tail, or the whole match for distances 2 to 7. Going byte by byte repeats the
      // pattern: distance 3 over "abc" with n = 7 writes "abcabca".
      for (; i < n; i++) d[i] = s[i];
      pos += n;
      prev = d[n - 1];
      if (pos == ws) pos = 0;
    } else {
      while (n--) {
        prev = win[src];
        win[pos] = uint8_t(prev);
        if (++pos == ws) pos = 0;
        if (++src == ws) src = 0;
      }
    }
  }
  save();
  // Reaching the limit counts as the end, with or without an end marker in the input.
  if (limit && decoded >= *limit && !truncated && !error) finished = true;
}

#undef DECODE_LEN
#undef BIT_TREE
#undef RC_BIT_FLAT
#undef RC_BIT
#undef RC_NORMALIZE

LzmaDecoder::LzmaDecoder(std::unique_ptr<LzmaState> state) : s_(std::move(state)) {}
// The moves and the destructor are defined here because LzmaState is incomplete in the header. A
// moved-from decoder has no state and must not be read.
LzmaDecoder::LzmaDecoder(LzmaDecoder&&) noexcept = default;
LzmaDecoder& LzmaDecoder::operator=(LzmaDecoder&&) noexcept = default;
LzmaDecoder::~LzmaDecoder() = default;

uint64_t LzmaDecoder::window_size() const { return s_->window_size; }

IoResult<LzmaDecoder> LzmaDecoder::open(WindowReader input, std::optional<uint64_t> output_size) {
  uint8_t props[5];
  auto r = input.read_exact(props);
  if (!r) return unexpected(std::move(r).error());
  const unsigned p = props[0];
  // The byte is (pb * 5 + lp) * 9 + lc, so valid values end at 224. 0x5D, or 93, gives lc 3, lp 0
  // and pb 2.
  if (p >= 225) return unexpected(lzma_error("invalid properties byte"));
  const uint32_t dict = le_u32_at(props, 1);
  auto s = std::make_unique<LzmaState>();
  s->lc = p % 9;
  s->lp = (p / 9) % 5;
  s->pb = p / 45;
  s->window_size = std::max<uint64_t>(dict, 4096);
  if (dict > kDictionaryLimit) {
    // A match cannot reach back further than the whole output, so a window as large as the output
    // is enough, however big the declared dictionary is.
    if (output_size && *output_size <= kDictionaryLimit) {
      s->window_size = std::max<uint64_t>(*output_size, 4096);
    } else {
      return unexpected(lzma_error(
          fmt::format("dictionary of {} bytes exceeds the {}-byte limit", dict, kDictionaryLimit)));
    }
  }
  s->input = input;
  s->in.assign(kInputSize + kMargin, 0);
  // Leaves at least 64 readable bytes even for empty input, so the five start bytes can be read
  // before their presence is checked.
  auto f = s->refill();
  if (!f) return unexpected(std::move(f).error());
  const uint8_t* b = s->in.data() + s->in_pos;
  if (b[0] != 0) return unexpected(lzma_error("corrupt stream start"));
  const uint32_t code = uint32_t(b[1]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 8 | b[4];
  // The coder needs code below range, which starts at 0xFFFFFFFF.
  if (code == 0xFFFFFFFF) return unexpected(lzma_error("corrupt stream start"));
  s->code = code;
  s->range = 0xFFFFFFFF;
  s->in_pos += 5;
  // With 3 real bytes, position 5 lies past the end. open still succeeds, and the first read that
  // asks for data reports the early end.
  if (s->in_pos > s->real_end) {
    s->truncated = true;
    s->good_end = 0;
  }
  // 1024 is even odds. lc 3 and lp 0 give 1860 + 768 * 8 = 8004 entries.
  s->probs.assign(kLiteral + (size_t(0x300) << (s->lc + s->lp)), 1024);
  s->limit = output_size;
  return LzmaDecoder(std::move(s));
}

IoResult<uint64_t> LzmaDecoder::skip(uint64_t count) {
  LzmaState& s = *s_;
  uint64_t dropped = 0;
  while (dropped < count) {
    // The same steps as read, with the window as the only destination.
    const uint64_t want =
        std::min<uint64_t>(count - dropped, std::max<uint64_t>(s.window_size - 300, 1));
    if (s.limit && s.decoded >= *s.limit && !s.truncated && !s.error) s.finished = true;
    if (!s.finished && !s.truncated && !s.error && s.decoded - s.handed < want) s.decode(want);
    const uint64_t end = s.truncated ? s.good_end : s.decoded;
    const uint64_t waiting = end > s.handed ? end - s.handed : 0;
    if (waiting > 0) {
      const uint64_t n = std::min(count - dropped, waiting);
      s.handed += n;
      dropped += n;
      continue;
    }
    // The order of these tests is the same in read. After a failure the flags stay set, so later
    // calls report it again.
    if (s.finished) break;
    if (s.truncated) return unexpected(IoError::unexpected_eof("LZMA: compressed data ends early"));
    if (s.error) return unexpected(*s.error);
    break;
  }
  return dropped;
}

IoResult<size_t> LzmaDecoder::read(std::span<uint8_t> buffer) {
  LzmaState& s = *s_;
  const uint64_t n = buffer.size();
  // This 0 says nothing about the end of the stream.
  if (n == 0) return size_t{0};
  const uint64_t want = std::min<uint64_t>(n, std::max<uint64_t>(s.window_size - 300, 1));
  if (s.limit && s.decoded >= *s.limit && !s.truncated && !s.error) s.finished = true;
  if (!s.finished && !s.truncated && !s.error && s.decoded - s.handed < want) s.decode(want);
  const uint64_t end = s.truncated ? s.good_end : s.decoded;
  const uint64_t waiting = end > s.handed ? end - s.handed : 0;
  if (waiting > 0) {
    const uint64_t count = std::min(n, waiting);
    uint64_t from = s.handed % s.window_size;
    // The waiting bytes may wrap. With a window of 4096 and handed at 4000, a copy of 200 takes 96
    // bytes from the end and 104 from the start.
    const uint64_t first = std::min(count, s.window_size - from);
    std::memcpy(buffer.data(), s.window.get() + from, first);
    if (first < count) std::memcpy(buffer.data() + first, s.window.get(), count - first);
    s.handed += count;
    return static_cast<size_t>(count);
  }
  if (s.finished) return size_t{0};
  if (s.truncated) return unexpected(IoError::unexpected_eof("LZMA: compressed data ends early"));
  if (s.error) return unexpected(*s.error);
  return size_t{0};
}

// ---------------------------------------------------------------------------
// Deflate

DecodedStream::DecodedStream(DecodedStream&&) noexcept = default;
DecodedStream& DecodedStream::operator=(DecodedStream&&) noexcept = default;
DecodedStream::~DecodedStream() = default;

DecodedStream DecodedStream::stored(WindowReader window) {
  DecodedStream s;
  s.kind_ = Kind::Stored;
  s.window_ = WindowStream(window);
  return s;
}

IoResult<DecodedStream> DecodedStream::deflate(WindowReader window) {
  DecodedStream s;
  s.kind_ = Kind::Deflate;
  // The inflater pulls its input through this callback, which owns its stream; it is mutable
  // because each read moves the position on.
  s.deflate_ = std::make_unique<codecs::NsisInflater>(
      [w = WindowStream(window)](std::span<uint8_t> buffer) mutable { return w.read(buffer); });
  return s;
}

DecodedStream DecodedStream::lzma(LzmaDecoder decoder) {
  DecodedStream s;
  s.kind_ = Kind::Lzma;
  s.lzma_ = std::make_unique<LzmaDecoder>(std::move(decoder));
  return s;
}

// The factories are the only way to make a fresh stream and set the decoder that matches kind_, so
// the pointer used here is set unless the stream was moved from.
IoResult<size_t> DecodedStream::read(std::span<uint8_t> buffer) {
  if (kind_ == Kind::Stored) return window_.read(buffer);
  if (kind_ == Kind::Lzma) return lzma_->read(buffer);
  return deflate_->read(buffer);
}

IoResult<uint64_t> DecodedStream::skip(uint64_t count) {
  if (kind_ == Kind::Lzma) return lzma_->skip(count);
  if (kind_ == Kind::Deflate) return deflate_->skip(count);
  // Stored bytes are read in place, so the source still decides where they end.
  return window_.skip(count);
}

IoResult<DecodedStream> open_item_decoder(CompressionMethod method,
                                          std::optional<uint8_t> lzma_flag,
                                          const ByteSource& source, uint64_t start, uint64_t length,
                                          std::optional<uint64_t> output_size) {
  WindowReader window(source, start, length);
  switch (method) {
    case CompressionMethod::Stored:
      return DecodedStream::stored(window);
    case CompressionMethod::Deflate:
      return DecodedStream::deflate(window);
    case CompressionMethod::Bzip2:
      return unexpected(IoError::unsupported("NSIS bzip2 data is not decoded by Tarnsight yet"));
    case CompressionMethod::Lzma:
      break;
  }
  // An empty lzma_flag equals neither 1 nor 0, so a stream without a filter byte goes straight to
  // LzmaDecoder::open.
  if (lzma_flag == 1) {
    return unexpected(IoError::unsupported("BCJ-filtered NSIS LZMA data is not decoded yet"));
  }
  if (lzma_flag == 0) {
    // Steps over the filter byte, so that open finds the properties byte next.
    uint8_t flag;
    auto r = window.read_exact(std::span<uint8_t>(&flag, 1));
    if (!r) return unexpected(std::move(r).error());
  }
  auto dec = LzmaDecoder::open(window, output_size);
  if (!dec) return unexpected(std::move(dec).error());
  return DecodedStream::lzma(std::move(*dec));
}

IoError error_with_context(const IoError& error, std::string_view context) {
  if (error.kind == IoError::Kind::UnexpectedEof)
    return IoError::unexpected_eof(std::string(context));
  IoError out = error;
  // Built from the original error, before its kind may change below.
  out.message = fmt::format("{}: {}", context, error.text());
  if (out.kind == IoError::Kind::Os) out.kind = IoError::Kind::InvalidData;
  return out;
}

}  // namespace tarnsight::nsis
