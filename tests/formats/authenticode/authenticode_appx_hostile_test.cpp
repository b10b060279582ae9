// Packaged-app signature checks against hostile archives built from the
// signed fixture.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/source.h"
#include "formats/authenticode/authenticode_appx.h"
#include "formats/authenticode/authenticode_verify.h"
#include "formats/zip/zip_reader.h"
#include "sig_fixtures.h"

namespace tarnsight {
namespace {

using testing::read_file_bytes;
using testing::sig_fixtures;

// Counts the bytes handed out, to tell how much of the file a check read.
class CountingSource final : public ByteSource {
 public:
  explicit CountingSource(const ByteSource& inner) : inner_(inner) {}
  uint64_t len() const override { return inner_.len(); }
  IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> buffer) const override {
    auto got = inner_.read_at(offset, buffer);
    if (got) read_ += *got;
    return got;
  }
  uint64_t read() const { return read_; }

 private:
  const ByteSource& inner_;
  mutable uint64_t read_ = 0;
};

void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, static_cast<uint16_t>(v));
  put16(b, static_cast<uint16_t>(v >> 16));
}

// `blocks` MiB of zeros as raw deflate: one full-flushed block repeated, so
// a few KiB of input per MiB of output, then an empty final block.
Bytes zero_bomb(size_t blocks) {
  const Bytes zeros(1 << 20, 0);
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes block(deflateBound(&z, zeros.size()) + 64);
  z.next_in = const_cast<uint8_t*>(zeros.data());
  z.avail_in = static_cast<uInt>(zeros.size());
  z.next_out = block.data();
  z.avail_out = static_cast<uInt>(block.size());
  deflate(&z, Z_FULL_FLUSH);
  block.resize(block.size() - z.avail_out);
  deflateEnd(&z);
  Bytes out;
  out.reserve(block.size() * blocks + 2);
  for (size_t i = 0; i < blocks; ++i) out.insert(out.end(), block.begin(), block.end());
  out.push_back(0x03);  // final fixed-Huffman block holding only its end code
  out.push_back(0x00);
  return out;
}

// The fixture's entries again, stored, in the same order; the entry named
// `bombed` keeps its directory size and checksum but its data becomes `data`
// deflated.
Bytes rebuild(const ByteSource& fixture, const std::string& bombed, const Bytes& data) {
  auto archive = open_zip_archive(fixture);
  EXPECT_TRUE(archive);
  Bytes out;
  Bytes directory;
  uint16_t count = 0;
  ZipDirectoryCursor cursor(*archive);
  for (;;) {
    auto rec = cursor.next();
    EXPECT_TRUE(rec);
    if (!rec || !*rec) break;
    const ZipRecord& r = **rec;
    auto reader = open_zip_entry(*archive, r);
    EXPECT_TRUE(reader);
    Bytes plain(r.uncompressed_size);
    size_t filled = 0;
    while (filled < plain.size()) {
      auto n = reader->read(std::span(plain.data() + filled, plain.size() - filled));
      EXPECT_TRUE(n && *n > 0);
      if (!n || *n == 0) return {};
      filled += *n;
    }
    const bool bomb = r.name == bombed;
    const Bytes& stored = bomb ? data : plain;
    const uint16_t method = bomb ? 8 : 0;
    const auto offset = static_cast<uint32_t>(out.size());
    auto header = [&](Bytes& b, bool central) {
      put32(b, central ? 0x02014B50 : 0x04034B50);
      if (central) put16(b, 20);
      put16(b, 20);
      put16(b, 0);
      put16(b, method);
      put32(b, 0);
      put32(b, r.crc32);
      put32(b, static_cast<uint32_t>(stored.size()));
      put32(b, static_cast<uint32_t>(r.uncompressed_size));
      put16(b, static_cast<uint16_t>(r.raw_name.size()));
      put16(b, 0);
      if (central) {
        put32(b, 0);  // comment length, disk
        put16(b, 0);  // internal attributes
        put32(b, 0);  // external attributes
        put32(b, offset);
      }
      b.insert(b.end(), r.raw_name.begin(), r.raw_name.end());
    };
    header(out, false);
    out.insert(out.end(), stored.begin(), stored.end());
    header(directory, true);
    ++count;
  }
  const auto directory_offset = static_cast<uint32_t>(out.size());
  out.insert(out.end(), directory.begin(), directory.end());
  put32(out, 0x06054B50);
  put32(out, 0);
  put16(out, count);
  put16(out, count);
  put32(out, static_cast<uint32_t>(directory.size()));
  put32(out, directory_offset);
  put16(out, 0);
  return out;
}

// A small entry that inflates to gigabytes: the digest of it stops at the
// size the directory declares instead of hashing everything (the file's
// 4 MiB were all read and 4 GiB hashed before).
TEST(AppxSignatureHostile, EntryInflatingPastItsSizeIsNotHashedToTheEnd) {
  auto fixture = open_file_source((sig_fixtures() / "signed.msix").string());
  ASSERT_TRUE(fixture);
  const Bytes bomb = zero_bomb(4096);
  MemorySource package(rebuild(*fixture, "AppxBlockMap.xml", bomb));
  ASSERT_GT(package.len(), bomb.size());
  CountingSource counted(package);

  EXPECT_EQ(check_appx_package(counted).code, trust::kBadDigest);
  EXPECT_LT(counted.read(), bomb.size() / 4);
}

}  // namespace
}  // namespace tarnsight
