/*
 * Runs whole 7z archives through the engine, from scan to extraction, instead of calling a
 * reporter directly. Payload ids taken from a report or built by hand go to the extractor, and the
 * bytes are compared with the files the archives were made from. Cut-off, huge and nested archives
 * get tests of their own. Where memory matters the job runs in a worker process, so that its peak
 * can be measured apart from the test's own.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/registry.h"
#include "engine/scan.h"
#include "formats/sevenz/archive.h"
#include "support/sanitizer.h"
#include "support/sevenz_members.h"
#include "support/temp_dir.h"
#include "support/worker_job.h"

using namespace tarnsight;

namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(TARNSIGHT_FIXTURES_OUT) / "sevenz";

// A file that can't be opened gives an empty vector, not an error.
Bytes file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns the first fact with the label, or null. The pointer leads into the report, so the report
// must stay alive while it is used.
const Fact* fact(const Report& report, std::string_view label) {
  for (const Fact& f : report.facts) {
    if (f.label == label) return &f;
  }
  return nullptr;
}

const Payload* payload_named(const Report& report, std::string_view name) {
  for (const Payload& p : report.payloads) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

}  // namespace

TEST(SevenZArchiveReport, BareArchive) {
  const fs::path path = kFixtures / "bare.7z";
  const Report report = analyse_file(path.string(), ScanRequest{});
  EXPECT_EQ(report.kind.id, "7z");
  EXPECT_EQ(report.kind.label, "7z archive");
  EXPECT_FALSE(report.kind.built_with);
  EXPECT_EQ(report.kind.certainty, Certainty::Certain);
  ASSERT_EQ(report.kind.evidence.size(), 1u);
  EXPECT_EQ(report.kind.evidence[0].source, "7z signature 37 7A BC AF 27 1C");
  EXPECT_EQ(report.kind.evidence[0].offset, 0u);
  EXPECT_EQ(report.kind.evidence[0].length, 6u);

  const Fact* archive = fact(report, "Archive");
  ASSERT_TRUE(archive);
  // The prefix alone is compared; the unpacked size follows it.
  EXPECT_TRUE(archive->value.starts_with("7z v0.4, 2 files, ")) << archive->value;
  EXPECT_EQ(archive->evidence[0].source, "7z archive");
  EXPECT_EQ(archive->evidence[0].length, fs::file_size(path));
  ASSERT_TRUE(fact(report, "Compression"));
  EXPECT_EQ(fact(report, "Compression")->value, "LZMA2");

  ASSERT_FALSE(report.tabs.empty());
  const Tab& tab = report.tabs[0];
  EXPECT_EQ(tab.id, "archive");
  EXPECT_EQ(tab.title, "Archive");
  const auto* table = std::get_if<Table>(&tab.blocks.at(0).base());
  ASSERT_TRUE(table);
  EXPECT_EQ(table->id, "7z-files");
  EXPECT_EQ(table->title, "Files in the 7z archive");
  EXPECT_EQ(table->rows.size(), 2u);

  // The table has both files, but one is offered as a payload: being in the archive is not enough.
  ASSERT_EQ(report.payloads.size(), 1u);
  const Payload& setup = report.payloads[0];
  EXPECT_EQ(setup.name, "setup.exe");
  EXPECT_EQ(setup.kind, "exe");
  EXPECT_TRUE(setup.inspectable);
  EXPECT_EQ(setup.location, "7z archive");
  EXPECT_TRUE(setup.id.starts_with("7z:")) << setup.id;
  EXPECT_TRUE(report.changes.empty());
  ASSERT_TRUE(report.signature);
  EXPECT_EQ(report.signature->status_text,
            "Not signed (Windows has no signature format for this file type)");

  auto bytes = extract_payload(path.string(), setup.id, 2147483647);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, file_bytes(kFixtures / "src" / "setup.exe"));
}

TEST(SevenZArchiveReport, UnreadableArchiveKeepsItsKind) {
  // The process id keeps test processes that run at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("sevenz-report-" + std::to_string(getpid()));
  fs::create_directories(dir);
  Bytes head = file_bytes(kFixtures / "bare.7z");
  // A 7z file starts with a 32-byte header that points to the main header further on. Forty bytes
  // keep the signature, which settles the kind, but lose the part that lists the files.
  head.resize(40);
  const fs::path path = dir / "cut.7z";
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // the scan opens the file.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(head.data()), head.size());
  const Report report = analyse_file(path.string(), ScanRequest{});
  EXPECT_EQ(report.kind.id, "7z");
  // Without the flag the test would pass when no such note exists, since the checks sit inside the
  // condition.
  bool noted = false;
  for (const Note& n : report.notes) {
    if (n.title == "The 7z archive could not be read") {
      noted = true;
      EXPECT_EQ(n.level, NoteLevel::Limit);
      EXPECT_TRUE(n.detail && n.detail->starts_with("7z header: ")) << n.detail.value_or("");
    }
  }
  EXPECT_TRUE(noted);
  EXPECT_TRUE(report.payloads.empty());
  // Reached even after a failed check, because this test uses EXPECT throughout; an ASSERT would
  // return first and leave the directory behind.
  fs::remove_all(dir);
}

TEST(SevenZArchiveReport, CorpusArchive) {
  const fs::path path = fs::path(TARNSIGHT_CORPUS) / "7z-HotAPP_Modelo-HotAPP_Modelo.7z";
  if (!fs::exists(path)) GTEST_SKIP() << "corpus absent";
  const Report report = analyse_file(path.string(), ScanRequest{});
  EXPECT_EQ(report.kind.id, "7z");
  ASSERT_TRUE(fact(report, "Archive"));
  EXPECT_EQ(fact(report, "Archive")->value, "7z v0.4, 1 files, 251.8 KB unpacked");
  EXPECT_EQ(fact(report, "Compression")->value, "LZMA2");
  const Payload* zip = payload_named(report, "HotAPP_Modelo.zip");
  ASSERT_TRUE(zip);
  EXPECT_EQ(zip->id, "7z:0");
  EXPECT_EQ(zip->kind, "zip");
  EXPECT_FALSE(zip->inspectable);
  auto bytes = extract_payload(path.string(), "7z:0", 2147483647);
  ASSERT_TRUE(bytes) << bytes.error();
  // 257794 / 1024 is 251.75, the 251.8 KB in the fact above.
  EXPECT_EQ(bytes->size(), 257794u);
}

TEST(PayloadChain, EveryMemberThroughTheZipContainer) {
  const std::string zip = (kFixtures / "c.zip").string();
  const char* archives[] = {"mix.7z",     "lzma.7z", "lzma2.7z",   "copy.7z",
                            "deflate.7z", "bcj.7z",  "default.7z", "bare.7z"};
  for (const char* name : archives) {
    auto source = open_file_source((kFixtures / name).string());
    ASSERT_TRUE(source);
    auto archive = open_7z_archive(*source);
    ASSERT_TRUE(archive) << archive.error();
    for (size_t i = 0; i < archive->files.size(); ++i) {
      const SevenZipFile& f = archive->files[i];
      // The first step names the member of the zip, the second gives an index in the archive's
      // file order, as in zip:mix.7z|7z:3.
      const std::string id = std::string("zip:") + name + "|7z:" + std::to_string(i);
      auto bytes = extract_payload(zip, id, 2147483647);
      ASSERT_TRUE(bytes) << id << ": " << bytes.error();
      // A directory is extracted as zero bytes and has no source file to compare.
      EXPECT_EQ(*bytes, f.is_dir ? Bytes{} : file_bytes(kFixtures / "src" / f.name)) << id;
    }
  }
  // The loop takes its names from the reader under test, so this check fixes one index by hand.
  EXPECT_EQ(*extract_payload(zip, "zip:mix.7z|7z:3", 2147483647),
            file_bytes(kFixtures / "src" / "code.bin"));
  EXPECT_EQ(extract_payload(zip, "zip:bad_PPMD.7z|7z:0", 2147483647).error(),
            "compression method PPMD is not supported for extraction");
  // The zip step is valid; the refusal is for the resource step that comes second.
  EXPECT_EQ(extract_payload(zip, "zip:mix.7z|res:x", 2147483647).error(),
            "res: must be the first step");
}

TEST(PayloadChain, LateSolidFileThroughTheWorker) {
  const fs::path dir = fs::temp_directory_path() / ("sevenz-worker-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Both paths go into the JSON text unescaped, so they must not contain quotes or backslashes.
  const std::string job =
      std::string(R"({"op":"extract_to","path":")") + (kFixtures / "c.zip").string() +
      R"(","payload_id":"zip:solid.7z|7z:1","out":")" + (dir / "tail.bin").string() + R"("})";
  // Peak memory is compared in KiB, so the bound below, 100 * 1024, is 100 MiB.
  const long kib = long(tarnsight::testing::run_worker_measured(job).peak_bytes / 1024);
  EXPECT_EQ(file_bytes(dir / "tail.bin"), file_bytes(kFixtures / "src" / "tail.bin"));
  // The solid block is decoded as a stream up to the file, not into memory:
  // the worker's peak (about 40 MiB) stays well below the bound (sanitizers
  // add their own shadow memory).
  if (!tarnsight::testing::kSanitizedBuild) {
    EXPECT_LT(kib, 100 * 1024);
  }
  fs::remove_all(dir);
}

// A small archive whose encoded header lists a million empty programs: the
// report shows the first thousand as payloads and counts the rest, so that
// the worker's memory and its answer stay small.
TEST(SevenZArchiveReport, AMillionMembersListWhatTheyShow) {
  tarnsight::testing::TempDir dir;
  const Bytes archive = tarnsight::testing::seven_z_with_empty_members(1'000'000);
  const fs::path path = dir / "million.7z";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(archive.data()), std::streamsize(archive.size()));
  const auto run =
      tarnsight::testing::run_worker_measured(tarnsight::testing::inspect_job(path.string()));
  ASSERT_TRUE(tarnsight::testing::exited_cleanly(run));
  const auto reply = parse_json_text(run.reply);
  ASSERT_TRUE(reply);
  const nlohmann::json& r = reply->value["ok"];
  ASSERT_EQ(r["kind"]["id"], "7z") << run.reply.substr(0, 400);
  EXPECT_EQ(r["payloads"].size(), 1000u);
  // The cap keeps the first thousand in archive order, so the last id is index 999.
  EXPECT_EQ(r["payloads"][999]["id"], "7z:999");
  bool noted = false;
  for (const auto& n : r["notes"]) {
    noted |= n["title"] ==
             "1000000 installer-like files (7z archive); the first 1000 are listed as payloads";
  }
  EXPECT_TRUE(noted) << r["notes"].dump();
  const auto& table = r["tabs"][0]["blocks"][0];
  // The table has its own cap of 5000 rows, and totalRows still carries the true count.
  EXPECT_EQ(table["rows"].size(), 5000u);
  EXPECT_EQ(table["totalRows"], 1000000u);
  // Two million bytes is two per member, too few for a reply that listed each one.
  EXPECT_LT(run.reply.size(), 2'000'000u);
  // The archive model of a million entries and the decoded header are what
  // remains (about 90 MB measured, against 1.85 GB when every member was
  // listed); the bound is twice the measured figure.
  if (!tarnsight::testing::kSanitizedBuild) {
    EXPECT_LT(run.peak_bytes, 180u << 20);
  }
  std::printf("1000000 members (%zu-byte archive): answer %zu bytes, worker peak %llu MiB\n",
              archive.size(), run.reply.size(),
              static_cast<unsigned long long>(run.peak_bytes >> 20));
}
