/*
 * Prepares the environment that workers inherit, writes fake workers as scripts and reads the log
 * back for the tests. The variables belong to the whole process and the destructor clears them
 * without restoring earlier values, so two of these objects must not overlap.
 */
#include "worker_env.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/log.h"

namespace tarnsight::testing {

// Fault steps left in the environment would otherwise reach the first worker of this test.
WorkerEnv::WorkerEnv() {
  ::setenv("LOCALAPPDATA", (temp_.path() / "lad").c_str(), 1);
  ::unsetenv("TARNSIGHT_TEST_FAULT");
  ::unsetenv("TARNSIGHT_TEST_FAULT_PATH");
}

WorkerEnv::~WorkerEnv() {
  ::unsetenv("TARNSIGHT_TEST_FAULT");
  ::unsetenv("TARNSIGHT_TEST_FAULT_PATH");
  ::unsetenv("LOCALAPPDATA");
}

void WorkerEnv::fault(const std::string& steps) {
  if (steps.empty()) {
    ::unsetenv("TARNSIGHT_TEST_FAULT");
  } else {
    ::setenv("TARNSIGHT_TEST_FAULT", steps.c_str(), 1);
  }
}

RunOptions WorkerEnv::test_worker(std::optional<uint64_t> limit) const {
  RunOptions o;
  o.program = TARNSIGHT_TEST_EXE;
  o.limit_seconds = limit;
  return o;
}

RunOptions WorkerEnv::script_worker(const std::string& body, std::optional<uint64_t> limit) {
  const auto path = temp_.path() / ("worker" + std::to_string(++scripts_) + ".sh");
  {
    // The inner block closes the stream before the script is run: the text must be flushed, and
    // Linux refuses to execute a file that is still open for writing.
    std::ofstream f(path);
    f << "#!/bin/sh\n" << body << "\n";
  }
  ::chmod(path.c_str(), 0755);
  RunOptions o;
  o.program = path.string();
  o.limit_seconds = limit;
  return o;
}

std::vector<std::string> WorkerEnv::log_entries(const std::string& level) const {
  std::ifstream f(platform::log_file_path());
  std::vector<std::string> entries;
  std::string line;
  bool in_entry = false;
  const std::string tag = " " + level;
  while (std::getline(f, line)) {
    // An indented line belongs to the entry before it and is dropped when that entry has another
    // level.
    if (line.starts_with("    ")) {
      if (in_entry) entries.back() += "\n" + line;
      continue;
    }
    // "YYYY-MM-DDTHH:MM:SSZ LEVEL [pid] message"
    in_entry =
        line.size() > 21 && line.compare(20, tag.size(), tag) == 0 && line[20 + tag.size()] == ' ';
    // The time stamp fills indexes 0 to 19, so the tag with its leading space is compared at 20.
    // The space required after it keeps a level from matching the start of a longer word.
    if (in_entry) entries.push_back(line);
  }
  return entries;
}

uintmax_t WorkerEnv::log_size() const {
  std::error_code ec;
  const auto size = std::filesystem::file_size(platform::log_file_path(), ec);
  // A log that does not exist yet counts as empty.
  return ec ? 0 : size;
}

}  // namespace tarnsight::testing
