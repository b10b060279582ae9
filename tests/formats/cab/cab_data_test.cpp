/*
 * Exercises the reading of cabinet folders, from a directory parsed by read_cab_directory to bytes
 * handed to a sink by open_cabinet_member. Several tests build a cabinet in memory with CabBuilder
 * and compare what they read with the builder's own copy of the folder's data. A readable folder
 * is presented as one member of a synthetic cabinet header, so a file is a slice of that member.
 * Damage comes from chosen edits and from seeded random ones, and the MSZIP reader is compared
 * with the library's.
 */
#include "formats/cab/cab_data.h"

#include <gtest/gtest.h>

#include <random>

#include "support/cab_builder.h"
#include "support/cab_fixtures.h"

namespace tarnsight::msi {
namespace {

using testing::CabBuilder;
using testing::CabBytes;

CabinetStream stream_of(const CabBytes& bytes) {
  return CabinetStream(std::make_unique<MemorySource>(Bytes(bytes)));
}

// The C++ standard fixes this generator's output, so a seed gives the same bytes everywhere; being
// noise, they hardly compress.
CabBytes random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  CabBytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Compressible data that repeats after 182 bytes, since 182 / 7 is 26 and the letters then come
// round again. With seed 3 it begins "aaabbccd".
CabBytes text_bytes(size_t n, unsigned seed) {
  CabBytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>('a' + (i * seed / 7) % 26);
  return out;
}

// Collects a member's bytes; stops after `limit` bytes when one is given.
struct CollectSink : CabMemberSink {
  Bytes bytes;
  size_t limit = SIZE_MAX;
  bool take(std::span<const uint8_t> b) override {
    bytes.insert(bytes.end(), b.begin(), b.end());
    // The whole piece is kept before the limit is tested, so bytes may hold more than limit. False
    // asks the reader to stop.
    return bytes.size() < limit;
  }
};

struct Opened {
  CabDirectory dir;
  OpenedCabinet cab;
};

// The directory is read first, then the stream moves into the opened cabinet, which reads folder
// data from it. Failures are non-fatal expectations because a function returning a value cannot
// use ASSERT, so pass in cabinets that should open.
Opened open(const CabBytes& bytes) {
  CabinetStream s = stream_of(bytes);
  auto dir = read_cab_directory(s);
  EXPECT_TRUE(dir) << dir.error();
  auto cab = open_cabinet_data(std::move(s), *dir);
  EXPECT_TRUE(cab) << cab.error();
  return {std::move(*dir), std::move(*cab)};
}

// Reads a folder to its end. A read error is passed back rather than reported as a test failure,
// so damage tests can check its text; on success the delivered count must match what the sink
// received.
Expected<Bytes, std::string> member_bytes(OpenedCabinet& cab, uint16_t folder) {
  CollectSink sink;
  auto end = open_cabinet_member(cab, folder, sink);
  if (!end) return unexpected(end.error());
  EXPECT_FALSE(end->stopped);
  EXPECT_EQ(end->delivered, sink.bytes.size());
  return sink.bytes;
}

TEST(CabData, DecodesStoredMszipAndLzxFoldersFrontToBack) {
  CabBuilder b;
  uint16_t quantum = b.folder(testing::kQuantum);
  uint16_t stored = b.folder(testing::kStored);
  uint16_t mszip = b.folder(testing::kMszip);
  uint16_t lzx15 = b.folder(testing::lzx_type(15));
  uint16_t lzx21 = b.folder(testing::lzx_type(21));
  uint16_t lzx22 = b.folder(testing::lzx_type(22));
  b.data_of(quantum) = CabBytes(100, 1);
  b.entry({"q", quantum, 0, 100, 0});
  b.file("s1", stored, random_bytes(40000, 1)).file("s2", stored, text_bytes(100, 3));
  b.file("m1", mszip, random_bytes(70000, 2)).file("m2", mszip, text_bytes(90000, 5));
  b.file("l1", lzx15, text_bytes(1001, 3)).file("l2", lzx15, random_bytes(500, 9));
  b.file("l3", lzx21, random_bytes(20001, 4));
  b.file("l4", lzx22, random_bytes(10, 4));
  auto [dir, cab] = open(b.build());
  // Members are indexed by folder number, but their names count the readable folders alone:
  // quantum (0) gets none, so stored (1) is "f0" and lzx21 (4) is "f3".
  EXPECT_FALSE(cab.members()[quantum]);
  EXPECT_FALSE(cab.members()[lzx22]);
  EXPECT_EQ(cab.members()[stored]->name, "f0");
  EXPECT_EQ(cab.members()[lzx21]->name, "f3");
  for (uint16_t f : {stored, mszip, lzx15, lzx21}) {
    auto bytes = member_bytes(cab, f);
    ASSERT_TRUE(bytes) << f << ": " << bytes.error();
    EXPECT_TRUE(*bytes == b.data_of(f)) << "folder " << f;
  }
  // Passes in any order, some stopped early, each start from the folder's first byte.
  for (uint16_t f : {lzx21, lzx21, mszip, stored, mszip, lzx15, stored}) {
    CollectSink part;
    // The lzx15 folder holds 1501 bytes, so its pass ends before this limit and is not an early
    // stop.
    part.limit = 5000;
    auto end = open_cabinet_member(cab, f, part);
    ASSERT_TRUE(end) << end.error();
    EXPECT_TRUE(std::equal(part.bytes.begin(), part.bytes.end(), b.data_of(f).begin())) << f;
    auto whole = member_bytes(cab, f);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_TRUE(*whole == b.data_of(f)) << "folder " << f;
  }
  for (uint16_t f : {quantum, lzx22, uint16_t(9)}) {
    CollectSink sink;
    auto end = open_cabinet_member(cab, f, sink);
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error(), "this part of the cabinet can't be read");
  }
}

TEST(CabData, HonoursTheDataReserveAndRestartsEveryPass) {
  CabBuilder b;
  // The third number is the reserve in front of a block's data; those 9 bytes must be skipped in
  // block after block or the data is misread.
  b.reserve(20, 3, 9);
  uint16_t f = b.folder(testing::kMszip);
  b.file("a", f, random_bytes(50000, 7)).file("b", f, text_bytes(30000, 11));
  auto [dir, cab] = open(b.build());
  EXPECT_EQ(dir.data_reserve, 9);
  CollectSink first;
  first.limit = 100;
  auto end = open_cabinet_member(cab, f, first);
  ASSERT_TRUE(end) << end.error();
  EXPECT_TRUE(end->stopped);
  EXPECT_TRUE(std::equal(first.bytes.begin(), first.bytes.end(), b.data_of(f).begin()));
  auto again = member_bytes(cab, f);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(*again == b.data_of(f));
}

TEST(CabData, DamageCostsOnlyItsFolder) {
  CabBuilder b;
  uint16_t f0 = b.folder(testing::kMszip);
  uint16_t f1 = b.folder(testing::kStored);
  b.file("a", f0, text_bytes(5000, 3)).file("b", f1, text_bytes(5000, 5));
  CabBytes good = b.build();
  auto [dir, unused] = open(good);

  CabBytes flipped = good;
  // The 8 skips the block's header (checksum and two sizes), so byte 20 of the packed data changes
  // and the stored checksum no longer fits.
  flipped[dir.folders[0].data_offset + 8 + 20] ^= 0x01;
  CabBytes truncated(good.begin(), good.begin() + dir.folders[1].data_offset + 8 + 100);
  CabBytes lying = good;  // file "a" claims 4 GiB - 1 bytes
  // Bytes 16 and 17 of the header hold the low half of the file list's offset, and a file record
  // begins with its 32-bit size.
  CabBuilder::put32(lying, good[16] | (good[17] << 8), 0xFFFFFFFF);
  CabBytes past_blocks = good;  // file "b" claims more than one block holds
  // The first record is 16 fixed bytes plus "a" and its terminator, hence + 16 + 2 to reach the
  // second.
  CabBuilder::put32(past_blocks, (good[16] | (good[17] << 8)) + 16 + 2, 40000);

  struct Case {
    const char* what;
    CabBytes bytes;
    uint16_t bad;
    const char* error;
  } cases[] = {
      {"flipped byte", flipped, f0, "a data block's checksum does not match"},
      {"truncated", truncated, f1, "the cabinet's data ends early"},
      {"4 GiB record", lying, f0, "the cabinet's data is malformed"},
      {"past its blocks", past_blocks, f1, "the compressed data is invalid"},
  };
  for (auto& c : cases) {
    // open() expects success, so the damage must not show until the folder's data is read.
    auto [d, cab] = open(c.bytes);
    uint16_t other = c.bad == f0 ? f1 : f0;
    auto bad = member_bytes(cab, c.bad);
    ASSERT_FALSE(bad) << c.what;
    EXPECT_EQ(bad.error(), c.error) << c.what;
    if (std::string(c.what) != "truncated") {
      auto fine = member_bytes(cab, other);
      ASSERT_TRUE(fine) << c.what << ": " << fine.error();
      EXPECT_TRUE(*fine == b.data_of(other)) << c.what;
    }
  }
}

// Damaged copies of a cabinet: every read ends in bytes or in an error text,
// never in a crash, a hang or an allocation sized by the damage.
TEST(CabData, MutatedCabinetsFailCleanly) {
  CabBuilder b;
  uint16_t m = b.folder(testing::kMszip);
  uint16_t l = b.folder(testing::lzx_type(16));
  uint16_t s = b.folder(testing::kStored);
  b.file("a", m, text_bytes(40000, 3)).file("b", m, random_bytes(3000, 4));
  b.file("c", l, text_bytes(9000, 5)).file("d", s, random_bytes(5000, 6));
  const CabBytes good = b.build();
  std::mt19937 rng(1234);
  for (int round = 0; round < 400; ++round) {
    CabBytes bad = good;
    if (round % 4 == 0) {
      bad.resize(rng() % good.size());
    } else {
      // XOR with 1 to 255 changes the byte it hits, which XOR with 0 would not.
      for (int k = 0; k < 1 + round % 3; ++k)
        bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    }
    CabinetStream stream = stream_of(bad);
    auto dir = read_cab_directory(stream);
    if (!dir) continue;
    auto cab = open_cabinet_data(std::move(stream), *dir);
    if (!cab) continue;
    for (uint16_t f = 0; f < dir->folders.size(); ++f) {
      CollectSink sink;
      auto end = open_cabinet_member(*cab, f, sink);
      if (!end) {
        EXPECT_FALSE(end.error().empty());
      } else {
        EXPECT_EQ(end->delivered, sink.bytes.size());
      }
    }
  }
}

// MSZIP folders are inflated by our own block reader; on damaged copies of
// cabinets it must end as the library does: the same bytes, the same count
// and the same error text.
TEST(CabData, MszipReadingMatchesTheLibraryOnDamagedCabinets) {
  std::vector<CabBytes> goods;  // with checksums, without, with a data reserve
  for (bool sums : {true, false}) {
    CabBuilder b;
    b.checksums(sums);
    uint16_t m = b.folder(testing::kMszip);
    uint16_t n = b.folder(testing::kMszip);
    b.file("a", m, text_bytes(70000, 3)).file("b", m, random_bytes(40000, 4));
    b.file("c", n, text_bytes(9000, 5));
    goods.push_back(b.build());
  }
  {
    CabBuilder b;
    b.reserve(0, 0, 6);
    uint16_t m = b.folder(testing::kMszip);
    b.file("a", m, text_bytes(50000, 9)).file("b", m, random_bytes(2000, 8));
    goods.push_back(b.build());
  }
  std::mt19937 rng(99);
  // Totals checked at the end, so the test cannot pass by having the cabinets refused before a
  // comparison.
  size_t errors = 0, compared = 0;
  for (size_t g = 0; g < goods.size(); ++g) {
    const CabBytes& good = goods[g];
    for (int round = 0; round < 600; ++round) {
      CabBytes bad = good;
      if (round > 0) {
        switch (round % 5) {
          case 0:
            // Keeps 60 bytes or more, so the 36-byte fixed header survives the cut.
            bad.resize(60 + rng() % (good.size() - 60));
            break;
          case 1:  // one byte anywhere past the header
            bad[60 + rng() % (bad.size() - 60)] ^= static_cast<uint8_t>(1 + rng() % 255);
            break;
          default:  // a few bytes
            for (int k = 0; k < 1 + round % 4; ++k)
              bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        }
      }
      CabinetStream stream = stream_of(bad);
      auto dir = read_cab_directory(stream);
      if (!dir) continue;
      auto cab = open_cabinet_data(std::move(stream), *dir);
      if (!cab) continue;
      for (uint16_t f = 0; f < dir->folders.size(); ++f) {
        // The limit of 100 compares early stops. One opened cabinet serves both readers and both
        // limits, so no pass may leave state behind that changes the next.
        for (size_t limit : {SIZE_MAX, size_t{100}}) {
          CollectSink own, lib;
          own.limit = lib.limit = limit;
          auto a = open_cabinet_member(*cab, f, own);
          auto b = open_cabinet_member_by_library(*cab, f, lib);
          std::string where = "cabinet " + std::to_string(g) + ", round " + std::to_string(round) +
                              ", folder " + std::to_string(f);
          ASSERT_EQ(a.has_value(), b.has_value()) << where << ": " << (a ? b.error() : a.error());
          if (a) {
            EXPECT_EQ(a->stopped, b->stopped) << where;
            EXPECT_EQ(a->delivered, b->delivered) << where;
          } else {
            EXPECT_EQ(a.error(), b.error()) << where;
            ++errors;
          }
          // Without checksums a damaged stream may reach back before the
          // folder's first byte: the library reads its window's uninitialised
          // memory there, we read zeros. Elsewhere the bytes agree.
          if (g == 0 || round == 0) EXPECT_TRUE(own.bytes == lib.bytes) << where;
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(errors, 100u);
  // With intact directories a round over the three cabinets makes (2 + 2 + 1) folders x 2 limits =
  // 10 comparisons, or 6000 in 600 rounds, so 1000 leaves room for refused cabinets.
  EXPECT_GT(compared, 1000u);
}

TEST(CabData, SyntheticHeaderLayout) {
  CabDirectory dir;
  dir.data_reserve = 4;
  dir.folders = {{"Quantum", 1000, 3, 2, false},
                 {"MSZIP", 2000, 4, 1, true},
                 {"LZX (2 MB window)", 3000, 5, 0x1503, true}};
  dir.files = {{true, 0, "q", 10, 0},
               {true, 1, "a", 600, 400},
               {true, 1, "b", 100, 0},
               {true, 2, "c", 7, 0},
               {false, 2, "cont", 5000, 0}};
  CabinetHeader h = build_cabinet_header(dir, 12345);
  const Bytes& b = h.bytes;
  // 36 fixed bytes and 4 for the reserve sizes make 40, two 8-byte folder records reach 56, and
  // two file records of 16 + 3 name bytes reach 94. The Quantum folder takes no space.
  ASSERT_EQ(b.size(), 94u);
  auto u16 = [&](size_t at) { return b[at] | (b[at + 1] << 8); };
  auto u32 = [&](size_t at) { return uint32_t(u16(at)) | (uint32_t(u16(at + 2)) << 16); };
  EXPECT_EQ(u32(8), 12345u + 94);
  EXPECT_EQ(u32(16), 56u);
  EXPECT_EQ(b[24], 3);
  EXPECT_EQ(b[25], 1);
  EXPECT_EQ(u16(26), 2);
  EXPECT_EQ(u16(30), 4);
  EXPECT_EQ(b[39], 4);
  // Data offsets grow by the header's own 94 bytes, because the source now follows it.
  EXPECT_EQ(u32(40), 2000u + 94);
  EXPECT_EQ(u16(44), 4);
  EXPECT_EQ(u16(46), 1);
  EXPECT_EQ(u32(48), 3000u + 94);
  // The member's size is the furthest end of a file in the folder: 600 + 400 = 1000 beats 100 + 0.
  EXPECT_EQ(u32(56), 1000u);  // extent of folder 1
  EXPECT_EQ(u16(64), 0);
  EXPECT_EQ(std::string(b.begin() + 72, b.begin() + 75), std::string("f0\0", 3));
  EXPECT_EQ(u32(75), 7u);  // the continued file does not count
  EXPECT_FALSE(h.members[0]);
  EXPECT_EQ(h.members[2]->name, "f1");

  // Twelve members: names grow to three bytes; a 2 GiB source caps the size.
  CabDirectory many;
  for (uint16_t i = 0; i < 12; ++i) {
    many.folders.push_back({"stored", 100u * i, 1, 0, true});
    many.files.push_back({true, i, "x", 1, 0});
  }
  CabinetHeader big = build_cabinet_header(many, uint64_t{2} << 30);
  // Names f0 to f9 take 3 bytes with the terminator, f10 and f11 take 4, hence the + 2.
  EXPECT_EQ(big.bytes.size(), 40u + 8 * 12 + 12 * 19 + 2);
  EXPECT_EQ(big.members[11]->name, "f11");
  EXPECT_EQ(big.bytes[8] | (big.bytes[9] << 8) | (big.bytes[10] << 16) | (big.bytes[11] << 24),
            0x7FFFFFFF);

  // A folder whose data cannot be shifted by the header gets no member.
  many.folders[3].data_offset = 0xFFFFFFF0;
  CabinetHeader far = build_cabinet_header(many, uint64_t{5} << 30);
  EXPECT_FALSE(far.members[3]);
  EXPECT_EQ(far.members[4]->name, "f3");
  EXPECT_EQ(far.bytes.size(), 40u + 8 * 11 + 11 * 19 + 1);
}

TEST(CabData, PrefixedStreamReadsAndSeeks) {
  Bytes header = {'H', 'E', 'A', 'D', 'E', 'R'};
  CabinetStream source(std::make_unique<MemorySource>(Bytes{1, 2, 3, 4, 5}));
  PrefixedCabinetStream s(header, source);
  EXPECT_EQ(s.len(), 11u);
  ASSERT_TRUE(s.seek(SeekFrom::Start, 3));
  uint8_t buf[10];
  // A read stops at the seam: D, E, R come back alone although buf has room for 10, and the next
  // read starts in the source.
  EXPECT_EQ(*s.read(buf), 3u);
  EXPECT_EQ(buf[0], 'D');
  EXPECT_EQ(*s.read(buf), 5u);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(*s.read(buf), 0u);
  ASSERT_TRUE(s.seek(SeekFrom::End, -11));
  EXPECT_EQ(s.position(), 0u);
  // One byte before the start; a refused seek must leave the position alone.
  auto bad = s.seek(SeekFrom::End, -12);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "seek outside the cabinet");
  EXPECT_EQ(s.position(), 0u);
  ASSERT_TRUE(s.seek(SeekFrom::Current, 8));
  EXPECT_EQ(*s.read(buf), 3u);
  EXPECT_EQ(buf[0], 3);
}

// Reads cabinets from another tool off the disk, so that builder and reader cannot merely agree
// with each other. Folder 0 holds the three files, and each is compared as the slice given by its
// offset and size.
TEST(CabData, ReadsCabinetsMadeByGcab) {
  const auto dir_path = testing::cab_fixtures();
  for (const char* name : {"mszip.cab", "stored.cab"}) {
    auto file = open_file_source((dir_path / name).string());
    ASSERT_TRUE(file) << name;
    CabinetStream s(std::make_unique<FileSource>(std::move(*file)));
    auto dir = read_cab_directory(s);
    ASSERT_TRUE(dir) << dir.error();
    ASSERT_EQ(dir->files.size(), 3u);
    auto cab = open_cabinet_data(std::move(s), *dir);
    ASSERT_TRUE(cab) << cab.error();
    auto bytes = member_bytes(*cab, 0);
    ASSERT_TRUE(bytes) << bytes.error();
    for (const auto& f : dir->files) {
      Bytes want = testing::read_file(dir_path / "src" / f.name);
      ASSERT_EQ(f.size, want.size()) << f.name;
      EXPECT_TRUE(std::equal(want.begin(), want.end(), bytes->begin() + f.offset)) << f.name;
    }
  }
}

}  // namespace
}  // namespace tarnsight::msi
