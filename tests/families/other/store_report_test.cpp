/*
 * Checks the report for the small Microsoft Store installer with and without a readable tag. A
 * helper probes a named fixture and fills a fresh Report, so the tests only compare its facts,
 * tab, notes and changes. With a tag, these name the product; without one, the wording is general
 * and the evidence falls back to the one that identified the file. A table of edge values checks
 * the date conversion on its own.
 */
#include "families/other/store_report.h"

#include <gtest/gtest.h>

#include "model/build.h"
#include "stub_kit.h"

using namespace tarnsight;
using namespace tarnsight::stubkit;

namespace {

const Evidence kIdentified = evidence_from("identified");

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failure
// the caller goes on with whatever the Report holds.
Report store_report(const std::string& name) {
  auto probed = fixture(name);
  Report report;
  EXPECT_TRUE(report_store_installer(*probed->probe, kIdentified, report));
  return report;
}

// Keeps the pairs in report order, so comparing the vectors checks the order as well.
std::vector<std::pair<std::string, std::string>> facts_of(const Report& report) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Fact& f : report.facts) out.emplace_back(f.label, f.value);
  return out;
}

}  // namespace

TEST(StoreTag, TagFactsTabAndNotes) {
  const Report report = store_report("store.exe");
  EXPECT_EQ(report.kind.id, "download-stub");
  EXPECT_EQ(report.kind.label, "Download stub (Microsoft Store Installer)");
  EXPECT_EQ(report.kind.built_with, "Microsoft Store Installer");
  EXPECT_EQ(report.kind.evidence, std::vector<Evidence>{kIdentified});
  // "de-de" is not there: the first locale by name ("en-us") is used.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Store product", "Demo App"},        {"Store publisher", "Demo Corp"},
      {"Store product id", "9NBLGGH4NNS1"}, {"Package family name", "Demo.App_8wekyb3d8bbwe"},
      {"Installer type", "msix"},           {"Tag expires", "1970-01-01"},
  };
  EXPECT_EQ(facts_of(report), expected);
  const Evidence& tag = report.facts[0].evidence[0];
  EXPECT_EQ(tag.source, "MSStoreTag001 JSON (after the Authenticode signature)");
  ASSERT_TRUE(tag.offset && tag.length);
  ASSERT_EQ(report.tabs.size(), 1u);
  EXPECT_EQ(report.tabs[0].id, "store-tag");
  const auto& text = std::get<BlockText>(report.tabs[0].blocks.at(0));
  EXPECT_EQ(text.title, "MSStoreTag001 (decompressed JSON)");
  EXPECT_TRUE(text.mono);
  EXPECT_TRUE(text.body.starts_with("{\n  \"defaultLocale\": \"de-de\",\n  \"expires\": 0,"))
      << text.body;
  ASSERT_EQ(report.notes.size(), 2u);
  EXPECT_EQ(report.notes[0].title, "The product tag sits outside the Authenticode-signed bytes");
  EXPECT_EQ(report.notes[1].level, NoteLevel::Warn);
  EXPECT_EQ(report.notes[1].detail,
            "This is the Store's small installer for Demo App. The app itself comes from the "
            "Microsoft Store when run; what it adds can't be told from this file.");
  ASSERT_EQ(report.changes.size(), 1u);
  EXPECT_EQ(report.changes[0].summary, "Downloads Demo App from the Microsoft Store");
  EXPECT_EQ(report.changes[0].context, "installed by the Store as a packaged (MSIX) app");
  EXPECT_EQ(report.changes[0].evidence[0], tag);
}

TEST(StoreTag, ExpiryDates) {
  EXPECT_EQ(facts_of(store_report("store-expires.exe")).back(),
            (std::pair<std::string, std::string>("Tag expires", "1969-12-31")));
  // Binding to a member keeps the whole temporary Report alive for the loop. No fact about the
  // expiry may appear for this fixture.
  for (const Fact& f : store_report("store-fraction.exe").facts) EXPECT_NE(f.label, "Tag expires");
  // Days must be rounded down, not towards zero: -1 / 86400 truncates to day 0, yet the second
  // before the epoch belongs to 1969-12-31. Likewise -86401 falls on day -2, 1969-12-30. The last
  // two rows are the final second of year 9999 and the first of year 1.
  const std::vector<std::pair<int64_t, const char*>> table = {
      {0, "1970-01-01"},
      {-1, "1969-12-31"},
      {86399, "1970-01-01"},
      {-86400, "1969-12-31"},
      {-86401, "1969-12-30"},
      {951782400, "2000-02-29"},
      {253402300799, "9999-12-31"},
      {-62135596800, "0001-01-01"},
  };
  for (const auto& [seconds, date] : table)
    EXPECT_EQ(utc_date_of_seconds(seconds), date) << seconds;
}

TEST(StoreTag, WithoutReadableTag) {
  // Identified by its file name, or a tag whose JSON is cut at 1 MiB.
  for (const char* name : {"store-name.exe", "store-big.exe"}) {
    // Names the fixture in failure messages from the loop.
    SCOPED_TRACE(name);
    const Report report = store_report(name);
    EXPECT_TRUE(report.facts.empty());
    EXPECT_TRUE(report.tabs.empty());
    ASSERT_EQ(report.changes.size(), 1u);
    EXPECT_EQ(report.changes[0].summary, "Downloads the app from the Microsoft Store");
    EXPECT_EQ(report.changes[0].evidence, std::vector<Evidence>{kIdentified});
    ASSERT_EQ(report.notes.size(), 1u);
    EXPECT_EQ(report.notes[0].title, "Downloads the real installer");
    EXPECT_EQ(report.notes[0].evidence, std::vector<Evidence>{kIdentified});
  }
}
