/*
 * Checks the report made from a Squirrel setup program, mostly on stub fixtures and once on a real
 * setup from the corpus. The tests probe a file, let read_squirrel_bundle fill a Report, and look
 * facts, tables and notes up by label, id or title. Payload ids from the report are then handed to
 * a worker job, which has to extract the same bytes from the file by id alone. Smaller tests feed
 * the package walker and the text parsers hand-made input to pin down where they stop and what
 * they skip.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "../other/stub_kit.h"
#include "codecs/byte_stream.h"
#include "families/squirrel/bundle.h"
#include "formats/zip/zip.h"
#include "model/build.h"
#include "support/sanitizer.h"
#include "support/temp_dir.h"
#include "support/worker_job.h"

using namespace tarnsight;
using namespace tarnsight::stubkit;
namespace fs = std::filesystem;

namespace {

// Handed to every bundle read here; BundleReport expects each change to carry exactly this
// evidence.
const Evidence kIdentified = evidence_from("identified");
const fs::path kStubs = fs::path(TARNSIGHT_FIXTURES_OUT) / "stubs";
const fs::path kCorpus = TARNSIGHT_CORPUS;

// Reads a fixture's bundle into a fresh report. A failed read is recorded as a test failure but
// does not stop the test, so the caller then sees whatever the report holds.
Report bundle_report(const std::string& name) {
  auto probed = fixture(name);
  Report report;
  auto done = read_squirrel_bundle(*probed->probe, kIdentified, report);
  EXPECT_TRUE(done) << done.error();
  return report;
}

// The value of the first fact with this label. No value means the fact is absent, which differs
// from a fact whose value is empty.
std::optional<std::string> fact(const Report& report, std::string_view label) {
  for (const Fact& f : report.facts) {
    if (f.label == label) return f.value;
  }
  return std::nullopt;
}

// Searches the blocks of every tab for a table with this id. The pointer leads into `report`,
// which has to outlive it; null means there is no such table.
const Table* table(const Report& report, std::string_view id) {
  for (const Tab& tab : report.tabs) {
    for (const Block& block : tab.blocks) {
      if (const Table* t = std::get_if<Table>(&block); t && t->id == id) return t;
    }
  }
  return nullptr;
}

// A note without detail gives an empty string, so "no value" can only mean that no note has this
// title.
std::optional<std::string> note_detail(const Report& report, std::string_view title) {
  for (const Note& n : report.notes) {
    if (n.title == title) return n.detail.value_or("");
  }
  return std::nullopt;
}

// A file that cannot be opened gives no bytes rather than an error.
Bytes file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Extracts one payload through the worker; the reply's byte count.
nlohmann::json extract(const tarnsight::testing::TempDir& dir, const fs::path& file,
                       const std::string& id, const fs::path& out) {
  // The job and its reply are files in `dir`, beside the extracted output the tests put there.
  return tarnsight::testing::run_worker_job(
      dir.path() / "job.json", dir.path() / "reply.json",
      {{"op", "extract_to"}, {"path", file.string()}, {"payload_id", id}, {"out", out.string()}});
}

}  // namespace

TEST(Squirrel, BundleReport) {
  const Report report = bundle_report("squirrel.exe");
  EXPECT_EQ(report.kind.id, "squirrel");
  EXPECT_EQ(report.kind.built_with, "Squirrel.Windows Setup.exe");
  EXPECT_EQ(report.facts[0].label, "Product");
  EXPECT_EQ(report.facts[0].value, "Demo App");   // the title
  EXPECT_EQ(fact(report, "Package id"), "Demo");  // trimmed
  EXPECT_EQ(fact(report, "Package version"), "1.0.0");
  EXPECT_EQ(fact(report, "Title"), "Demo App");
  EXPECT_EQ(fact(report, "Description"), "A demo & more");
  EXPECT_EQ(fact(report, "Authors"), "Demo Corp");
  // Evidence for a nuspec value names both the nuspec and the package it was read from.
  EXPECT_EQ(report.facts[0].evidence[0].source, "Demo.nuspec inside Demo-1.0.0-full.nupkg");
  // Taken from the fixture source, so the expected release lines follow the package when it is
  // rebuilt.
  const size_t package_size = fixture_src("Demo-1.0.0-full.nupkg").size();
  // One release line; the short line is skipped.
  ASSERT_EQ(report.facts.size(), 7u);
  EXPECT_EQ(report.facts[6].value,
            fmt::format(
                "Demo-1.0.0-full.nupkg ({} bytes, SHA-1 E3B0C44298FC1C149AFBF4C8996FB92427AE41E4)",
                package_size));
  // The raw evidence keeps the order of the release line: digest, file name, size. The fact's
  // value rearranges the three.
  EXPECT_EQ(report.facts[6].evidence[0].raw,
            fmt::format("E3B0C44298FC1C149AFBF4C8996FB92427AE41E4 Demo-1.0.0-full.nupkg {}",
                        package_size));

  ASSERT_EQ(report.changes.size(), 5u);
  EXPECT_EQ(report.changes[0].summary, "Installs per-user into %LocalAppData%\\Demo");
  EXPECT_EQ(report.changes[0].target, "%LocalAppData%\\Demo\\app-1.0.0");
  // The app's name ends this key as it ends the folder under %LocalAppData%: it is the trimmed
  // package id, not the title.
  EXPECT_EQ(report.changes[1].target,
            "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Demo");
  EXPECT_EQ(report.changes[3].target, "%LocalAppData%\\Demo\\Update.exe");
  EXPECT_EQ(report.changes[4].certainty, Certainty::CantTell);
  for (const Change& c : report.changes) EXPECT_EQ(c.evidence, std::vector<Evidence>{kIdentified});
  ASSERT_EQ(report.notes.size(), 1u);

  const Table* bundle = table(report, "squirrel-bundle");
  ASSERT_TRUE(bundle);
  ASSERT_EQ(bundle->rows.size(), 3u);
  EXPECT_EQ(bundle->rows[1][0], "Demo-1.0.0-full.nupkg");
  EXPECT_EQ(bundle->rows[1][3], "Stored");
  const Table* app = table(report, "squirrel-app-files");
  ASSERT_TRUE(app);
  EXPECT_EQ(app->title, "App files in Demo-1.0.0-full.nupkg");
  EXPECT_EQ(app->rows.size(), 4u);
  EXPECT_EQ(app->note, "lib/net45/ is installed to %LocalAppData%\\Demo\\app-<version>\\");

  ASSERT_EQ(report.payloads.size(), 4u);
  EXPECT_EQ(report.payloads[0].kind, "file");
  EXPECT_FALSE(report.payloads[0].offset);  // deflated
  EXPECT_EQ(report.payloads[1].kind, "nupkg");
  EXPECT_TRUE(report.payloads[1].offset);  // stored
  // The payload and the table row for the same entry have to give the same place in the file; both
  // have index 1 here.
  EXPECT_EQ(report.payloads[1].offset, (*bundle->row_offsets)[1]);
  EXPECT_EQ(report.payloads[2].kind, "ico");  // "Setup.ICO"
  const Payload& main = report.payloads[3];
  // The id is a route with steps parted by "|": the resource, the package inside its zip, then the
  // program inside the package.
  EXPECT_EQ(main.id, "res:DATA/#1/1033|zip:Demo-1.0.0-full.nupkg|zip:lib/net45/Demo.exe");
  EXPECT_EQ(main.name, "Demo.exe");
  EXPECT_EQ(main.location, "Demo-1.0.0-full.nupkg inside the Squirrel bundle");

  tarnsight::testing::TempDir dir;
  // The worker is given only the file and the id, so this shows that the id is enough to find the
  // program again.
  const nlohmann::json reply = extract(dir, kStubs / "squirrel.exe", main.id, dir.path() / "o");
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_EQ(file_bytes(dir.path() / "o"), fixture_src("Demo.exe"));
}

TEST(Squirrel, LaterNuspecDecidesEveryField) {
  // The nuspec read last replaces the earlier one as a whole. It has no title, so no title is
  // reported and none is carried over.
  const Report report = bundle_report("squirrel-two-nuspecs.exe");
  EXPECT_EQ(fact(report, "Package id"), "Other");
  EXPECT_EQ(fact(report, "Package version"), "2.0.0");
  EXPECT_EQ(fact(report, "Title"), std::nullopt);
  EXPECT_EQ(fact(report, "Product"), "Other");  // no title: the id
  // No lib/net45/Other.exe: the largest net45 program, not the one in sub/.
  EXPECT_EQ(report.payloads.back().name, "Demo.exe");
}

TEST(Squirrel, ExactlyTwentyThousandEntriesIsComplete) {
  // The limit is tested from both sides: 20,000 entries raise no note, and one more does.
  const Report exact = bundle_report("squirrel-20000.exe");
  EXPECT_EQ(note_detail(exact, "App file list is incomplete"), std::nullopt);
  EXPECT_EQ(table(exact, "squirrel-app-files")->rows.size(), 20000u);
  const Report over = bundle_report("squirrel-20001.exe");
  EXPECT_EQ(note_detail(over, "App file list is incomplete"), "stopped after 20000 entries");
}

TEST(Squirrel, WalkStops) {
  const Report descriptor = bundle_report("squirrel-descriptor.exe");
  EXPECT_EQ(note_detail(descriptor, "App file list is incomplete"),
            "'lib/net45/Squirrel.dll' uses a data descriptor; sizes unknown, walk stopped");
  // Entries listed before the stop stay in the table.
  EXPECT_EQ(table(descriptor, "squirrel-app-files")->rows.size(), 2u);
  const Report truncated = bundle_report("squirrel-truncated.exe");
  EXPECT_EQ(note_detail(truncated, "App file list is incomplete"), "stream ended inside an entry");
  const Table* app = table(truncated, "squirrel-app-files");
  ASSERT_EQ(app->rows.size(), 4u);
  EXPECT_EQ(app->rows[3][0], "lib/net45/sub/Big.exe");

  // Walk messages on synthetic streams.
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {Bytes{0x50, 0x4B, 0x03}, "stream ended: stream ends after 3 of 30 bytes"},
  };
  // A local file header has 30 fixed bytes; three are too few to read even that much.
  for (const auto& [bytes, message] : cases) {
    SpanStream stream(bytes);
    EXPECT_EQ(walk_package(stream).stopped, message);
  }
  // Only the signature is set and the rest is zero, so the two lengths changed below decide how
  // far the walk gets.
  Bytes header = {0x50, 0x4B, 0x03, 0x04};
  header.resize(30, 0);
  // Offset 26 holds the low byte of the name length. Five bytes of name are promised and the
  // stream ends right after the header.
  header[26] = 5;  // name length
  SpanStream short_name(header);
  EXPECT_EQ(walk_package(short_name).stopped, "stream ended in a file name");
  // Now the name is one byte, supplied by the 'a' appended below, so the walk gets past it and
  // runs out in the four promised extra bytes.
  header[26] = 1;
  header[28] = 4;  // extra length
  header.push_back('a');
  SpanStream short_extra(header);
  EXPECT_EQ(walk_package(short_extra).stopped, "stream ended in an extra field");
}

TEST(Squirrel, NuspecIsStreamed) {
  const auto run = tarnsight::testing::run_worker_measured(
      tarnsight::testing::inspect_job((kStubs / "squirrel-big-nuspec.exe").string()));
  const std::string& reply = run.reply;
  // Dividing bytes by 1024 gives KiB, so the bound of 100 * 1024 below is 100 MiB.
  const long peak = long(run.peak_bytes / 1024);
  const auto doc = parse_json_text(reply);
  ASSERT_TRUE(doc) << reply.substr(0, 300);
  std::map<std::string, std::string> facts;
  // A label that occurs twice keeps its last value.
  for (const auto& f : doc->value["ok"]["facts"]) facts[f["label"]] = f["value"];
  EXPECT_EQ(facts["Package id"], "Demo");
  EXPECT_EQ(facts["Title"], "Demo App");
  // The nuspec is read as a stream, never held whole: the worker's peak (about
  // 10 MiB) stays far below the bound (sanitizers add their own shadow memory).
  if (!tarnsight::testing::kSanitizedBuild) {
    EXPECT_LT(peak, 100 * 1024);
  }
}

TEST(Squirrel, SmallHelpers) {
  // The extension is compared without regard to case but the folder is not, and the program must
  // lie directly in lib/net45/.
  EXPECT_TRUE(is_net45_exe("lib/net45/App.EXE"));
  EXPECT_FALSE(is_net45_exe("lib/net45/sub/App.exe"));
  EXPECT_FALSE(is_net45_exe("Lib/net45/App.exe"));
  EXPECT_FALSE(is_net45_exe("lib/net45/App.dll"));
  // The byte order mark is skipped, and spaces, tabs and the em space (E2 80 83) all separate
  // words. A fourth word is ignored, and lines with fewer than three are dropped. The literal is
  // split after \x83 because C and d are hex digits and would otherwise be taken into the escape.
  const auto releases = parse_releases(
      "\xEF\xBB\xBF"
      "AAA  b.nupkg\t12 extra\r\nshort line\n\n\xE2\x80\x83"
      "C\xE2\x80\x83"
      "d 3\n");
  ASSERT_EQ(releases.size(), 2u);
  EXPECT_EQ(releases[0].sha1, "AAA");
  EXPECT_EQ(releases[0].size, "12");
  EXPECT_EQ(releases[1].file_name, "d");
  // The document is never closed, yet its fields are read. An empty id counts as absent, the
  // version is trimmed, and the unknown entity makes the title absent rather than partly filled.
  const std::string bad =
      "<package><metadata><id></id><version> 1.2 </version><title>T &bogus; x</title>";
  const NuspecInfo info = parse_nuspec(Bytes(bad.begin(), bad.end()));
  EXPECT_EQ(info.id, std::nullopt);
  EXPECT_EQ(info.version, "1.2");
  EXPECT_EQ(info.title, std::nullopt);
  // Without a nuspec name the part before " inside" stays empty.
  EXPECT_EQ(nuspec_evidence(std::nullopt, std::string("p")).source, " inside p");
}

TEST(Squirrel, CorpusSetup) {
  const fs::path setup = kCorpus / "squirrel-TestSquirrel-MyApp-Setup.exe";
  // The corpus is optional; without this setup program the test is skipped, not failed.
  if (!fs::exists(setup)) GTEST_SKIP() << "corpus absent";
  std::ifstream in(setup, std::ios::binary);
  Probed probed(PeBytes(std::istreambuf_iterator<char>(in), {}));
  Report report;
  ASSERT_TRUE(read_squirrel_bundle(*probed.probe, kIdentified, report));
  EXPECT_EQ(fact(report, "Package id"), "MyApp");
  EXPECT_EQ(fact(report, "Package version"), "1.0.6");
  EXPECT_EQ(fact(report, "Title"), "MyApp");
  EXPECT_EQ(fact(report, "Description"), "My package description.");
  EXPECT_EQ(fact(report, "Authors"), "SSS");
  EXPECT_EQ(
      fact(report, "Release entry"),
      "MyApp-1.0.6-full.nupkg (788227 bytes, SHA-1 24CC3A055B7A174BBA6954735BA2A99C5EE735D3)");
  EXPECT_EQ(note_detail(report, "App file list is incomplete"), std::nullopt);
  const std::string id = "res:DATA/#131/1033|zip:MyApp-1.0.6-full.nupkg|zip:lib/net45/MyApp.exe";
  EXPECT_EQ(report.payloads.back().id, id);

  tarnsight::testing::TempDir dir;
  // The whole report: the product is the title, not the description Squirrel
  // wrote into the version resource's ProductName.
  const nlohmann::json inspected = tarnsight::testing::run_worker_job(
      dir.path() / "inspect.json", dir.path() / "inspected.json",
      {{"op", "inspect"}, {"path", setup.string()}, {"transforms", nlohmann::json::array()}});
  // Every Product fact is collected, so a second one beside the title fails the comparison too.
  std::vector<std::string> products;
  for (const auto& f : inspected["ok"]["facts"]) {
    if (f["label"] == "Product") products.push_back(f["value"]);
  }
  EXPECT_EQ(products, std::vector<std::string>{"MyApp"});

  const nlohmann::json reply = extract(dir, setup, id, dir.path() / "m");
  // On success "ok" is the number of bytes written.
  EXPECT_EQ(reply["ok"], 10240) << reply.dump();
  const fs::path nupkg = kCorpus / "nupkg-TestSquirrel-MyApp-MyApp-1.0.6-full.nupkg";
  // The expected program comes from the separately stored package, so the comparison does not rest
  // on the bundle reader being tested.
  MemorySource package(file_bytes(nupkg));
  auto expected = read_zip_entry(package, "lib/net45/MyApp.exe", 1 << 20);
  ASSERT_TRUE(expected);
  EXPECT_EQ(file_bytes(dir.path() / "m"), *expected);
}
