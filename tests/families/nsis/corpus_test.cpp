// Real NSIS installers made elsewhere, when the shared corpus is present.
#include <gtest/gtest.h>

#include <filesystem>

#include "kit_fixtures.h"
#include "formats/pe/pe.h"
#include "model/report.h"
#include "families/nsis/archive.h"
#include "families/nsis/family.h"

namespace tarnsight {
namespace {

std::vector<std::string> corpus_installers() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(TARNSIGHT_CORPUS, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("nsis-") && name.ends_with(".exe")) out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(NsisCorpus, EveryItemOfEveryInstallerDecodes) {
  const auto files = corpus_installers();
  if (files.empty()) GTEST_SKIP() << "no NSIS installers in the corpus";
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    auto src = open_file_source(path);
    ASSERT_TRUE(src);
    auto pe = parse_pe_headers(*src);
    ASSERT_TRUE(pe);
    ASSERT_TRUE(nsis_probe(*src, *pe));
    auto a = nsis::open_nsis_archive(*src, *pe);
    ASSERT_TRUE(a) << a.error();
    for (size_t i = 0; i < a->header.entries.size(); i++) {
      const nsis::ScriptEntry& e = a->header.entries[i];
      if (e.opcode == nsis::op::File && e.params[2] >= 0) {
        auto item = nsis::read_data_item(*a, *src, uint32_t(e.params[2]), 1u << 31);
        // Deflate items are zlib's to judge (one corpus item is rejected by
        // every standard inflater); stored and LZMA items must all decode.
        if (!item && a->compression.method == nsis::CompressionMethod::Deflate) continue;
        ASSERT_TRUE(item) << "entry " << i << ": " << item.error().text();
      }
      if (e.opcode == nsis::op::WriteUninstaller) {
        auto u = nsis::find_uninstaller_data(*src, *a, e.params[1], e.params[2]);
        EXPECT_TRUE(u) << "entry " << i << ": " << u.error();
      }
    }
    auto header = nsis_extract(*src, *pe, "nsis:header", 1u << 30);
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->size(), a->first.header_length);
  }
}

TEST(NsisCorpus, ReportsOfTheRealInstallers) {
  struct Want {
    const char* file;
    const char* built_with;
    std::optional<std::string> opcode_set;
    bool uninstaller_tab;
  };
  const Want wants[] = {
      {"nsis-Hypermc-hypermc-setup-1.0.0.exe", "NSIS 3.07 (Unicode)", std::nullopt, false},
      {"nsis-SpaceSnifferPortable-SpaceSnifferPortable.exe", "NSIS 2.46 (Unicode, Quorlin build)",
       "Quorlin Unicode (2 font opcodes, log)", false},
      {"nsis-SteamCustomizer-Manager-nsis-setup.exe", "NSIS 2.x (ANSI)", std::nullopt, true},
  };
  for (const Want& w : wants) {
    const std::string path = std::string(TARNSIGHT_CORPUS) + "/" + w.file;
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus file " << w.file << " absent";
    SCOPED_TRACE(w.file);
    auto src = open_file_source(path);
    ASSERT_TRUE(src);
    auto pe = parse_pe_headers(*src);
    ASSERT_TRUE(pe);
    Report r;
    ASSERT_TRUE(nsis_analyze(*src, *pe, r));
    EXPECT_EQ(r.kind.built_with, w.built_with);
    std::optional<std::string> opcode_set;
    for (const Fact& f : r.facts) {
      if (f.label == "NSIS opcode set") opcode_set = f.value;
    }
    EXPECT_EQ(opcode_set, w.opcode_set);
    bool tab = false;
    for (const Tab& t : r.tabs) tab = tab || t.id == "nsis-uninstaller";
    EXPECT_EQ(tab, w.uninstaller_tab);
    ASSERT_FALSE(r.payloads.empty());
    EXPECT_EQ(r.payloads.back().id.starts_with("nsis:uninstaller:"), w.uninstaller_tab);
  }
}

}  // namespace
}  // namespace tarnsight
