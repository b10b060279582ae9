#include "formats/cab/cab_reach.h"

#include <gtest/gtest.h>

#include <random>

#include "base/byte_sink.h"
#include "formats/cab/cab_data.h"
#include "formats/cab/member_range.h"
#include "support/cab_builder.h"

namespace tarnsight::msi {
namespace {

using testing::CabBuilder;
using testing::CabBytes;

CabBytes random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  CabBytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

CabinetStream stream_of(const CabBytes& bytes) {
  return CabinetStream(std::make_unique<MemorySource>(Bytes(bytes)));
}

// The file's bytes as the single-file extraction reads them: its folder
// opened alone, decoded from the first block until the file is complete.
std::optional<Bytes> extract(const CabBytes& cabinet, const CabDirectory& directory,
                             const CabFile& file) {
  CabDirectory wanted;
  wanted.folders = directory.folders;
  wanted.data_reserve = directory.data_reserve;
  wanted.files = {file};
  auto opened = open_cabinet_data(stream_of(cabinet), wanted);
  if (!opened) return std::nullopt;
  BytesSink out;
  CabMemberRange sink(file.offset, file.size, out);
  auto end = open_cabinet_member(*opened, file.folder, sink);
  if (!end || sink.delivered() < file.size) return std::nullopt;
  return std::move(out.bytes());
}

// Stored, MSZIP and LZX folders of several files each, cut at many points:
// every file said to be readable reads, to its own bytes; most files before
// the cut are said to be readable; a whole cabinet is read without a walk.
TEST(CabReach, FilesSaidReadableReadFromACutCabinet) {
  CabBuilder b;
  for (uint16_t type :
       {uint16_t{testing::kStored}, uint16_t{testing::kMszip}, testing::lzx_type(16)}) {
    const uint16_t folder = b.folder(type);
    unsigned seed = type;
    // (The writer's LZX folders are one block of at most 32 KiB.)
    const bool lzx = type == testing::lzx_type(16);
    for (size_t size : lzx ? std::vector<size_t>{3000, 10, 20000}
                           : std::vector<size_t>{3000, 70000, 10, 90000, 20000}) {
      b.file("f" + std::to_string(folder) + "-" + std::to_string(size), folder,
             random_bytes(size, ++seed));
    }
  }
  const CabBytes whole = b.build();
  CabinetStream whole_stream = stream_of(whole);
  auto whole_dir = read_cab_directory(whole_stream);
  ASSERT_TRUE(whole_dir) << whole_dir.error();
  for (const FolderReach& r : cabinet_reach(whole_stream, *whole_dir)) {
    EXPECT_TRUE(r.whole);
    EXPECT_TRUE(r.data_ends.empty());
  }

  size_t readable = 0, missed = 0, cuts = 0;
  for (size_t cut = 2000; cut < whole.size(); cut += 4099) {
    const CabBytes bad(whole.begin(), whole.begin() + static_cast<long>(cut));
    CabinetStream stream = stream_of(bad);
    auto dir = read_cab_directory(stream);
    if (!dir) continue;
    ++cuts;
    const std::vector<FolderReach> reach = cabinet_reach(stream, *dir);
    for (const CabFile& f : dir->files) {
      const bool said = cab_file_readable(f, *dir, reach);
      const std::optional<Bytes> got = extract(bad, *dir, f);
      if (said) {
        ++readable;
        ASSERT_TRUE(got) << f.name << " cut at " << cut;
        const CabBytes& data = b.data_of(f.folder);
        EXPECT_TRUE(std::equal(got->begin(), got->end(), data.begin() + f.offset))
            << f.name << " cut at " << cut;
      } else if (got) {
        ++missed;  // readable after all: the rule keeps to whole 64 KiB pieces
      }
    }
  }
  EXPECT_GT(cuts, 50u);
  EXPECT_GT(readable, 3 * missed) << readable << " readable, " << missed << " missed";
}

}  // namespace
}  // namespace tarnsight::msi
