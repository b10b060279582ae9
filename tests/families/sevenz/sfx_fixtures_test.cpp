// The self-extractor fixtures of make-stubs.py, read end to end.
#include <gtest/gtest.h>

#include "families/other/stub_fixtures.h"
#include "support/report_lookup.h"

using namespace tarnsight;
using namespace tarnsight::stubfix;
using tarnsight::testing::find_change;
using tarnsight::testing::find_note;
using tarnsight::testing::find_table;

namespace {

// The configuration block as make-stubs.py writes it.
constexpr uint64_t kBlockLength = 238;

// Keeps report order and repeated labels, so comparing the result checks both.
std::vector<std::string> fact_labels(const Report& report) {
  std::vector<std::string> labels;
  for (const Fact& f : report.facts) labels.push_back(f.label);
  return labels;
}

}  // namespace

TEST(SevenZipSfx, ConfiguredSelfExtractor) {
  // The second file has a byte-order mark before its block, and both must pass the same checks.
  for (const char* name : {"sfx.exe", "sfx-bom.exe"}) {
    SCOPED_TRACE(name);
    const Report report = analyse(name);
    EXPECT_EQ(report.kind.id, "7z-sfx");
    EXPECT_EQ(report.kind.label, "7-Zip self-extracting installer (7zS/7zSD)");
    EXPECT_EQ(report.kind.built_with, "7-Zip SFX module with config");
    const Change* run = find_change(report, "Runs setup.exe /q after extracting");
    ASSERT_TRUE(run);
    // Parameters go into the change's context, not its summary.
    EXPECT_EQ(run->context, "parameters: -silent");
    EXPECT_TRUE(find_change(report, "Runs readme.txt after extracting"));
    const Change* extract = find_change(report, "Extracts 2 files (2.0 KB)");
    ASSERT_TRUE(extract);
    EXPECT_EQ(extract->context, "to %TEMP%\\Demo");
    // InstallPath is listed twice because a repeated key keeps a fact for each occurrence.
    EXPECT_EQ(fact_labels(report),
              (std::vector<std::string>{"Archive", "Compression", "SFX Title", "SFX RunProgram",
                                        "SFX ExecuteFile", "SFX ExecuteParameters",
                                        "SFX InstallPath", "SFX InstallPath"}));
    const Fact* title = fact(report, "SFX Title");
    // Escaped quotes are undone and the invalid byte shows as U+FFFD, bytes EF BF BD.
    EXPECT_EQ(title->value, "Demo \"One\" Setup \xEF\xBF\xBD");
    // The evidence covers the raw block: BOM outside, invalid byte inside.
    EXPECT_EQ(title->evidence[0].length, kBlockLength);
    const Tab* archive = tab(report, "archive");
    ASSERT_TRUE(archive);
    EXPECT_TRUE(text_block(*archive, "7-Zip SFX config"));
    ASSERT_TRUE(find_table(report, "7z-files"));
    // The configuration says what runs, so the note used for a plain archive must be absent.
    EXPECT_FALSE(find_note(report, "What runs after extraction can't be told"));
    const Payload* setup = payload_named(report, "setup.exe");
    ASSERT_TRUE(setup);
    auto bytes = extract_payload((kStubs / name).string(), setup->id, 1u << 20);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, file_bytes(kStubs / "src" / "sfx" / "setup.exe"));
  }
  const Report plain = analyse("sfx.exe");
  const Report bom = analyse("sfx-bom.exe");
  // Index 2 is SFX Title, after Archive and Compression. The 3-byte mark moves the block by 3 and
  // is not part of the evidence.
  EXPECT_EQ(*bom.facts[2].evidence[0].offset, *plain.facts[2].evidence[0].offset + 3);
}

TEST(SevenZipSfx, Variants) {
  struct Case {
    const char* file;
    const char* id;
    const char* label;
  };
  // Different stubs can share a kind id, as the two download stubs do, so the label is checked as
  // well.
  const Case cases[] = {
      {"sfx-plain.exe", "7z-sfx", "Self-extracting 7z archive"},
      {"sfx-vs.exe", "download-stub", "Download stub (Visual Studio bootstrapper)"},
      {"sfx-mozilla.exe", "download-stub", "Download stub (Mozilla stub installer)"},
      {"sfx-7zipinstall.exe", "custom-installer", "7-Zip installer (7zipInstall)"},
  };
  for (const Case& c : cases) {
    const Report report = analyse(c.file);
    EXPECT_EQ(report.kind.id, c.id) << c.file;
    EXPECT_EQ(report.kind.label, c.label) << c.file;
  }
  EXPECT_TRUE(find_note(analyse("sfx-plain.exe"), "What runs after extraction can't be told"));
  const Report install = analyse("sfx-7zipinstall.exe");
  size_t run_keys = 0, clsid_keys = 0;
  for (const Change& c : install.changes) {
    if (!c.summary.starts_with("Its code names ")) continue;
    // A true comparison adds 1 and a change without a target adds 0, here and in the next line,
    // where the target is tested before it is read.
    run_keys += c.target == "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    clsid_keys += c.target && c.target->find("CLSID") != std::string::npos;
  }
  EXPECT_EQ(run_keys, 1u);
  EXPECT_EQ(clsid_keys, 1u);
}

TEST(SevenZipSfx, FileTableCap) {
  const Report report = analyse("sfx-many.exe");
  const Table* files = find_table(report, "7z-files");
  ASSERT_TRUE(files);
  // With 5001 files the archive is one over the cap: the rows stop at 5000 and the total still
  // tells the real number.
  EXPECT_EQ(files->rows.size(), 5000u);
  EXPECT_EQ(files->total_rows, 5001u);
}
