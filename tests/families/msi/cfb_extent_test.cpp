// How long a compound file says it is: a file cut short against one whose
// sector table is damaged.
#include "formats/cfb/cfb_extent.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cfb_writer.h"

namespace tarnsight::testing {
namespace {

using Edit = std::function<void(std::vector<uint8_t>&)>;

const std::array<uint8_t, 16> kClass = {0x84, 0x10, 0x0C, 0, 0, 0, 0, 0,
                                        0xC0, 0,    0,    0, 0, 0, 0, 0x46};

// i * 7 alone repeats every 256 bytes, which would make the 512-byte sectors alike; i / 251 shifts
// each one by 2 or 3 from the one before. The pattern also supplies line feeds for the CR case:
// byte 38 is 266, stored as 10.
std::vector<uint8_t> filler(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return v;
}

CfbExtent extent_of(std::vector<uint8_t> bytes) {
  return compound_file_extent(MemorySource(std::move(bytes)));
}

// The byte offset of the FAT entry of sector `s`, for a file whose first
// FAT sector (named first in the header) holds it.
size_t fat_entry(const std::vector<uint8_t>& b, uint32_t s) {
  // The header fills the first 512 bytes, so sector k starts at (k + 1) * 512, and each entry
  // takes 4 bytes. With the FAT in sector 45, entry 3 is at 46 * 512 + 12 = 23564. One FAT sector
  // holds 128 entries, so `s` must stay below 128.
  return (get32(b, 76) + 1) * 512 + 4 * s;
}

TEST(CfbExtent, CutShortOrDamaged) {
  // A stream of 20,000 bytes in sectors 1 to 40; the writer puts the FAT last.
  const std::vector<uint8_t> whole = write_cfb(kClass, {{u"big", filler(20000)}, {u"s", {1, 2}}});
  const uint64_t n = whole.size();
  const uint32_t fat = get32(whole, 76);
  // Sector `fat` ends at (fat + 2) * 512, so this proves that nothing follows it. The cases that
  // cut or shift the tail depend on that.
  ASSERT_EQ((fat + 2) * 512, n);
  struct Case {
    const char* what;
    Edit edit;
    CfbExtentVerdict verdict;
    uint64_t needs = 0;
  };
  const Case cases[] = {
      {"whole", [](auto&) {}, CfbExtentVerdict::Fits},
      {"the last 700 bytes cut, the FAT with them", [](auto& b) { b.resize(b.size() - 700); },
       CfbExtentVerdict::CutShort, n},
      {"shorter than its header", [](auto& b) { b.resize(300); }, CfbExtentVerdict::CutShort, 512},
      {"a chain the FAT marks past the end",
       [](auto& b) {
         // The header takes one 512-byte unit, so this is the number of the first sector past the
         // end. Entries last to last + 8 each link to the next and last + 9 ends the chain, which
         // marks ten missing sectors as used: n + 10 * 512.
         const uint32_t last = static_cast<uint32_t>(b.size() / 512 - 1);
         for (uint32_t s = last; s < last + 9; ++s) put32(b, fat_entry(b, s), s + 1);
         put32(b, fat_entry(b, last + 9), 0xFFFFFFFE);
       },
       CfbExtentVerdict::CutShort, n + 10 * 512},
      {"a CR before every LF",
       [](auto& b) {
         std::vector<uint8_t> out;
         for (uint8_t c : b) {
           if (c == '\n') out.push_back('\r');
           out.push_back(c);
         }
         b = std::move(out);
       },
       CfbExtentVerdict::Damaged},
      {"four bytes inserted before the FAT: entries still look like sectors",
       [](auto& b) {
         // The insertion point is 100 bytes before the FAT sector. Four bytes are exactly one
         // entry, so each entry is read one place late but still as a whole value.
         b.insert(b.end() - 512 - 100, {'\r', '\r', '\r', '\r'});
       },
       CfbExtentVerdict::Damaged},
      {"a FAT entry beyond what the FAT describes", [](auto& b) { put32(b, fat_entry(b, 3), 128); },
       CfbExtentVerdict::Damaged},
      {"a FAT entry of the reserved value", [](auto& b) { put32(b, fat_entry(b, 3), 0xFFFFFFFB); },
       CfbExtentVerdict::Damaged},
      {"the FAT sector not marked as one",
       [fat](auto& b) { put32(b, fat_entry(b, fat), 0xFFFFFFFE); }, CfbExtentVerdict::Damaged},
      {"the header's FAT list holds a free entry", [](auto& b) { put32(b, 76, 0xFFFFFFFF); },
       CfbExtentVerdict::Damaged},
      {"a directory start beyond the FAT counts for nothing",
       [](auto& b) { put32(b, 48, 0xF0F0F0F0); }, CfbExtentVerdict::Fits},
      {"not a compound file", [](auto& b) { b[0] = 'M'; }, CfbExtentVerdict::Fits},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = whole;
    c.edit(b);
    // Must be read before the move below gives the bytes away.
    const uint64_t has = b.size();
    const CfbExtent e = extent_of(std::move(b));
    EXPECT_EQ(e.verdict, c.verdict);
    if (c.verdict == CfbExtentVerdict::CutShort) {
      EXPECT_EQ(e.has, has);
      EXPECT_EQ(e.needs, c.needs);
    }
  }
}

// Version 4 sectors and a FAT long enough to need DIFAT sectors, whole and cut.
TEST(CfbExtent, LargeSectorsAndDifatChains) {
  const std::vector<uint8_t> v4 = write_cfb(kClass, {{u"b", filler(20000)}}, 12);
  EXPECT_EQ(extent_of(v4).verdict, CfbExtentVerdict::Fits);
  // 9 MiB fill 18,432 sectors, which need at least 144 FAT sectors of 128 entries. The header has
  // room to list 109, so the others must be listed in DIFAT sectors.
  std::vector<uint8_t> huge = write_cfb(kClass, {{u"huge", filler(9 << 20)}});
  ASSERT_GT(get32(huge, 72), 0u);  // DIFAT sectors
  const uint64_t n = huge.size();
  EXPECT_EQ(extent_of(huge).verdict, CfbExtentVerdict::Fits);
  huge.resize(n - 5000);
  const CfbExtent cut = extent_of(std::move(huge));
  EXPECT_EQ(cut.verdict, CfbExtentVerdict::CutShort);
  EXPECT_EQ(cut.needs, n);
}

}  // namespace
}  // namespace tarnsight::testing
