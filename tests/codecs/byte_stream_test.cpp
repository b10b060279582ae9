/*
 * Exercises the helpers that pull from a ByteStream until a size, a limit or the end is reached,
 * using small streams that misbehave on purpose. Trickle gives short reads and can fail midway, so
 * the helpers have to loop and pass errors on; Skipper can only be skipped, which shows whether a
 * stream's own skip is used. Several tests keep reading from one stream, so the counts they expect
 * depend on what the earlier calls consumed.
 */
#include "codecs/byte_stream.h"

#include <gtest/gtest.h>

#include <numeric>

#include "codecs/window_stream.h"

namespace tarnsight {
namespace {

Bytes counting(size_t n) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), uint8_t{0});
  return b;
}

// Hands out at most `step` bytes a call, then fails once `fail_at` bytes are out.
class Trickle final : public ByteStream {
 public:
  Trickle(Bytes bytes, size_t step, size_t fail_at = SIZE_MAX)
      : bytes_(std::move(bytes)), step_(step), fail_at_(fail_at) {}
  IoResult<size_t> read(std::span<uint8_t> out) override {
    // Checked before copying, so the bytes up to the failing point are handed out by earlier calls
    // and the error arrives on a call of its own.
    if (pos_ >= fail_at_) return unexpected(IoError::invalid_data("broken pipe of bytes"));
    const size_t n = std::min({out.size(), step_, bytes_.size() - pos_});
    std::copy_n(bytes_.data() + pos_, n, out.data());
    pos_ += n;
    return n;
  }

 private:
  Bytes bytes_;
  size_t step_, fail_at_, pos_ = 0;
};

TEST(ByteStream, ReadExactGathersShortReadsAndFailsAtTheEnd) {
  Trickle t(counting(10), 3);
  Bytes got(7);
  ASSERT_TRUE(read_exact(t, got));
  EXPECT_EQ(got, Bytes({0, 1, 2, 3, 4, 5, 6}));
  // 7 of the 10 bytes are gone, so 3 remain for a request of 5. The failed read uses them up,
  // which is why even a skip of 1 fails afterwards.
  Bytes more(5);
  auto r = read_exact(t, more);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "stream ends after 3 of 5 bytes");
  ASSERT_FALSE(skip(t, 1));
}

TEST(ByteStream, ReadCappedAcceptsExactlyTheLimitAndRefusesOneMore) {
  struct Case {
    size_t size;
    uint64_t limit;
    bool ok;
  };
  // The last case has a limit with no room for one more, where computing limit + 1 would wrap to
  // 0.
  for (const Case c : {Case{100, 100, true}, Case{101, 100, false}, Case{0, 0, true},
                       Case{1, 0, false}, Case{200000, UINT64_MAX, true}}) {
    Trickle t(counting(c.size), 7000);
    auto r = read_capped(t, c.limit);
    ASSERT_EQ(r.has_value(), c.ok) << c.size << " " << c.limit;
    if (c.ok)
      EXPECT_EQ(*r, counting(c.size));
    else
      EXPECT_EQ(r.error().text(), "output exceeds the " + std::to_string(c.limit) + " byte limit");
  }
}

TEST(ByteStream, AFailureIsPassedOnAndKeepsWhatWasRead) {
  // Two reads of 10 bytes succeed and the third fails, so `out` must hold 20 bytes beside the
  // error.
  Trickle t(counting(50), 10, 20);
  Bytes out;
  auto r = append_capped(t, out, 1000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "broken pipe of bytes");
  EXPECT_EQ(out, Bytes(counting(20)));
}

TEST(ByteStream, SourceAndLimitedStreamsStopWhereTheyShould) {
  MemorySource src(counting(30));
  SourceStream whole(src, 5, 10);
  auto all = read_capped(whole, 100);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->front(), 5);
  EXPECT_EQ(all->size(), 10u);

  // 25 + 10 runs past the 30 bytes. SourceStream reports that with the caller's text, unlike the
  // WindowStream below, which just ends early.
  SourceStream past(src, 25, 10, "entry data runs past the end of the archive");
  auto cut = read_capped(past, 100);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().text(), "entry data runs past the end of the archive");

  Bytes raw = counting(40);
  SpanStream span(raw);
  LimitedStream first(span, 12);
  auto twelve = read_capped(first, 100);
  ASSERT_TRUE(twelve);
  EXPECT_EQ(twelve->size(), 12u);
  // The limited stream must not take more than its 12 bytes, so the stream beneath stays usable
  // from there.
  EXPECT_EQ(span.consumed(), 12u);

  // A window reaching past its source gives what the source has; capped reads
  // over a window refuse one byte too many.
  WindowStream tail(WindowReader(src, 25, 100));
  auto rest = read_capped(tail, 1000);
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, (Bytes{25, 26, 27, 28, 29}));
  WindowStream whole_window(WindowReader(src, 0, 30));
  auto over = read_capped(whole_window, 29);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "output exceeds the 29 byte limit");
}

// Passes over bytes without reading them, as a decoder that only fills its
// window does; reading is not expected.
class Skipper final : public ByteStream {
 public:
  explicit Skipper(uint64_t size) : left_(size) {}
  IoResult<size_t> read(std::span<uint8_t>) override {
    return unexpected(IoError::invalid_data("read called"));
  }
  IoResult<uint64_t> skip(uint64_t count) override {
    // At most 1000 bytes a call, so the helper has to loop: 4500 takes five calls.
    const uint64_t n = std::min({count, left_, uint64_t{1000}});
    left_ -= n;
    return n;
  }

 private:
  uint64_t left_;
};

TEST(ByteStream, SkipUsesTheStreamsOwnSkipAndFailsPastTheEnd) {
  Skipper s(5000);
  ASSERT_TRUE(skip(s, 4500));
  LimitedStream limited(s, 300);
  ASSERT_TRUE(skip(limited, 300));
  // The limit is used up although the stream beneath still has 5000 - 4500 - 300 = 200 bytes. The
  // next skip of 250 then fails after those 200.
  auto past = skip(limited, 1);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().text(), "stream ends after 0 of 1 bytes");
  auto r = skip(s, 250);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoError::Kind::UnexpectedEof);
  EXPECT_EQ(r.error().text(), "stream ends after 200 of 250 bytes");

  // Streams without their own skip read and drop.
  Trickle t(counting(10), 3);
  ASSERT_TRUE(skip(t, 8));
  Bytes rest(2);
  ASSERT_TRUE(read_exact(t, rest));
  EXPECT_EQ(rest, Bytes({8, 9}));
}

}  // namespace
}  // namespace tarnsight
