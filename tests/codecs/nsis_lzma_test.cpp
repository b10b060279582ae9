#include "codecs/nsis_lzma.h"

#include <gtest/gtest.h>

#include "support/lzma_writer.h"

namespace tarnsight::nsis {
namespace {

using nsis_test::LzmaOptions;
using nsis_test::mixed_data;
using nsis_test::nsis_lzma;

struct Outcome {
  Bytes bytes;
  std::optional<IoError> error;
};

// Reads the whole stream in pieces of `chunk` bytes, keeping the first error.
Outcome drain(DecodedStream& s, size_t chunk) {
  Outcome out;
  Bytes buf(chunk);
  for (;;) {
    auto n = s.read(buf);
    if (!n) {
      out.error = n.error();
      return out;
    }
    if (*n == 0) return out;
    out.bytes.insert(out.bytes.end(), buf.begin(), buf.begin() + *n);
  }
}

Outcome decode(const Bytes& stream, std::optional<uint64_t> output_size, size_t chunk,
               std::optional<uint8_t> flag = std::nullopt) {
  MemorySource src(stream);
  auto s = open_item_decoder(CompressionMethod::Lzma, flag, src, 0, stream.size(), output_size);
  if (!s) return {{}, s.error()};
  return drain(*s, chunk);
}

Bytes bytes_of(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(uint8_t(x));
  return b;
}

TEST(NsisCompression, RecognisesMethodAndSolidity) {
  struct Case {
    Bytes first;
    CompressionMethod method;
    bool solid;
    std::optional<uint8_t> flag;
    uint32_t dict;
  };
  const uint32_t header_length = 0x1234;
  const Case cases[] = {
      {bytes_of({0x34, 0x12, 0, 0, 0x5D, 0, 0, 0x80, 0, 0, 0, 0}),
       CompressionMethod::Stored,
       false,
       {},
       0},
      {bytes_of({0x5D, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0}),
       CompressionMethod::Lzma,
       true,
       {},
       8388608},
      {bytes_of({1, 0x5D, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0}), CompressionMethod::Lzma, true, 1,
       8388608},
      {bytes_of({0, 0x5D, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0}), CompressionMethod::Lzma, true, 0,
       8388608},
      {bytes_of({2, 0x5D, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0}),
       CompressionMethod::Deflate,
       true,
       {},
       0},
      {bytes_of({'1', 13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), CompressionMethod::Bzip2, true, {}, 0},
      {bytes_of({'1', 14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), CompressionMethod::Deflate, true, {}, 0},
      {bytes_of({0x10, 0, 0, 0x81, 0, 0, 0, 0, 0, 0, 0, 0}),
       CompressionMethod::Deflate,
       true,
       {},
       0},
      {bytes_of({0x10, 0, 0, 0x80, 0x5D, 0, 0, 0, 1, 0, 0x12, 0}),
       CompressionMethod::Lzma,
       false,
       {},
       0x01000000},
      {bytes_of({0x10, 0, 0, 0x80, 0, 0x5D, 0, 0, 0x80, 0, 0, 0}), CompressionMethod::Lzma, false,
       0, 0x00800000},
      {bytes_of({0x10, 0, 0, 0x80, '1', 9, 0, 0, 0, 0, 0, 0}),
       CompressionMethod::Bzip2,
       false,
       {},
       0},
      {bytes_of({0x10, 0, 0, 0x80, 0xED, 0xBD, 0, 0, 0, 0, 0, 0}),
       CompressionMethod::Deflate,
       false,
       {},
       0},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(i);
    CompressionInfo info = detect_compression(cases[i].first, header_length);
    EXPECT_EQ(info.method, cases[i].method);
    EXPECT_EQ(info.solid, cases[i].solid);
    EXPECT_EQ(info.lzma_flag, cases[i].flag);
    EXPECT_EQ(info.dictionary_size, cases[i].dict);
  }
}

// Runs of one byte and short repeating patterns (periods 1 to 12), each as
// long as several longest matches: the copies whose source overlaps their
// destination.
Bytes short_period_data() {
  Bytes out;
  uint8_t next = 1;
  for (size_t period = 1; period <= 12; period++) {
    for (size_t len : {size_t{5}, size_t{17}, size_t{700}}) {
      Bytes pattern;
      for (size_t i = 0; i < period; i++) pattern.push_back(next += 37);
      for (size_t i = 0; i < len; i++) out.push_back(pattern[i % period]);
    }
  }
  return out;
}

TEST(NsisLzma, DecodesLiblzmaStreamsOfEveryShape) {
  Bytes data = mixed_data(300000);
  const Bytes periodic = short_period_data();
  data.insert(data.begin() + 150000, periodic.begin(), periodic.end());
  struct Case {
    LzmaOptions o;
    bool give_size;
  };
  const Case cases[] = {
      {{3, 0, 2, 8u << 20, true}, false},  // what makensis writes
      {{3, 0, 2, 8u << 20, false}, true},  // no end marker: the output size ends it
      {{0, 2, 0, 1u << 16, true}, false},
      {{4, 0, 4, 1u << 20, true}, false},
      {{0, 4, 1, 1u << 20, false}, true},
      {{4, 0, 2, 4096, true}, false},    // the window wraps many times
      {{3, 0, 2, 200000, true}, false},  // the window grows to the dictionary, then wraps
      {{1, 1, 1, 0, false}, true},       // dictionary 0: a 4096-byte window
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "props " << int(nsis_test::props_byte(c.o)) << " dict " << c.o.dictionary);
    Bytes stream = nsis_lzma(data, c.o);
    std::optional<uint64_t> size;
    if (c.give_size) size = data.size();
    for (size_t chunk : {size_t{1} << 20, size_t{4093}, size_t{1}}) {
      Outcome r = decode(stream, size, chunk);
      EXPECT_FALSE(r.error) << r.error->text();
      EXPECT_TRUE(r.bytes == data) << "chunk " << chunk << ": " << r.bytes.size() << " bytes";
    }
  }
}

TEST(NsisLzma, OutputLimitAndEndMarker) {
  Bytes runs(5000, 'a');  // one long run of matches
  Bytes stream = nsis_lzma(runs);
  Outcome cut = decode(stream, 1001, 64);
  EXPECT_FALSE(cut.error);
  EXPECT_EQ(cut.bytes, Bytes(1001, 'a'));

  // The end marker comes before the limit.
  MemorySource src(stream);
  auto s = open_item_decoder(CompressionMethod::Lzma, {}, src, 0, stream.size(), 6000);
  ASSERT_TRUE(s);
  Bytes big(6000);
  auto r = read_exact(*s, big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoError::Kind::UnexpectedEof);
  EXPECT_EQ(r.error().text(), "stream ends after 5000 of 6000 bytes");

  // An empty buffer decodes nothing.
  auto s2 = open_item_decoder(CompressionMethod::Lzma, {}, src, 0, stream.size(), {});
  ASSERT_TRUE(s2);
  auto zero = s2->read({});
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, 0u);
}

TEST(NsisLzma, FlagBytesAndRefusals) {
  const Bytes data = mixed_data(5000);
  Bytes stream = nsis_lzma(data);
  Bytes flagged{0};
  flagged.insert(flagged.end(), stream.begin(), stream.end());
  Outcome ok = decode(flagged, {}, 4096, 0);
  EXPECT_FALSE(ok.error);
  EXPECT_EQ(ok.bytes, data);

  MemorySource src(flagged);
  auto bcj = open_item_decoder(CompressionMethod::Lzma, 1, src, 0, flagged.size(), {});
  ASSERT_FALSE(bcj);
  EXPECT_EQ(bcj.error().kind, IoError::Kind::Unsupported);
  EXPECT_EQ(bcj.error().text(), "BCJ-filtered NSIS LZMA data is not decoded yet");
  auto bz = open_item_decoder(CompressionMethod::Bzip2, {}, src, 0, flagged.size(), {});
  ASSERT_FALSE(bz);
  EXPECT_EQ(bz.error().kind, IoError::Kind::Unsupported);
  EXPECT_EQ(bz.error().text(), "NSIS bzip2 data is not decoded by Tarnsight yet");
}

TEST(NsisLzma, OpeningChecks) {
  auto header = [](uint8_t props, uint32_t dict, Bytes rest) {
    Bytes b{props, uint8_t(dict), uint8_t(dict >> 8), uint8_t(dict >> 16), uint8_t(dict >> 24)};
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
  };
  const Bytes good_start{0, 0x12, 0x34, 0x56, 0x78, 0, 0, 0};
  struct Case {
    Bytes stream;
    std::optional<uint64_t> output_size;
    std::string error;  // empty: opens
    uint64_t window = 0;
  };
  const Case cases[] = {
      {header(225, 1 << 16, good_start), {}, "LZMA: invalid properties byte"},
      {header(224, 1 << 16, good_start), {}, "", 1 << 16},
      {header(0x5D, 0, good_start), {}, "", 4096},
      {header(0x5D, 1u << 30, good_start),
       {},
       "LZMA: dictionary of 1073741824 bytes exceeds the 536870912-byte limit"},
      {header(0x5D, 1u << 30, good_start), 1000, "", 4096},
      {header(0x5D, 1u << 30, good_start), 600000000,
       "LZMA: dictionary of 1073741824 bytes exceeds the 536870912-byte limit"},
      {header(0x5D, 1u << 30, good_start), 536870912, "", 536870912},
      {header(0x5D, 1 << 16, {1, 0, 0, 0, 0, 0}), {}, "LZMA: corrupt stream start"},
      {header(0x5D, 1 << 16, {0, 0xFF, 0xFF, 0xFF, 0xFF, 0}), {}, "LZMA: corrupt stream start"},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(i);
    MemorySource src(cases[i].stream);
    auto d = LzmaDecoder::open(WindowReader(src, 0, src.len()), cases[i].output_size);
    if (cases[i].error.empty()) {
      ASSERT_TRUE(d) << d.error().text();
      EXPECT_EQ(d->window_size(), cases[i].window);
    } else {
      ASSERT_FALSE(d);
      EXPECT_EQ(d.error().kind, IoError::Kind::InvalidData);
      EXPECT_EQ(d.error().text(), cases[i].error);
    }
  }
  // Fewer than five property bytes.
  MemorySource shortsrc(Bytes{0x5D, 0, 0});
  auto d = LzmaDecoder::open(WindowReader(shortsrc, 0, 3), {});
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().kind, IoError::Kind::UnexpectedEof);
}

TEST(NsisLzma, CorruptDataFailsWithTheDecoderTexts) {
  // A repeat as the very first symbol: the is-match and is-rep bits decode as 1.
  Bytes rep_start{0x5D, 0, 0, 1, 0, 0, 0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 0, 0, 0, 0};
  Outcome r = decode(rep_start, {}, 100);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->kind, IoError::Kind::InvalidData);
  EXPECT_EQ(r.error->text(), "LZMA: repeat match at stream start");

  // Flipped bytes in the middle of a real stream: whatever comes out is a
  // prefix of the data, and the decoder never reads outside its window.
  const Bytes data = mixed_data(100000, 3);
  Bytes stream = nsis_lzma(data, {3, 0, 2, 1 << 16, true});
  for (size_t at : {size_t{40}, stream.size() / 2}) {
    Bytes bad = stream;
    for (size_t i = at; i < at + 8 && i < bad.size(); i++) bad[i] ^= 0x5A;
    Outcome o = decode(bad, {}, 4096);
    ASSERT_LE(o.bytes.size(), data.size() + 273);
  }
}

TEST(NsisLzma, TruncatedStreamsGiveAPrefixThenAnError) {
  const Bytes data = mixed_data(60000, 11);
  for (bool marker : {true, false}) {
    Bytes stream = nsis_lzma(data, {3, 0, 2, 8u << 20, marker});
    std::optional<uint64_t> size;
    if (!marker) size = data.size();
    std::vector<size_t> cuts;
    for (size_t k = 1; k <= 16; k++) cuts.push_back(k);
    cuts.push_back(100);
    for (size_t cut : cuts) {
      SCOPED_TRACE(::testing::Message() << "marker " << marker << " cut " << cut);
      Bytes shortened(stream.begin(), stream.end() - cut);
      for (size_t chunk : {size_t{1} << 20, size_t{1}}) {
        Outcome o = decode(shortened, size, chunk);
        ASSERT_LE(o.bytes.size(), data.size());
        EXPECT_TRUE(std::equal(o.bytes.begin(), o.bytes.end(), data.begin()));
        // The last coded byte may be one the decoder never needs; then the
        // data is whole. Otherwise the shortfall is an error.
        if (o.bytes.size() == data.size() && !marker && cut == 1 && !o.error) continue;
        ASSERT_TRUE(o.error);
        EXPECT_EQ(o.error->kind, IoError::Kind::UnexpectedEof);
        EXPECT_EQ(o.error->text(), "LZMA: compressed data ends early");
      }
    }
  }
}

TEST(NsisDeflate, DecodesAndReportsEarlyEnd) {
  const Bytes data = mixed_data(200000, 5);
  Bytes stream = nsis_test::raw_deflate(data);
  MemorySource src(stream);
  auto s = open_item_decoder(CompressionMethod::Deflate, {}, src, 0, stream.size(), {});
  ASSERT_TRUE(s);
  Outcome o = drain(*s, 777);
  EXPECT_FALSE(o.error);
  EXPECT_EQ(o.bytes, data);

  auto cut = open_item_decoder(CompressionMethod::Deflate, {}, src, 0, stream.size() - 10, {});
  ASSERT_TRUE(cut);
  Outcome c = drain(*cut, 1 << 20);
  ASSERT_TRUE(c.error);
  EXPECT_EQ(c.error->kind, IoError::Kind::UnexpectedEof);
  EXPECT_EQ(c.error->text(), "deflate data ends before its last block");
  EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), data.begin()));

  MemorySource junk(Bytes{0xFF, 0xFF, 0xFF, 0xFF});
  auto bad = open_item_decoder(CompressionMethod::Deflate, {}, junk, 0, 4, {});
  ASSERT_TRUE(bad);
  Outcome b = drain(*bad, 100);
  ASSERT_TRUE(b.error);
  EXPECT_EQ(b.error->kind, IoError::Kind::InvalidData);
  EXPECT_EQ(b.error->text(), "deflate data has a block of an unknown type");
}

// Skipping decodes into the window only, yet leaves every stream exactly
// where reading and dropping the same count would: same bytes after it, same
// count at the end, same error on a cut stream.
TEST(NsisStreams, SkipMatchesReadAndDiscardAtEveryBoundary) {
  const Bytes data = mixed_data(300000, 21);
  const Bytes lzma = nsis_lzma(data, {3, 0, 2, 65536, true});
  const Bytes deflate = nsis_test::raw_deflate(data);
  struct Case {
    const char* name;
    CompressionMethod method;
    Bytes stream;
  };
  const std::vector<Case> cases = {
      {"stored", CompressionMethod::Stored, data},
      {"lzma", CompressionMethod::Lzma, lzma},
      {"lzma cut", CompressionMethod::Lzma, Bytes(lzma.begin(), lzma.end() - 40)},
      {"deflate", CompressionMethod::Deflate, deflate},
      {"deflate cut", CompressionMethod::Deflate, Bytes(deflate.begin(), deflate.end() - 40)},
  };
  // Around the LZMA window's hand-out step (65536 - 300) and the ends.
  const std::vector<uint64_t> counts = {0,      1,      65235,  65236,  65237,
                                        131072, 299999, 300000, 300001, 1000000};
  for (const Case& c : cases) {
    MemorySource src(c.stream);
    auto open = [&] {
      return open_item_decoder(c.method, {}, src, 0, c.stream.size(), std::nullopt);
    };
    auto whole = open();
    ASSERT_TRUE(whole) << c.name;
    const Outcome reference = drain(*whole, 4096);
    for (uint64_t count : counts) {
      SCOPED_TRACE(::testing::Message() << c.name << " skip " << count);
      auto s = open();
      ASSERT_TRUE(s);
      auto skipped = s->skip(count);
      const uint64_t available = reference.bytes.size();
      if (count > available && reference.error) {
        ASSERT_FALSE(skipped);
        EXPECT_EQ(skipped.error().text(), reference.error->text());
        continue;
      }
      ASSERT_TRUE(skipped) << skipped.error().text();
      EXPECT_EQ(*skipped, std::min(count, available));
      const Outcome rest = drain(*s, 4096);
      EXPECT_TRUE(std::equal(rest.bytes.begin(), rest.bytes.end(),
                             reference.bytes.begin() + static_cast<ptrdiff_t>(*skipped),
                             reference.bytes.end()));
      EXPECT_EQ(rest.error.has_value(), reference.error.has_value());
    }
  }
}

TEST(NsisStreams, StoredWindowAndHelpers) {
  MemorySource src(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9});
  auto s = open_item_decoder(CompressionMethod::Stored, {}, src, 2, 4, 999);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->read(std::span<uint8_t>()).value(), 0u);
  auto all = read_capped(*s, 10);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (Bytes{3, 4, 5, 6}));

  IoError eof = IoError::unexpected_eof("short read");
  IoError e1 = error_with_context(eof, "solid stream ended inside the header");
  EXPECT_EQ(e1.kind, IoError::Kind::UnexpectedEof);
  EXPECT_EQ(e1.text(), "solid stream ended inside the header");
  IoError e2 = error_with_context(IoError::invalid_data("LZMA: corrupt stream start"),
                                  "solid stream ended inside the header");
  EXPECT_EQ(e2.kind, IoError::Kind::InvalidData);
  EXPECT_EQ(e2.text(), "solid stream ended inside the header: LZMA: corrupt stream start");
}

}  // namespace
}  // namespace tarnsight::nsis
