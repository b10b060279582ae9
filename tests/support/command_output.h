// A shell command's standard output and exit status, for the tests that ask an
// independent tool (or the test program itself) what it makes of a file.
#pragma once

#include <cstdio>
#include <string>

namespace tarnsight::testing {

struct ShellRun {
  std::string output;
  int status = -1;  // as pclose gives it; -1 when the shell could not start
};

inline ShellRun run_shell(const std::string& command) {
  ShellRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) run.output.append(buf, n);
  run.status = pclose(pipe);
  return run;
}

inline std::string command_output(const std::string& command) { return run_shell(command).output; }

}  // namespace tarnsight::testing
