/*
 * Runs analyse_msi on fixture packages and on transforms written to a temporary folder, then
 * checks the Report it fills, from kind, facts and notes to tabs and applied transforms, or the
 * error it returns. Some expected values are read from the same package with msiinfo while the
 * test runs, so those checks compare two readers instead of fixed text. Where the package's file
 * list matters, a collector passed in by the caller receives it next to the report. The last test
 * goes through the built program instead, piping a job to its worker mode and searching the raw
 * output.
 */
#include "families/msi/analyse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "families/msi/analyser.h"
#include "model/build.h"
#include "model/report.h"
#include "support/msi_fixtures.h"
#include "support/msi_oracle.h"
#include "support/mst_writer.h"
#include "support/temp_dir.h"

namespace tarnsight::testing {
namespace {

// The transform test relies on this being the product code of demo.msi, since a transform
// recording it must raise no warning there.
const std::string kProduct = "{11111111-2222-3333-4444-555555555555}";

// Lets a test name just the inputs it cares about; the third argument of analyse_msi stays empty
// throughout.
Expected<void, std::string> analyse(const std::string& path, Report& report,
                                    const std::vector<std::string>& transforms = {},
                                    MsiCollector* collector = nullptr) {
  return analyse_msi(path, report, {}, transforms, collector);
}

std::string fact(const Report& r, std::string_view label) {
  auto v = fact_value_by_label(r.facts, label);
  return v ? std::string(*v) : "<none>";
}

// Takes the authoring program from msiinfo's summary listing, as the expected value of built_with.
// The prefix "Application: " is 13 characters long, hence the substr. A package without that line
// gives an empty string, so built_with must then be empty too.
std::string application_line(const std::string& path) {
  for (const auto& l : split_lines(command_output("msiinfo suminfo " + shell_quote(path)))) {
    if (l.starts_with("Application: ")) return l.substr(13);
  }
  return {};
}

// Builds a small transform that sets the property NEWPROP to "hello". Only the revision string
// varies between callers, so any difference in the resulting report comes from how that string is
// read.
MstSpec transform_with_revision(const std::string& revision) {
  MstSpec spec;
  MstTable property{"Property", "ss", 1, {}};
  property.records = {{0x0201, {std::string("NEWPROP"), std::string("hello")}}};
  // This copies the table, so its records have to be filled in before this point.
  spec.tables = {property};
  // The summary has to hold a value before the writes through -> below.
  spec.summary = MstSummary{};
  spec.summary->title = "Demo transform";
  spec.summary->tmpl = "x64;1033";
  spec.summary->revision = revision;
  return spec;
}

TEST(MsiDb, AnalyserTellsTheKind) {
  TempDir dir;
  std::filesystem::copy_file(msi_fixture("demo.msp"), dir / "UPPER.MSP");
  struct Case {
    std::string path;
    const char* id;
    const char* label;
  };
  // The extension doesn't settle the kind: patch-named.msi must come out as a patch despite its
  // name, and the copy named UPPER.MSP must give the same answer as demo.msp.
  const std::vector<Case> cases = {
      {msi_fixture("demo.msi"), "msi", "Windows Installer package (MSI)"},
      {msi_fixture("demo.msm"), "msm", "Windows Installer merge module (MSM)"},
      {msi_fixture("withsig.msi"), "msi", "Windows Installer package (MSI)"},
      {msi_fixture("withmeta.msi"), "msi", "Windows Installer package (MSI)"},
      {msi_fixture("demo.msp"), "msp", "Windows Installer patch (MSP)"},
      {msi_fixture("patch-named.msi"), "msp", "Windows Installer patch (MSP)"},
      {(dir / "UPPER.MSP").string(), "msp", "Windows Installer patch (MSP)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Each case gets a fresh report, so the evidence count below can't include entries from an
    // earlier case.
    Report report;
    ASSERT_TRUE(analyse(c.path, report));
    EXPECT_EQ(report.kind.id, c.id);
    EXPECT_EQ(report.kind.label, c.label);
    EXPECT_EQ(report.kind.built_with, application_line(c.path));
    EXPECT_EQ(report.kind.certainty, Certainty::Certain);
    // Stops the test here if the count is off, because the next check indexes the first entry.
    ASSERT_EQ(report.kind.evidence.size(), 1u);
    EXPECT_EQ(report.kind.evidence[0].source,
              "Opened by Windows Installer (msi.dll) as a database");
  }
}

TEST(MsiDb, AnalyserReportsAPatch) {
  Report report;
  ASSERT_TRUE(analyse(msi_fixture("demo.msp"), report));
  // Label and value are paired up so that each fact compares with an expected row in one step.
  std::vector<std::pair<std::string, std::string>> facts;
  for (const auto& f : report.facts) facts.emplace_back(f.label, f.value);
  ASSERT_EQ(facts.size(), 4u);
  // Metadata rows in table order (as stored, which the export shows); the
  // lower-case "displayname" row is skipped.
  std::vector<std::pair<std::string, std::string>> want;
  const auto lines = split_lines(command_output(
      "msiinfo export " + shell_quote(msi_fixture("demo.msp")) + " MsiPatchMetadata"));
  // An msiinfo export starts with three header lines: column names, column types, then the table
  // name with its keys. Data begins at index 3.
  for (size_t i = 3; i < lines.size(); ++i) {
    // Cell 1 is the property name and cell 2 its value.
    const auto cells = split_tabs(lines[i]);
    if (cells[1] == "DisplayName") want.emplace_back("Patch", cells[2]);
    if (cells[1] == "ManufacturerName") want.emplace_back("Publisher", cells[2]);
  }
  // Guards the indexing below, and shows that the export really held both rows.
  ASSERT_EQ(want.size(), 2u);
  EXPECT_EQ(facts[0], want[0]);
  EXPECT_EQ(facts[1], want[1]);
  // Which row comes first depends on the stored order, so the expected source is worked out from
  // the first wanted label.
  EXPECT_EQ(report.facts[0].evidence[0].source,
            "MSI MsiPatchMetadata table, row '" +
                std::string(want[0].first == "Patch" ? "DisplayName" : "ManufacturerName") + "'");
  EXPECT_EQ(facts[2].first, "Target product codes");
  // The summary text is expected unchanged, even though it doesn't have the form of a product
  // code.
  EXPECT_EQ(facts[2].second, "x64;1033");
  EXPECT_EQ(facts[3].first, "Patch code");
  EXPECT_EQ(report.facts[3].evidence[0].source, "Patch summary information, Revision (PID 9)");
  ASSERT_EQ(report.notes.size(), 1u);
  EXPECT_EQ(report.notes[0].level, NoteLevel::Limit);
  EXPECT_EQ(report.notes[0].title, "A patch's changes live in embedded transforms");
  ASSERT_EQ(report.tabs.size(), 1u);
  EXPECT_EQ(report.tabs[0].id, "database");
  // Both at and std::get throw when the block is absent or isn't a table, which fails the test
  // before any column is compared.
  const auto& table = std::get<Table>(report.tabs[0].blocks.at(0));
  EXPECT_EQ(table.id, "msi-tables");
  EXPECT_EQ(table.columns, (std::vector<Column>{{"Table", ColumnKind::Mono}}));
  std::vector<std::string> names;
  for (const auto& r : table.rows) names.push_back(r.at(0));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_NE(std::find(names.begin(), names.end(), "MsiPatchMetadata"), names.end());
  // The list covers the patch's own tables; File must not appear as it would for a package.
  EXPECT_EQ(std::find(names.begin(), names.end(), "File"), names.end());
}

TEST(MsiTransform, AnalyserReportsALoneTransform) {
  TempDir dir;
  const std::string three = (dir / "three.mst").string();
  // The revision has three parts split by semicolons. In the first two, a version follows the
  // closing brace directly, so "{...}1.2.3" must be reported as "{...} 1.2.3" under "Applies to",
  // and the 1.2.4 part likewise under "Result". The third part is the upgrade code.
  write_file(three, write_mst(transform_with_revision(kProduct + "1.2.3;" + kProduct + "1.2.4;" +
                                                      "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}")));
  Report report;
  // Transforms asked for a transform file are not applied.
  ASSERT_TRUE(analyse(three, report, {three}));
  EXPECT_EQ(report.kind.id, "mst");
  EXPECT_EQ(report.kind.label, "Windows Installer transform (MST)");
  EXPECT_EQ(report.kind.evidence.at(0).source,
            "Compound file storage class 000C1082 (Windows Installer transform)");
  EXPECT_EQ(fact(report, "Applies to"), kProduct + " 1.2.3");
  EXPECT_EQ(fact(report, "Result"), kProduct + " 1.2.4");
  EXPECT_EQ(fact(report, "Upgrade code"), "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");
  EXPECT_EQ(fact(report, "Target platform; languages"), "x64;1033");
  EXPECT_EQ(fact(report, "Title"), "Demo transform");
  EXPECT_EQ(report.facts[0].evidence.at(0).source,
            "Transform summary information, Revision (PID 9)");
  ASSERT_EQ(report.notes.size(), 1u);
  EXPECT_EQ(report.notes[0].title, "A transform's edits only mean something against its base MSI");
  // Stays empty although the file was passed as its own transform.
  EXPECT_TRUE(report.transforms.empty());

  const std::string two = (dir / "two.mst").string();
  // With two parts instead of three, the string can't be split into the facts above. It is shown
  // whole as "Revision", and "Applies to" is left out.
  write_file(two, write_mst(transform_with_revision("a;b")));
  Report r2;
  ASSERT_TRUE(analyse(two, r2));
  EXPECT_EQ(fact(r2, "Revision"), "a;b");
  EXPECT_EQ(fact(r2, "Applies to"), "<none>");
}

TEST(MsiDb, AnalyserFailsWithTheFirstError) {
  TempDir dir;
  const std::string zeroed = msi_fixture("zeroed.msi");
  Report report;
  auto r = analyse(zeroed, report);
  ASSERT_FALSE(r);
  // A file that exists but can't be read as a package gives 1620, while the missing path below
  // gives 110. The message carries the code so the two can be told apart.
  EXPECT_EQ(r.error(),
            "Windows Installer could not open " + zeroed + " (Windows Installer error 1620)");
  const std::string missing = (dir / "missing.msi").string();
  EXPECT_EQ(analyse(missing, report).error(),
            "Windows Installer could not open " + missing + " (Windows Installer error 110)");
}

TEST(MsiTransform, AnalyserAppliesTransformsInOrder) {
  TempDir dir;
  const std::string same = (dir / "same.mst").string();
  const std::string other = (dir / "other.mst").string();
  const std::string short_rev = (dir / "short.mst").string();
  std::string lower = kProduct;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  write_file(same, write_mst(transform_with_revision(lower + "1.2.3;x;y")));
  // A different product code: this one must bring the mismatch warning, placed before its own
  // "applied" note.
  write_file(other,
             write_mst(transform_with_revision("{99999999-2222-3333-4444-555555555555};x;y")));
  // Too short to hold a product code, so there is nothing to compare. The transform is applied
  // without a warning.
  write_file(short_rev, write_mst(transform_with_revision("{1234}")));
  const std::string demo = msi_fixture("demo.msi");

  Report report;
  ASSERT_TRUE(analyse(demo, report, {same, other, short_rev}));
  std::vector<std::string> titles;
  // Other Info notes about the package itself are dropped; the "applied" notes are kept whatever
  // their level. What remains shows the order: applied, warning, applied, applied.
  for (const auto& n : report.notes) {
    if (n.level != NoteLevel::Info || n.title == "Analysed with a transform applied") {
      titles.push_back(n.title);
    }
  }
  // Case alone differs for the first: no warning; the second warns and still applies.
  EXPECT_EQ(titles,
            (std::vector<std::string>{
                "Analysed with a transform applied", "The transform was made for another package",
                "Analysed with a transform applied", "Analysed with a transform applied"}));
  for (const auto& n : report.notes) {
    if (n.title == "The transform was made for another package") {
      EXPECT_EQ(n.detail,
                "It records product {99999999-2222-3333-4444-555555555555}; this "
                "package is " +
                    kProduct +
                    ". Windows Installer refuses a transform "
                    "whose product doesn't match, unless it was built to skip that check.");
    }
    // The sentence is matched by its ending; what comes before it isn't checked here.
    if (n.title == "Analysed with a transform applied") {
      EXPECT_TRUE(
          n.detail->ends_with(" was applied to the package in memory before it was read, "
                              "so everything here includes its edits. Nothing was written "
                              "to either file."));
    }
  }
  ASSERT_EQ(report.transforms.size(), 3u);
  EXPECT_EQ(report.transforms[0].name, "same.mst");
  EXPECT_EQ(report.transforms[0].path, same);
  EXPECT_EQ(report.transforms[0].size, std::filesystem::file_size(same));

  // A transform that can't be applied ends the analysis; what came before stays.
  Report failed;
  // This file is never created, so applying it has to fail after same.mst has gone through.
  const std::string bad = (dir / "none.mst").string();
  auto r = analyse(demo, failed, {same, bad});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Windows Installer could not apply the transform " + bad +
                           " (Windows Installer error 1624)");
  // The one entry is same.mst; the transform that failed is not recorded.
  EXPECT_EQ(failed.transforms.size(), 1u);
}

TEST(MsiDb, AnalyserHandsBackThePackageFiles) {
  MsiCollector collector;
  collector.package_files.push_back({});  // replaced, not appended to
  Report report;
  ASSERT_TRUE(analyse(msi_fixture("demo.msi"), report, {}, &collector));
  std::vector<std::string> keys;
  for (const auto& f : collector.package_files) {
    keys.push_back(f.key);
    EXPECT_FALSE(f.target.empty());
  }
  std::vector<std::string> want;
  const auto lines = split_lines(
      command_output("msiinfo export " + shell_quote(msi_fixture("demo.msi")) + " File"));
  // The first cell of a File row is its key. Comparing whole lists checks the order as well as the
  // keys, so the collector must follow the order of the exported table.
  for (size_t i = 3; i < lines.size(); ++i) want.push_back(split_tabs(lines[i])[0]);
  EXPECT_EQ(keys, want);
}

// A merge module names the standard folders with its module id appended; its
// files land in the standard folder, not under a folder of that name.
TEST(MsiDb, MergeModuleStandardFoldersResolveAsTheFolders) {
  struct Case {
    std::string path;
    std::string file;  // the install path of one of its files
  };
  // SystemFolder is the 32-bit system folder on 64-bit Windows.
  std::vector<Case> cases = {{msi_fixture("sysfolder.msm"), "C:\\Windows\\SysWOW64\\readme.txt"}};
  const std::string corpus =
      corpus_file("msm-gisinternals-buildsystem-Microsoft_VC142_CRT_x86.msm");
  // The corpus is optional, so its module is added as a second case only when the file is there.
  if (std::filesystem::exists(corpus)) {
    cases.push_back({corpus, "C:\\Windows\\SysWOW64\\concrt140.dll"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    MsiCollector collector;
    Report report;
    ASSERT_TRUE(analyse(c.path, report, {}, &collector));
    std::vector<std::string> targets;
    for (const auto& f : collector.package_files) targets.push_back(f.target);
    // Checks one known path per module, then that no file at all falls outside the Windows folder.
    EXPECT_NE(std::find(targets.begin(), targets.end(), c.file), targets.end())
        << ::testing::PrintToString(targets);
    for (const auto& t : targets) EXPECT_TRUE(t.starts_with("C:\\Windows\\")) << t;
  }
}

TEST(MsiDb, AuthoringTool) {
  struct Case {
    std::optional<std::string_view> in;
    std::optional<std::string> out;
  };
  // A recognised prefix is swapped for "WiX Toolset " and followed by the text between the
  // parentheses, so empty parentheses leave a trailing space. Without the closing parenthesis the
  // text is returned as it was. Other names just lose surrounding spaces and tabs, and no input
  // gives no output.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"Windows Installer XML Toolset (3.11.2.4516)", "WiX Toolset 3.11.2.4516"},
      {"Windows Installer XML (3.0.5419.0)", "WiX Toolset 3.0.5419.0"},
      {"Windows Installer XML Toolset ()", "WiX Toolset "},
      {"  msitools 0.101 \t", "msitools 0.101"},
      {"Windows Installer XML Toolset (3.1", "Windows Installer XML Toolset (3.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(authoring_tool(c.in), c.out);
}

TEST(MsiDb, ScanDriverReportsAnUnreadableCompoundFile) {
  // The path goes into the JSON text unescaped, so the fixture path must not contain quotes or
  // backslashes.
  const std::string job =
      R"({"op":"inspect","path":")" + msi_fixture("zeroed.msi") + R"(","transforms":[]})";
  // Printing through '%s' keeps the shell's printf from interpreting percent signs or escapes in
  // the job.
  const std::string out = command_output("printf '%s' " + shell_quote(job) + " | " +
                                         shell_quote(TARNSIGHT_EXE) + " --engine-worker");
  // An installer error must not empty the result: the output still carries the "cfb" id along with
  // the error. The quote after the parenthesis below shows that the message ends its JSON string
  // there.
  EXPECT_NE(out.find(R"("id":"cfb")"), std::string::npos) << out;
  EXPECT_NE(out.find("(Windows Installer error 1620)\""), std::string::npos) << out;
}

}  // namespace
}  // namespace tarnsight::testing
