/*
 * Hand-built PE images go through pe_regions, and the resulting region tree is checked for order,
 * offsets, lengths, labels and values. No file bytes back these images, so the numbers set in them
 * decide the tree. content_regions is called on a report whose regions already hold that tree,
 * since it hangs evidence and payloads below the region that covers them. The last test takes a
 * written program through analyse_file instead.
 */
#include <gtest/gtest.h>

#include "engine/regions.h"
#include "engine/scan.h"
#include "scan_fixture.h"

namespace tarnsight {
namespace {

// Searches depth first, so a child of an earlier region wins over a later sibling of the same
// kind. The pointer leads into the tree and lasts only while its vectors stay unchanged.
const Region* find(const std::vector<Region>& tree, std::string_view kind) {
  for (const Region& r : tree) {
    if (r.kind == kind) return &r;
    if (const Region* inner = find(r.children, kind)) return inner;
  }
  return nullptr;
}

std::vector<std::string> kinds(const std::vector<Region>& list) {
  std::vector<std::string> out;
  for (const Region& r : list) out.push_back(r.kind);
  return out;
}

// The optional header size is the standard one for 16 directories: 112 + 16 * 8 = 240 for PE32+
// and 96 + 128 = 224 for PE32. It stays so when dirs is 0.
PeImage image_with(uint64_t e_lfanew, bool plus, size_t dirs) {
  PeImage image;
  image.file_size = 0x1000;
  image.e_lfanew = e_lfanew;
  image.machine = 0x8664;
  image.pe32_plus = plus;
  image.optional_header_size = plus ? 240 : 224;
  image.data_directories.resize(dirs);
  return image;
}

TEST(StructureMap, HeaderRegions) {
  PeImage image = image_with(0x80, true, 16);
  image.sections.push_back({".text", 0x1000, 0x200, 0x400, 0x200, 0});
  std::vector<Region> tree = pe_regions(image, 0x1000);
  EXPECT_EQ(kinds(tree), (std::vector<std::string>{"pe.dos", "pe.dos.stub", "pe.nt", "pe.sections",
                                                   "pe.section.data"}));
  const Region& dos = tree[0];
  EXPECT_EQ(dos.value, "MZ");
  ASSERT_EQ(dos.children.size(), 1u);
  EXPECT_EQ(dos.children[0].value, "0x80");
  // The stub fills the gap between the 64-byte DOS header and e_lfanew: 128 - 64 = 64.
  EXPECT_EQ(tree[1].start, 64u);
  EXPECT_EQ(tree[1].length, 64u);
  const Region& nt = tree[2];
  EXPECT_EQ(nt.start, 0x80u);
  EXPECT_EQ(nt.length, 24u + 240u);
  EXPECT_EQ(kinds(nt.children),
            (std::vector<std::string>{"pe.signature", "pe.coff", "pe.optional"}));
  // The zero bytes are shown as a backslash and a digit, hence six characters and no embedded NUL.
  EXPECT_EQ(nt.children[0].value, "PE\\0\\0");
  EXPECT_EQ(nt.children[0].value->size(), 6u);
  EXPECT_EQ(nt.children[1].value, "x64");
  const Region* dirs = find(tree, "pe.datadirs");
  ASSERT_TRUE(dirs);
  EXPECT_EQ(dirs->start, 0x80u + 24 + 112);
  EXPECT_EQ(dirs->length, 128u);
  EXPECT_EQ(dirs->value, "16 entries");
  const Region& table = tree[3];
  EXPECT_EQ(table.value, "1 sections");
  ASSERT_EQ(table.children.size(), 1u);
  EXPECT_EQ(table.children[0].label, "Section header .text");
  EXPECT_EQ(tree[4].label, "Section .text");
  EXPECT_EQ(tree[4].value, "RVA 0x1000");

  // With e_lfanew at 64 the NT headers follow the DOS header directly, which leaves no room for a
  // stub region.
  PeImage pe32 = image_with(64, false, 0);
  pe32.machine = 0x0200;
  std::vector<Region> plain = pe_regions(pe32, 0x1000);
  EXPECT_FALSE(find(plain, "pe.dos.stub"));
  EXPECT_FALSE(find(plain, "pe.datadirs"));
  ASSERT_TRUE(find(plain, "pe.optional"));
  EXPECT_EQ(find(plain, "pe.optional")->value, "PE32");
  EXPECT_EQ(find(plain, "pe.coff")->value, "other");
  EXPECT_EQ(find(plain, "pe.dos.e_lfanew")->value, "0x40");
}

TEST(StructureMap, SectionDataIsCutAtTheEnd) {
  PeImage image = image_with(0x80, false, 16);
  // The raw data of 'cut' spans 0xE00 to 0x1200, of which 0x200 bytes lie before 0x1000. The other
  // two get no data region but keep their header entry.
  image.sections = {
      {"empty", 0x1000, 0, 0x400, 0, 0},        // SizeOfRawData 0
      {"beyond", 0x2000, 0, 0x1000, 0x200, 0},  // starts at the end of the file
      {"cut", 0x3000, 0, 0xE00, 0x400, 0},      // runs past the end
  };
  std::vector<Region> tree = pe_regions(image, 0x1000);
  EXPECT_EQ(find(tree, "pe.sections")->children.size(), 3u);
  std::vector<const Region*> data;
  for (const Region& r : tree) {
    if (r.kind == "pe.section.data") data.push_back(&r);
  }
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0]->label, "Section cut");
  EXPECT_EQ(data[0]->start, 0xE00u);
  EXPECT_EQ(data[0]->length, 0x200u);
}

TEST(StructureMap, ContentRegionsNestAndSkipUnlocated) {
  PeImage image = image_with(0x80, false, 16);
  // The overlay covers 0x800 to 0xF00, which is 1792 bytes or 1.75 KB, shown rounded as 1.8 KB.
  image.overlay = {true, 0x800, 0x700};
  image.certificate = PeCertificate{0xF00, 0x400};
  Report r;
  r.file.size = 0x1000;
  r.regions = pe_regions(image, 0x1000);
  auto payload = [](std::string name, std::optional<uint64_t> offset,
                    std::optional<uint64_t> size) {
    Payload p;
    p.name = std::move(name);
    p.kind = "msi";
    p.offset = offset;
    p.size = size;
    return p;
  };
  // Two payloads on the same range stay siblings instead of one nesting in the other. A missing
  // size, a zero size or an offset past the end keeps a payload out.
  r.payloads = {payload("a", 0x900, 0x10), payload("b", 0x900, 0x10), payload("unsized", 0x900, {}),
                payload("zero", 0x900, 0), payload("outside", 0x2000, 4)};
  r.kind.evidence.push_back(Evidence{"marker", 0x820, 4, {}, {}, {}});
  content_regions(r);
  const Region* overlay = find(r.regions, "pe.overlay");
  ASSERT_TRUE(overlay);
  EXPECT_EQ(overlay->value, "1.8 KB");
  ASSERT_EQ(overlay->children.size(), 3u);
  EXPECT_EQ(overlay->children[0].label, "marker");
  EXPECT_EQ(overlay->children[1].label, "a");
  EXPECT_EQ(overlay->children[2].label, "b");
  EXPECT_EQ(overlay->children[1].value, "msi");
  const Region* cert = find(r.regions, "pe.certificates");
  ASSERT_TRUE(cert);
  EXPECT_EQ(cert->length, 0x100u);  // cut at the end of the file
}

TEST(StructureMap, PeRouteReplacesTheRegionList) {
  testing::TempDir dir;
  ScanRequest request;
  request.skip_signature = true;
  Report r = analyse_file(testing::write_file(dir, "p.exe", testing::small_program()), request);
  ASSERT_FALSE(r.regions.empty());
  EXPECT_EQ(r.regions[0].kind, "pe.dos");
  EXPECT_TRUE(find(r.regions, "pe.section.data"));
}

}  // namespace
}  // namespace tarnsight
