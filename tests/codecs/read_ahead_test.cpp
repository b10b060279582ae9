#include "codecs/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>

using namespace tarnsight;

namespace {

// `length` counting bytes, then an error (or the end), handed out in reads of
// at most `piece` bytes; counts how much was asked of it.
class Counting final : public ByteStream {
 public:
  Counting(size_t length, size_t piece, bool fail, std::atomic<size_t>* read_so_far)
      : length_(length), piece_(piece), fail_(fail), read_so_far_(read_so_far) {}
  IoResult<size_t> read(std::span<uint8_t> out) override {
    if (at_ == length_) {
      if (fail_) return unexpected(IoError::invalid_data("the inner stream broke"));
      return size_t{0};
    }
    const size_t n = std::min({out.size(), piece_, length_ - at_});
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((at_ + i) * 7);
    at_ += n;
    *read_so_far_ += n;
    return n;
  }

 private:
  size_t length_, piece_, at_ = 0;
  bool fail_;
  std::atomic<size_t>* read_so_far_;
};

}  // namespace

TEST(ReadAheadStream, HandsOnEveryByteThenTheEndOrTheError) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail);
    std::atomic<size_t> inner_read{0};
    ReadAheadStream stream(std::make_unique<Counting>(100000, 333, fail, &inner_read), 1000, 3);
    Bytes out;
    std::optional<std::string> error;
    for (size_t want = 1;; want = want % 4000 + 17) {
      Bytes piece(want);
      auto got = stream.read(piece);
      if (!got) {
        error = got.error().text();
        break;
      }
      if (*got == 0) break;
      out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(*got));
    }
    ASSERT_EQ(out.size(), 100000u);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], static_cast<uint8_t>(i * 7)) << i;
    EXPECT_EQ(error, fail ? std::optional<std::string>("the inner stream broke") : std::nullopt);
    // After the end, the answer stays.
    Bytes one(1);
    auto again = stream.read(one);
    EXPECT_EQ(again.has_value(), !fail);
  }
}

TEST(ReadAheadStream, ReadsNoFurtherAheadThanItsBuffers) {
  std::atomic<size_t> inner_read{0};
  {
    ReadAheadStream stream(std::make_unique<Counting>(10'000'000, 4096, false, &inner_read), 1000,
                           3);
    // Nothing is read before the first read.
    EXPECT_EQ(inner_read.load(), 0u);
    Bytes one(1);
    ASSERT_EQ(*stream.read(one), 1u);
    // Dropped with the thread waiting for room: it stops and is joined.
  }
  // The slot being read, the two others, and at most one read in flight.
  EXPECT_LE(inner_read.load(), 4u * 1000);
}

TEST(ReadAheadStream, AnExceptionOfTheInnerStreamReachesTheReaderAfterItsBytes) {
  // 5000 bytes, then a throw where a decoder would fail for want of memory.
  class Throwing final : public ByteStream {
   public:
    IoResult<size_t> read(std::span<uint8_t> out) override {
      if (left_ == 0) throw std::runtime_error("the inner stream threw");
      const size_t n = std::min(out.size(), left_);
      std::fill_n(out.begin(), n, uint8_t{0x5A});
      left_ -= n;
      return n;
    }

   private:
    size_t left_ = 5000;
  };
  ReadAheadStream stream(std::make_unique<Throwing>(), 1000, 3);
  Bytes out;
  Bytes piece(700);
  try {
    for (;;) {
      auto got = stream.read(piece);
      ASSERT_TRUE(got);
      ASSERT_GT(*got, 0u);
      out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(*got));
    }
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the inner stream threw");
  }
  EXPECT_EQ(out, Bytes(5000, 0x5A));
}
