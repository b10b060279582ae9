/*
 * Opens the installer of each kit variant and checks that the same content comes out whatever the
 * compression, solid layout or character width. Each variant is loaded into memory, its PE headers
 * are parsed, and the archive opened from both gives the entries whose parameters lead to the data
 * items. Those items are compared with the input files on disk. Variants using bzip2 stop at the
 * expected error.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "families/nsis/archive.h"
#include "families/nsis/header.h"
#include "formats/pe/pe.h"
#include "kit_fixtures.h"

namespace tarnsight::nsis {
namespace {

using nsis_test::kit_path;
using nsis_test::read_file;

// Keeps the bytes together with their parsed headers, because later reads of data items need the
// source again next to the opened archive.
struct Opened {
  MemorySource source;
  PeImage pe;
};

Opened load(const std::string& name) {
  Opened o{MemorySource(read_file(kit_path(name + ".exe"))), {}};
  auto pe = parse_pe_headers(o.source);
  EXPECT_TRUE(pe) << name;
  if (pe) o.pe = *pe;
  return o;
}

TEST(NsisKitArchive, EveryVariantOpensAndGivesItsFiles) {
  const Bytes big = read_file(kit_path("big.txt"));
  const Bytes setup = read_file(kit_path("Setup"));
  const Bytes data = read_file(kit_path("data.bin"));
  // Without this check missing fixtures could pass as equal empty data.
  ASSERT_FALSE(big.empty()) << "fixtures missing";
  for (const auto& v : nsis_test::kit_variants()) {
    SCOPED_TRACE(v.name);
    Opened o = load(v.name);
    auto a = open_nsis_archive(o.source, o.pe);
    if (v.bzip2) {
      ASSERT_FALSE(a);
      EXPECT_EQ(a.error(),
                fmt::format("NSIS header ({}): NSIS bzip2 data is not decoded by Tarnsight yet",
                            v.solid ? "solid bzip2" : "non-solid bzip2"));
      continue;
    }
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(method_name(a->compression.method), v.compression);
    EXPECT_EQ(a->compression.solid, v.solid);
    if (a->compression.method == CompressionMethod::Lzma) {
      EXPECT_EQ(a->compression.dictionary_size, 8u << 20);
    }
    const NsisHeader& h = a->header;
    EXPECT_EQ(h.utf16, v.unicode);
    EXPECT_EQ(h.string_style, StringCodeStyle::Nsis3);
    EXPECT_EQ(h.numbering.kind, NumberingKind::Nsis3Plain);
    // The entry count is the same in every variant, so the fixed entry positions used below hold
    // for all of them.
    ASSERT_EQ(h.entries.size(), 72u);
    for (size_t e : {2, 3, 5, 14, 19, 24, 33}) EXPECT_EQ(h.entries[e].opcode, op::File) << e;
    EXPECT_EQ(h.entries[30].opcode, op::WriteUninstaller);
    EXPECT_EQ(h.sections.size(), 2u);
    // A negative reference means a language string, counted from -1: -3 is the string at index 2,
    // the product name.
    EXPECT_EQ(render_nsis_string(h, -3), "KitApp");
    EXPECT_TRUE(render_nsis_string(h, -1).starts_with("Nullsoft Install System v"));

    const std::pair<size_t, const Bytes*> files[] = {
        {2, &big}, {3, &setup}, {5, &data}, {33, &data}};
    for (auto [entry, want] : files) {
      auto got = read_data_item(*a, o.source, uint32_t(h.entries[entry].params[2]), 1 << 20);
      ASSERT_TRUE(got) << entry << ": " << got.error().text();
      EXPECT_TRUE(*got == *want) << entry;
    }
    auto plugin = read_data_item(*a, o.source, uint32_t(h.entries[14].params[2]), 1 << 20);
    ASSERT_TRUE(plugin);
    // The plugin is checked by its MZ signature alone, not against a file.
    EXPECT_TRUE(plugin->size() > 2 && (*plugin)[0] == 'M' && (*plugin)[1] == 'Z');

    auto u = find_uninstaller_data(o.source, *a, h.entries[30].params[1], h.entries[30].params[2]);
    ASSERT_TRUE(u) << u.error();
    // The prebuilt variant carries a whole EXE, the others only archive data behind an icon. Bit 0
    // of the flags marks an uninstaller.
    if (std::string(v.name) == "kit-prebuilt") {
      auto* p = std::get_if<PrebuiltUninstaller>(&*u);
      ASSERT_TRUE(p);
      EXPECT_TRUE(p->exe == read_file(kit_path("kit-uninst.exe")));
      EXPECT_EQ(p->archive.first.flags & 1, 1u);
    } else {
      auto* ua = std::get_if<UninstallerArchive>(&*u);
      ASSERT_TRUE(ua);
      EXPECT_FALSE(ua->header.entries.empty());
    }
  }
}

}  // namespace
}  // namespace tarnsight::nsis
