// The NSIS deflate decoder against streams written here block by block (both
// stored-block forms, fixed blocks with matches) and against zlib's dynamic
// blocks, read in pieces of several sizes and skipped over.
#include "codecs/nsis_inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <variant>

#include "support/deflate.h"

namespace tarnsight::codecs {
namespace {

struct BitWriter {
  Bytes out;
  uint64_t acc = 0;
  unsigned n = 0;
  void put(uint32_t v, unsigned bits) {
    acc |= static_cast<uint64_t>(v) << n;
    n += bits;
    while (n >= 8) {
      out.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
      n -= 8;
    }
  }
  // Huffman codes go out most significant bit first.
  void code(uint32_t c, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) put((c >> i) & 1, 1);
  }
  void align() {
    if (n > 0) put(0, 8 - n);
  }
  Bytes finish() {
    align();
    return out;
  }
};

void stored(BitWriter& w, const Bytes& data, bool last, bool nsis_form) {
  w.put(last ? 1 : 0, 1);
  w.put(0, 2);
  w.align();
  w.put(static_cast<uint32_t>(data.size()), 16);
  if (!nsis_form) w.put(~static_cast<uint32_t>(data.size()) & 0xFFFF, 16);
  for (uint8_t b : data) w.put(b, 8);
}

struct Match {
  unsigned len, dist;
};
using Item = std::variant<uint8_t, Match>;

void fixed_symbol(BitWriter& w, unsigned sym) {
  if (sym < 144)
    w.code(0x30 + sym, 8);
  else if (sym < 256)
    w.code(0x190 + sym - 144, 9);
  else if (sym < 280)
    w.code(sym - 256, 7);
  else
    w.code(0xC0 + sym - 280, 8);
}

void fixed(BitWriter& w, const std::vector<Item>& items, bool last) {
  static const unsigned lbase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const unsigned lextra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  static const unsigned dbase[] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                   33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                   1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  static const unsigned dextra[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
  w.put(last ? 1 : 0, 1);
  w.put(1, 2);
  for (const Item& it : items) {
    if (const auto* lit = std::get_if<uint8_t>(&it)) {
      fixed_symbol(w, *lit);
      continue;
    }
    const Match m = std::get<Match>(it);
    unsigned l = 28;
    while (lbase[l] > m.len) --l;
    fixed_symbol(w, 257 + l);
    w.put(m.len - lbase[l], lextra[l]);
    unsigned d = 29;
    while (dbase[d] > m.dist) --d;
    w.code(d, 5);
    w.put(m.dist - dbase[d], dextra[d]);
  }
  fixed_symbol(w, 256);
}

// What the items decode to, given the output before them.
void apply(Bytes& out, const std::vector<Item>& items) {
  for (const Item& it : items) {
    if (const auto* lit = std::get_if<uint8_t>(&it)) {
      out.push_back(*lit);
    } else {
      const Match m = std::get<Match>(it);
      for (unsigned i = 0; i < m.len; ++i) out.push_back(out[out.size() - m.dist]);
    }
  }
}

Bytes pattern(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

struct Outcome {
  Bytes bytes;
  std::optional<IoError> error;
};

NsisInflater over(const Bytes& stream, size_t piece = SIZE_MAX) {
  return NsisInflater([&stream, piece, pos = size_t{0}](std::span<uint8_t> b) mutable {
    const size_t k = std::min({b.size(), stream.size() - pos, piece});
    if (k != 0) std::memcpy(b.data(), stream.data() + pos, k);
    pos += k;
    return IoResult<size_t>(k);
  });
}

Outcome drain(NsisInflater& d, size_t buffer) {
  Outcome o;
  Bytes buf(buffer);
  for (;;) {
    auto n = d.read(buf);
    if (!n) {
      o.error = n.error();
      return o;
    }
    if (*n == 0) return o;
    o.bytes.insert(o.bytes.end(), buf.begin(), buf.begin() + *n);
  }
}

struct Case {
  std::string name;
  Bytes stream;
  Bytes expected;
  bool nsis_form;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  const Bytes a = pattern(1000, 1), b = pattern(70, 2), big = pattern(40000, 3);
  {
    BitWriter w;
    stored(w, a, false, false);
    stored(w, b, true, false);
    Bytes e = a;
    e.insert(e.end(), b.begin(), b.end());
    out.push_back({"standard stored blocks", w.finish(), e, false});
  }
  {
    // Fixed block, NSIS-form stored blocks, then a match reaching back into them.
    BitWriter w;
    Bytes e;
    const std::vector<Item> head = {uint8_t('a'), uint8_t('b'), Match{10, 2}, uint8_t('\n')};
    fixed(w, head, false);
    apply(e, head);
    stored(w, a, false, true);
    e.insert(e.end(), a.begin(), a.end());
    stored(w, Bytes{}, false, true);
    stored(w, b, false, true);
    e.insert(e.end(), b.begin(), b.end());
    const std::vector<Item> tail = {Match{258, 1070}, Match{3, 1}, uint8_t(0xFF)};
    fixed(w, tail, true);
    apply(e, tail);
    out.push_back({"NSIS stored blocks between fixed blocks", w.finish(), e, true});
  }
  {
    // Exactly one window of stored data, then a match from its first byte.
    BitWriter w;
    Bytes e;
    const Bytes first = pattern(32768 - 40000 % 32768, 4);
    stored(w, big, false, true);
    stored(w, first, false, true);
    e = big;
    e.insert(e.end(), first.begin(), first.end());
    const std::vector<Item> tail = {Match{258, 32768}, Match{100, 32768}};
    fixed(w, tail, true);
    apply(e, tail);
    out.push_back({"match across a full window", w.finish(), e, true});
  }
  {
    // zlib's dynamic blocks over more output than one decoding chunk.
    Bytes text;
    std::mt19937 rng(5);
    static const char* words[] = {"setup ", "files ", "$INSTDIR\\", "registry ", "\r\n"};
    while (text.size() < 700000) {
      const char* wd = words[rng() % 5];
      text.insert(text.end(), wd, wd + std::strlen(wd));
      if (rng() % 7 == 0) text.push_back(static_cast<uint8_t>(rng()));
    }
    out.push_back({"zlib dynamic blocks", testing::raw_deflate(text), text, false});
  }
  {
    // A standard empty stored block (zlib's flush) before an NSIS-form one.
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    const Bytes text = Bytes(300, 'x');
    Bytes head(1024);
    z.next_in = const_cast<uint8_t*>(text.data());
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = head.data();
    z.avail_out = static_cast<uInt>(head.size());
    deflate(&z, Z_SYNC_FLUSH);
    head.resize(z.total_out);
    deflateEnd(&z);
    BitWriter w;
    w.out = head;
    stored(w, b, true, true);
    Bytes e = text;
    e.insert(e.end(), b.begin(), b.end());
    out.push_back({"standard then NSIS stored blocks", w.finish(), e, true});
  }
  return out;
}

TEST(NsisInflate, DecodesEveryBlockKindInAnyPieces) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    for (size_t buffer : {size_t{1}, size_t{777}, size_t{1} << 20}) {
      for (size_t piece : {size_t{3}, SIZE_MAX}) {
        if (buffer == 1 && c.expected.size() > 100000) continue;
        auto d = over(c.stream, piece);
        Outcome o = drain(d, buffer);
        ASSERT_FALSE(o.error) << o.error->text();
        EXPECT_EQ(o.bytes, c.expected);
        EXPECT_EQ(d.nsis_stored_form(), c.nsis_form);
      }
    }
  }
}

TEST(NsisInflate, SkippingGivesTheSameBytesAsReading) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    for (size_t at : {size_t{0}, size_t{1}, c.expected.size() / 2, c.expected.size() - 1,
                      c.expected.size(), c.expected.size() + 5}) {
      auto d = over(c.stream);
      auto skipped = d.skip(at);
      ASSERT_TRUE(skipped);
      EXPECT_EQ(*skipped, std::min(at, c.expected.size()));
      Outcome o = drain(d, 4096);
      ASSERT_FALSE(o.error);
      EXPECT_EQ(o.bytes, Bytes(c.expected.begin() + *skipped, c.expected.end()));
    }
  }
}

TEST(NsisInflate, CutAndDamagedStreams) {
  const Bytes data = pattern(5000, 9);
  struct Bad {
    std::string name;
    Bytes stream;
    IoError::Kind kind;
    std::string text;
  };
  std::vector<Bad> bad;
  for (bool nsis : {false, true}) {
    BitWriter w;
    stored(w, data, true, nsis);
    Bytes s = w.finish();
    s.resize(s.size() - 1000);
    bad.push_back({nsis ? "cut NSIS stored block" : "cut stored block", s,
                   IoError::Kind::UnexpectedEof, "deflate data ends before its last block"});
  }
  {
    Bytes s = testing::raw_deflate(pattern(3000, 3));
    s.resize(s.size() / 2);
    bad.push_back({"cut dynamic block", s, IoError::Kind::UnexpectedEof,
                   "deflate data ends before its last block"});
  }
  bad.push_back({"empty input", Bytes{}, IoError::Kind::UnexpectedEof,
                 "deflate data ends before its last block"});
  bad.push_back({"block type 3", Bytes{0xFF, 0xFF, 0xFF, 0xFF}, IoError::Kind::InvalidData,
                 "deflate data has a block of an unknown type"});
  {
    BitWriter w;
    fixed(w, {uint8_t('a'), Match{3, 2}}, true);
    bad.push_back({"match before its start", w.finish(), IoError::Kind::InvalidData,
                   "deflate data refers back past the start of its output"});
  }
  {
    BitWriter w;
    w.put(1, 1);
    w.put(1, 2);
    fixed_symbol(w, 286);  // a length symbol the format leaves unused
    bad.push_back({"length symbol 286", w.finish(), IoError::Kind::InvalidData,
                   "deflate data has an invalid literal or length code"});
  }
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.name);
    auto d = over(c.stream);
    Outcome o = drain(d, 1000);
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->kind, c.kind);
    EXPECT_EQ(o.error->text(), c.text);
    if (c.name.starts_with("cut stored")) {
      EXPECT_EQ(o.bytes, Bytes(data.begin(), data.begin() + o.bytes.size()));
      EXPECT_GT(o.bytes.size(), 3000u);
    }
    auto again = d.read(std::span<uint8_t>(o.bytes.data(), 0));
    EXPECT_TRUE(again);
  }
}

}  // namespace
}  // namespace tarnsight::codecs
