// Real installers of the shared corpus, read when the folder is present.
#include <gtest/gtest.h>

#include <filesystem>

#include "families/inno/setup_data.h"
#include "inno_test_kit.h"

namespace tarnsight::inno::test {
namespace {

std::vector<std::filesystem::path> corpus_installers() {
  std::vector<std::filesystem::path> out;
  std::filesystem::path dir = TARNSIGHT_CORPUS;
  if (!std::filesystem::is_directory(dir)) return out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.starts_with("inno-") && name.ends_with(".exe")) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

Expected<SetupData, ParseFailure> parse_file(const std::filesystem::path& path) {
  auto source = open_file_source(path.string());
  EXPECT_TRUE(source.has_value());
  auto image = parse_pe_headers(*source);
  EXPECT_TRUE(image.has_value());
  return parse_setup_data(*source, *image);
}

TEST(InnoParser, CorpusInstallersReadExactly) {
  auto files = corpus_installers();
  if (files.empty()) GTEST_SKIP() << "no corpus";
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    auto d = parse_file(path);
    ASSERT_TRUE(d.has_value()) << d.error().message;
    EXPECT_TRUE(d->header.has_value());
    EXPECT_FALSE(d->note.has_value()) << d->note.value_or("");
    EXPECT_EQ(d->header_unread_bytes, 0u);
    EXPECT_EQ(d->data_unread_bytes, 0u);
    EXPECT_EQ(d->extra_file_flags, 0u);
    EXPECT_EQ(d->loader_table.location, "RCDATA resource #11111");
    EXPECT_FALSE(d->data_entries.empty());
  }
}

TEST(InnoParser, CorpusTinyNotepadIs557WithThe560Layout) {
  std::filesystem::path path =
      std::filesystem::path(TARNSIGHT_CORPUS) / "inno-TinyNotepad-TinyNotepad-Setup.exe";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no corpus";
  auto d = parse_file(path);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->version.version, 0x05050700u);
  EXPECT_EQ(d->layout_version, 0x05060000u);
  EXPECT_FALSE(d->note.has_value());
}

}  // namespace
}  // namespace tarnsight::inno::test
