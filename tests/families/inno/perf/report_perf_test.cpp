// The two hostile installers of the report sections, inspected by the worker:
// a flood of [Registry] writes and a [Code] script of millions of strings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/temp_dir.h"

extern char** environ;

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
WorkerRun inspect(const fs::path& dir, const fs::path& file) {
  WorkerRun run;
  const fs::path job = dir / "job.json";
  const fs::path reply = dir / "reply.json";
  std::ofstream(job) << nlohmann::json{{"op", "inspect"}, {"path", file.string()}, {"transforms", nlohmann::json::array()}}.dump();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, job.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, reply.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string exe = TARNSIGHT_EXE;
  std::string role = "--engine-worker";
  char* argv[] = {exe.data(), role.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0);
  if (spawned != 0) return run;
  int status = 0;
  rusage usage{};
  EXPECT_EQ(wait4(pid, &status, 0, &usage), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  run.cpu_seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.peak_bytes = uint64_t(usage.ru_maxrss) * 1024;
  std::ifstream in(reply);
  std::stringstream text;
  text << in.rdbuf();
  run.reply = nlohmann::json::parse(text.str(), nullptr, false);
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
  const WorkerRun run = inspect(dir.path(), file);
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
  const WorkerRun run = inspect(dir.path(), file);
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
