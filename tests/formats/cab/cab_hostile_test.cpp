// Cabinets shaped to cost far more work than their size: the reader must
// refuse the extra work instead of doing it.
#include <gtest/gtest.h>

#include "formats/cab/cab_data.h"
#include "support/cab_builder.h"

namespace tarnsight::msi {
namespace {

using testing::CabBuilder;
using testing::CabBytes;

CabDirectory folders_at(std::initializer_list<std::pair<uint32_t, uint16_t>> spans,
                        uint8_t data_reserve = 0) {
  CabDirectory dir;
  dir.data_reserve = data_reserve;
  uint16_t i = 0;
  for (auto [offset, blocks] : spans) {
    dir.folders.push_back({"MSZIP", offset, blocks, 1, true});
    dir.files.push_back({true, i++, "x", 1, 0});
  }
  return dir;
}

// Which folders get a member: each folder's blocks take at least 8 bytes
// plus the data reserve apiece, and no two folders may share those bytes.
TEST(CabHostile, FoldersWhoseBlocksRunIntoAnEarlierFoldersGetNoMember) {
  struct Case {
    const char* what;
    CabDirectory dir;
    std::vector<bool> members;
  } cases[] = {
      {"back to back", folders_at({{100, 2}, {116, 1}, {124, 3}}), {true, true, true}},
      {"same first block", folders_at({{100, 2}, {100, 2}, {100, 9}}), {true, false, false}},
      {"starts inside", folders_at({{100, 2}, {108, 1}}), {true, false}},
      {"runs into a later one", folders_at({{200, 1}, {100, 13}}), {true, false}},
      {"listed out of order", folders_at({{300, 1}, {100, 2}, {116, 1}}), {true, true, true}},
      {"the reserve counts", folders_at({{100, 2}, {120, 1}}, 4), {true, false}},
      {"no blocks take no room", folders_at({{100, 0}, {100, 1}, {100, 0}}), {true, true, true}},
  };
  for (const auto& c : cases) {
    CabinetHeader h = build_cabinet_header(c.dir, 100000);
    ASSERT_EQ(h.members.size(), c.members.size()) << c.what;
    for (size_t i = 0; i < c.members.size(); ++i) {
      EXPECT_EQ(h.members[i].has_value(), c.members[i]) << c.what << ", folder " << i;
    }
  }
}

// Many folders pointing at one run of highly compressed blocks would each
// decompress all of it again; only the first is read.
TEST(CabHostile, ManyFoldersSharingOneRunOfBlocksAreReadOnce) {
  CabBuilder b;
  const uint16_t kFolders = 300;
  for (uint16_t f = 0; f < kFolders; ++f) b.folder(testing::kMszip);
  b.file("zeros", 0, CabBytes(40 * 32768, 0));
  for (uint16_t f = 1; f < kFolders; ++f) b.file("tail" + std::to_string(f), f, CabBytes(1, 0));
  CabBytes cab = b.build();
  // Every folder record now names folder 0's blocks, and every file claims
  // the last byte of them.
  const size_t records = 36;
  for (uint16_t f = 1; f < kFolders; ++f) {
    std::copy_n(cab.begin() + records, 8, cab.begin() + records + 8 * f);
  }

  CabinetStream s(std::make_unique<MemorySource>(Bytes(cab)));
  auto dir = read_cab_directory(s);
  ASSERT_TRUE(dir) << dir.error();
  for (size_t i = 1; i < dir->files.size(); ++i) dir->files[i].offset = 40 * 32768 - 1;
  auto opened = open_cabinet_data(std::move(s), *dir);
  ASSERT_TRUE(opened) << opened.error();

  struct Count : CabMemberSink {
    uint64_t n = 0;
    bool take(std::span<const uint8_t> bytes) override {
      n += bytes.size();
      return true;
    }
  };
  uint64_t total = 0;
  size_t unreadable = 0;
  for (uint16_t f = 0; f < kFolders; ++f) {
    Count sink;
    auto end = open_cabinet_member(*opened, f, sink);
    if (!end) {
      EXPECT_EQ(end.error(), "this part of the cabinet can't be read");
      ++unreadable;
    }
    total += sink.n;
  }
  EXPECT_EQ(unreadable, kFolders - 1u);
  EXPECT_EQ(total, 40u * 32768);
}

}  // namespace
}  // namespace tarnsight::msi
