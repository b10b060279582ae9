/*
 * Decodes a deflate stream piece by piece into a window that keeps the last 32 KiB for matches.
 * read() and skip() ask decode() for bytes, and it steps through block heads, stored data and
 * Huffman data until enough lie between rpos_ and wpos_ or the window is full. The decoding steps
 * share one bit buffer, bb_ with bc_ valid bits, low bits first. Past the end of input it is
 * topped up with zero bits counted in pad_bits_; those sit on top, so pad_bits_ > bc_ means some
 * were used and the data was cut short.
 */
#include "codecs/nsis_inflate.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tarnsight::codecs {

namespace {

constexpr size_t kHistory = 32768;          // the farthest a match reaches back
constexpr size_t kChunk = 256 * 1024;       // decoded bytes held beyond the history
constexpr size_t kCap = kHistory + kChunk;  // decoding stops before this position
constexpr size_t kMaxMatch = 258;
constexpr size_t kSlack = 16;  // block match copies may write a few bytes past a match
constexpr size_t kInput = 1 << 20;

constexpr unsigned kLitRoot = 10;
constexpr unsigned kDistRoot = 8;
constexpr unsigned kLenRoot = 7;

enum Kind : uint8_t { kLiteral = 0, kCopy = 1, kEnd = 2, kSub = 3, kBad = 4 };

// One decoding table entry: the symbol's literal value or base, the bits its
// code takes (within its table), its kind and the extra bits that follow it.
struct HEntry {
  // For a kSub link this is the index where the second-level table starts, and the extra bits hold
  // that table's index width.
  uint16_t val = 0;
  uint8_t bits = 0;
  uint8_t kind_extra = kBad;  // kind in the low nibble, extra bits in the high one
};

constexpr uint8_t kind_of(HEntry e) { return e.kind_extra & 15; }
constexpr unsigned extra_of(HEntry e) { return e.kind_extra >> 4; }
constexpr HEntry make(uint16_t val, Kind kind, unsigned extra = 0) {
  return HEntry{val, 0, static_cast<uint8_t>(kind | (extra << 4))};
}

// Indexed by symbol minus 257: symbol 266 has base 13 and one extra bit, so it means 13 or 14.
constexpr std::array<uint16_t, 29> kLenBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                               15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                               67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLenExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, 30> kDistBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> kDistExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

HEntry lit_entry(unsigned sym) {
  if (sym < 256) return make(static_cast<uint16_t>(sym), kLiteral);
  if (sym == 256) return make(0, kEnd);
  if (sym - 257 < kLenBase.size()) return make(kLenBase[sym - 257], kCopy, kLenExtra[sym - 257]);
  return make(0, kBad);
}

HEntry dist_entry(unsigned sym) {
  if (sym < kDistBase.size()) return make(kDistBase[sym], kCopy, kDistExtra[sym]);
  return make(0, kBad);
}

HEntry plain_entry(unsigned sym) { return make(static_cast<uint16_t>(sym), kLiteral); }

// Huffman codes arrive top bit first while the bit buffer is read from the low end, so 110 has to
// be looked up as 011.
unsigned reverse_bits(unsigned code, unsigned len) {
  unsigned r = 0;
  for (unsigned i = 0; i < len; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

// Builds a table indexed by the next `root` bits of the stream, with second-level
// tables for longer codes. An over-subscribed set of lengths is refused; codes
// missing from an incomplete set decode as kBad.
template <typename EntryFn>
bool build_table(const uint8_t* lens, unsigned n, unsigned root, std::vector<HEntry>& out,
                 EntryFn entry) {
  std::array<unsigned, 16> count{};
  for (unsigned s = 0; s < n; ++s) count[lens[s]]++;
  count[0] = 0;
  // Codes still free at the current length. Three codes of length 1 give 2 - 3 = -1, which no
  // prefix code can have.
  int left = 1;
  for (unsigned len = 1; len < 16; ++len) {
    left = left * 2 - static_cast<int>(count[len]);
    if (left < 0) return false;
  }
  // First code of each length, shorter codes first: for the lengths 2, 1, 3, 3 these are 0, 10 and
  // 110, and the symbols get the codes 10, 0, 110 and 111.
  std::array<unsigned, 16> next{};
  unsigned code = 0;
  for (unsigned len = 1; len < 16; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  const unsigned root_size = 1u << root;
  out.assign(root_size, HEntry{});
  std::array<uint16_t, 320> rev{};
  std::array<uint8_t, 1024> sub_bits{};
  for (unsigned s = 0; s < n; ++s) {
    const unsigned len = lens[s];
    if (len == 0) continue;
    rev[s] = static_cast<uint16_t>(reverse_bits(next[len]++, len));
    if (len > root) {
      uint8_t& b = sub_bits[rev[s] & (root_size - 1)];
      b = std::max<uint8_t>(b, static_cast<uint8_t>(len - root));
    }
  }
  // Links and their room go in before the entries are filled, as the last pass reads the links
  // back. New slots start as kBad, which marks the gaps of an incomplete set.
  for (unsigned p = 0; p < root_size; ++p) {
    if (sub_bits[p] == 0) continue;
    HEntry link = make(static_cast<uint16_t>(out.size()), kSub, sub_bits[p]);
    link.bits = static_cast<uint8_t>(root);
    out[p] = link;
    out.resize(out.size() + (size_t{1} << sub_bits[p]));
  }
  for (unsigned s = 0; s < n; ++s) {
    const unsigned len = lens[s];
    if (len == 0) continue;
    HEntry e = entry(s);
    if (len <= root) {
      e.bits = static_cast<uint8_t>(len);
      // The bits above a short code belong to what follows, so its entry is repeated for each
      // value of them: a 3-bit code fills 128 of 1024 slots.
      for (unsigned i = rev[s]; i < root_size; i += 1u << len) out[i] = e;
    } else {
      const HEntry link = out[rev[s] & (root_size - 1)];
      const unsigned sub_len = len - root;
      e.bits = static_cast<uint8_t>(sub_len);
      for (unsigned i = rev[s] >> root; i < (1u << extra_of(link)); i += 1u << sub_len) {
        out[link.val + i] = e;
      }
    }
  }
  return true;
}

struct FixedTables {
  std::vector<HEntry> lit, dist;
  FixedTables() {
    std::array<uint8_t, 288> l{};
    // Symbols 286 and 287 have to be counted although they stand for no length: without them the
    // 9-bit codes would start at 396 instead of 400.
    for (unsigned i = 0; i < 288; ++i) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    build_table(l.data(), 288, kLitRoot, lit, lit_entry);
    std::array<uint8_t, 32> d{};
    d.fill(5);
    build_table(d.data(), 32, kDistRoot, dist, dist_entry);
  }
};

const FixedTables& fixed_tables() {
  static const FixedTables t;
  return t;
}

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;  // little-endian hosts only, as everywhere in this project
}

IoError truncated() { return IoError::unexpected_eof("deflate data ends before its last block"); }

}  // namespace

struct InflateTables {
  std::vector<HEntry> lit, dist, lens;
};

NsisInflater::NsisInflater(InflatePull pull)
    : pull_(std::move(pull)), tables_(std::make_unique<InflateTables>()) {
  in_.resize(kInput);
  win_.resize(kCap + kMaxMatch + kSlack);
}

NsisInflater::NsisInflater(NsisInflater&&) noexcept = default;
NsisInflater& NsisInflater::operator=(NsisInflater&&) noexcept = default;
NsisInflater::~NsisInflater() = default;

// Overwrites the input buffer, so it may be called only when ip_ == iend_.
IoResult<void> NsisInflater::pull_input() {
  for (;;) {
    auto got = pull_(in_);
    if (!got) {
      if (got.error().kind == IoError::Kind::Interrupted) continue;
      return unexpected(std::move(got).error());
    }
    ip_ = 0;
    iend_ = *got;
    if (iend_ == 0) input_ended_ = true;
    return {};
  }
}

IoResult<void> NsisInflater::refill_slow() {
  while (bc_ <= 56) {
    if (ip_ == iend_) {
      if (input_ended_) {
        bc_ += 8;  // a zero byte past the end; using it means the data was cut short
        pad_bits_ += 8;
        continue;
      }
      if (auto r = pull_input(); !r) return unexpected(std::move(r).error());
      continue;
    }
    // The bits above bc_ may already hold this byte from an 8-byte load in huffman_run(); OR-ing
    // the same value in again changes nothing.
    bb_ |= static_cast<uint64_t>(in_[ip_++]) << bc_;
    bc_ += 8;
  }
  return {};
}

IoResult<uint32_t> NsisInflater::bits(unsigned n) {
  if (bc_ < n) {
    if (auto r = refill_slow(); !r) return unexpected(std::move(r).error());
  }
  const uint32_t v = static_cast<uint32_t>(bb_ & ((uint64_t{1} << n) - 1));
  bb_ >>= n;
  bc_ -= n;
  if (pad_bits_ > bc_) return unexpected(truncated());
  return v;
}

IoResult<void> NsisInflater::block_header() {
  if (last_block_) {
    mode_ = Mode::Done;
    return {};
  }
  auto head = bits(3);
  if (!head) return unexpected(std::move(head).error());
  last_block_ = (*head & 1) != 0;
  const unsigned type = *head >> 1;
  if (type == 0) {
    // Input enters in whole bytes, so bc_ modulo 8 is what remains of the current byte: with 61
    // bits held, 5 go and 56 stay.
    const unsigned drop = bc_ & 7;
    bb_ >>= drop;
    bc_ -= drop;
    auto len = bits(16);
    if (!len) return unexpected(std::move(len).error());
    if (!nsis_stored_) {
      if (bc_ < 16) {
        if (auto r = refill_slow(); !r) return unexpected(std::move(r).error());
      }
      // The 16 bits are looked at before being taken. LEN 5 needs 0xFFFA here; if they are
      // something else they are the first data bytes and must stay in the buffer.
      const uint32_t nlen = static_cast<uint32_t>(bb_ & 0xFFFF);
      if (nlen == (~*len & 0xFFFF)) {
        bb_ >>= 16;
        bc_ -= 16;
        if (pad_bits_ > bc_) return unexpected(truncated());
      } else {
        nsis_stored_ = true;  // NSIS 2: the data follows LEN directly
      }
    }
    stored_left_ = *len;
    mode_ = Mode::Stored;
    return {};
  }
  if (type == 1) {
    fixed_ = true;
    mode_ = Mode::Huffman;
    return {};
  }
  if (type == 2) {
    fixed_ = false;
    if (auto r = read_dynamic_tables(); !r) return r;
    mode_ = Mode::Huffman;
    return {};
  }
  return unexpected(IoError::invalid_data("deflate data has a block of an unknown type"));
}

IoResult<void> NsisInflater::read_dynamic_tables() {
  static constexpr std::array<uint8_t, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                     11, 4,  12, 3, 13, 2, 14, 1, 15};
  auto hlit = bits(5);
  if (!hlit) return unexpected(std::move(hlit).error());
  auto hdist = bits(5);
  if (!hdist) return unexpected(std::move(hdist).error());
  auto hclen = bits(4);
  if (!hclen) return unexpected(std::move(hclen).error());
  const unsigned nlit = *hlit + 257, ndist = *hdist + 1, nlen = *hclen + 4;
  if (nlit > 286 || ndist > 30) {
    return unexpected(IoError::invalid_data("deflate data declares too many codes in a block"));
  }
  std::array<uint8_t, 19> cl{};
  for (unsigned i = 0; i < nlen; ++i) {
    auto v = bits(3);
    if (!v) return unexpected(std::move(v).error());
    cl[kOrder[i]] = static_cast<uint8_t>(*v);
  }
  const IoError bad_lengths =
      IoError::invalid_data("deflate data has an invalid code length table");
  if (!build_table(cl.data(), 19, kLenRoot, tables_->lens, plain_entry)) {
    return unexpected(bad_lengths);
  }
  // Literal and distance lengths form one run, because a repeat may cross from the first kind into
  // the second.
  std::array<uint8_t, 320> lens{};
  const unsigned total = nlit + ndist;
  unsigned i = 0;
  while (i < total) {
    if (bc_ < 16) {
      if (auto r = refill_slow(); !r) return unexpected(std::move(r).error());
    }
    const HEntry e = tables_->lens[bb_ & ((1u << kLenRoot) - 1)];
    if (kind_of(e) == kBad) return unexpected(bad_lengths);
    bb_ >>= e.bits;
    bc_ -= e.bits;
    if (pad_bits_ > bc_) return unexpected(truncated());
    const unsigned sym = e.val;
    if (sym < 16) {
      lens[i++] = static_cast<uint8_t>(sym);
      continue;
    }
    unsigned repeat = 0;
    uint8_t value = 0;
    // Repeats cover 3 to 6 lengths for symbol 16, 3 to 10 for 17 and 11 to 138 for 18; the last
    // two repeat zero.
    IoResult<uint32_t> more = 0u;
    if (sym == 16) {
      if (i == 0) return unexpected(bad_lengths);
      value = lens[i - 1];
      more = bits(2);
      repeat = 3;
    } else if (sym == 17) {
      more = bits(3);
      repeat = 3;
    } else {
      more = bits(7);
      repeat = 11;
    }
    if (!more) return unexpected(std::move(more).error());
    repeat += *more;
    if (repeat > total - i) return unexpected(bad_lengths);
    std::fill_n(lens.begin() + i, repeat, value);
    i += repeat;
  }
  // Symbol 256 ends a block; without a code for it the block could not finish.
  if (lens[256] == 0) return unexpected(bad_lengths);
  if (!build_table(lens.data(), nlit, kLitRoot, tables_->lit, lit_entry) ||
      !build_table(lens.data() + nlit, ndist, kDistRoot, tables_->dist, dist_entry)) {
    return unexpected(bad_lengths);
  }
  return {};
}

// Copies up to room bytes and keeps the rest of the block in stored_left_ for a later call. Bytes
// already in the bit buffer come first, since they precede those at ip_.
IoResult<void> NsisInflater::stored_copy(size_t room) {
  size_t n = std::min<size_t>(stored_left_, room);
  uint8_t* w = win_.data();
  while (n > 0 && bc_ >= 8) {
    if (pad_bits_ + 8 > bc_) return unexpected(truncated());
    w[wpos_++] = static_cast<uint8_t>(bb_);
    bb_ >>= 8;
    bc_ -= 8;
    --n;
    --stored_left_;
  }
  // Stray bits from an 8-byte load may sit above bc_. The copy below moves ip_ past the bytes they
  // came from, so a later refill would OR other bytes onto them.
  if (bc_ == 0) bb_ = 0;  // the rest comes straight from the input buffer
  while (n > 0) {
    if (ip_ == iend_) {
      if (input_ended_) return unexpected(truncated());
      if (auto r = pull_input(); !r) return unexpected(std::move(r).error());
      continue;
    }
    const size_t k = std::min(n, iend_ - ip_);
    std::memcpy(w + wpos_, in_.data() + ip_, k);
    ip_ += k;
    wpos_ += k;
    n -= k;
    stored_left_ -= static_cast<uint32_t>(k);
  }
  if (stored_left_ == 0) mode_ = Mode::BlockHeader;
  return {};
}

// Decodes symbols of the current Huffman block until the write position reaches
// `stop` or the block ends (true). The caller leaves room for one whole match.
IoResult<bool> NsisInflater::huffman_run(size_t stop) {
  const FixedTables& fixed = fixed_tables();
  const HEntry* lit = fixed_ ? fixed.lit.data() : tables_->lit.data();
  const HEntry* dist = fixed_ ? fixed.dist.data() : tables_->dist.data();
  uint8_t* w = win_.data();
  size_t wp = wpos_;
  uint64_t bb = bb_;
  unsigned bc = bc_;
  size_t ip = ip_;
  const uint8_t* in = in_.data();
  size_t iend = iend_;
  unsigned pad = pad_bits_;
  // The last match starts below this limit and is at most 258 long, so it ends below kCap.
  const size_t limit = std::min(stop, kCap - kMaxMatch);
  // The loop works on local copies, so each way out saves them first. iend_ and pad_bits_ are left
  // out, as they change only inside refill_slow() while the loop runs.
  auto save = [&] {
    wpos_ = wp;
    bb_ = bb;
    bc_ = bc;
    ip_ = ip;
  };
  while (wp < limit) {
    // The longest symbol takes 15 code and 5 extra bits, its distance 15 and 13: 48 in total.
    if (bc >= 48) {
      // enough bits for the longest symbol with its distance
    } else if (iend - ip >= 8) {
      bb |= load64(in + ip) << bc;
      // With 20 bits held, 5 bytes are counted and bc becomes 60; the bits loaded above that are
      // loaded again next time from the same bytes.
      const unsigned take = (63 - bc) >> 3;
      ip += take;
      bc += take * 8;
    } else {
      save();
      if (auto r = refill_slow(); !r) return unexpected(std::move(r).error());
      bb = bb_;
      bc = bc_;
      ip = ip_;
      in = in_.data();
      iend = iend_;
      pad = pad_bits_;
    }
    HEntry e = lit[bb & ((1u << kLitRoot) - 1)];
    if (kind_of(e) == kSub) {
      bb >>= kLitRoot;
      bc -= kLitRoot;
      e = lit[e.val + (bb & ((1u << extra_of(e)) - 1))];
    }
    bb >>= e.bits;
    bc -= e.bits;
    const uint8_t kind = kind_of(e);
    if (kind == kLiteral) {
      w[wp++] = static_cast<uint8_t>(e.val);  // a literal read from padding is caught below
      continue;
    }
    if (kind != kCopy) {
      save();
      // Padding is checked before the kind, so that a code made up of padding counts as cut short,
      // not as damage.
      if (pad > bc) return unexpected(truncated());
      if (kind == kEnd) return true;
      return unexpected(
          IoError::invalid_data("deflate data has an invalid literal or length code"));
    }
    const unsigned lx = extra_of(e);
    const size_t len = e.val + static_cast<size_t>(bb & ((1u << lx) - 1));
    bb >>= lx;
    bc -= lx;
    HEntry d = dist[bb & ((1u << kDistRoot) - 1)];
    if (kind_of(d) == kSub) {
      bb >>= kDistRoot;
      bc -= kDistRoot;
      d = dist[d.val + (bb & ((1u << extra_of(d)) - 1))];
    }
    bb >>= d.bits;
    bc -= d.bits;
    const unsigned dx = extra_of(d);
    const size_t distance = d.val + static_cast<size_t>(bb & ((1u << dx) - 1));
    bb >>= dx;
    bc -= dx;
    if (pad > bc) {
      save();
      return unexpected(truncated());
    }
    if (kind_of(d) != kCopy) {
      save();
      return unexpected(IoError::invalid_data("deflate data has an invalid distance code"));
    }
    // Can be true only before the first slide: afterwards wp is at least 32768, the largest
    // distance (24577 + 8191).
    if (distance > wp) {
      save();
      return unexpected(
          IoError::invalid_data("deflate data refers back past the start of its output"));
    }
    uint8_t* dst = w + wp;
    const uint8_t* src = dst - distance;
    wp += len;
    // Whole 8-byte steps need a distance of 8 or more, so that the source is already written. A
    // match of 3 still writes 8 bytes; the 5 spare ones lie past wp and are not handed out.
    if (distance >= 8) {
      uint8_t* const end = dst + len;
      do {
        std::memcpy(dst, src, 8);
        dst += 8;
        src += 8;
      } while (dst < end);
    } else if (distance == 1) {
      std::memset(dst, *src, len);
    } else {
      // Source and target overlap, and the forward order makes the pattern repeat: distance 3 and
      // length 7 turn abc into abcabca.
      for (size_t k = 0; k < len; ++k) dst[k] = src[k];
    }
  }
  save();
  if (pad > bc) return unexpected(truncated());
  return false;
}

// Needs rpos_ == wpos_, as decode() ensures, since unread bytes would be lost when both positions
// are reset.
void NsisInflater::slide() {
  std::memmove(win_.data(), win_.data() + wpos_ - kHistory, kHistory);
  wpos_ = rpos_ = kHistory;
}

IoResult<void> NsisInflater::decode(size_t want) {
  while (wpos_ - rpos_ < want && mode_ != Mode::Done) {
    if (wpos_ + kMaxMatch >= kCap) {
      // Unread bytes must go out before the window can move, so the caller may get fewer than
      // want. If none are waiting, the slide makes room and decoding goes on, so zero bytes
      // without an error means the end.
      if (rpos_ < wpos_) break;
      slide();
    }
    switch (mode_) {
      case Mode::BlockHeader:
        if (auto r = block_header(); !r) return r;
        break;
      case Mode::Stored:
        if (auto r = stored_copy(kCap - wpos_); !r) return r;
        break;
      case Mode::Huffman: {
        auto ended = huffman_run(rpos_ + want);
        if (!ended) return unexpected(std::move(ended).error());
        if (*ended) mode_ = Mode::BlockHeader;
        break;
      }
      case Mode::Done:
        break;
    }
  }
  return {};
}

IoResult<size_t> NsisInflater::read(std::span<uint8_t> out) {
  if (out.empty()) return size_t{0};
  // After an error no more is decoded; what lies in the window goes out first, and then the same
  // error answers each further read.
  if (wpos_ - rpos_ < out.size() && !error_) {
    if (auto r = decode(out.size()); !r) error_ = std::move(r).error();
  }
  const size_t n = std::min(out.size(), wpos_ - rpos_);
  if (n == 0 && error_) return unexpected(*error_);
  std::memcpy(out.data(), win_.data() + rpos_, n);
  rpos_ += n;
  return n;
}

// Dropped bytes still pass through the window, since later matches may refer to them; only the
// copy out is spared. An error met partway is returned in place of the count.
IoResult<uint64_t> NsisInflater::skip(uint64_t count) {
  uint64_t done = 0;
  while (done < count) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(count - done, kChunk));
    if (wpos_ - rpos_ < want && !error_) {
      if (auto r = decode(want); !r) error_ = std::move(r).error();
    }
    const size_t n = std::min(want, wpos_ - rpos_);
    if (n == 0) {
      if (error_) return unexpected(*error_);
      break;
    }
    rpos_ += n;
    done += n;
  }
  return done;
}

}  // namespace tarnsight::codecs
