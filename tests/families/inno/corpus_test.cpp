// Real installers of the shared corpus, read when the folder is present.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "families/inno/setup_data.h"
#include "inno_test_kit.h"

namespace tarnsight::inno::test {
namespace {

// Parses real installers from the TARNSIGHT_CORPUS folder and checks what parse_setup_data makes
// of them. One test sweeps the inno-*.exe files for leftovers and notes, the others look up named
// files and compare known values. They all go through parse_file, and a test skips when none of
// its files is there, so a pass without the corpus says nothing about the parser.
constexpr uint32_t V(uint32_t a, uint32_t b, uint32_t c, uint32_t d = 0) {
  return inno_version(a, b, c, d);
}

// A missing folder gives an empty list, on which the caller skips. Directory iteration has no
// defined order, so the sort keeps the order of the run stable.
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

// Uses EXPECT because the ASSERT macros return no value and would not compile in a function with a
// result.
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
    // Zero bytes left in both blocks means the chosen layout accounts for the whole of each. A
    // field read with the wrong width would tend to leave a remainder here.
    EXPECT_EQ(d->header_unread_bytes, 0u);
    EXPECT_EQ(d->data_unread_bytes, 0u);
    EXPECT_EQ(d->extra_file_flags, 0u);
    EXPECT_EQ(d->loader_table.location, "RCDATA resource #11111");
    EXPECT_FALSE(d->data_entries.empty());
  }
}

// One real entry of each later layout: the version read, a file as it
// installs, its data entry, and the lists the setup declares.
TEST(InnoParser, CorpusLaterLayoutsReadRealEntries) {
  struct Case {
    const char* file;
    uint32_t layout;
    bool unicode;
    const char* destination;
    size_t data_entries;
    // Needs an unsigned or wider type: 2577905482 in the table is above 2147483647, the largest
    // signed 32-bit value.
    uint64_t size;  // of the destination's data entry
    size_t registry, icons, runs;
  } cases[] = {
      {"inno-ZhiXiongProgramIsRun-setup.exe", V(5, 5, 0, 1), false, "{app}\\MyProg.exe", 2, 5120, 0,
       2, 1},
      {"inno-Snowball-Annotate-mysetup.exe", V(6, 4, 2), true, "{app}\\main.exe", 1, 2577905482u, 4,
       2, 1},
      {"inno-GameX-mysetup.exe", V(6, 5, 2), true, "{app}\\GameX-1.0-SNAPSHOT.jar", 24, 35339, 0, 0,
       0},
      {"inno-Lions_App-mysetup.exe", V(6, 6, 1), true, "{app}\\lions_app_3.exe", 1, 90624, 4, 2, 1},
      {"inno-Break30-mysetup.exe", V(7, 0, 0, 3), true, "{app}\\MyProg-x64.exe", 1, 77960, 4, 2, 1},
  };
  int read = 0;
  for (const Case& c : cases) {
    std::filesystem::path path = std::filesystem::path(TARNSIGHT_CORPUS) / c.file;
    if (!std::filesystem::exists(path)) continue;
    SCOPED_TRACE(c.file);
    // Counts the files found, so a partial corpus still tests what it has and the skip is left for
    // when none exists.
    ++read;
    auto d = parse_file(path);
    ASSERT_TRUE(d.has_value()) << d.error().message;
    EXPECT_EQ(d->layout_version, c.layout);
    EXPECT_EQ(d->version.unicode, c.unicode);
    // The streamed part is evaluated on failure alone, when note holds a value, so the dereference
    // is valid.
    EXPECT_FALSE(d->note.has_value()) << *d->note;
    ASSERT_EQ(d->data_entries.size(), c.data_entries);
    auto file = std::find_if(d->files.begin(), d->files.end(),
                             [&](const FileEntry& f) { return f.destination == c.destination; });
    ASSERT_NE(file, d->files.end());
    // data_index comes from the parsed file and is used as an index on the next line, so it is
    // bounded first.
    ASSERT_LT(file->data_index, d->data_entries.size());
    EXPECT_EQ(d->data_entries[file->data_index].file_size, c.size);
    EXPECT_EQ(d->registry_entries.size(), c.registry);
    EXPECT_EQ(d->icons.size(), c.icons);
    EXPECT_EQ(d->run_entries.size(), c.runs);
  }
  if (read == 0) GTEST_SKIP() << "no corpus";
}

TEST(InnoParser, CorpusTinyNotepadIs557WithThe560Layout) {
  std::filesystem::path path =
      std::filesystem::path(TARNSIGHT_CORPUS) / "inno-TinyNotepad-TinyNotepad-Setup.exe";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no corpus";
  auto d = parse_file(path);
  ASSERT_TRUE(d.has_value());
  // One byte per version part: 0x05050700 is 5.5.7 and 0x05060000 is 5.6.0. The version the file
  // states and the layout used to read it are separate fields and may differ, as here.
  EXPECT_EQ(d->version.version, 0x05050700u);
  EXPECT_EQ(d->layout_version, 0x05060000u);
  EXPECT_FALSE(d->note.has_value());
}

}  // namespace
}  // namespace tarnsight::inno::test
