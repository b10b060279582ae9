// Work copies live on disk, below the temporary folder, and what a run or a
// worker could not remove itself is removed after it: at the next start, or
// as soon as the worker is gone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "app/engine_runner.h"
#include "app/payload_command.h"
#include "engine/nested.h"
#include "platform/private_temp.h"
#include "support/temp_dir.h"
#include "worker_env.h"

namespace tarnsight {
namespace {

namespace fs = std::filesystem;

// A process id that no process has any more.
pid_t dead_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

fs::path private_folder(const fs::path& path) {
  fs::create_directories(path);
  ::chmod(path.c_str(), 0700);
  return path;
}

TEST(Leftovers, PayloadCopiesGoBelowTheTemporaryFolderNotTheRuntimeFolder) {
  testing::TempDir dir;
  testing::TmpdirScope scope(dir / "tmp", dir / "run");
  EXPECT_EQ(payloads_folder(), testing::private_temp_below(dir / "tmp") / "Tarnsight" / "payloads");
  EXPECT_EQ(nested_scan_root(), testing::private_temp_below(dir / "tmp") / "vantor-scan-embedded");
  EXPECT_FALSE(platform::path_is_within(payloads_folder(), dir / "run"));
}

// A start removes the work of earlier runs whatever its age: the payloads
// folder, the nested scans of workers that are gone (not of one still
// running), and what earlier versions kept in the runtime folder.
TEST(Leftovers, AStartRemovesWhatEarlierRunsLeft) {
  testing::TempDir dir;
  testing::TmpdirScope scope(dir / "tmp", dir / "run");
  const fs::path base = private_folder(testing::private_temp_below(dir / "tmp"));
  const fs::path root = private_folder(nested_scan_root());
  const fs::path gone = root / (std::to_string(dead_pid()) + "-0");
  const fs::path running = root / (std::to_string(::getpid()) + "-3");
  const fs::path other = root / "not-a-worker";
  for (const fs::path& f : {gone, running, other}) fs::create_directories(f);
  std::ofstream(gone / ".tarnsight-1-00.part") << "partial copy";
  fs::create_directories(payloads_folder() / "old");
  const fs::path former = dir / "run" / "Tarnsight";
  fs::create_directories(former / "Tarnsight" / "payloads" / "old");
  fs::create_directories(former / "vantor-scan-embedded" / "1-0");

  remove_earlier_runs_work();
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(fs::exists(running));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_FALSE(fs::exists(payloads_folder()));
  EXPECT_TRUE(fs::exists(base));
  EXPECT_FALSE(fs::exists(former));
}

// A worker killed at its time limit, or ended by a signal, cannot remove its
// work: the runner does, once it is gone.
TEST(Leftovers, WhatAWorkerKilledMidWayLeftIsRemoved) {
  testing::WorkerEnv env;
  testing::TmpdirScope scope(env.dir() / "tmp", env.dir() / "run");
  const fs::path out = env.dir() / "out";
  fs::create_directories(out / "C" / "Program Files");
  const fs::path root = private_folder(nested_scan_root());
  struct Case {
    const char* name;
    Job job;
    std::string made;  // what the worker leaves, relative to its folder, with $$ its id
    fs::path folder;
  };
  const Case cases[] = {
      {"a folder scan's nested copies", job::ScanFile{"/x.exe", true}, "$$-0/1.msi", root},
      {"a payload copy", job::Payload{"/x.exe", "id", "a.msi", std::nullopt, out.string()},
       ".tarnsight-$$-0000000000000001.part", out},
      {"an extracted file", job::ExtractTo{"/x.exe", "id", (out / "a.msi").string()},
       ".tarnsight-$$-0000000000000002.part", out},
      {"a file of an extracted package", job::ExtractAll{"/x.msi", out.string(), {}},
       "C/Program Files/.tarnsight-$$-0000000000000003.part", out},
  };
  for (const Case& c : cases) {
    // The time limit is the runner's own path to the same end: one case
    // takes it.
    std::vector<bool> ends = {false};
    if (std::holds_alternative<job::ScanFile>(c.job)) ends.push_back(true);
    for (const bool at_time_limit : ends) {
      SCOPED_TRACE(::testing::Message() << c.name << (at_time_limit ? ", at the limit" : ""));
      const std::string make = "f=\"" + c.folder.string() + "/" + c.made +
                               "\"; mkdir -p \"$(dirname \"$f\")\"; echo part > \"$f\"; ";
      const RunOptions worker = at_time_limit ? env.script_worker(make + "exec sleep 30", 1)
                                              : env.script_worker(make + "kill -KILL $$");
      EXPECT_FALSE(run_worker(c.job, worker));
      size_t parts = 0;
      for (const auto& e : fs::recursive_directory_iterator(c.folder)) {
        parts += e.path().filename().string().find(".part") != std::string::npos ||
                 e.path().extension() == ".msi";
      }
      EXPECT_EQ(parts, 0u);
    }
  }
  EXPECT_TRUE(fs::exists(out / "C" / "Program Files"));  // only our own files go
}

}  // namespace
}  // namespace tarnsight
