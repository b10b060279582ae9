// Runs a program with a given standard input and environment and collects
// what it writes and how it ended.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tarnsight::testing {

struct ChildEnd {
  std::string out;
  std::string err;
  int exit_code = -1;  // when it exited
  int signal = 0;      // when a signal ended it
};

// `env` entries are set (an empty value unsets the variable) on top of the
// current environment.
ChildEnd run_child(const std::string& program, const std::vector<std::string>& args,
                   const std::string& input, const std::map<std::string, std::string>& env = {});

}  // namespace tarnsight::testing
