// Bundles through the engine worker, and the real bundle of the corpus.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bundle_fixtures.h"
#include "families/burn/family.h"
#include "model/json_text.h"
#include "support/cpu_time.h"
#include "support/temp_dir.h"
#include "support/worker_job.h"

namespace tarnsight {
namespace {

namespace fs = std::filesystem;
using burn_test::bundle_path;
using burn_test::packed_file;

// Drives the engine worker through job and reply files in a temporary directory, so that
// inspection and extraction are tested as a caller of the worker sees them. The tests send an
// inspect job for the report, then extract_to jobs with payload ids, and compare the written files
// with the packed inputs. The corpus test leaves the worker out: it calls the analysis and the
// extraction directly and compares them with what gcab unpacks.
struct Worker {
  testing::TempDir tmp;
  int jobs = 0;

  // The counter gives a job its own pair of files, job0.json and reply0.json, then job1.json and
  // reply1.json, so a reply left by an earlier job cannot be taken for the current one.
  nlohmann::json run(const nlohmann::json& job) {
    const std::string n = std::to_string(jobs++);
    const fs::path in = tmp / ("job" + n + ".json"), out = tmp / ("reply" + n + ".json");
    return testing::run_worker_job(in, out, job);
  }
  nlohmann::json inspect(const std::string& file) {
    return run({{"op", "inspect"}, {"path", file}, {"transforms", nlohmann::json::array()}});
  }
  // The bytes go to the file at out; the reply tells whether that worked, with "ok" or with "err"
  // and a message.
  nlohmann::json extract(const std::string& file, const std::string& id, const fs::path& out) {
    return run({{"op", "extract_to"}, {"path", file}, {"payload_id", id}, {"out", out.string()}});
  }
};

// Binary mode keeps the bytes as they are. A file that can't be opened gives an empty result,
// which then shows up as a difference in the comparison.
Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(BurnAnalysis, WorkerReportsAndExtracts) {
  Worker w;
  const std::string file = bundle_path("min-bundle.exe");
  const nlohmann::json r = w.inspect(file)["ok"];
  EXPECT_EQ(r["kind"]["id"], "burn");
  EXPECT_EQ(r["kind"]["builtWith"], "WiX Toolset 3.11.2.4516 (Burn engine)");
  EXPECT_EQ(r["kind"]["evidence"][0]["raw"], "magic 0x00F14300, section version 2");
  EXPECT_EQ(r["tabs"][0]["id"].get<std::string>(), "bundle");
  // The containers table is the third block of the bundle tab; the corpus test reads it from the
  // same position.
  EXPECT_EQ(r["tabs"][0]["blocks"][2]["id"].get<std::string>(), "burn-containers");
  EXPECT_EQ(r["facts"][0]["label"].get<std::string>(), "Bundle name");

  // One id of each form: burn:ux: names a file in the UX cabinet, burn:cab: a container's whole
  // cabinet, and burn:c1: a file in attached container 1. The second value is the packed file it
  // must equal.
  for (const auto& [id, packed] :
       {std::pair{"burn:ux:0", "0"}, std::pair{"burn:ux:u1", "u1"},
        std::pair{"burn:cab:0", "ux.cab"}, std::pair{"burn:cab:+1", "att.cab"},
        std::pair{"burn:c1:a0", "a0"}}) {
    SCOPED_TRACE(id);
    // The ids share one output path, so an extraction has to replace what the one before it wrote.
    const fs::path out = w.tmp / "out.bin";
    const nlohmann::json reply = w.extract(file, id, out);
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    EXPECT_EQ(read_file(out), packed_file(packed));
  }
  // Number 0 belongs to the UX container, whose files are reached through burn:ux: ids.
  EXPECT_EQ(w.extract(file, "burn:c0:a0", w.tmp / "x")["err"],
            "attached containers are numbered from 1");

  // A section error leaves the file to the other readers.
  EXPECT_NE(w.inspect(bundle_path("magic-bundle.exe"))["ok"]["kind"]["id"], "burn");
}

TEST(BurnPayloads, WorkerExtractsEveryRecord) {
  Worker w;
  const std::string file = bundle_path("full-bundle.exe");
  const nlohmann::json r = w.inspect(file)["ok"];
  // The worker's processor time stays within sixty times the smallest
  // bundle's, measured here; its long conditions and report make it about ten.
  const auto cpu = [](const std::string& path) {
    return testing::run_worker_measured(testing::inspect_job(path)).cpu;
  };
  EXPECT_TRUE(testing::at_most_times(cpu(file), 60, cpu(bundle_path("min-bundle.exe"))));
  std::vector<std::string> tabs;
  for (const auto& t : r["tabs"]) tabs.push_back(t["id"]);
  // Guards begin() + 5 below. Further tabs may follow the five that are compared.
  ASSERT_GE(tabs.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(tabs.begin(), tabs.begin() + 5),
            (std::vector<std::string>{"bundle", "packages", "payloads", "variables", "manifest"}));
  size_t extracted = 0;
  for (const auto& p : r["payloads"]) {
    const std::string id = p["id"];
    // Records with these prefixes are listed in the report but not requested here; an id starting
    // with burn:c0: is refused, as the test above shows.
    if (id.starts_with("burn:external:") || id.starts_with("burn:c0:")) continue;
    SCOPED_TRACE(id);
    const fs::path out = w.tmp / ("out" + std::to_string(extracted++));
    const nlohmann::json reply = w.extract(file, id, out);
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    // The part after the last colon is the name of the packed file: burn:c1:a0 is compared with
    // full/a0. For the other ids, burn:ux:0 among them, a successful reply is enough.
    if (id.starts_with("burn:c1:") || (id.starts_with("burn:ux:") && id != "burn:ux:0")) {
      EXPECT_EQ(read_file(out), packed_file("full/" + id.substr(id.rfind(':') + 1)));
    }
  }
  // Without this count the loop would also pass if the report listed no payloads or if the
  // prefixes above skipped too many.
  EXPECT_EQ(extracted, 9u);
}

TEST(BurnAnalysis, CorpusBundle) {
  const std::string file =
      std::string(TARNSIGHT_CORPUS) + "/burn-wix-sample-bundle-Bootstrapper.exe";
  // The corpus is optional: without the file the test is skipped, not failed.
  if (!fs::exists(file)) GTEST_SKIP() << "no corpus";
  auto source = open_file_source(file);
  ASSERT_TRUE(source);
  auto image = parse_pe_headers(*source);
  ASSERT_TRUE(image);
  Report r = unknown_report(FileFacts{});
  ASSERT_TRUE(burn_analyze(*source, *image, r));
  EXPECT_EQ(r.kind.id, "burn");
  EXPECT_EQ(r.kind.built_with, "WiX Toolset 3.11.2.4516 (Burn engine)");
  EXPECT_EQ(r.kind.evidence.at(0).offset, 0x69600u);
  const std::pair<const char*, const char*> facts[] = {
      {"Bundle name", "Bootstrapper Example"},
      {"Bundle version", "1.0.0.0"},
      {"Publisher", "Company name"},
      {"Upgrade code", "{C4858E43-3E12-4E25-9EC9-D7B393705A16}"},
      {"Install scope", "Per-machine bundle (asks for administrator rights)"},
      {"Bootstrapper application", "WiX standard bootstrapper application (wixstdba.dll)"},
      {"Manifest schema", "WiX v3 (schemas.microsoft.com/wix/2008/Burn)"},
  };
  // Facts are looked up by label, so their order in the report doesn't matter here.
  for (const auto& [label, value] : facts) {
    EXPECT_EQ(fact_value_by_label(r.facts, label), value) << label;
  }
  for (const Note& n : r.notes)
    EXPECT_NE(n.title, "The bundle code differs between the Burn section and the manifest");
  const auto& table = std::get<Table>(r.tabs.at(0).blocks.at(2));
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.rows[0][4], "7");
  EXPECT_EQ(table.rows[0][5], "MSZIP");
  EXPECT_EQ(table.rows[0][6],
            "found: cabinet header at the end of the 463360-byte engine stub (0x71200)");
  EXPECT_EQ(table.rows[1][4], "4");
  EXPECT_EQ(table.rows[1][6], "found: cabinet header at 0x8BA56, right after the UX container");

  // Looks through the tabs for the packages table by its id, so it may move to another tab or
  // position; column 6 holds the verdict.
  std::vector<std::string> verdicts;
  for (const Tab& tab : r.tabs) {
    for (const Block& block : tab.blocks) {
      const auto* t = std::get_if<Table>(&block);
      if (t && t->id == "burn-packages") {
        for (const auto& row : t->rows) verdicts.push_back(row[6]);
      }
    }
  }
  EXPECT_EQ(verdicts, (std::vector<std::string>{"installs", "installs"}));
  // Returns a readable text for an unknown id, so a failed comparison shows that the payload is
  // not there.
  auto named = [&](const std::string& id) {
    for (const Payload& p : r.payloads) {
      if (p.id == id) return p.name;
    }
    return std::string("(none)");
  };
  EXPECT_EQ(named("burn:c1:a0"), "SetupProject1.msi · SetupProject1 [SetupProject1]");
  EXPECT_EQ(named("burn:c1:a2"), "cab1.cab (supporting file of 'SetupProject1' [SetupProject1])");

  // gcab's reading of the cabinets cut out at the offsets the section gives.
  testing::TempDir tmp;
  // Cuts by fixed offsets instead of asking the container search, which keeps the comparison
  // independent of it. The stream is a temporary, so the file is closed at the end of the
  // statement and complete before gcab opens it.
  auto cut = [&](const char* name, uint64_t at, uint64_t size) {
    const Bytes bytes = source->read_vec_at(at, size, size).value();
    std::ofstream(tmp / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  };
  cut("ux.cab", 463360, 108630);
  // 463360 + 108630 = 571990, or 0x8BA56: the second cabinet starts where the first one ends, as
  // the table's note says.
  cut("att.cab", 571990, 9739);
  // The steps are joined with &&, so a failing one, or gcab not being installed, makes the
  // command's result non-zero and stops the test here.
  const std::string cmd = "cd '" + tmp.path().string() +
                          "' && mkdir ux att && gcab -x -C ux ux.cab >/dev/null && "
                          "gcab -x -C att att.cab >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  for (const auto& [id, path] :
       {std::pair{"burn:ux:0", "ux/0"}, std::pair{"burn:ux:u5", "ux/u5"},
        std::pair{"burn:c1:a0", "att/a0"}, std::pair{"burn:c1:a3", "att/a3"}}) {
    auto bytes = burn_extract(*source, *image, id, 1 << 30);
    ASSERT_TRUE(bytes) << id << ": " << bytes.error();
    EXPECT_EQ(*bytes, read_file(tmp / path)) << id;
  }
}

}  // namespace
}  // namespace tarnsight
