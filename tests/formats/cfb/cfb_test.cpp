#include "formats/cfb/cfb.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "support/cfb_writer.h"
#include "support/metered_source.h"
#include "support/msi_fixtures.h"
#include "support/sanitizer.h"

namespace tarnsight::testing {
namespace {

const std::array<uint8_t, 16> kClass = {0x84, 0x10, 0x0C, 0, 0, 0, 0, 0,
                                        0xC0, 0,    0,    0, 0, 0, 0, 0x46};

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return v;
}

std::shared_ptr<const ByteSource> mem(std::vector<uint8_t> b) {
  return std::make_shared<MemorySource>(std::move(b));
}

Bytes read_all(const ByteSource& s) { return s.read_vec_at(0, s.len(), s.len()).value(); }

TEST(Cfb, ReadsMiniAndRegularStreamsInPlace) {
  const auto small = pattern(100, 1), exact = pattern(4096, 2), big = pattern(70000, 3);
  auto bytes =
      write_cfb(kClass, {{u"small", small}, {u"exact", exact}, {u"big", big}, {u"empty", {}}});
  auto cf = open_compound_file(mem(bytes));
  ASSERT_TRUE(cf) << cf.error();
  EXPECT_EQ(cf->header().major_version, 3);
  EXPECT_EQ(cf->root().clsid, kClass);
  auto kids = cf->children(0);
  ASSERT_TRUE(kids);
  std::vector<std::u16string> names;
  for (uint32_t k : *kids) names.push_back(cf->entries()[k].name);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"small", u"exact", u"big", u"empty"}));
  for (auto [name, want] : {std::pair{u"small", &small}, {u"exact", &exact}, {u"big", &big}}) {
    std::u16string n = name;
    auto s = cf->open_stream(std::span(&n, 1));
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(read_all(*s), *want);
  }
  // A read across sector borders, and reads at and past the end.
  std::u16string n = u"big";
  auto s = cf->open_stream(std::span(&n, 1)).value();
  std::vector<uint8_t> part(1000);
  ASSERT_EQ(s.read_at(500, part).value(), 1000u);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), big.begin() + 500));
  EXPECT_EQ(s.read_at(69990, part).value(), 10u);
  EXPECT_EQ(s.read_at(70000, part).value(), 0u);
  std::u16string e = u"empty";
  EXPECT_EQ(cf->open_stream(std::span(&e, 1))->len(), 0u);
  std::u16string missing = u"nope";
  EXPECT_FALSE(cf->find(std::span(&missing, 1)));
}

TEST(Cfb, ReadsVersion4AndDifatChains) {
  // Version 4: 4,096-byte sectors.
  const auto small = pattern(300, 4), big = pattern(20000, 5);
  auto v4 = open_compound_file(mem(write_cfb(kClass, {{u"s", small}, {u"b", big}}, 12)));
  ASSERT_TRUE(v4) << v4.error();
  EXPECT_EQ(v4->header().major_version, 4);
  EXPECT_EQ(v4->header().sector_size, 4096u);
  std::u16string s = u"s", b = u"b";
  EXPECT_EQ(read_all(v4->open_stream(std::span(&s, 1)).value()), small);
  EXPECT_EQ(read_all(v4->open_stream(std::span(&b, 1)).value()), big);
  // More than 109 FAT sectors (a file over 7 MB with 512-byte sectors).
  const auto huge = pattern(9 << 20, 6);
  auto bytes = write_cfb(kClass, {{u"huge", huge}, {u"s", small}});
  ASSERT_GT(get32(bytes, 72), 0u);  // the writer needed DIFAT sectors
  auto v3 = open_compound_file(mem(std::move(bytes)));
  ASSERT_TRUE(v3) << v3.error();
  std::u16string h = u"huge";
  EXPECT_EQ(read_all(v3->open_stream(std::span(&h, 1)).value()), huge);
  EXPECT_EQ(read_all(v3->open_stream(std::span(&s, 1)).value()), small);
}

TEST(Cfb, ListsTreeOrderOfRealFile) {
  auto src = open_file_source(msi_fixture("demo.msi"));
  ASSERT_TRUE(src);
  auto cf = open_compound_file(std::make_shared<FileSource>(std::move(*src)));
  ASSERT_TRUE(cf) << cf.error();
  auto kids = cf->children(0).value();
  // In-order walk of a directory tree sorted by (length, upper-case name):
  // the names come out in that order.
  for (size_t i = 1; i < kids.size(); ++i) {
    const auto& a = cf->entries()[kids[i - 1]].name;
    const auto& b = cf->entries()[kids[i]].name;
    EXPECT_LE(a.size(), b.size());
  }
  bool has_summary = false;
  for (uint32_t k : kids) has_summary |= cf->entries()[k].name == u"\x05SummaryInformation";
  EXPECT_TRUE(has_summary);
}

// Header field offsets of the test writer's output.
constexpr size_t kFatSector0 = 76;
constexpr size_t kDirStart = 48;
size_t sector_at(uint32_t s) { return (s + 1) * 512u; }

TEST(Cfb, StreamTheFileEndsInsideOpensAndFailsWhenReadThere) {
  const auto big = pattern(9000, 2);
  const auto base = write_cfb(kClass, {{u"a", pattern(100, 1)}, {u"b", big}});
  const uint32_t fat = get32(base, kFatSector0);
  const uint32_t dir = get32(base, kDirStart);
  const uint32_t first = get32(base, sector_at(dir) + 2 * 128 + 116);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> cut;
    uint64_t available;
  } cases[] = {
      // The third sector of the chain lies past the end of the file.
      {"chain past the end", [&](auto& b) { put32(b, sector_at(fat) + 4 * (first + 1), 120); },
       1024},
      // The file ends 100 bytes into the stream's second sector.
      {"file cut in a sector", [&](auto& b) { b.resize(sector_at(first + 1) + 100); }, 612},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = base;
    c.cut(bytes);
    // This writer puts the FAT after the streams: for a cut file its copy
    // takes the place of the mini stream's sector, in front of the cut.
    if (bytes.size() < base.size()) {
      const uint32_t mini = get32(base, sector_at(dir) + 116);
      std::copy_n(base.begin() + static_cast<long>(sector_at(fat)), 512,
                  bytes.begin() + static_cast<long>(sector_at(mini)));
      put32(bytes, kFatSector0, mini);
    }
    auto cf = open_compound_file(mem(bytes));
    ASSERT_TRUE(cf) << cf.error();
    std::u16string n = u"b";
    auto s = cf->open_stream(std::span(&n, 1));
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->len(), 9000u);
    std::vector<uint8_t> head(c.available);
    ASSERT_TRUE(s->read_exact_at(0, head));
    EXPECT_TRUE(std::equal(head.begin(), head.end(), big.begin()));
    std::vector<uint8_t> all(9000);
    auto r = s->read_exact_at(0, all);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              fmt::format("the file ends {} bytes into its 9000-byte stream", c.available));
  }
}

// A stream the file ends inside may declare any size: reading it whole fails
// with the reason and makes no buffer of the declared size.
TEST(Cfb, WholeReadOfStreamTheFileEndsInsideMakesNoBufferOfItsSize) {
  auto bytes = write_cfb(kClass, {{u"a", pattern(100, 1)}, {u"b", pattern(9000, 2)}});
  const uint32_t fat = get32(bytes, kFatSector0);
  const uint32_t dir = get32(bytes, kDirStart);
  const size_t entry = sector_at(dir) + 2 * 128;
  const uint32_t first = get32(bytes, entry + 116);
  put32(bytes, sector_at(fat) + 4 * first, 120);  // the chain leaves the file after one sector
  put32(bytes, entry + 120, 0x7FFF0000);          // and declares almost 2 GiB
  auto cf = open_compound_file(mem(bytes));
  ASSERT_TRUE(cf) << cf.error();
  std::u16string n = u"b";
  auto s = cf->open_stream(std::span(&n, 1));
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->len(), 0x7FFF0000u);
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    auto r = s->read_all(uint64_t{1} << 31);
    _exit(!r && r.error().text() == "the file ends 512 bytes into its 2147418112-byte stream" ? 0
                                                                                              : 1);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // No buffer of the declared 2 GiB: the child's peak (a few MiB) stays far
  // below the bound (sanitizers add their own shadow memory).
  if (!kSanitizedBuild) {
    EXPECT_LT(usage.ru_maxrss, 256 * 1024);  // KiB
  }
  // Within the limit and whole, it reads as before; over it, the refusal is unchanged.
  auto over = s->read_all(1024);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "refusing a 2147418112-byte read at 0x0 (limit 1024)");
}

TEST(Cfb, RefusesDamagedFiles) {
  const auto base = write_cfb(
      kClass, {{u"a", pattern(100, 1)}, {u"b", pattern(9000, 2)}, {u"c", pattern(200, 3)}});
  const uint32_t fat = get32(base, kFatSector0);
  const uint32_t dir = get32(base, kDirStart);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    bool open_fails;  // else opening the stream "b" (or listing) fails
  };
  const std::vector<Case> cases = {
      {"no signature", [](auto& b) { b[0] = 0; }, true},
      {"short file", [](auto& b) { b.resize(300); }, true},
      {"bad byte order", [](auto& b) { put16(b, 28, 0xFEFF); }, true},
      {"version 3 with 4096-byte sectors", [](auto& b) { put16(b, 30, 12); }, true},
      {"mini sector size", [](auto& b) { put16(b, 32, 7); }, true},
      {"FAT sector past the end", [](auto& b) { put32(b, kFatSector0, 100000); }, true},
      {"too many FAT sectors", [](auto& b) { put32(b, 44, 0x7FFFFFFF); }, true},
      {"DIFAT cycle",
       [](auto& b) {
         put32(b, 44, 200);  // more FAT sectors than the header holds
         put32(b, 68, 0);    // DIFAT chain starting at sector 0 ...
         put32(b, 72, 1);
         b.resize(sector_at(300));
         for (int i = 0; i < 128; ++i) put32(b, sector_at(0) + 4 * i, 0);  // ... pointing at itself
       },
       true},
      {"directory chain cycle", [&](auto& b) { put32(b, sector_at(fat) + 4 * dir, dir); }, true},
      {"directory start past the end", [](auto& b) { put32(b, kDirStart, 5000); }, true},
      {"stream chain cycle",
       [&](auto& b) {
         const uint32_t first = get32(b, sector_at(dir) + 2 * 128 + 116);
         put32(b, sector_at(fat) + 4 * (first + 3), first);
       },
       false},
      {"4 GiB stream size", [&](auto& b) { put32(b, sector_at(dir) + 2 * 128 + 120, 0xFFFFFFFF); },
       false},
      {"sibling cycle", [&](auto& b) { put32(b, sector_at(dir) + 3 * 128 + 72, 1); }, false},
      {"sibling link outside the directory",
       [&](auto& b) { put32(b, sector_at(dir) + 1 * 128 + 68, 999); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = base;
    c.damage(bytes);
    const MemorySource file(bytes);
    const auto counted = std::make_shared<MeteredSource>(file);
    auto cf = open_compound_file(counted);
    if (c.open_fails) {
      EXPECT_FALSE(cf);
    } else {
      ASSERT_TRUE(cf) << cf.error();
      std::u16string b = u"b";
      EXPECT_FALSE(cf->open_stream(std::span(&b, 1)));
    }
    // Cycles are found, not followed: no sector is read twice (a few KiB of
    // the file are read in all; a followed cycle reads without end).
    EXPECT_LE(counted->bytes(), bytes.size());
  }
}

}  // namespace
}  // namespace tarnsight::testing
