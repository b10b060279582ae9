/*
 * Checks that a WindowReader confines reads to its range of the source and keeps a position
 * counted from the window's start. CountingSource records the offset and size that reach the
 * source, so the clipping itself can be seen and not just the bytes that come back. The seek test
 * works one reader in sequence, so its steps depend on the position the earlier ones left.
 */
#include "base/window_reader.h"

#include <gtest/gtest.h>

namespace tarnsight {
namespace {

// Counts reads and remembers where the last one asked.
class CountingSource final : public ByteSource {
 public:
  explicit CountingSource(Bytes b) : inner_(std::move(b)) {}
  uint64_t len() const override { return inner_.len(); }
  IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> buffer) const override {
    ++reads;
    last_offset = offset;
    last_size = buffer.size();
    return inner_.read_at(offset, buffer);
  }
  mutable int reads = 0;
  mutable uint64_t last_offset = 0;
  mutable size_t last_size = 0;

 private:
  MemorySource inner_;
};

TEST(NsisWindowReader, ReadsStayInsideTheWindow) {
  Bytes data(64);
  for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i);
  CountingSource src(data);
  WindowReader w(src, 20, 10);
  // Position 8 of 10 leaves 2 bytes, so the 100-byte buffer is cut to 2 and the read lands at 20 +
  // 8 = 28.
  w.pos = 8;
  Bytes buf(100);
  auto n = window_read(w, buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(src.last_offset, 28u);
  EXPECT_EQ(src.last_size, 2u);
  EXPECT_EQ(buf[0], 28);
  const int reads = src.reads;
  auto end = window_read(w, buf);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, 0u);
  EXPECT_EQ(src.reads, reads);  // the source was not touched

  // A window reaching past the source reads what the source has.
  WindowReader tail(src, 60, 100);
  auto got = window_read(tail, buf);
  ASSERT_TRUE(got);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + *got), (Bytes{60, 61, 62, 63}));
  auto after = window_read(tail, buf);
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, 0u);
}

TEST(NsisWindowReader, Seeking) {
  MemorySource src(Bytes(32, 7));
  WindowReader w(src, 4, 10);
  auto p = w.seek(WindowReader::SeekFrom::End, -5);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, 5u);
  w.rewind();
  auto bad = w.seek(WindowReader::SeekFrom::Current, -1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, IoError::Kind::InvalidInput);
  EXPECT_EQ(bad.error().text(), "seek before start of cabinet");
  EXPECT_EQ(w.position(), 0u);
  // A seek past the end succeeds and reads there give 0 bytes; the relative seek then goes back to
  // 20 - 18 = 2.
  ASSERT_TRUE(w.seek(WindowReader::SeekFrom::Start, 20));
  Bytes buf(4);
  auto n = w.read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  ASSERT_TRUE(w.seek_relative(-18));
  EXPECT_EQ(w.position(), 2u);
  EXPECT_EQ(w.length(), 10u);
  ASSERT_TRUE(w.read_exact(buf));
  EXPECT_EQ(w.position(), 6u);
  // At position 6 of 10 only 4 bytes remain, one too few.
  Bytes more(5);
  auto r = w.read_exact(more);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoError::Kind::UnexpectedEof);
}

}  // namespace
}  // namespace tarnsight
