// The packaged-app route end to end: an "inspect" job on each MSIX/AppX
// fixture and corpus package through the engine worker.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "model/json_text.h"
#include "model/report.h"
#include "model/report_json.h"
#include "support/cpu_time.h"
#include "support/sanitizer.h"
#include "support/worker_job.h"

namespace tarnsight {
namespace {

const std::string kOut = std::string(TARNSIGHT_FIXTURES_OUT) + "/msix";
const std::string kCorpus = TARNSIGHT_CORPUS;

// What one job gave back. The cost figures are filled in before the reply is parsed, so they hold
// even when report stays default-constructed because the reply was unusable.
struct WorkerRun {
  Report report;
  std::chrono::nanoseconds cpu{};  // the worker's own processor time
  // Peak memory in KiB, rounded down from the measured bytes.
  long peak_kb = 0;
};

// Runs one inspect job in a worker; fails the test on anything but an "ok" reply.
WorkerRun inspect(const std::string& path) {
  WorkerRun run;
  const auto worker = testing::run_worker_measured(testing::inspect_job(path));
  run.cpu = worker.cpu;
  run.peak_kb = long(worker.peak_bytes / 1024);
  // Non-fatal, as gtest's ASSERT macros need a function returning void. Going on also lets the
  // checks below show what the worker replied.
  EXPECT_TRUE(testing::exited_cleanly(worker)) << path << " status " << worker.status;
  const std::string& reply = worker.reply;

  auto doc = parse_json_text(reply);
  // The order matters: the value may be read only once parsing succeeded, and searched for a key
  // only once it is known to be an object.
  if (!doc || !doc->value.is_object() || !doc->value.contains("ok")) {
    ADD_FAILURE() << path << ": no ok reply: " << reply.substr(0, 300);
    return run;
  }
  auto report = report_from_value_ref(doc->value["ok"]);
  if (!report) {
    ADD_FAILURE() << path << ": " << report.error();
    return run;
  }
  run.report = std::move(*report);
  return run;
}

Report fixture(const std::string& name) { return inspect(kOut + "/" + name).report; }

// Gives the value of the first fact with this label. An absent fact is nullopt, which differs from
// a fact with an empty value, so comparing the result with a text also fails when the fact is
// missing.
std::optional<std::string> fact(const Report& r, std::string_view label) {
  for (const Fact& f : r.facts) {
    if (f.label == label) return f.value;
  }
  return std::nullopt;
}

// Keeps the report's order, so comparing the result checks the sequence of tabs as well as their
// ids.
std::vector<std::string> tab_ids(const Report& r) {
  std::vector<std::string> ids;
  for (const Tab& t : r.tabs) ids.push_back(t.id);
  return ids;
}

// The pointer leads into r.notes, so the report must be kept in a variable for as long as the note
// is used. Null means no note has exactly this title.
const Note* note_titled(const Report& r, std::string_view title) {
  for (const Note& n : r.notes) {
    if (n.title == title) return &n;
  }
  return nullptr;
}

const Table& table_of(const Tab& tab) {
  for (const Block& b : tab.blocks) {
    if (const Table* t = std::get_if<Table>(&b)) return *t;
  }
  // A static empty table gives the caller a valid reference after the failure is recorded. Its
  // rows are empty, so indexing into them without a size check would still be out of range.
  static const Table none;
  ADD_FAILURE() << "tab " << tab.id << " has no table";
  return none;
}

// Shared by checks that a note is present and checks that it is absent. A separate misspelt copy
// in an absence check would pass without testing anything.
const char kNoSignatureFile[] = "The package has no signature file";
const char kCouldNotRead[] = "Package could not be fully read";

TEST(MsixRoute, Package) {
  Report r = fixture("app.msix");
  EXPECT_EQ(r.kind.id, "msix");
  EXPECT_EQ(r.kind.label, "MSIX / AppX package");
  EXPECT_EQ(fact(r, "Package name"), "Contoso.Notes");
  EXPECT_EQ(fact(r, "Package signature"), "AppxSignature.p7x present (2.0 KB)");
  EXPECT_EQ(tab_ids(r), std::vector<std::string>{"msix"});
  EXPECT_EQ(r.tabs[0].title, "Package");
  // Seven entries, one of them a directory.
  EXPECT_EQ(table_of(r.tabs[0]).rows.size(), 6u);
  EXPECT_EQ(r.changes.size(), 6u);
  EXPECT_TRUE(r.payloads.empty());

  Report unsigned_package = fixture("unsigned.msix");
  EXPECT_EQ(unsigned_package.kind.id, "msix");
  // A missing signature shows in two ways: the note appears and the fact is left out.
  EXPECT_NE(note_titled(unsigned_package, kNoSignatureFile), nullptr);
  EXPECT_FALSE(fact(unsigned_package, "Package signature"));
}

TEST(MsixRoute, ManifestReadFailuresBecomeLimitNotes) {
  // The job still answers "ok" in these cases, and the reason goes into the note. The size limit
  // is 8 MiB (8 * 1024 * 1024 = 8388608), so 9000000 bytes are refused. The last case shows that
  // the declared size is not taken on faith: data running past the declared 100 bytes stops the
  // read.
  const std::pair<const char*, const char*> cases[] = {
      {"lower.msix", "zip entry 'AppxManifest.xml': no such entry"},
      {"encrypted.msix", "zip entry 'AppxManifest.xml': the entry is encrypted"},
      {"big.msix", "'AppxManifest.xml' is 9000000 bytes (limit 8388608)"},
      {"lie.msix",
       "zip entry 'AppxManifest.xml': entry holds more than the 100 bytes its directory record "
       "declares"},
  };
  for (const auto& [name, detail] : cases) {
    Report r = fixture(name);
    EXPECT_EQ(r.kind.id, "unknown") << name;
    const Note* note = note_titled(r, kCouldNotRead);
    ASSERT_NE(note, nullptr) << name;
    EXPECT_EQ(note->level, NoteLevel::Limit);
    EXPECT_EQ(note->detail, detail);
    EXPECT_TRUE(r.tabs.empty()) << name;
  }
}

TEST(MsixRoute, PlainZip) {
  Report r = fixture("names.zip");
  EXPECT_EQ(r.kind.id, "zip");
  EXPECT_EQ(r.kind.label, "ZIP archive (not an MSIX/AppX package)");
  EXPECT_EQ(r.kind.certainty, Certainty::Likely);
}

TEST(MsixRoute, Bundle) {
  // Both bundles must give the same report, except for the payload offset checked near the end of
  // the loop.
  for (const char* name : {"bundle.msixbundle", "bundle_deflated.msixbundle"}) {
    SCOPED_TRACE(name);
    const bool stored = std::string(name) == "bundle.msixbundle";
    Report r = fixture(name);
    EXPECT_EQ(r.kind.id, "msix");
    EXPECT_EQ(r.kind.label, "MSIX bundle");
    EXPECT_EQ(r.kind.built_with, "MSIX / AppX bundle");
    EXPECT_EQ(fact(r, "Bundle name"), "Contoso.Notes");
    EXPECT_EQ(fact(r, "Bundle version"), "1.2.3.0");
    // Facts from the inner package carry its architecture as a prefix, which keeps them apart from
    // the bundle's own. The x64 package is the one opened, although x86 is listed first.
    EXPECT_EQ(fact(r, "x64 package: Architecture"), "x64");
    EXPECT_EQ(fact(r, "Package signature"), "AppxSignature.p7x present (900 B)");
    // The inner tab's id is "msix", the entry name and a trailing space; the comparison is exact,
    // so the space counts.
    EXPECT_EQ(tab_ids(r), (std::vector<std::string>{"msix-bundle", "msixApp_x64.msix "}));
    EXPECT_EQ(r.tabs[1].title, "App_x64.msix");
    const Table& packages = table_of(r.tabs[0]);
    EXPECT_EQ(packages.id, "msix-bundle-packages");
    // The type column keeps the manifest's spelling, yet "application" and "Application" both
    // count as application packages: three rows here lead to two payloads, with the resource
    // package left out.
    EXPECT_EQ(packages.rows,
              (std::vector<std::vector<std::string>>{{"App_x86.msix", "application", "x86", "1"},
                                                     {"App_x64.msix", "Application", "x64", ""},
                                                     {"Res_en.msix", "resource", "neutral", ""}}));
    ASSERT_EQ(r.payloads.size(), 2u);
    EXPECT_EQ(r.payloads[0].id, "zip:App_x86.msix");
    EXPECT_EQ(r.payloads[0].kind, "msix");
    EXPECT_EQ(r.payloads[0].location, "application package (x86) in the bundle");
    EXPECT_TRUE(r.payloads[0].inspectable);
    EXPECT_EQ(r.payloads[1].id, "zip:App_x64.msix");
    // Only the stored entry has an offset, since a deflated one does not lie in the bundle as a
    // readable run of its own bytes.
    EXPECT_EQ(r.payloads[0].offset.has_value(), stored);
    // The last change comes from the inner package, and its evidence names both the manifest and
    // the package it was found in.
    const Change& install = r.changes.back();
    EXPECT_EQ(install.evidence.at(0).source, "AppxManifest.xml inside App_x64.msix");
  }
}

TEST(MsixRoute, BundleVariants) {
  Report arm = fixture("arm.msixbundle");
  EXPECT_EQ(fact(arm, "arm64 package: Architecture"), "arm64");
  EXPECT_EQ(tab_ids(arm), (std::vector<std::string>{"msix-bundle", "msixApp_arm64.msix "}));

  // With nothing to open, the report still covers the bundle itself, including its signature.
  Report res = fixture("resonly.msixbundle");
  const Note* none = note_titled(res, "No application package in the bundle");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->detail, "The bundle lists only resource packages.");
  EXPECT_TRUE(res.payloads.empty());
  EXPECT_EQ(fact(res, "Package signature"), "AppxSignature.p7x present (900 B)");

  // The manifest names "Über.msix"; the entry is stored as "%C3%9Cber.msix".
  Report pct = fixture("pct.msixbundle");
  ASSERT_EQ(pct.payloads.size(), 1u);
  EXPECT_EQ(pct.payloads[0].id, "zip:%C3%9Cber.msix");
  EXPECT_EQ(pct.payloads[0].name, "%C3%9Cber.msix");
  // The payload keeps the stored, percent-encoded name, while the tab uses the decoded one: %C3%9C
  // becomes the bytes C3 9C, UTF-8 for "Ü". The literal is split after \x9C because a hex escape
  // takes in every hex digit that follows, and the "b" and "e" of "ber" are hex digits.
  EXPECT_EQ(tab_ids(pct), (std::vector<std::string>{"msix-bundle",
                                                    "msix\xC3\x9C"
                                                    "ber.msix "}));
  EXPECT_EQ(fact(pct, "x64 package: Package name"), "Contoso.Notes");

  Report bad = fixture("badinner.msixbundle");
  const Note* read = note_titled(bad, kCouldNotRead);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->detail, "zip entry 2: bad local file header signature");
  // Once reading has failed, the report says neither that a signature is present nor that it is
  // missing. The kind is still known to be a bundle.
  EXPECT_FALSE(fact(bad, "Package signature"));
  EXPECT_EQ(note_titled(bad, kNoSignatureFile), nullptr);
  EXPECT_EQ(bad.kind.label, "MSIX bundle");
}

TEST(MsixRoute, FileTableRowLimit) {
  // The table holds at most 5000 rows. At exactly 5000 nothing is cut and total_rows stays unset;
  // at 5001 one row is dropped and total_rows gives the full count.
  Report five = fixture("many5000.msix");
  const Table& t5 = table_of(five.tabs.at(0));
  EXPECT_EQ(t5.rows.size(), 5000u);
  EXPECT_FALSE(t5.total_rows);
  Report six = fixture("many5001.msix");
  const Table& t6 = table_of(six.tabs.at(0));
  EXPECT_EQ(t6.rows.size(), 5000u);
  EXPECT_EQ(t6.total_rows, 5001u);
}

// A manifest whose 3 MB root name a careless reader would copy into each of
// its 150,000 elements: the worker costs a small multiple of what the same
// elements under a short name cost (about three times), and stays small.
TEST(MsixRoute, HostileManifestEndsQuicklyWithBoundedMemory) {
  // The baseline for the time check: measuring both on the same machine and build makes the limit
  // a ratio, not a number of seconds that a slow machine could exceed.
  const WorkerRun plain = inspect(kOut + "/plain-manifest.msix");
  WorkerRun run = inspect(kOut + "/hostile.msix");
  EXPECT_EQ(run.report.kind.id, "msix");
  ASSERT_EQ(run.report.changes.size(), 1u);
  EXPECT_EQ(run.report.changes[0].summary,
            "Installs into C:\\Program Files\\WindowsApps (managed by Windows)");
  // A factor of 20 leaves ample room above the usual three for noise in the timing.
  EXPECT_TRUE(testing::at_most_times(run.cpu, 20, plain.cpu));
  // The worker's peak (about 40 MiB) stays far below what one copy of the name
  // per element would take (about 450 GB).
  if (!tarnsight::testing::kSanitizedBuild) {
    // The figure is in KiB, so the bound is 256 MiB. It is skipped in sanitized builds, whose own
    // bookkeeping adds to the peak.
    EXPECT_LT(run.peak_kb, 256 * 1024);
  }
}

TEST(MsixRoute, CorpusPackages) {
  if (!std::filesystem::is_directory(kCorpus)) GTEST_SKIP() << "no corpus";
  for (const auto& entry : std::filesystem::directory_iterator(kCorpus)) {
    const std::string name = entry.path().filename().string();
    // rfind with position 0 tests for a prefix. Bundles are included, since "appxbundle" and
    // "msixbundle" begin with the same letters.
    if (name.rfind("appx", 0) != 0 && name.rfind("msix", 0) != 0) continue;
    Report r = inspect(entry.path().string()).report;  // every one answers "ok"
    // A failed job leaves a default report, so the file name here helps to tell which package was
    // at fault.
    EXPECT_NE(r.kind.id, "") << name;
  }

  auto corpus = [](const char* name) { return inspect(kCorpus + "/" + name).report; };
  Report package = corpus("msix-msix-packaging-existingPackage.msix");
  EXPECT_EQ(package.facts.size(), 10u);
  EXPECT_EQ(fact(package, "Depends on"),
            "Microsoft.VCLibs.140.00 14.0.22929.0, Microsoft.NET.Native.Framework.2.2 "
            "2.2.27912.0, Microsoft.NET.Native.Runtime.2.2 2.2.28604.0");

  Report win32 = corpus("appx-msix-packaging-TestAppxPackage_Win32.appx");
  EXPECT_EQ(fact(win32, "Display name"), "ms-resource:appName (localized resource string)");
  EXPECT_EQ(fact(win32, "Package signature"), "AppxSignature.p7x present (2.2 KB)");

  Report bundle = corpus("msixbundle-msix-packaging-existingBundle.msixbundle");
  std::vector<std::pair<std::string, uint64_t>> payloads;
  // A missing offset becomes 0, which matches none of the expected values and so fails the
  // comparison. The first offset, 60, is a 30-byte ZIP local header plus the 30-character entry
  // name, so offsets point at the entry's data and not at its header.
  for (const Payload& p : bundle.payloads) payloads.emplace_back(p.id, p.offset.value_or(0));
  EXPECT_EQ(payloads, (std::vector<std::pair<std::string, uint64_t>>{
                          {"zip:HelloWorldApp_4.0.0.0_x86.msix", 60},
                          {"zip:HelloWorldApp_4.0.0.0_x64.msix", 372361},
                          {"zip:HelloWorldApp_4.0.0.0_ARM.msix", 780463}}));
  EXPECT_EQ(fact(bundle, "x64 package: Architecture"), "x64");

  // The outer bundle is readable but a package inside it is not a ZIP. The bundle keeps its kind,
  // the inner error becomes the limit note, and nothing is said about the signature either way.
  Report not_package =
      corpus("appxbundle-msix-packaging-PayloadPackageIsNotAppxPackage.appxbundle");
  EXPECT_EQ(not_package.kind.id, "msix");
  EXPECT_EQ(not_package.kind.label, "MSIX bundle");
  const Note* limit = note_titled(not_package, kCouldNotRead);
  ASSERT_NE(limit, nullptr);
  EXPECT_EQ(limit->detail, "zip: not a ZIP archive (no end of central directory record)");
  EXPECT_FALSE(fact(not_package, "Package signature"));
  EXPECT_EQ(note_titled(not_package, kNoSignatureFile), nullptr);

  // Input that matches no known format is still a normal reply with an explaining note, not a
  // failed job.
  Report empty = corpus("appx-msix-packaging-Empty.appx");
  EXPECT_NE(note_titled(empty, "Not an installer format Tarnsight reads"), nullptr);
}

}  // namespace
}  // namespace tarnsight
