// Hostile MSIX bundles: manifests and listings sized to make a careless
// reader slow.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/source.h"
#include "families/msix/packaged.h"
#include "model/build.h"
#include "support/cpu_time.h"
#include "support/zip_builder.h"

namespace tarnsight {
namespace {

using testing::build_zip;
using testing::zbytes;
using testing::ZipSpec;
using testing::ZipSpecEntry;

// A bundle manifest naming 100,000 application packages against a listing
// of 20,000 percent-encoded part names: each name is looked up once in an
// index, not compared with the whole listing (minutes before), so the work
// grows with the names, not with their pairs.
TEST(PackagedHostile, ManyBundlePackagesAgainstManyPartsStayFast) {
  auto bundle = [](int packages, int parts) {
    std::string names;
    for (int i = 0; i < packages; ++i) {
      const int part = i < 10 ? i : parts + i;  // the first ten name real parts
      names += "<Package Type=\"application\" FileName=\"p" + std::to_string(part) + ".msix\"/>";
    }
    ZipSpec spec;
    spec.entries.push_back(ZipSpecEntry{
        "AppxMetadata/AppxBundleManifest.xml",
        zbytes("<Bundle><Identity Name=\"Many\"/><Packages>" + names + "</Packages></Bundle>"),
        8,
        0,
        {},
        {}});
    for (int i = 0; i < parts; ++i) {
      spec.entries.push_back(ZipSpecEntry{"%70" + std::to_string(i) + ".msix", {}, 0, 0, {}, {}});
    }
    return build_zip(spec).bytes;
  };
  struct Run {
    Report report;
    std::chrono::nanoseconds took{};
  };
  auto analyse = [](Bytes bytes) {
    MemorySource source(std::move(bytes));
    Run run{unknown_report(FileFacts{"many.msixbundle", "many.msixbundle", source.len()}), {}};
    run.took =
        testing::thread_cpu_time_of([&] { analyse_zip_package(source, source.len(), run.report); });
    return run;
  };
  const Run few = analyse(bundle(100000 / 32, 20000 / 32));
  const Run many = analyse(bundle(100000, 20000));
  EXPECT_TRUE(testing::grows_linearly(many.took, few.took, 32));
  EXPECT_EQ(few.report.payloads.size(), 10u);
  const Report& report = many.report;
  EXPECT_EQ(report.kind.label, "MSIX bundle");
  ASSERT_EQ(report.payloads.size(), 10u);
  EXPECT_EQ(report.payloads[3].id, "zip:%703.msix");
}

}  // namespace
}  // namespace tarnsight
