#include "formats/pe/block_cache.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "formats/pe/pe_details.h"
#include "pe_test_util.h"

namespace tarnsight {
namespace {

Bytes numbered(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return b;
}

// A source whose reads fail, or stop short, from a given offset on.
class FlakySource final : public ByteSource {
 public:
  FlakySource(Bytes bytes, uint64_t bad_from, bool fail)
      : inner_(std::move(bytes)), bad_from_(bad_from), fail_(fail) {}
  uint64_t len() const override { return inner_.len(); }
  IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> buffer) const override {
    if (offset + buffer.size() > bad_from_) {
      if (fail_) return unexpected(IoError::os(5));
      if (offset >= bad_from_) return size_t{0};
      buffer = buffer.first(static_cast<size_t>(bad_from_ - offset));
    }
    return inner_.read_at(offset, buffer);
  }

 private:
  MemorySource inner_;
  uint64_t bad_from_;
  bool fail_;
};

// Whatever the cache holds, every read answers what the inner source answers.
TEST(BlockCache, AnswersAsTheInnerSource) {
  constexpr size_t B = BlockCache::kBlock;
  const size_t size = 5 * B + 123;
  const Bytes bytes = numbered(size);
  const MemorySource plain(bytes);
  const FlakySource failing(bytes, 3 * B + 10, true);
  const FlakySource short_read(bytes, 3 * B + 10, false);
  struct Case {
    uint64_t offset;
    size_t length;
  };
  const Case cases[] = {
      {0, 1},         {B - 3, 8},     {B, B - 1},     {2 * B - 1, 2},  {3 * B + 4, 20},
      {3 * B + 9, 1}, {size - 5, 5},  {size - 5, 64}, {size, 4},       {size + 9, 4},
      {4 * B, B},     {B / 2, 3 * B}, {7, 0},         {3 * B - 4, 12}, {0, 1},
  };
  for (const ByteSource* inner :
       {static_cast<const ByteSource*>(&plain), static_cast<const ByteSource*>(&failing),
        static_cast<const ByteSource*>(&short_read)}) {
    const BlockCache cache(*inner);
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "offset " << c.offset << " length " << c.length);
      Bytes want(c.length, 0xEE), got(c.length, 0xEE);
      auto a = inner->read_at(c.offset, want);
      auto b = cache.read_at(c.offset, got);
      ASSERT_EQ(a.has_value(), b.has_value());
      if (!a) continue;
      ASSERT_EQ(*a, *b);
      EXPECT_TRUE(std::equal(want.begin(), want.begin() + *a, got.begin()));
    }
  }
}

// Small reads in one block cost one read of the inner source; a read as
// large as a block is passed through, and only the oldest block is dropped.
TEST(BlockCache, ReadsEachBlockOnce) {
  constexpr size_t B = BlockCache::kBlock;
  const testing::CountingSource inner(numbered(20 * B));
  const BlockCache cache(inner);
  uint8_t small[40];
  for (uint64_t at = 100; at < 100 + B / 2; at += 50) ASSERT_TRUE(cache.read_at(at, small));
  EXPECT_EQ(inner.reads, 1);
  Bytes large(B);
  ASSERT_TRUE(cache.read_at(3, large));
  EXPECT_EQ(inner.reads, 2);
  for (uint64_t k = 1; k <= BlockCache::kBlocks; ++k) ASSERT_TRUE(cache.read_at(k * B, small));
  EXPECT_EQ(inner.reads, 2 + static_cast<int>(BlockCache::kBlocks));
  ASSERT_TRUE(cache.read_at(B + 1, small));  // still held
  ASSERT_TRUE(cache.read_at(5, small));      // the first block was the oldest
  EXPECT_EQ(inner.reads, 3 + static_cast<int>(BlockCache::kBlocks));
  EXPECT_EQ(cache.inner_reads(), static_cast<uint64_t>(inner.reads));
}

// A real program's resources, version record, manifest and imports are the
// same read through the cache, in a handful of reads instead of hundreds.
TEST(BlockCache, ProgramDetailsInAFewReads) {
  for (const char* name : {"nsis-x86.exe", "nsis-x64.exe"}) {
    SCOPED_TRACE(name);
    std::ifstream in(testing::pe_fixture(name), std::ios::binary);
    Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(bytes.size(), 4096u);
    const testing::CountingSource src(std::move(bytes));
    auto image = parse_pe_headers(src);
    ASSERT_TRUE(image);
    src.reads = 0;
    PeDetails direct;
    direct.resources = list_resources(*image, src).value();
    direct.version = read_version_info(src, direct.resources);
    direct.manifest = read_manifest(src, direct.resources);
    direct.imports = read_imports(src, *image);
    ASSERT_GT(direct.imports.size(), 5u);
    ASSERT_TRUE(direct.version);
    const int uncached = src.reads;
    src.reads = 0;
    const PeDetails cached = read_pe_details(src, *image);
    EXPECT_EQ(cached, direct);
    EXPECT_GT(uncached - src.reads, 100);
    EXPECT_LE(src.reads, 12);
  }
}

}  // namespace
}  // namespace tarnsight
