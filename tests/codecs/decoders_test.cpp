// Deflate, LZMA, LZMA2 and bzip2 streams against data the reference encoders
// make in the test, whole, cut short and damaged.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <functional>
#include <random>

#include "codecs/bzip2.h"
#include "codecs/deflate.h"
#include "codecs/lzma.h"
#include "support/deflate.h"

namespace tarnsight {
namespace {

// Mixes random low nibbles with a repeating run of letters, so the data packs well but not to
// almost nothing, and half of the packed form still holds real content. The fixed seed gives the
// same bytes on each run.
Bytes sample(size_t n) {
  Bytes b(n);
  std::mt19937 rng(7);
  for (size_t i = 0; i < n; ++i)
    b[i] = (i % 3 == 0) ? static_cast<uint8_t>(rng() & 0x0F) : 'a' + i % 13;
  return b;
}

// The helper's flag has the opposite sense, so `raw` is negated; false here gives the zlib form.
Bytes deflate_of(const Bytes& in, bool raw) { return testing::raw_deflate(in, !raw); }

// Makes a bare stream without a container header, so the decoder has to be told the properties and
// dictionary size separately. Preset 6 uses lc 3, lp 0, pb 2, the values run_lzma passes for
// LZMA1.
Bytes lzma_raw_of(const Bytes& in, lzma_vli filter, uint32_t dict) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 6);
  // Replaces the preset's dictionary size. The decoder needs one at least as large, or distances
  // could reach further back than it remembers.
  opt.dict_size = dict;
  lzma_filter filters[2] = {{filter, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes out(in.size() + in.size() / 2 + 4096);
  size_t pos = 0;
  EXPECT_EQ(
      lzma_raw_buffer_encode(filters, nullptr, in.data(), in.size(), out.data(), &pos, out.size()),
      LZMA_OK);
  out.resize(pos);
  return out;
}

Bytes bzip2_of(const Bytes& in) {
  // libbz2 asks for 1% over the input plus 600 bytes to be sure that the output fits. `len` goes
  // in as the room available and comes back as the size used.
  Bytes out(in.size() + in.size() / 100 + 600);
  unsigned len = static_cast<unsigned>(out.size());
  BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &len,
                           const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                           static_cast<unsigned>(in.size()), 9, 0, 0);
  out.resize(len);
  return out;
}

using Decode = std::function<IoResult<Bytes>(const Bytes& packed, uint64_t limit)>;

// One row for each format, so the same checks run over them all. `cut_text` is the error expected
// when the packed input stops halfway.
struct Codec {
  const char* name;
  std::function<Bytes(const Bytes&)> pack;
  Decode unpack;
  const char* cut_text;
};

IoResult<Bytes> run_lzma(const Bytes& packed, uint64_t limit, bool two,
                         std::optional<uint64_t> size) {
  // The decoder reads from `in` while it runs, so both live here until read_capped has collected
  // the output.
  SpanStream in(packed);
  auto s = two ? LzmaStream::lzma2(in, 1u << 20, size)
               : LzmaStream::lzma1(in, LzmaProperties{3, 0, 2, 1u << 20}, size);
  if (!s) return unexpected(s.error());
  return read_capped(*s, limit);
}

// Only the LZMA1 row uses `size`, captured by value because it runs after this function has
// returned. LZMA2 needs none, as its chunks mark their own end.
std::vector<Codec> codecs(size_t size) {
  return {
      {"raw deflate", [](const Bytes& b) { return deflate_of(b, true); },
       [](const Bytes& p, uint64_t l) { return inflate_bytes(p, DeflateWrap::Raw, l); },
       "deflate data ends early"},
      {"zlib", [](const Bytes& b) { return deflate_of(b, false); },
       [](const Bytes& p, uint64_t l) { return inflate_bytes(p, DeflateWrap::Zlib, l); },
       "deflate data ends early"},
      {"lzma", [](const Bytes& b) { return lzma_raw_of(b, LZMA_FILTER_LZMA1, 1u << 20); },
       [size](const Bytes& p, uint64_t l) { return run_lzma(p, l, false, size); },
       "LZMA data ends early"},
      {"lzma2", [](const Bytes& b) { return lzma_raw_of(b, LZMA_FILTER_LZMA2, 1u << 20); },
       [](const Bytes& p, uint64_t l) { return run_lzma(p, l, true, std::nullopt); },
       "LZMA data ends early"},
      {"bzip2", bzip2_of,
       [](const Bytes& p, uint64_t l) {
         SpanStream in(p);
         Bzip2Stream s(in);
         return read_capped(s, l);
       },
       "bzip2 data ends early"},
  };
}

TEST(Decoders, WholeCutAndCappedStreams) {
  const Bytes data = sample(300000);
  for (const Codec& c : codecs(data.size())) {
    SCOPED_TRACE(c.name);
    const Bytes packed = c.pack(data);
    // The limit equals the true size and must be accepted; one byte less, below, must be refused.
    auto whole = c.unpack(packed, data.size());
    ASSERT_TRUE(whole) << whole.error().text();
    EXPECT_EQ(*whole, data);

    auto capped = c.unpack(packed, data.size() - 1);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().text(),
              "output exceeds the " + std::to_string(data.size() - 1) + " byte limit");

    Bytes cut(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2));
    auto half = c.unpack(cut, data.size());
    ASSERT_FALSE(half);
    EXPECT_EQ(half.error().text(), c.cut_text);
  }
}

TEST(Decoders, DamagedDataIsRefusedWithTheCodecsName) {
  const Bytes data = sample(50000);
  struct Expect {
    const char* name;
    const char* prefix;
  };
  // "lzma" has no row here, so the name comparison passes over that codec.
  const Expect prefixes[] = {{"raw deflate", "damaged deflate data"},
                             {"zlib", "damaged deflate data"},
                             {"lzma2", "damaged LZMA data"},
                             {"bzip2", "damaged bzip2 data"}};
  for (const Codec& c : codecs(data.size())) {
    for (const Expect& e : prefixes) {
      if (std::string(e.name) != c.name) continue;
      SCOPED_TRACE(c.name);
      Bytes packed = c.pack(data);
      // XOR with 0xA5 changes each of the first 16 bytes, so the damage hits the start of the
      // stream.
      for (size_t i = 0; i < 16 && i < packed.size(); ++i) packed[i] ^= 0xA5;
      // Twice the true size, so that output grown by the damage is less likely to meet the limit
      // before the decoder reports its own error.
      auto r = c.unpack(packed, data.size() * 2);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text().rfind(e.prefix, 0), 0u) << r.error().text();
    }
  }
}

TEST(Decoders, ACallersOwnWordsAndAQuietEndAtTheInputsEnd) {
  const Bytes data = sample(300000);
  DecoderTexts texts;
  texts.damaged = [](std::string_view what) { return "bad: " + std::string(what); };
  // With this set, running out of input ends the stream quietly instead of giving the "ends early"
  // error the other tests expect.
  texts.end_with_input = true;
  auto inflate_with = [&](const Bytes& packed, Bytes& out) {
    SpanStream in(packed);
    InflateStream s(in, DeflateWrap::Zlib, texts);
    // Appends to the caller's buffer, so what was decoded before a failure can still be looked at;
    // a result holding either bytes or an error would lose it.
    return append_capped(s, out, data.size() * 2);
  };
  auto lzma2_with = [&](const Bytes& packed, Bytes& out) -> IoResult<void> {
    SpanStream in(packed);
    auto s = LzmaStream::lzma2(in, 1u << 20, std::nullopt, texts);
    if (!s) return unexpected(s.error());
    return append_capped(*s, out, data.size() * 2);
  };
  using Run = std::function<IoResult<void>(const Bytes&, Bytes&)>;
  const std::pair<Bytes, Run> runs[] = {
      {deflate_of(data, false), inflate_with},
      {lzma_raw_of(data, LZMA_FILTER_LZMA2, 1u << 20), lzma2_with}};
  for (const auto& [packed, run] : runs) {
    // Cut in half: what was decoded, and no failure.
    Bytes out;
    const Bytes cut(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2));
    ASSERT_TRUE(run(cut, out));
    EXPECT_GT(out.size(), 0u);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));

    // Damaged halfway: the bytes decoded before the damage is seen (the
    // first half of them sound), then the caller's words.
    Bytes damaged = packed;
    for (size_t i = packed.size() / 2; i < packed.size() / 2 + 64; ++i) damaged[i] ^= 0xA5;
    out.clear();
    auto r = run(damaged, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text().rfind("bad: ", 0), 0u) << r.error().text();
    // The damage starts halfway through the packed bytes, and output decoded after it may be wrong
    // before the decoder notices. Comparing just the first quarter stays well clear of that point.
    ASSERT_GT(out.size(), data.size() / 4);
    EXPECT_TRUE(
        std::equal(out.begin(), out.begin() + static_cast<long>(data.size() / 4), data.begin()));
  }
}

TEST(Decoders, DamageSeenAfterOutputIsNamedForWhatItIs) {
  // The bytes before the damage come out of one read; the read after them
  // names the damage, and so does every read after that.
  const Bytes data = sample(300000);
  for (const Codec& c : codecs(data.size())) {
    const std::string name = c.name;
    if (name != "lzma" && name != "lzma2") continue;
    SCOPED_TRACE(name);
    Bytes damaged = c.pack(data);
    for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 64; ++i) damaged[i] ^= 0xA5;
    SpanStream in(damaged);
    auto s = name == "lzma2"
                 ? LzmaStream::lzma2(in, 1u << 20, std::nullopt)
                 : LzmaStream::lzma1(in, LzmaProperties{3, 0, 2, 1u << 20}, data.size());
    ASSERT_TRUE(s);
    Bytes out;
    // Gathers what came out before the damage and then returns the error of the read that
    // followed.
    auto r = append_capped(*s, out, data.size());
    ASSERT_FALSE(r);
    EXPECT_GT(out.size(), data.size() / 4);
    EXPECT_EQ(r.error().text(), "damaged LZMA data (corrupt data)");
    // Reads once more after the failure: the stream must repeat the same error and not report a
    // plain end or give more bytes.
    uint8_t more[16];
    auto again = s->read(more);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "damaged LZMA data (corrupt data)");
  }
}

TEST(Decoders, LzmaPropertiesAndAHugeDictionaryOnASmallStream) {
  // The first byte packs three numbers as (pb * 5 + lp) * 9 + lc, so 0x5D = 93 = (2 * 5 + 0) * 9 +
  // 3. The other four are the dictionary size, lowest byte first, giving 0xFF000000.
  const uint8_t props[5] = {0x5D, 0x00, 0x00, 0x00, 0xFF};  // lc 3, lp 0, pb 2, 4 GiB - 16 MiB
  auto p = parse_lzma_properties(props);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->lc, 3);
  EXPECT_EQ(p->pb, 2);
  EXPECT_EQ(p->dictionary, 0xFF000000u);
  // 225 = 9 * 5 * 5 is the first value out of range; the largest valid one is 224, for lc 8, lp 4,
  // pb 4.
  const uint8_t bad[5] = {225, 0, 0, 0, 1};
  EXPECT_FALSE(parse_lzma_properties(bad));

  // The size is 2 or 3, by the lowest bit, shifted left by half the byte plus 11: 0 gives 2 << 11
  // = 4096 and 18 gives 2 << 20. 40 is the last valid byte.
  EXPECT_EQ(*lzma2_dictionary_size(0), 4096u);
  EXPECT_EQ(*lzma2_dictionary_size(18), 2u << 20);
  EXPECT_FALSE(lzma2_dictionary_size(41));

  // The clamp keeps the decoder small; the data still decodes.
  const Bytes data = sample(5000);
  // Packed with a 64 KiB dictionary but decoded with the huge one parsed above. A decoder may have
  // more than the encoder used, and 5000 bytes of output cannot need distances beyond 5000.
  const Bytes packed = lzma_raw_of(data, LZMA_FILTER_LZMA1, 1u << 16);
  SpanStream in(packed);
  auto s = LzmaStream::lzma1(in, *p, data.size());
  ASSERT_TRUE(s);
  auto out = read_capped(*s, data.size());
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, data);
}

}  // namespace
}  // namespace tarnsight
