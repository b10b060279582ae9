#include <gtest/gtest.h>

#include <numeric>

#include "formats/sevenz/archive.h"
#include "formats/sevenz/decode.h"
#include "lzma_writer.h"

using namespace tarnsight;

namespace {

SevenZipCoder coder(std::vector<uint8_t> id, std::vector<uint8_t> props = {}, uint64_t ins = 1,
                    uint64_t outs = 1) {
  SevenZipCoder c;
  c.method_id = std::move(id);
  c.properties = std::move(props);
  c.num_in_streams = ins;
  c.num_out_streams = outs;
  return c;
}

const std::vector<uint8_t> kCopy = {0x00}, kLzma = {0x03, 0x01, 0x01}, kLzma2 = {0x21},
                           kBcj = {3, 3, 1, 3}, kBcj2 = {3, 3, 1, 0x1B}, kDeflate = {4, 1, 8};

std::vector<uint8_t> counting(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + i / 7);
  return v;
}

}  // namespace

TEST(SevenZFolder, CoderRules) {
  const auto data = counting(1000);
  MemorySource input(data);
  // Copy: min(expected, input length, limit).
  EXPECT_EQ(run_7z_coder(coder(kCopy), input, 1000, 600, 2000)->size(), 600u);
  EXPECT_EQ(run_7z_coder(coder(kCopy), input, 1000, 5000, 300)->size(), 300u);
  EXPECT_EQ(*run_7z_coder(coder(kCopy), input, 400, 5000, 5000),
            std::vector<uint8_t>(data.begin(), data.begin() + 400));
  // A pack stream shorter in the file than its size fails as a whole read would.
  EXPECT_FALSE(run_7z_coder(coder(kCopy), input, 2000, 2000, 2000));
  for (size_t n : {4u, 6u}) {
    auto r = run_7z_coder(coder(kLzma, std::vector<uint8_t>(n, 0x5D)), input, 1000, 10, 10);
    EXPECT_EQ(r.error(), "bad LZMA properties");
  }
  auto unknown = run_7z_coder(coder({0x03, 0x04, 0x01}), input, 10, 10, 10);
  EXPECT_EQ(unknown.error(), "compression method PPMD is not supported for extraction");

  const auto packed = sevenz_test::lzma_pack(data, false);
  MemorySource lz(packed.packed);
  auto whole = run_7z_coder(coder(kLzma, packed.properties), lz, lz.len(), 1000, 5000);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(*whole, data);
  // LZMA with a limit below the expected size gives the bytes decoded so far.
  auto part = run_7z_coder(coder(kLzma, packed.properties), lz, lz.len(), 1000, 100);
  ASSERT_TRUE(part) << part.error();
  EXPECT_EQ(*part, std::vector<uint8_t>(data.begin(), data.begin() + 100));
  MemorySource cut(std::vector<uint8_t>(packed.packed.begin(), packed.packed.begin() + 20));
  EXPECT_TRUE(run_7z_coder(coder(kLzma, packed.properties), cut, cut.len(), 1000, 5000)
                  .error()
                  .starts_with("LZMA: "));

  const auto packed2 = sevenz_test::lzma_pack(data, true);
  MemorySource lz2(packed2.packed);
  EXPECT_EQ(*run_7z_coder(coder(kLzma2, packed2.properties), lz2, lz2.len(), 1, 5000), data);
  // LZMA2 output stops at the limit; the rest of the stream is not decoded.
  EXPECT_EQ(*run_7z_coder(coder(kLzma2, packed2.properties), lz2, lz2.len(), 1000, 999),
            std::vector<uint8_t>(data.begin(), data.begin() + 999));
  // A property byte out of range bounds nothing and is no error.
  EXPECT_EQ(*run_7z_coder(coder(kLzma2, {0xFF}), lz2, lz2.len(), 1000, 5000), data);
}

TEST(SevenZFolder, DeflateEndsEarlyIsShort) {
  // A stored deflate block of 5 bytes, final.
  MemorySource d(std::vector<uint8_t>{0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o'});
  auto r = run_7z_coder(coder(kDeflate), d, d.len(), 100, 100);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(std::string(r->begin(), r->end()), "hello");
  EXPECT_EQ(run_7z_coder(coder(kDeflate), d, d.len(), 3, 100)->size(), 3u);
  MemorySource bad(std::vector<uint8_t>{0xFF, 0xFF, 0xFF});
  EXPECT_TRUE(
      run_7z_coder(coder(kDeflate), bad, bad.len(), 100, 100).error().starts_with("Deflate: "));
}

TEST(SevenZFolder, GraphChecks) {
  const auto data = counting(64);
  MemorySource src(data);
  const std::vector<uint64_t> positions = {0}, sizes = {64};

  // Two coders, 100 MiB main output, needed 1 MiB, limit 10 MiB: the folder
  // streams, so its declared size is no reason to refuse it; what the pack
  // stream holds comes out.
  SevenZipFolder two;
  two.coders = {coder(kCopy), coder(kBcj)};
  two.bind_pairs = {{1, 0}};
  two.packed_streams = {0};
  two.unpack_sizes = {104857600, 104857600};
  EXPECT_EQ(decode_7z_folder(src, two, positions, sizes, 1048576, 10485760)->size(), 64u);
  // The same size in a folder of one coder is bounded by the coder.
  SevenZipFolder one;
  one.coders = {coder(kCopy)};
  one.packed_streams = {0};
  one.unpack_sizes = {104857600};
  EXPECT_EQ(decode_7z_folder(src, one, positions, sizes, 10, 10)->size(), 10u);

  // Copy then BCJ decodes through the chain.
  two.unpack_sizes = {64, 64};
  auto chained = decode_7z_folder(src, two, positions, sizes, 64, 64);
  ASSERT_TRUE(chained) << chained.error();
  EXPECT_EQ(chained->size(), 64u);

  SevenZipFolder cycle;
  cycle.coders = {coder(kCopy), coder(kCopy)};
  cycle.bind_pairs = {{0, 1}, {1, 0}};
  cycle.unpack_sizes = {1, 1};
  EXPECT_EQ(decode_7z_output(src, cycle, positions, sizes, 0, 10, 0).error(),
            "7z coder graph too deep");
  // Bind pairs that let several inputs read one output multiply the decoders
  // down the chain: three BCJ2 coders whose coded inputs each read the next
  // one's output would open 40 streams; the count of opened streams stops it.
  SevenZipFolder fan;
  fan.coders = {coder(kBcj2, {}, 4, 1), coder(kBcj2, {}, 4, 1), coder(kBcj2, {}, 4, 1),
                coder(kCopy)};
  fan.bind_pairs = {{0, 1}, {1, 1}, {2, 1}, {4, 2}, {5, 2}, {6, 2}, {8, 3}, {9, 3}, {10, 3}};
  fan.packed_streams = {3, 7, 11, 12};
  fan.unpack_sizes = {4, 4, 4, 4};
  const std::vector<uint64_t> four_positions = {0, 0, 0, 0}, four_sizes = {64, 64, 64, 64};
  EXPECT_EQ(decode_7z_output(src, fan, four_positions, four_sizes, 0, 10, 0).error(),
            "7z coder graph too large");

  struct Case {
    SevenZipFolder folder;
    std::string error;
  };
  SevenZipFolder no_out;
  no_out.coders = {coder(kCopy, {}, 1, 0)};
  SevenZipFolder bcj2_3;
  bcj2_3.coders = {coder(kBcj2, {}, 3, 1)};
  bcj2_3.packed_streams = {0, 1, 2};
  bcj2_3.unpack_sizes = {4};
  SevenZipFolder missing_size;
  missing_size.coders = {coder(kCopy)};
  missing_size.packed_streams = {0};
  SevenZipFolder unbound;
  unbound.coders = {coder(kCopy)};
  unbound.unpack_sizes = {4};
  SevenZipFolder far_pack;
  far_pack.coders = {coder(kCopy)};
  far_pack.packed_streams = {0};
  far_pack.first_pack_stream = 5;
  far_pack.unpack_sizes = {4};
  const Case cases[] = {
      {no_out, "7z folder has no output"},
      {bcj2_3, "compression method BCJ2 is not supported for extraction"},
      {missing_size, "7z unpack size missing"},
      {unbound, "7z input not bound"},
      {far_pack, "7z pack stream missing"},
  };
  for (const Case& c : cases) {
    auto r = decode_7z_folder(src, c.folder, positions, sizes, 4, 100);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  const std::vector<uint64_t> more_positions = {0, 0, 0, 0, 0, 0};
  EXPECT_EQ(decode_7z_folder(src, far_pack, more_positions, sizes, 4, 100).error(),
            "7z pack size missing");
}

TEST(SevenZFolder, ExtractableCheckNamesTheMethod) {
  SevenZipArchive archive;
  SevenZipFile with_data;
  with_data.has_data = true;
  archive.files = {with_data, SevenZipFile{}};
  struct Case {
    std::vector<uint8_t> id;
    std::string name;
  };
  const Case cases[] = {{{0x03}, "Delta"},    {{3, 3, 5, 1}, "ARM"},      {{3, 4, 1}, "PPMD"},
                        {{4, 2, 2}, "BZip2"}, {{6, 0xF1, 7, 1}, "7zAES"}, {{0x0B}, "unknown"},
                        {{0x0A}, "ARM64"},    {{4, 1, 9}, "Deflate64"}};
  for (const Case& c : cases) {
    SevenZipFolder folder;
    folder.coders = {coder(kLzma2), coder(c.id)};
    archive.folders = {folder};
    auto r = check_7z_file_extractable(archive, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "compression method " + c.name + " is not supported for extraction");
    EXPECT_TRUE(check_7z_file_extractable(archive, 1));  // no data: passes
  }
  EXPECT_EQ(check_7z_file_extractable(archive, 2).error(), "no such file");
  SevenZipFolder ok;
  ok.coders = {coder(kBcj2, {}, 4, 1), coder(kLzma), coder(kLzma),
               coder(kDeflate),        coder(kBcj),  coder(kCopy)};
  archive.folders = {ok};
  EXPECT_TRUE(check_7z_file_extractable(archive, 0));
  EXPECT_EQ(seven_z_method_list(archive.folders[0].coders), "Copy BCJ Deflate LZMA LZMA BCJ2");
}
