// The two hostile installers of the report sections, inspected by the worker:
// a flood of [Registry] writes and a [Code] script of millions of strings.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/cpu_time.h"
#include "support/temp_dir.h"
#include "support/worker_job.h"

namespace tarnsight::inno::test {
namespace {

namespace fs = std::filesystem;

struct WorkerRun {
  nlohmann::json reply;
  std::chrono::nanoseconds cpu{};  // the worker's own processor time
  uint64_t peak_bytes = 0;
};

// The hostile installer of the fixture tool, with `count` of its records.
bool make_fixture(const fs::path& out, const std::string& hostile, uint32_t count) {
  const fs::path tool = fs::path(TARNSIGHT_EXE).parent_path() / "tests" / "inno_fixture";
  const std::string cmd = "'" + tool.string() + "' --preset full --data-version 6.0.0 --hostile " +
                          hostile + " --count " + std::to_string(count) + " --out '" +
                          out.string() + "'";
  return std::system(cmd.c_str()) == 0;
}

// One inspect job; the processor time and peak resident size are the worker's own.
WorkerRun inspect(const fs::path& file) {
  const auto worker = testing::run_worker_measured(testing::inspect_job(file.string()));
  EXPECT_TRUE(testing::exited_cleanly(worker));
  WorkerRun run;
  run.cpu = worker.cpu;
  run.peak_bytes = worker.peak_bytes;
  run.reply = nlohmann::json::parse(worker.reply, nullptr, false);
  return run;
}

// The worker's report of the hostile installer with `count` records and of
// one with 32 times fewer: the work grows with the records, not with their
// pairs.
WorkerRun inspect_growing(const fs::path& dir, const std::string& hostile, uint32_t count) {
  EXPECT_TRUE(make_fixture(dir / "few.exe", hostile, count / 32));
  EXPECT_TRUE(make_fixture(dir / "many.exe", hostile, count));
  const WorkerRun few = inspect(dir / "few.exe");
  WorkerRun many = inspect(dir / "many.exe");
  EXPECT_TRUE(few.reply.contains("ok"));
  EXPECT_TRUE(testing::grows_linearly(many.cpu, few.cpu, 32));
  return many;
}

const nlohmann::json* table(const nlohmann::json& reply, std::string_view id) {
  for (const auto& tab : reply["ok"]["tabs"]) {
    for (const auto& block : tab["blocks"]) {
      if (block.value("id", "") == id) return &block;
    }
  }
  return nullptr;
}

TEST(InnoReportPerf, RegistryFlood) {
  testing::TempDir dir;
  const WorkerRun run = inspect_growing(dir.path(), "registry-flood", 200000);
  ASSERT_TRUE(run.reply.contains("ok")) << run.reply.dump().substr(0, 400);
  int summed = 0;
  for (const auto& c : run.reply["ok"]["changes"]) {
    if (c["summary"] == "Writes 200000 registry keys for file associations") {
      ++summed;
      const std::string target = c["target"];
      EXPECT_TRUE(target.ends_with("\u2026"));
      EXPECT_LE(target.size(), 1200u + 3u);
    }
  }
  EXPECT_EQ(summed, 1);
  const nlohmann::json* rows = table(run.reply, "inno-registry");
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ((*rows)["rows"].size(), 20000u);
  EXPECT_EQ((*rows)["totalRows"], 200001);
}

TEST(InnoReportPerf, CodeStrings) {
  testing::TempDir dir;
  const WorkerRun run = inspect_growing(dir.path(), "code-strings", 9000000);
  ASSERT_TRUE(run.reply.contains("ok")) << run.reply.dump().substr(0, 400);
  const nlohmann::json* rows = table(run.reply, "inno-code-strings");
  ASSERT_NE(rows, nullptr);
  ASSERT_EQ((*rows)["rows"].size(), 400u);
  EXPECT_EQ((*rows)["rows"][0][0], "0x2B");
  EXPECT_EQ((*rows)["rows"][399][1], "SOFTWARE\\Vendor\\Key398");
  // The strings are tested as they are found, never all held: the worker's
  // peak is about 130 MiB for a 63 MB script, a third of the bound.
  if (testing::worker_peak_is_its_own()) {
    EXPECT_LT(run.peak_bytes, 400ull * 1000 * 1000);
  }
}

}  // namespace
}  // namespace tarnsight::inno::test
