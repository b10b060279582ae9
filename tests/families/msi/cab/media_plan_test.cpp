/*
 * Checks how a package's Media rows become a plan, and how that plan says where a file's bytes are
 * to be read from. read_media_plan turns an open database into a MediaPlan, cabinet_for_file maps
 * a sequence number and attributes to a CabinetRef, and package_files_of joins the plan with the
 * File rows and the install paths found by the analyser. Databases come from fixtures, while edge
 * cases use plans and rows built by hand.
 */
#include <gtest/gtest.h>

#include "families/msi/context_build.h"
#include "families/msi/media.h"
#include "support/cab_fixtures.h"

namespace tarnsight::msi {
namespace {

MsiHandle open_db(const char* name) {
  auto db = open_msi_database((testing::cab_fixtures() / name).string(), false);
  EXPECT_TRUE(db) << name;
  return std::move(*db);
}

TEST(MediaPlan, ReadsRowsInOrderCompressionAndModuleCabinet) {
  MediaPlan demo = read_media_plan(open_db("demo.msi"));
  ASSERT_EQ(demo.rows.size(), 1u);
  EXPECT_EQ(demo.rows[0].disk_id, 1);
  EXPECT_EQ(demo.rows[0].cabinet, "#data1.cab");
  EXPECT_TRUE(demo.compressed_by_default);
  EXPECT_FALSE(demo.has_module_cabinet);

  // The rows come sorted by their first number, the last sequence they cover, and not by disk id:
  // 10 on disk 2 precedes 20 on disk 1.
  MediaPlan two = read_media_plan(open_db("media2.msi"));
  ASSERT_EQ(two.rows.size(), 2u);
  EXPECT_EQ(two.rows[0], (MediaRow{10, 2, "two.cab"}));
  EXPECT_EQ(two.rows[1], (MediaRow{20, 1, "#data1.cab"}));

  MediaPlan msm = read_media_plan(open_db("demo.msm"));
  EXPECT_TRUE(msm.rows.empty());
  EXPECT_TRUE(msm.has_module_cabinet);
  MediaPlan none = read_media_plan(open_db("nomedia.msi"));
  EXPECT_FALSE(none.has_module_cabinet);
}

TEST(MediaPlan, PicksTheCabinetOfAFile) {
  MediaPlan plan;
  plan.compressed_by_default = true;
  // A row covers the sequences above the previous row's number up to its own, so 5 still falls to
  // one.cab and 6 goes to two.cab. The leading # marks a stream inside the package and is dropped
  // from the name.
  plan.rows = {{5, 1, "#one.cab"}, {10, 2, "two.cab"}, {15, 3, ""}};
  MediaPlan plain = plan;
  plain.compressed_by_default = false;
  MediaPlan module;
  module.has_module_cabinet = true;
  // Attribute 0x2000 makes a file loose and 0x4000 compressed, both overriding the plan's default;
  // with 0x6000, compressed wins. A module cabinet overrides sequence and attributes alike.
  struct Case {
    const MediaPlan* plan;
    int32_t sequence;
    uint16_t attributes;
    CabinetRef want;
  } cases[] = {
      {&plan, 1, 0, CabinetRef::stream("one.cab")},
      {&plan, 5, 0, CabinetRef::stream("one.cab")},
      {&plan, 6, 0, CabinetRef::file("two.cab")},
      {&plan, -3, 0, CabinetRef::stream("one.cab")},
      {&plan, 12, 0, CabinetRef::no_media()},  // the covering row names no cabinet
      {&plan, 16, 0, CabinetRef::no_media()},  // no row covers it
      {&plan, 1, 0x2000, CabinetRef::loose()},
      {&plain, 1, 0, CabinetRef::loose()},
      {&plain, 6, 0x4000, CabinetRef::file("two.cab")},
      {&plan, 6, 0x6000, CabinetRef::file("two.cab")},
      {&module, 99, 0x2000, CabinetRef::stream("MergeModule.CABinet")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cabinet_for_file(*c.plan, c.sequence, c.attributes), c.want)
        << c.sequence << " " << c.attributes;
  }
}

TEST(MediaPlan, OnePackageFilePerFileRow) {
  for (const char* name : {"demo.msi", "loose.msi"}) {
    MsiHandle db = open_db(name);
    Report scratch;
    auto summary = read_summary_info(db).value_or(std::vector<SummaryProperty>{});
    MsiAnalysisContext a = build_msi_context(db, summary, {}, scratch);
    auto files = package_files_of(read_media_plan(db), a.file_rows, a.context.files);
    ASSERT_EQ(files.size(), 3u) << name;
    EXPECT_EQ(files[0].key, "app.exe");
    EXPECT_EQ(files[0].target, "C:\\Program Files (x86)\\Demo Corp\\Demo App\\app.exe");
    CabinetRef want =
        std::string(name) == "demo.msi" ? CabinetRef::stream("data1.cab") : CabinetRef::loose();
    for (const auto& f : files) EXPECT_EQ(f.location, want) << name << " " << f.key;
  }
  QueryResult rows;
  rows.columns = {{"File", "s72"}, {"Sequence", "i4"}, {"Attributes", "I2"}};
  // The attributes cell is null and the path for the key is empty, so the target falls back to [?]
  // followed by the key.
  rows.rows = {{CellStr{"k"}, CellInt{1}, CellNull{}}};
  auto files = package_files_of(MediaPlan{}, rows, {{"k", ""}});
  EXPECT_EQ(files[0].target, "[?]\\k");
}

}  // namespace
}  // namespace tarnsight::msi
