#include "codecs/bcj.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "codecs/bcj2.h"

using namespace tarnsight;

namespace {

Bytes bcj(Bytes b) {
  bcj_x86_decode(b);
  return b;
}

// The stream converted piece by piece, carrying what each step leaves.
Bytes bcj_in_pieces(const Bytes& input, size_t piece) {
  BcjX86State state;
  Bytes out, pending;
  uint64_t base = 0;
  size_t at = 0;
  while (true) {
    const size_t take = std::min(piece, input.size() - at);
    pending.insert(pending.end(), input.begin() + at, input.begin() + at + take);
    at += take;
    const bool last = at == input.size();
    const size_t done = bcj_x86_step(state, base, pending, last);
    out.insert(out.end(), pending.begin(), pending.begin() + done);
    pending.erase(pending.begin(), pending.begin() + done);
    base += done;
    if (last) break;
  }
  return out;
}

// The whole output of in-memory inputs: exactly `size` bytes, or the errors
// of Bcj2Stream.
Expected<Bytes, std::string> decode_bcj2(std::span<const uint8_t> main,
                                         std::span<const uint8_t> call,
                                         std::span<const uint8_t> jump, std::span<const uint8_t> rc,
                                         uint64_t size) {
  Bcj2Stream stream({std::make_unique<SpanStream>(main), std::make_unique<SpanStream>(call),
                     std::make_unique<SpanStream>(jump), std::make_unique<SpanStream>(rc)},
                    size);
  // What can come out is bounded by the inputs, so no more is reserved.
  Bytes out(static_cast<size_t>(std::min<uint64_t>(size, main.size() + call.size() + jump.size())));
  size_t done = 0;
  for (;;) {
    auto got = stream.read(std::span<uint8_t>(out.data() + done, out.size() - done));
    if (!got) return unexpected(got.error().text());
    done += *got;
    if (*got == 0 || done == out.size()) break;
  }
  if (done < size) {
    // The output buffer ends where the inputs must; one more read tells why.
    uint8_t extra = 0;
    auto got = stream.read(std::span<uint8_t>(&extra, 1));
    if (!got) return unexpected(got.error().text());
    return unexpected("BCJ2 produced " + std::to_string(done) + " of " + std::to_string(size) +
                      " bytes");
  }
  return out;
}

}  // namespace

TEST(SevenZBranch, BcjVectors) {
  EXPECT_EQ(bcj({0xE8, 0, 0, 0, 0, 0x90, 0x90}), (Bytes{0xE8, 0xFB, 0xFF, 0xFF, 0xFF, 0x90, 0x90}));
  EXPECT_EQ(bcj({0x90, 0x90, 0x90, 0xE8, 0x10, 0, 0, 0, 0xC3}),
            (Bytes{0x90, 0x90, 0x90, 0xE8, 0x08, 0, 0, 0, 0xC3}));
  const Bytes unchanged[] = {
      {0xE8, 0x12, 0x34, 0x56, 0x78, 0x90}, {0xE8, 0, 0, 0}, {0x90, 0xE8, 0, 0, 0}};
  for (const Bytes& b : unchanged) EXPECT_EQ(bcj(b), b);
}

TEST(SevenZBranch, BcjInPiecesEqualsOnePass) {
  std::mt19937 rng(11);
  Bytes input(20000);
  for (auto& b : input) {
    const unsigned r = rng() % 8;
    b = r < 2 ? 0xE8 : r == 2 ? 0xE9 : r == 3 ? 0x00 : r == 4 ? 0xFF : static_cast<uint8_t>(rng());
  }
  const Bytes whole = bcj(input);
  ASSERT_NE(whole, input);
  for (size_t piece : {1u, 2u, 3u, 4u, 5u, 7u, 64u, 4099u, 20000u}) {
    EXPECT_EQ(bcj_in_pieces(input, piece), whole) << piece;
  }
}

TEST(SevenZBranch, BcjStreamEqualsOnePass) {
  std::mt19937 rng(5);
  Bytes input(200000);
  for (auto& b : input) {
    const unsigned r = rng() % 6;
    b = r < 2 ? 0xE8 : r == 2 ? 0x00 : static_cast<uint8_t>(rng());
  }
  for (size_t cap : {size_t{200000}, size_t{70001}}) {
    SCOPED_TRACE(cap);
    const Bytes whole = bcj(Bytes(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(cap)));
    BcjX86Stream stream(std::make_unique<SpanStream>(input), cap);
    Bytes out;
    for (size_t piece = 1;; piece = piece * 3 % 70000 + 1) {
      Bytes buffer(piece);
      auto got = stream.read(buffer);
      ASSERT_TRUE(got);
      if (*got == 0) break;
      out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
    }
    EXPECT_TRUE(out == whole);
  }
}

TEST(SevenZBranch, Bcj2) {
  const Bytes rc5 = {0, 0, 0, 0, 0};
  EXPECT_EQ(decode_bcj2({}, {}, {}, Bytes{0, 0, 0, 0}, 0).error(), "BCJ2 data is corrupt");
  EXPECT_TRUE(decode_bcj2({}, {}, {}, rc5, 0)->empty());
  // No candidates: copied without a decision.
  const Bytes plain = {1, 2, 3, 0x0F, 0x70};
  EXPECT_EQ(*decode_bcj2(plain, {}, {}, Bytes{0, 0, 0, 0, 0}, 5), plain);
  // A candidate in the last position takes no decision (an empty rc tail is fine).
  EXPECT_EQ(*decode_bcj2(Bytes{1, 0xE8}, {}, {}, rc5, 2), (Bytes{1, 0xE8}));
  EXPECT_EQ(decode_bcj2(Bytes{1, 2, 3}, {}, {}, rc5, 5).error(), "BCJ2 produced 3 of 5 bytes");
  // code = 0xFFFFFFFF decodes a 1: the call target 0x105 becomes 0x105 - 5.
  const Bytes rc_one = {0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  const Bytes call = {0x00, 0x00, 0x01, 0x05};
  EXPECT_EQ(*decode_bcj2(Bytes{0xE8, 0x90}, call, {}, rc_one, 6),
            (Bytes{0xE8, 0x00, 0x01, 0x00, 0x00, 0x90}));
  // A converted target is cut at the output size.
  EXPECT_EQ(*decode_bcj2(Bytes{0xE8, 0x90}, call, {}, rc_one, 3), (Bytes{0xE8, 0x00, 0x01}));
  // The jump stream serves E9, and a missing target is corrupt data.
  EXPECT_EQ(*decode_bcj2(Bytes{0xE9}, {}, call, rc_one, 5), (Bytes{0xE9, 0x00, 0x01, 0x00, 0x00}));
  EXPECT_EQ(decode_bcj2(Bytes{0xE8, 0x90}, Bytes{0, 0, 1}, {}, rc_one, 6).error(),
            "BCJ2 data is corrupt");
  // code = 0 decodes a 0: the byte stays and the next one follows.
  EXPECT_EQ(*decode_bcj2(Bytes{0xE8, 0x90, 0x91}, {}, {}, rc5, 3), (Bytes{0xE8, 0x90, 0x91}));
}
