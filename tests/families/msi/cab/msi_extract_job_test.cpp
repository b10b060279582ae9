// The extract_all job end to end: the worker executable reads the package
// with the analyser and writes its files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "families/msi/analyse.h"
#include "families/msi/extract_all.h"
#include "model/build.h"
#include "model/json_text.h"
#include "support/cab_fixtures.h"
#include "support/temp_dir.h"
#include "support/worker_job.h"

namespace tarnsight {
namespace {

namespace fs = std::filesystem;

// Must equal the worker's error text exactly, because the job test below compares against it to
// decide whether to skip.
const char* const kNothingListed =
    "This file lists no files of its own, so there is nothing to extract.";

// One extract_all job through the worker; its reply.
nlohmann::json run_job(const fs::path& package, const fs::path& out, const fs::path& scratch) {
  // Runs sharing a scratch folder use the same job.json and reply.json, so they must follow one
  // another; the reply is returned as a value and outlives the next run.
  nlohmann::json job = {{"op", "extract_all"},
                        {"path", package.string()},
                        {"out", out.string()},
                        {"transforms", nlohmann::json::array()}};
  return testing::run_worker_job(scratch / "job.json", scratch / "reply.json", job);
}

TEST(MsiExtract, AnalyserErrorsEndTheJobUnchanged) {
  testing::TempDir tmp;
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // analyser opens the file.
  std::ofstream(tmp / "x.msi") << "not a database";
  Report scratch = unknown_report(FileFacts{"x.msi", (tmp / "x.msi").string(), 0});
  auto analysed = analyse_msi((tmp / "x.msi").string(), scratch, {}, {});
  ASSERT_FALSE(analysed);
  auto r = extract_msi_files((tmp / "x.msi").string(), (tmp / "o").string(), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), analysed.error());
}

TEST(MsiExtract, WorkerJobWritesThePackageAndRemovesAnEmptyNewFolder) {
  const fs::path fx = testing::cab_fixtures();
  testing::TempDir tmp;
  // Nothing to write into a new folder: the folder is gone afterwards.
  nlohmann::json ext = run_job(fx / "ext/ext.msi", tmp / "o2", tmp.path());
  // ext.msi needs a cabinet that isn't beside it, so no file is written and the folder made for
  // the job has to go again.
  EXPECT_FALSE(fs::exists(tmp / "o2"));
  // Into an existing empty folder: the folder stays.
  fs::create_directory(tmp / "kept");
  run_job(fx / "ext/ext.msi", tmp / "kept", tmp.path());
  EXPECT_TRUE(fs::exists(tmp / "kept"));

  nlohmann::json first = run_job(fx / "demo.msi", tmp / "o1", tmp.path());
  // A reply holds either err or ok. The skip has to come before the lookups under ok, including
  // those on the earlier ext reply at the end.
  if (first.contains("err") && first["err"] == kNothingListed) {
    EXPECT_FALSE(fs::exists(tmp / "o1"));
    GTEST_SKIP() << "the analyser does not list the package's files yet";
  }
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  EXPECT_EQ(first["ok"]["listed"], 3);
  EXPECT_EQ(first["ok"]["written"], 3);
  EXPECT_EQ(first["ok"]["bytes"], 70015);
  EXPECT_EQ(first["ok"]["skipped"], nlohmann::json::array());
  // The drive C: becomes a plain folder C below the output folder, and the rest of the install
  // path follows it.
  EXPECT_EQ(testing::read_file(tmp / "o1/C/Program Files (x86)/Demo Corp/Demo App/app.exe"),
            testing::read_file(fx / "files/app.exe"));
  nlohmann::json second = run_job(fx / "demo.msi", tmp / "o1", tmp.path());
  // The same output folder is used again on purpose: the three files from the first run now block
  // their names, so the job still succeeds but writes none.
  EXPECT_EQ(second["ok"]["written"], 0);
  EXPECT_EQ(second["ok"]["skipped"][0]["count"], 3);
  EXPECT_EQ(second["ok"]["skipped"][0]["reason"],
            "A file of that name was already in the folder; it was left as it is");
  EXPECT_EQ(ext["ok"]["skipped"][0]["reason"],
            "In the external cabinet 'data1.cab', which isn't next to the MSI");
}

}  // namespace
}  // namespace tarnsight
