// Test set-up for engine runs: a private log folder, the fault steps of the
// test executable, and fake worker programs written as shell scripts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/engine_runner.h"
#include "support/temp_dir.h"

namespace tarnsight::testing {

class WorkerEnv {
 public:
  WorkerEnv();
  ~WorkerEnv();
  WorkerEnv(const WorkerEnv&) = delete;
  WorkerEnv& operator=(const WorkerEnv&) = delete;

  // TARNSIGHT_TEST_FAULT for the workers started from now on ("" clears it).
  void fault(const std::string& steps);
  // The test executable as the worker, with an optional time limit.
  RunOptions test_worker(std::optional<uint64_t> limit = std::nullopt) const;
  // An executable shell script with the given body as the worker.
  RunOptions script_worker(const std::string& body, std::optional<uint64_t> limit = std::nullopt);

  // The log's lines at the given level, each with its continuation lines.
  std::vector<std::string> log_entries(const std::string& level) const;
  uintmax_t log_size() const;

  const std::filesystem::path& dir() const { return temp_.path(); }

 private:
  TempDir temp_;
  int scripts_ = 0;
};

}  // namespace tarnsight::testing
