#include "formats/cab/mszip_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "formats/cab/cab_data.h"
#include "support/cab_builder.h"
#include "support/cab_fixtures.h"
#include "support/command_output.h"
#include "support/temp_dir.h"

namespace tarnsight {
namespace {

using testing::CabBuilder;
using testing::CabBytes;

struct Collect : CabMemberSink {
  Bytes bytes;
  bool take(std::span<const uint8_t> b) override {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return true;
  }
};

struct Pass {
  MszipFolderEnd end;
  Bytes bytes;
};

// Folder 0 read to the end of its last file, by libdeflate first or by zlib
// alone.
Pass read_folder(const CabBytes& cab, bool quick) {
  CabinetStream s(std::make_unique<MemorySource>(Bytes(cab)));
  auto dir = read_cab_directory(s);
  EXPECT_TRUE(dir) << dir.error();
  if (!dir) return {};
  uint64_t length = 0;
  for (const CabFile& f : dir->files)
    if (f.folder == 0) length = std::max<uint64_t>(length, uint64_t{f.offset} + f.size);
  Pass p;
  Collect sink;
  p.end = read_mszip_folder(s, dir->folders.at(0), dir->data_reserve, length, sink, quick);
  p.bytes = std::move(sink.bytes);
  return p;
}

// Both ways of reading end alike; answers the quick one.
Pass read_both_ways(const CabBytes& cab, const std::string& what) {
  Pass quick = read_folder(cab, true), slow = read_folder(cab, false);
  EXPECT_EQ(slow.end.quick_frames, 0u) << what;
  EXPECT_EQ(quick.end.error, slow.end.error) << what;
  EXPECT_EQ(quick.end.undecided, slow.end.undecided) << what;
  EXPECT_EQ(quick.end.stopped, slow.end.stopped) << what;
  EXPECT_EQ(quick.end.delivered, slow.end.delivered) << what;
  EXPECT_EQ(quick.end.source_error, slow.end.source_error) << what;
  EXPECT_TRUE(quick.bytes == slow.bytes) << what;
  return quick;
}

Bytes text(size_t n, unsigned seed) {
  static const char* words[] = {"bundle", "payload", "package", "manifest", "variable", "registry"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += std::string(words[rng() % 6]) + (rng() % 9 ? " " : "\n");
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

Bytes noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// The data blocks of folder 0: where each header starts.
std::vector<size_t> block_heads(const CabBytes& cab) {
  size_t at = cab[36] | cab[37] << 8 | cab[38] << 16 | size_t{cab[39]} << 24;
  size_t count = cab[40] | cab[41] << 8;
  std::vector<size_t> heads;
  for (size_t i = 0; i < count && at + 8 <= cab.size(); ++i) {
    heads.push_back(at);
    at += 8 + (cab[at + 4] | cab[at + 5] << 8);
  }
  return heads;
}

// Cabinets made by gcab: every frame goes to libdeflate and gives what was
// packed, as zlib reads it.
TEST(MszipFolder, GcabCabinetsAreReadByTheQuickDecoderAsByZlib) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Bytes>> files;
  };
  const std::vector<Case> cases = {
      {"one short frame", {{"a.txt", text(5000, 1)}}},
      {"seven frames, the last short", {{"m.xml", text(216000, 2)}}},
      {"frames of stored blocks", {{"r.bin", noise(70000, 3)}}},
      {"exactly two frames", {{"e.txt", text(65536, 4)}}},
      {"several files across frames",
       {{"x.txt", text(40000, 5)}, {"y.bin", noise(30000, 6)}, {"z.txt", text(1, 7)}}},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    std::filesystem::create_directory(dir / "src");
    std::string names;
    Bytes want;
    for (const auto& [name, bytes] : c.files) {
      std::ofstream(dir / "src" / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
      names += " '" + name + "'";
      want.insert(want.end(), bytes.begin(), bytes.end());
    }
    auto run = testing::run_shell("cd '" + (dir / "src").string() + "' && gcab -c -z ../t.cab" +
                                  names + " 2>&1");
    ASSERT_EQ(run.status, 0) << c.what << ": " << run.output;
    CabBytes cab = testing::read_file(dir / "t.cab");
    Pass p = read_both_ways(cab, c.what);
    EXPECT_EQ(p.end.error, 0) << c.what;
    EXPECT_FALSE(p.end.undecided) << c.what;
    EXPECT_TRUE(p.bytes == want) << c.what;
    EXPECT_EQ(p.end.quick_frames, block_heads(cab).size()) << c.what;
  }
}

// Frames whose matches reach into the frame before, and frames the quick
// decoder must leave to zlib: one without a final block, one damaged, one
// whose stated size is wrong, one cut short. Each ends as zlib alone ends.
TEST(MszipFolder, FramesTheQuickDecoderDoesNotTakeEndAsZlibAlone) {
  const Bytes data = text(200000, 8);  // seven frames
  auto build = [&](size_t open_frame) {
    CabBuilder b;
    b.checksums(false).mszip_history(true).mszip_open_frame(open_frame);
    b.file("m.xml", b.folder(testing::kMszip), CabBytes(data.begin(), data.end()));
    return b.build();
  };
  const CabBytes good = build(SIZE_MAX);
  const std::vector<size_t> heads = block_heads(good);
  ASSERT_EQ(heads.size(), 7u);
  {
    Pass p = read_both_ways(good, "history across frames");
    EXPECT_TRUE(p.bytes == data);
    EXPECT_EQ(p.end.quick_frames, 7u);
    // An independent reader agrees with what was packed.
    testing::TempDir dir;
    std::ofstream(dir / "h.cab", std::ios::binary)
        .write(reinterpret_cast<const char*>(good.data()),
               static_cast<std::streamsize>(good.size()));
    std::string out =
        testing::command_output("7zz e -so '" + (dir / "h.cab").string() + "' 2>/dev/null");
    EXPECT_TRUE(Bytes(out.begin(), out.end()) == data);
  }
  struct Case {
    const char* what;
    CabBytes cab;
    bool intact;  // zlib reads the frame as packed all the same
  };
  std::vector<Case> cases;
  cases.push_back({"third frame without a final block", build(2), false});
  {
    CabBytes c = good;
    c[heads[3] + 8 + 40] ^= 0x5A;
    cases.push_back({"fourth frame damaged", c, false});
  }
  // zlib takes no notice of a frame's stated size.
  for (auto [frame, delta] : {std::pair{1, -1}, {6, -1}, {6, +1}}) {
    CabBytes c = good;
    size_t at = heads[frame] + 6;
    CabBuilder::put16(c, at, static_cast<uint16_t>((c[at] | c[at + 1] << 8) + delta));
    cases.push_back({"a frame stating a wrong size", c, true});
  }
  {
    CabBytes c(good.begin(), good.begin() + static_cast<ptrdiff_t>(heads[6] + 8 + 100));
    cases.push_back({"last frame cut short", c, false});
  }
  for (const Case& c : cases) {
    Pass p = read_both_ways(c.cab, c.what);
    if (c.intact) {
      EXPECT_TRUE(p.bytes == data) << c.what;
      EXPECT_EQ(p.end.quick_frames, 6u) << c.what;
    } else {
      EXPECT_LT(p.end.quick_frames, 7u) << c.what;
      EXPECT_TRUE(p.end.undecided || p.end.error != 0 || p.bytes != data) << c.what;
    }
  }
}

// The one place the two ways part: a frame only libdeflate accepts, here a
// fixed block whose match uses distance symbol 30, which zlib refuses. The
// quick decoder reads it (24577 back, into the zeros before the folder);
// zlib alone leaves the folder undecided for the library.
TEST(MszipFolder, AFrameOnlyLibdeflateAcceptsYieldsItsBytes) {
  Bytes frame = {'C', 'K'};
  uint32_t bits = 0;
  int count = 0;
  auto put = [&](uint32_t value, int n, bool code) {
    for (int i = 0; i < n; ++i) {
      uint32_t bit = code ? (value >> (n - 1 - i)) & 1 : (value >> i) & 1;
      bits |= bit << count;
      if (++count == 8) frame.push_back(static_cast<uint8_t>(bits)), bits = 0, count = 0;
    }
  };
  put(1, 1, false);          // the last block
  put(1, 2, false);          // fixed codes
  put(0x30 + 'A', 8, true);  // a literal
  put(1, 7, true);           // length 3
  put(30, 5, true);          // distance symbol 30
  put(0, 13, false);         // its extra bits
  put(0, 7, true);           // end of block
  put(0, 8 - count, false);

  CabBuilder b;
  b.checksums(false);
  b.file("x", b.folder(testing::kMszip), CabBytes(4, 0));
  CabBytes cab = b.build();
  const size_t head = block_heads(cab).at(0);
  cab.resize(head + 8);
  cab.insert(cab.end(), frame.begin(), frame.end());
  CabBuilder::put16(cab, head + 4, static_cast<uint16_t>(frame.size()));
  CabBuilder::put32(cab, 8, static_cast<uint32_t>(cab.size()));

  Pass quick = read_folder(cab, true), slow = read_folder(cab, false);
  EXPECT_EQ(quick.end.quick_frames, 1u);
  EXPECT_FALSE(quick.end.undecided);
  EXPECT_EQ(quick.end.error, 0);
  EXPECT_TRUE(quick.bytes == (Bytes{'A', 0, 0, 0}));
  EXPECT_TRUE(slow.end.undecided);
  EXPECT_TRUE(slow.bytes.empty());
  // Where zlib alone left it, the library refuses the frame.
  CabinetStream s(std::make_unique<MemorySource>(Bytes(cab)));
  auto dir = read_cab_directory(s);
  ASSERT_TRUE(dir) << dir.error();
  auto opened = open_cabinet_data(std::move(s), *dir);
  ASSERT_TRUE(opened) << opened.error();
  Collect lib;
  EXPECT_FALSE(open_cabinet_member_by_library(*opened, 0, lib));
}

}  // namespace
}  // namespace tarnsight
