/*
 * Checks how read_cab_directory parses a cabinet's header, folder list and file list, without
 * decoding folder data. Cabinets come from CabBuilder, some then edited or cut at byte positions
 * to reach one chosen error. The last tests cover name lookup through index_cab_files and
 * find_cab_file, and the Latin-1 conversion, on hand-made values.
 */
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "formats/cab/cabx.h"
#include "support/cab_builder.h"

namespace tarnsight::msi {
namespace {

using testing::CabBuilder;
using testing::CabBytes;

CabinetStream stream_of(const CabBytes& bytes) {
  return CabinetStream(std::make_unique<MemorySource>(Bytes(bytes)));
}

Expected<CabDirectory, std::string> read(const CabBytes& bytes) {
  CabinetStream s = stream_of(bytes);
  return read_cab_directory(s);
}

CabBytes bytes_of(std::string_view text) { return CabBytes(text.begin(), text.end()); }

TEST(CabDirectory, ReadsHeaderOptionsNamesAndFilesAfterAGap) {
  CabBuilder b;
  // The third number is the per-block reserve that data_reserve reports. The gap means the file
  // list must be found through the header's offset, not by assuming that it follows the folders.
  b.reserve(300, 5, 7)
      .previous("prev.cab", "Disk 0")
      .next("next.cab", "Disk 2")
      .gap_before_files(999);
  uint16_t f0 = b.folder(testing::kMszip);
  uint16_t f1 = b.folder(testing::lzx_type(21));
  // The flag 0x80 marks a name as UTF-8. Without it, byte 0xE9 is read as Latin-1 e-acute; with
  // it, a lone 0xE9 is invalid and becomes U+FFFD. Folder number 0xFFFE marks a file that
  // continues into the next cabinet, so it has no folder here.
  b.file("a.txt", f0, bytes_of("hello"))
      .file("b.bin", f0, bytes_of("world!"))
      .file(std::string("\xE9t\xE9", 3), f1, bytes_of("latin"))
      .file(std::string("\xE9t\xE9", 3), f1, bytes_of("utf8"), 0x80)
      .file("caf\xC3\xA9.txt", f1, bytes_of("x"), 0x80)
      .entry({"continued", 0xFFFE, 0, 10, 0});
  auto dir = read(b.build());
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(dir->data_reserve, 7);
  ASSERT_EQ(dir->folders.size(), 2u);
  EXPECT_EQ(dir->folders[0].scheme, "MSZIP");
  EXPECT_EQ(dir->folders[1].scheme, "LZX (2 MB window)");
  EXPECT_EQ(dir->folders[1].compression, 0x1503);
  EXPECT_TRUE(dir->folders[1].decodable);
  EXPECT_GT(dir->folders[1].data_offset, dir->folders[0].data_offset);
  ASSERT_EQ(dir->files.size(), 6u);
  EXPECT_EQ(dir->files[1].name, "b.bin");
  EXPECT_EQ(dir->files[1].offset, 5u);
  EXPECT_EQ(dir->files[1].size, 6u);
  EXPECT_EQ(dir->files[2].folder, 1);
  EXPECT_EQ(dir->files[2].name, "\u00E9t\u00E9");
  EXPECT_EQ(dir->files[3].name, "\uFFFDt\uFFFD");
  EXPECT_EQ(dir->files[4].name, "caf\u00E9.txt");
  EXPECT_FALSE(dir->files[5].in_folder);
  EXPECT_TRUE(dir->files[4].in_folder);
}

TEST(CabDirectory, EmptyCabinetAndLongestName) {
  auto empty = read(CabBuilder().build());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->folders.empty());
  EXPECT_TRUE(empty->files.empty());
  EXPECT_EQ(empty->data_reserve, 0);

  CabBuilder b;
  // 255 bytes must still be accepted; RefusesDamagedDirectories tries 300.
  b.file(std::string(255, 'n'), b.folder(testing::kStored), bytes_of("z"));
  auto dir = read(b.build());
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(dir->files[0].name.size(), 255u);
}

TEST(CabDirectory, DescribesEveryCompression) {
  // The low four bits name the scheme and, for LZX, the high byte is the window's exponent: 0x1503
  // gives 0x15 = 21, and 2^21 is 2 MB. Exponents 15 to 25 are valid, but decoding stops at 21, so
  // 4 MB and 32 MB are described yet not decodable.
  struct Case {
    uint16_t type;
    const char* text;
    bool decodable;
  } cases[] = {
      {0x0000, "stored", true},
      {0x0001, "MSZIP", true},
      {0x0002, "Quantum", false},
      {0x0F03, "LZX (32 KB window)", true},
      {0x1303, "LZX (512 KB window)", true},
      {0x1403, "LZX (1 MB window)", true},
      {0x1503, "LZX (2 MB window)", true},
      {0x1603, "LZX (4 MB window)", false},  // past what the decoder takes
      {0x1903, "LZX (32 MB window)", false},
      {0x0E03, "LZX with an invalid window (14)", false},
      {0x1A03, "LZX with an invalid window (26)", false},
      {0x0007, "an unknown scheme (7)", false},
      {0x000F, "an unknown scheme (15)", false},
  };
  for (const auto& c : cases) {
    CabBuilder b;
    b.folder(c.type);
    auto dir = read(b.build());
    ASSERT_TRUE(dir) << c.text;
    EXPECT_EQ(dir->folders[0].scheme, c.text);
    EXPECT_EQ(dir->folders[0].decodable, c.decodable) << c.text;
  }
}

TEST(CabDirectory, RefusesDamagedDirectories) {
  CabBuilder good;
  uint16_t f = good.folder(testing::kStored);
  good.file("one.txt", f, bytes_of("abc")).file("two.txt", f, bytes_of("def"));
  CabBytes base = good.build();
  uint32_t coff = base[16] | (base[17] << 8);

  CabBytes msce = base;
  msce[3] = 'E';
  // Ends inside the first folder record, 4 bytes past the 36-byte header.
  CabBytes short_folders(base.begin(), base.begin() + 40);
  // Keeps the first record (16 bytes plus 8 for "one.txt" and its terminator) and 10 of the
  // second's 16 fixed bytes.
  CabBytes short_files(base.begin(), base.begin() + coff + 16 + 8 + 10);
  CabBytes long_name = base;
  long_name.resize(coff + 16);
  long_name.insert(long_name.end(), 300, 'x');
  // Leaves "on" with no terminator, which gets the same error as an overlong name.
  CabBytes cut_name(base.begin(), base.begin() + coff + 18);
  CabBytes bad_folder = base;
  // Offset 8 in a file record is its folder number, and folder 0 is the only one here.
  CabBuilder::put16(bad_folder, coff + 8, 1);
  CabBuilder reserve;
  reserve.reserve(5000, 0, 0);
  CabBytes cut_reserve = reserve.build();
  cut_reserve.resize(100);

  struct Case {
    CabBytes bytes;
    const char* error;
  } cases[] = {
      {CabBytes(base.begin(), base.begin() + 35), "not a cabinet: too short for a header"},
      {CabBytes(msce.begin(), msce.begin() + 36), "not a cabinet: no MSCF signature"},
      {short_folders, "the cabinet's folder list is cut short"},
      {short_files, "the cabinet's file list is cut short"},
      {long_name, "a name in the cabinet is longer than the format allows"},
      {cut_name, "a name in the cabinet is longer than the format allows"},
      {bad_folder, "file 'one.txt' is in folder 1, and the cabinet has 1"},
      {cut_reserve, "the cabinet's header is cut short"},
  };
  for (const auto& c : cases) {
    auto dir = read(c.bytes);
    ASSERT_FALSE(dir) << c.error;
    EXPECT_EQ(dir.error(), c.error);
  }
}

TEST(CabDirectory, FindsFilesByExactThenFoldedName) {
  std::vector<CabFile> files(4);
  files[0].name = "Setup.exe";
  files[1].name = "setup.exe";
  files[2].name = "Readme.TXT";
  files[3].name = "\u00C9T\u00C9.dat";
  CabFileIndex index = index_cab_files(files);
  // An exact match wins. "SETUP.EXE" fits two files once case is folded, so the lookup gives
  // nothing rather than pick one, while "readme.txt" fits just one. Folding reaches past ASCII.
  EXPECT_EQ(find_cab_file(index, "Setup.exe"), 0u);
  EXPECT_EQ(find_cab_file(index, "setup.exe"), 1u);
  EXPECT_EQ(find_cab_file(index, "SETUP.EXE"), std::nullopt);
  EXPECT_EQ(find_cab_file(index, "readme.txt"), 2u);
  EXPECT_EQ(find_cab_file(index, "\u00E9t\u00E9.DAT"), 3u);
  EXPECT_EQ(find_cab_file(index, "other"), std::nullopt);
}

TEST(CabDirectory, Latin1BytesBecomeTheirCharacters) {
  // 0x80 must become U+0080, not the euro sign that Windows-1252 puts there.
  const uint8_t bytes[] = {'A', 0xE9, 0xFF, 0x80};
  EXPECT_EQ(latin1_to_string(bytes), "A\u00E9\u00FF\u0080");
}

}  // namespace
}  // namespace tarnsight::msi
