// One job through the worker executable, as the desktop side sends it.
// Test programs that use it get TARNSIGHT_EXE from the build.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "model/json_text.h"

extern char** environ;

namespace tarnsight::testing {

// What one worker run gave back, and what it cost the worker process itself.
struct WorkerRun {
  std::string reply;
  int status = -1;                 // as wait4 gives it
  std::chrono::nanoseconds cpu{};  // user and system time of the worker itself
  uint64_t peak_bytes = 0;         // counts pages the child shared with this process before exec
};

// Starts the worker, hands it `job` on its standard input (jobs are small, so
// one write before the first read cannot block both sides), reads its reply to
// the end and waits for it. Its diagnostics go to /dev/null.
inline WorkerRun run_worker_measured(const std::string& job) {
  WorkerRun run;
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return run;
  }
  if (pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    close(in[0]);
    close(in[1]);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string exe = TARNSIGHT_EXE;
  std::string role = "--engine-worker";
  char* argv[] = {exe.data(), role.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (spawned != 0) {
    ADD_FAILURE() << "the worker could not be started";
    close(in[1]);
    close(out[0]);
    return run;
  }
  EXPECT_EQ(write(in[1], job.data(), job.size()), static_cast<ssize_t>(job.size()));
  close(in[1]);
  char buf[65536];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) run.reply.append(buf, size_t(n));
  close(out[0]);
  rusage usage{};
  EXPECT_EQ(wait4(pid, &run.status, 0, &usage), pid);
  run.cpu = std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  run.peak_bytes = uint64_t(usage.ru_maxrss) * 1024;
  return run;
}

// The worker ended normally with status 0.
inline bool exited_cleanly(const WorkerRun& run) {
  return WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
}

// A worker's peak counts the pages it shared with this process before exec,
// so a bound on it is read only while this process is small (as when ctest
// runs one test per process), here under `bytes`.
inline bool worker_peak_is_its_own(uint64_t bytes = uint64_t{64} << 20) {
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  return uint64_t(self.ru_maxrss) * 1024 < bytes;
}

// The job for inspecting `path` with no transforms.
inline std::string inspect_job(const std::string& path) {
  return nlohmann::json{{"op", "inspect"}, {"path", path}, {"transforms", nlohmann::json::array()}}
      .dump();
}

// One job through the worker: the job is written to `job_file`, the reply
// read back from `reply_file`. The reply's value; null (with a test failure)
// when it is not JSON.
inline nlohmann::json run_worker_job(const std::filesystem::path& job_file,
                                     const std::filesystem::path& reply_file,
                                     const nlohmann::json& job) {
  std::ofstream(job_file) << job.dump();
  const std::string cmd = std::string("'") + TARNSIGHT_EXE + "' --engine-worker < '" +
                          job_file.string() + "' > '" + reply_file.string() + "' 2>/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream reply(reply_file);
  std::stringstream text;
  text << reply.rdbuf();
  auto doc = parse_json_text(text.str());
  EXPECT_TRUE(doc) << text.str();
  return doc ? doc->value : nlohmann::json();
}

}  // namespace tarnsight::testing
