#include <gtest/gtest.h>

#include "formats/sevenz/archive.h"
#include "sevenz_writer.h"

using namespace tarnsight;
using sevenz_test::Writer;

namespace {

SevenZipCursor cursor_over(const std::vector<uint8_t>& bytes) { return SevenZipCursor{bytes, 0}; }

Expected<SevenZStreams, std::string> streams_of(const std::vector<uint8_t>& bytes) {
  SevenZipCursor c = cursor_over(bytes);
  return parse_7z_streams_info(c);
}

Expected<std::vector<SevenZipFile>, std::string> files_of(const std::vector<uint8_t>& bytes) {
  SevenZipCursor c = cursor_over(bytes);
  return parse_7z_files_info(c);
}

// Unpack info of `folders` one-coder Copy folders with the given sizes.
Writer& copy_folders(Writer& w, std::initializer_list<uint64_t> sizes) {
  w.raw({0x07, 0x0B}).n(sizes.size()).raw({0x00});
  for (size_t i = 0; i < sizes.size(); ++i) w.raw({0x01, 0x01, 0x00});
  w.raw({0x0C});
  for (uint64_t s : sizes) w.n(s);
  return w.raw({0x00});
}

}  // namespace

TEST(SevenZHeader, Numbers) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint64_t value;
  };
  const Case cases[] = {
      {{0x7F}, 127},
      {{0x80, 0x01}, 1},
      {{0xC0, 0x02, 0x01}, 0x0102},
      {{0xFF, 1, 2, 3, 4, 5, 6, 7, 8}, 0x0807060504030201ull},
      {{0xFE, 1, 2, 3, 4, 5, 6, 7}, 0x07060504030201ull},
  };
  for (const Case& c : cases) {
    SevenZipCursor cur = cursor_over(c.bytes);
    auto v = read_7z_number(cur);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(*v, c.value);
    EXPECT_EQ(cur.position, c.bytes.size());
    // Every shorter piece is truncated.
    for (size_t n = 0; n < c.bytes.size(); ++n) {
      std::vector<uint8_t> part(c.bytes.begin(), c.bytes.begin() + n);
      SevenZipCursor short_cur = cursor_over(part);
      auto bad = read_7z_number(short_cur);
      ASSERT_FALSE(bad);
      EXPECT_EQ(bad.error(), "7z header truncated");
    }
  }
  for (uint64_t v : {0ull, 127ull, 128ull, 16383ull, 16384ull, 1ull << 40, ~0ull}) {
    const auto bytes = sevenz_test::number(v);
    SevenZipCursor cur = cursor_over(bytes);
    EXPECT_EQ(*read_7z_number(cur), v);
  }
}

TEST(SevenZHeader, CursorBytesAndVectors) {
  const std::vector<uint8_t> bytes = {1, 2, 3};
  SevenZipCursor c = cursor_over(bytes);
  EXPECT_FALSE(read_7z_bytes(c, UINT64_MAX));
  EXPECT_EQ(read_7z_bytes(c, 2)->size(), 2u);
  EXPECT_EQ(read_7z_bytes(c, 2).error(), "7z header truncated");

  // A non-zero all-defined byte consumes one byte, whatever n is.
  const std::vector<uint8_t> all = {0x01, 0xAA};
  SevenZipCursor a = cursor_over(all);
  auto defined = read_7z_defined(a, 1'000'000'000);
  ASSERT_TRUE(defined);
  EXPECT_TRUE(defined->all);
  EXPECT_EQ(a.position, 1u);

  const std::vector<uint8_t> bits = {0xA0, 0x80};
  SevenZipCursor b = cursor_over(bits);
  auto v = read_7z_bits(b, 9);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (std::vector<bool>{true, false, true, false, false, false, false, false, true}));
  SevenZipCursor big = cursor_over(bits);
  EXPECT_EQ(read_7z_bits(big, 1'000'001).error(), "7z bit vector too large");

  // Digests: defined-vector, then four bytes per defined entry, skipped at once.
  const std::vector<uint8_t> digests = {0x00, 0x40, 9, 9, 9, 9, 0x55};
  SevenZipCursor d = cursor_over(digests);
  ASSERT_TRUE(skip_7z_digests(d, 2));
  EXPECT_EQ(d.position, 6u);
  const std::vector<uint8_t> short_digests = {0x01, 9, 9, 9};
  SevenZipCursor s = cursor_over(short_digests);
  EXPECT_EQ(skip_7z_digests(s, 1'000'000).error(), "7z header truncated");
}

TEST(SevenZHeader, FolderRecords) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string error;
  };
  const Case cases[] = {
      {Writer().n(0).bytes, "7z folder with 0 coders"},
      {Writer().n(9).bytes, "7z folder with 9 coders"},
      // Bit 0x80 is refused before any id byte is read.
      {Writer().n(1).raw({0x81}).bytes, "7z alternative coder methods are not supported"},
      {Writer().n(1).raw({0x11, 0x00}).n(9).n(1).bytes, "7z coder stream count out of range"},
      {Writer().n(1).raw({0x11, 0x00}).n(1).n(9).bytes, "7z coder stream count out of range"},
      {Writer().n(1).raw({0x11, 0x00}).n(0).n(3).n(0).n(0).n(0).n(1).bytes,
       "7z bind pairs exceed inputs"},
  };
  for (const Case& c : cases) {
    SevenZipCursor cur = cursor_over(c.bytes);
    auto folder = read_7z_folder(cur);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), c.error);
  }

  // One simple coder: no bind pairs; input 0 is its packed stream without a number read.
  const auto simple = Writer().n(1).raw({0x21, 0x21}).n(1).raw({0x18}).bytes;
  SevenZipCursor c1 = cursor_over(simple);
  auto f = read_7z_folder(c1);
  ASSERT_TRUE(f) << f.error();
  EXPECT_TRUE(f->bind_pairs.empty());
  EXPECT_EQ(f->packed_streams, std::vector<uint64_t>{0});
  EXPECT_EQ(f->coders[0].properties, std::vector<uint8_t>{0x18});
  EXPECT_EQ(c1.position, simple.size());

  // A complex coder stating 0 inputs is accepted.
  const auto zero_in = Writer().n(1).raw({0x11, 0x00}).n(0).n(1).bytes;
  SevenZipCursor c2 = cursor_over(zero_in);
  auto z = read_7z_folder(c2);
  ASSERT_TRUE(z) << z.error();
  EXPECT_TRUE(z->packed_streams.empty());
  EXPECT_EQ(folder_main_output(*z), 0u);
}

TEST(SevenZHeader, SubstreamSizes) {
  struct Case {
    std::vector<uint8_t> substreams;  // after 0x08
    std::vector<uint64_t> sizes;
    std::string error;
  };
  const Case cases[] = {
      {Writer().n(0x0D).n(3).n(0x09).n(5).n(7).n(0).bytes, {5, 7, 8}, ""},
      {Writer().n(0x0D).n(3).n(0x09).n(15).n(7).n(0).bytes, {}, "7z substream sizes exceed folder"},
      {Writer().n(0x0D).n(3).n(0x09).n(~0ull).n(7).n(0).bytes, {}, "7z size overflow"},
      // A count without sizes gives one substream of the whole folder.
      {Writer().n(0x0D).n(3).n(0).bytes, {20}, ""},
      {Writer().n(0x0D).n(0).n(0).bytes, {}, ""},
      {Writer().n(0x0D).n(2).n(0x09).n(4).n(0x0A).raw({0x01, 1, 2, 3, 4, 5, 6, 7, 8}).n(0).bytes,
       {4, 16},
       ""},
      {Writer().n(0x05).bytes, {}, "unexpected 7z property 0x5 in substreams"},
  };
  for (const Case& c : cases) {
    Writer w;
    copy_folders(w, {20}).raw({0x08}).raw(c.substreams).raw({0x00});
    auto s = streams_of(w.bytes);
    if (!c.error.empty()) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error(), c.error);
      continue;
    }
    ASSERT_TRUE(s) << s.error();
    ASSERT_EQ(s->substream_sizes.size(), 1u);
    EXPECT_EQ(s->substream_sizes[0], c.sizes);
  }

  // Without a substreams part every folder has one substream of its main size.
  Writer w;
  copy_folders(w, {7, 9}).raw({0x00});
  auto s = streams_of(w.bytes);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->substream_sizes, (std::vector<std::vector<uint64_t>>{{7}, {9}}));
}

TEST(SevenZHeader, SubstreamCapIsATotal) {
  Writer ok;
  copy_folders(ok, {10, 10}).raw({0x08}).n(0x0D).n(500'000).n(500'000).n(0).raw({0x00});
  EXPECT_TRUE(streams_of(ok.bytes));

  Writer w;
  copy_folders(w, {10, 10}).raw({0x08}).n(0x0D).n(600'000).n(600'000).n(0).raw({0x00});
  auto s = streams_of(w.bytes);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "too many 7z substreams");

  Writer one;
  copy_folders(one, {10}).raw({0x08}).n(0x0D).n(1'000'001).n(0).raw({0x00});
  EXPECT_EQ(streams_of(one.bytes).error(), "too many 7z substreams");
}

TEST(SevenZHeader, StreamsInfoLimitsAndIds) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string error;
  };
  const Case cases[] = {
      {Writer().n(0x06).n(0).n(400'001).bytes, "too many 7z pack streams"},
      {Writer().n(0x06).n(0).n(1).n(0x1F).bytes, "unexpected 7z property 0x1F in pack info"},
      {Writer().n(0x07).n(0x0C).bytes, "7z unpack info without folder list"},
      // 100,001 folders fail at once, before any folder is read.
      {Writer().n(0x07).n(0x0B).n(100'001).bytes, "too many 7z folders"},
      {Writer().n(0x07).n(0x0B).n(1).raw({0x01}).bytes, "external 7z folder data is not supported"},
      {Writer().n(0x07).n(0x0B).n(1).raw({0x00, 0x01, 0x00}).n(0x0A).bytes,
       "7z unpack info without sizes"},
      {Writer().n(0x07).n(0x0B).n(1).raw({0x00, 0x01, 0x00}).n(0x0C).n(5).n(0x09).bytes,
       "unexpected 7z property 0x9 in unpack info"},
      {Writer().n(0x19).bytes, "unexpected 7z property 0x19 in streams info"},
      // 100,000 folders are declared but the header ends: truncated, not a huge allocation.
      {Writer().n(0x07).n(0x0B).n(100'000).raw({0x00, 0x01, 0x00}).bytes, "7z header truncated"},
      {Writer().n(0x06).n(0).n(400'000).n(0x09).n(1).bytes, "7z header truncated"},
  };
  for (const Case& c : cases) {
    auto s = streams_of(c.bytes);
    ASSERT_FALSE(s) << c.error;
    EXPECT_EQ(s.error(), c.error);
  }

  // Pack info with digests, unpack info with CRCs: crc_defined is kept.
  Writer w;
  w.n(0x06).n(3).n(2).n(0x09).n(4).n(5).n(0x0A).raw({0x01, 0, 0, 0, 0, 0, 0, 0, 0}).n(0);
  copy_folders(w, {4}).bytes.pop_back();
  w.n(0x0A).raw({0x01, 1, 2, 3, 4}).n(0).n(0);
  auto s = streams_of(w.bytes);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->pack_pos, 3u);
  EXPECT_EQ(s->pack_sizes, (std::vector<uint64_t>{4, 5}));
  EXPECT_TRUE(s->folders[0].crc_defined);
  EXPECT_EQ(pack_stream_positions(*s), (std::vector<uint64_t>{35, 39}));

  SevenZStreams far;
  far.pack_pos = ~0ull - 19;
  far.pack_sizes = {1, 2, 3};
  EXPECT_EQ(pack_stream_positions(far), (std::vector<uint64_t>{~0ull, ~0ull, ~0ull}));
}

TEST(SevenZHeader, FilesInfo) {
  using sevenz_test::names;
  // Three entries, names a and b each ended by a zero unit: the third is "".
  auto f = files_of(Writer().n(3).prop(0x11, names({"a", "b"})).n(0).bytes);
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ((*f)[0].name, "a");
  EXPECT_EQ((*f)[2].name, "");
  // Without the final zero unit the third is named by its index.
  f = files_of(Writer().n(3).prop(0x11, names({"a", "b"}, true)).n(0).bytes);
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)[1].name, "b");
  EXPECT_EQ((*f)[2].name, "[file 2]");
  // Extra pieces past n are dropped; an unpaired surrogate becomes U+FFFD.
  auto bad_name = names({"x"});
  bad_name.insert(bad_name.begin() + 1, {0x00, 0xD8});
  f = files_of(Writer().n(1).prop(0x11, bad_name).n(0).bytes);
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)[0].name, "\xEF\xBF\xBDx");

  // Empty-stream 1110, empty-file 010 (of the three), attributes: all 0x10.
  const std::vector<uint8_t> attrs = {0x01, 0x00, 0x10, 0, 0, 0,    0x10, 0, 0,
                                      0,    0x10, 0,    0, 0, 0x10, 0,    0, 0};
  f = files_of(Writer().n(4).prop(0x0E, {0xE0}).prop(0x0F, {0x40}).prop(0x15, attrs).n(0).bytes);
  ASSERT_TRUE(f) << f.error();
  EXPECT_FALSE((*f)[0].has_data);
  EXPECT_TRUE((*f)[0].is_dir);  // empty stream without its empty-file bit: a directory
  EXPECT_TRUE((*f)[1].is_dir);  // empty file with attribute 0x10
  EXPECT_TRUE((*f)[2].is_dir);
  EXPECT_TRUE((*f)[3].has_data);
  EXPECT_TRUE((*f)[3].is_dir);  // data entry with attribute 0x10
  // Without attributes the empty file is a file.
  f = files_of(Writer().n(2).prop(0x0E, {0xC0}).prop(0x0F, {0x40}).n(0).bytes);
  ASSERT_TRUE(f);
  EXPECT_TRUE((*f)[0].is_dir);
  EXPECT_FALSE((*f)[1].is_dir);
  // 0x0F before 0x0E reads no bits: every empty-stream entry is a directory.
  f = files_of(Writer().n(2).prop(0x0F, {0xC0}).prop(0x0E, {0xC0}).n(0).bytes);
  ASSERT_TRUE(f);
  EXPECT_TRUE((*f)[0].is_dir && (*f)[1].is_dir);
  // Times (0x14) and dummies (0x19) are skipped whatever they hold.
  f = files_of(Writer().n(1).prop(0x14, {0xFF, 0xFF}).prop(0x19, {0x07}).n(0).bytes);
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)[0].name, "[file 0]");

  struct Case {
    std::vector<uint8_t> bytes;
    std::string error;
  };
  const Case cases[] = {
      {Writer().n(1'000'001).bytes, "too many files in 7z archive"},
      {Writer().n(1).n(0x14).n(50).raw({1, 2}).bytes, "7z header truncated"},
      {Writer().n(1).prop(0x11, {0x01}).n(0).bytes, "external 7z names are not supported"},
      {Writer().n(1).prop(0x15, {0x01, 0x01}).n(0).bytes,
       "external 7z attributes are not supported"},
      // A property's contents are read inside its declared size only.
      {Writer().n(1).prop(0x15, {0x01, 0x00, 1, 2}).n(0).bytes, "7z header truncated"},
  };
  for (const Case& c : cases) {
    auto r = files_of(c.bytes);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}
