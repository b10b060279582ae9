// The two hostile installers of the report sections, inspected by the worker:
// a flood of [Registry] writes and a [Code] script of millions of strings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "support/worker_job.h"

namespace tarnsight::inno::test {
namespace {

namespace fs = std::filesystem;

struct WorkerRun {
  nlohmann::json reply;
  double cpu_seconds = 0;
  uint64_t peak_bytes = 0;
};

bool make_fixture(const fs::path& out, const std::string& hostile) {
  const fs::path tool = fs::path(TARNSIGHT_EXE).parent_path() / "tests" / "inno_fixture";
  const std::string cmd = "'" + tool.string() + "' --preset full --data-version 6.0.0 --hostile " +
                          hostile + " --out '" + out.string() + "'";
  return std::system(cmd.c_str()) == 0;
}

// One inspect job; the processor time and peak resident size are the worker's own.
WorkerRun inspect(const fs::path& file) {
  const auto worker = testing::run_worker_measured(testing::inspect_job(file.string()));
  EXPECT_TRUE(testing::exited_cleanly(worker));
  WorkerRun run;
  run.cpu_seconds = worker.cpu_seconds;
  run.peak_bytes = worker.peak_bytes;
  run.reply = nlohmann::json::parse(worker.reply, nullptr, false);
  return run;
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
  const fs::path file = dir.path() / "flood.exe";
  ASSERT_TRUE(make_fixture(file, "registry-flood"));
  const WorkerRun run = inspect(file);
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
  std::printf("registry flood: %.2f s of processor time, peak %llu MiB\n", run.cpu_seconds,
              static_cast<unsigned long long>(run.peak_bytes >> 20));
  EXPECT_LT(run.cpu_seconds, 20.0);
}

TEST(InnoReportPerf, CodeStrings) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "code.exe";
  ASSERT_TRUE(make_fixture(file, "code-strings"));
  const WorkerRun run = inspect(file);
  ASSERT_TRUE(run.reply.contains("ok")) << run.reply.dump().substr(0, 400);
  const nlohmann::json* rows = table(run.reply, "inno-code-strings");
  ASSERT_NE(rows, nullptr);
  ASSERT_EQ((*rows)["rows"].size(), 400u);
  EXPECT_EQ((*rows)["rows"][0][0], "0x2B");
  EXPECT_EQ((*rows)["rows"][399][1], "SOFTWARE\\Vendor\\Key398");
  std::printf("code strings: %.2f s of processor time, peak %llu MiB\n", run.cpu_seconds,
              static_cast<unsigned long long>(run.peak_bytes >> 20));
  EXPECT_LT(run.cpu_seconds, 20.0);
  EXPECT_LT(run.peak_bytes, 400ull * 1000 * 1000);
}

}  // namespace
}  // namespace tarnsight::inno::test
