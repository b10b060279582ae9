// A hostile bundle whose manifest declares 200,000 payloads: the report
// lists what it shows and counts the rest, so that the worker's memory and
// its answer stay small.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "support/sanitizer.h"
#include "support/temp_dir.h"
#include "support/worker_job.h"
#include "synthetic.h"

namespace tarnsight {
namespace {

// A bundle whose UX container holds a manifest of `count` embedded payloads
// (MSZIP-compressed, so the file stays small).
Bytes bundle_with_payloads(size_t count) {
  std::string manifest =
      R"(<BurnManifest xmlns="http://schemas.microsoft.com/wix/2008/Burn">)"
      R"(<Container Id="WixAttachedContainer" FileSize="10" FilePath="x.exe" )"
      R"(AttachedIndex="1" Attached="yes" Primary="yes"/>)";
  for (size_t i = 0; i < count; ++i) {
    manifest += fmt::format(
        R"(<Payload Id="p{0}" FilePath="setup{0}.exe" FileSize="1" Packaging="embedded" )"
        R"(SourcePath="a{0}" Container="WixAttachedContainer"/>)",
        i);
  }
  manifest += "</BurnManifest>";
  testing::CabBuilder cab;
  const uint16_t folder = cab.folder(testing::kMszip);
  cab.file("0", folder, Bytes(manifest.begin(), manifest.end()));
  const Bytes ux = cab.build();
  return burn_test::synthetic_bundle(burn_test::SectionSpec{{uint32_t(ux.size())}}, ux);
}

TEST(BurnPayloads, AManifestOfTwoHundredThousandPayloadsListsWhatItShows) {
  testing::TempDir dir;
  const Bytes bundle = bundle_with_payloads(200000);
  const std::string path = (dir / "many.exe").string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bundle.data()), std::streamsize(bundle.size()));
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
  // The manifest's element tree (200,000 elements, within the manifest's
  // limits) is most of the worker's memory, against 845 MB when every payload
  // was listed: twice the 170 MB measured.
  if (!testing::kSanitizedBuild) {
    EXPECT_LT(run.peak_bytes, 340u << 20);
  }
  std::printf("200000 payloads: answer %zu bytes (manifest display %zu), worker peak %llu MiB\n",
              run.reply.size(), manifest_shown,
              static_cast<unsigned long long>(run.peak_bytes >> 20));
}

}  // namespace
}  // namespace tarnsight
