// Real packages made elsewhere, when the shared corpus is present.
#include <gtest/gtest.h>

#include <filesystem>

#include "families/msi/context_build.h"
#include "families/msi/extract.h"
#include "families/msi/media.h"
#include "support/cab_fixtures.h"
#include "support/temp_dir.h"

namespace tarnsight::msi {
namespace {

namespace fs = std::filesystem;

// Builds the file list that extraction takes, by joining the media plan with the file rows and
// resolved paths of the context. The report filled on the way is thrown away. If the database
// can't be opened, the failure is recorded and an empty list returned, since ASSERT can't be used
// in a function that returns a value.
std::vector<PackageFile> corpus_files(const fs::path& package) {
  auto db = open_msi_database(package.string(), false);
  EXPECT_TRUE(db) << package;
  if (!db) return {};
  Report scratch;
  // An unreadable summary counts as an empty one.
  auto summary = read_summary_info(*db).value_or(std::vector<SummaryProperty>{});
  MsiAnalysisContext a = build_msi_context(*db, summary, {}, scratch);
  return package_files_of(read_media_plan(*db), a.file_rows, a.context.files);
}

TEST(MsiExtract, CorpusPackages) {
  const fs::path corpus = TARNSIGHT_CORPUS;
  if (!fs::exists(corpus)) GTEST_SKIP() << "no corpus";
  struct Case {
    const char* name;
    uint64_t listed, written, bytes;
  } cases[] = {
      {"msi-lessmsi-msi_with_external_cab.msi", 1, 1, 970},
      {"msi-lessmsi-putty-0.68-installer.msi", 10, 10, 3208629},
      {"msm-gisinternals-buildsystem-Microsoft_VC142_CRT_x86.msm", 8, 8, 1292240},
      {"msi-pymsi-example.msi", 1, 1, 16376},
      {"msi-ColemakDH-Colemak_amd64.msi", 4, 0, 0},  // all stored loose
      // Install paths climbing out with ".." stay inside the output folder.
      {"msi-hostile-path_traversal_file.msi", 1, 1, 75},
      {"msi-hostile-path_traversal_directory.msi", 1, 1, 75},
  };
  for (const auto& c : cases) {
    // The corpus may be incomplete; absent packages are skipped.
    if (!fs::exists(corpus / c.name)) continue;
    testing::TempDir tmp;
    const fs::path out = tmp / "o";
    // The callback reports no volume space for any path, so the machine's own disk figures don't
    // enter the result.
    auto r = extract_package_files(
        (corpus / c.name).string(), corpus_files(corpus / c.name), out.string(),
        {[](const std::string&) { return std::optional<VolumeSpace>(); }});
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(r->listed, c.listed) << c.name;
    EXPECT_EQ(r->written, c.written) << c.name;
    EXPECT_EQ(r->bytes, c.bytes) << c.name;
    uint64_t on_disk = 0;
    // The output folder must be the sole entry in the temporary folder; a file that climbed one
    // level up would show here.
    for (const auto& e : fs::directory_iterator(tmp.path())) EXPECT_EQ(e.path(), out) << c.name;
    // The folder may not exist when nothing was written, as with 0 of 4 files.
    if (!fs::exists(out)) continue;
    for (const auto& e : fs::recursive_directory_iterator(out)) {
      if (e.is_regular_file()) on_disk += e.file_size();
    }
    EXPECT_EQ(on_disk, c.bytes) << c.name;
  }
}

}  // namespace
}  // namespace tarnsight::msi
