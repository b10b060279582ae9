// Hostile bundles whose manifests are as large as the reader takes: one that
// declares 200,000 payloads, whose report lists what it shows and counts the
// rest, and one whose root tag holds five million attributes. The worker's
// memory and its answer stay small.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "support/sanitizer.h"
#include "support/temp_dir.h"
#include "support/worker_job.h"
#include "synthetic.h"

namespace tarnsight {
namespace {

// A bundle whose UX container holds `manifest` (MSZIP-compressed, so the
// file stays small).
Bytes bundle_with_manifest(const std::string& manifest) {
  testing::CabBuilder cab;
  const uint16_t folder = cab.folder(testing::kMszip);
  cab.file("0", folder, Bytes(manifest.begin(), manifest.end()));
  const Bytes ux = cab.build();
  return burn_test::synthetic_bundle(burn_test::SectionSpec{{uint32_t(ux.size())}}, ux);
}

// A manifest of `count` embedded payloads.
std::string manifest_with_payloads(size_t count) {
  std::string manifest = R"(<BurnManifest xmlns="http://schemas.microsoft.com/wix/2008/Burn">)"
                         R"(<Container Id="WixAttachedContainer" FileSize="10" FilePath="x.exe" )"
                         R"(AttachedIndex="1" Attached="yes" Primary="yes"/>)";
  for (size_t i = 0; i < count; ++i) {
    manifest += fmt::format(
        R"(<Payload Id="p{0}" FilePath="setup{0}.exe" FileSize="1" Packaging="embedded" )"
        R"(SourcePath="a{0}" Container="WixAttachedContainer"/>)",
        i);
  }
  manifest += "</BurnManifest>";
  return manifest;
}

// Writes the bundle of the manifest that `make` gives from a child process.
// The worker's measured peak counts this process's own (see worker_job.h),
// which building a manifest of this size here would set at about 90 MB.
template <typename MakeManifest>
void write_bundle_apart(const std::string& path, MakeManifest make) {
  const pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    bool written = false;
    try {
      const Bytes bundle = bundle_with_manifest(make());
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bundle.data()), std::streamsize(bundle.size()));
      out.close();
      written = bool(out);
    } catch (...) {
    }
    _exit(written ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the bundle was not written";
}

TEST(BurnPayloads, AManifestOfTwoHundredThousandPayloadsListsWhatItShows) {
  testing::TempDir dir;
  const std::string path = (dir / "many.exe").string();
  ASSERT_NO_FATAL_FAILURE(write_bundle_apart(path, [] { return manifest_with_payloads(200000); }));
  const testing::WorkerRun run = testing::run_worker_measured(testing::inspect_job(path));
  ASSERT_TRUE(testing::exited_cleanly(run));
  const auto reply = parse_json_text(run.reply);
  ASSERT_TRUE(reply);
  const nlohmann::json& r = reply->value["ok"];
  ASSERT_EQ(r["kind"]["id"], "burn") << run.reply.substr(0, 400);
  // The manifest's record and the UX cabinet's always come; the payloads
  // fill the rest.
  EXPECT_EQ(r["payloads"].size(), 1000u);
  EXPECT_EQ(r["payloads"][997]["id"], "burn:c1:a997");
  EXPECT_EQ(r["payloads"][998]["id"], "burn:ux:0");
  EXPECT_EQ(r["payloads"][999]["id"], "burn:cab:0");
  bool noted = false;
  for (const auto& n : r["notes"]) {
    noted |= n["title"] == "200000 payloads in the manifest; the first 998 are listed as payloads";
  }
  EXPECT_TRUE(noted) << r["notes"].dump();
  size_t manifest_shown = 0;
  for (const auto& tab : r["tabs"]) {
    for (const auto& block : tab["blocks"]) {
      if (block.value("id", "") == "burn-payloads") {
        EXPECT_EQ(block["rows"].size(), 5000u);
        EXPECT_EQ(block["totalRows"], 200000u);
      }
      if (block.value("title", "") == "Burn manifest") manifest_shown = block.dump().size();
    }
  }
  // What grows with the payloads stays small; the rest of the answer is the
  // manifest's display, which stops at 2 MiB.
  EXPECT_LT(run.reply.size() - manifest_shown, 1'000'000u);
  EXPECT_LT(manifest_shown, 2'500'000u);
  // The worker's peak comes while the tree of the manifest's 200,000
  // elements is built: the 27 MB text, about 16 MB of elements and 15 MB of
  // names and attributes. 66 MiB measured (168 MiB with a tree of strings
  // and vectors, 845 MB when every payload was listed); the bound is twice
  // the figure measured.
  if (!testing::kSanitizedBuild) {
    EXPECT_LT(run.peak_bytes, 135u << 20);
  }
  std::printf("200000 payloads: answer %zu bytes (manifest display %zu), worker peak %llu MiB\n",
              run.reply.size(), manifest_shown,
              static_cast<unsigned long long>(run.peak_bytes >> 20));
}

// Payloads downloaded from as many folders as there are payloads: the
// report's download changes stop at a few hundred folders, and one more
// counts the files of the rest.
TEST(BurnPayloads, DownloadsFromTwoHundredThousandFoldersStaySmall) {
  testing::TempDir dir;
  const std::string path = (dir / "downloads.exe").string();
  ASSERT_NO_FATAL_FAILURE(write_bundle_apart(path, [] {
    std::string manifest = R"(<BurnManifest xmlns="http://schemas.microsoft.com/wix/2008/Burn">)";
    for (size_t i = 0; i < 200000; ++i) {
      manifest += fmt::format(
          R"(<Payload Id="p{0}" FilePath="setup{0}.exe" FileSize="2" Packaging="external" )"
          R"(DownloadUrl="https://example.com/{0}/setup.exe"/>)",
          i);
    }
    return manifest + "</BurnManifest>";
  }));
  const testing::WorkerRun run = testing::run_worker_measured(testing::inspect_job(path));
  ASSERT_TRUE(testing::exited_cleanly(run));
  const auto reply = parse_json_text(run.reply);
  ASSERT_TRUE(reply);
  const nlohmann::json& r = reply->value["ok"];
  ASSERT_EQ(r["kind"]["id"], "burn") << run.reply.substr(0, 400);
  size_t downloads = 0;
  bool rest_counted = false;
  for (const auto& c : r["changes"]) {
    if (c["category"] != "downloads") continue;
    ++downloads;
    rest_counted |= c["summary"] == "Can download 199800 more files (390.2 KB) from other places";
  }
  EXPECT_EQ(downloads, 201u);
  EXPECT_TRUE(rest_counted) << r["changes"].back()["summary"];
  // The answer is mostly the manifest's display, which stops at 2 MiB; with a
  // change per folder it came to 76 MB.
  EXPECT_LT(run.reply.size(), 4'000'000u);
}

TEST(BurnManifestTree, ATagOfFiveMillionAttributesStaysSmall) {
  testing::TempDir dir;
  const std::string path = (dir / "attributes.exe").string();
  ASSERT_NO_FATAL_FAILURE(write_bundle_apart(path, [] {
    std::string manifest = "<BurnManifest";
    for (int i = 0; i < 5000000; ++i) manifest += R"( a="1")";
    return manifest + "/>";
  }));
  const testing::WorkerRun run = testing::run_worker_measured(testing::inspect_job(path));
  ASSERT_TRUE(testing::exited_cleanly(run));
  const auto reply = parse_json_text(run.reply);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->value["ok"]["kind"]["id"], "burn") << run.reply.substr(0, 400);
  // The tree keeps each pair in three bytes; most of the 145 MiB measured is
  // the manifest tab's rendering of the one 30 MB tag, which it shows whole
  // (650 MiB when each pair was two strings). The bound is twice the figure
  // measured.
  if (!testing::kSanitizedBuild) {
    EXPECT_LT(run.peak_bytes, 290u << 20);
  }
  std::printf("5,000,000 attributes: worker peak %llu MiB\n",
              static_cast<unsigned long long>(run.peak_bytes >> 20));
}

}  // namespace
}  // namespace tarnsight
