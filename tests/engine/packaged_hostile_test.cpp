// Hostile MSIX bundles: manifests and listings sized to make a careless
// reader slow.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "families/msix/packaged.h"
#include "model/build.h"
#include "base/source.h"
#include "support/zip_builder.h"

namespace tarnsight {
namespace {

using testing::build_zip;
using testing::zbytes;
using testing::ZipSpec;
using testing::ZipSpecEntry;

// A bundle manifest naming 100,000 application packages against a listing
// of 20,000 percent-encoded part names: each name is looked up once in an
// index, not compared with the whole listing (minutes before).
TEST(PackagedHostile, ManyBundlePackagesAgainstManyPartsStayFast) {
  std::string packages;
  for (int i = 0; i < 100000; ++i) {
    const int part = i < 10 ? i : 20000 + i;  // the first ten name real parts
    packages += "<Package Type=\"application\" FileName=\"p" + std::to_string(part) + ".msix\"/>";
  }
  ZipSpec spec;
  spec.entries.push_back(ZipSpecEntry{
      "AppxMetadata/AppxBundleManifest.xml",
      zbytes("<Bundle><Identity Name=\"Many\"/><Packages>" + packages + "</Packages></Bundle>"),
      8});
  for (int i = 0; i < 20000; ++i) {
    spec.entries.push_back(ZipSpecEntry{"%70" + std::to_string(i) + ".msix", {}, 0});
  }
  MemorySource source(build_zip(spec).bytes);
  Report report = unknown_report(FileFacts{"many.msixbundle", "many.msixbundle", source.len()});

  const auto start = std::chrono::steady_clock::now();
  analyse_zip_package(source, source.len(), report);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count();

  EXPECT_LT(seconds, 60);
  EXPECT_EQ(report.kind.label, "MSIX bundle");
  ASSERT_EQ(report.payloads.size(), 10u);
  EXPECT_EQ(report.payloads[3].id, "zip:%703.msix");
}

}  // namespace
}  // namespace tarnsight
