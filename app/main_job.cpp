/*
 * Waits for inspect's answer and writes it, with a line break, to the stream that fits the
 * outcome, which also sets the exit code.
 */
#include "app/main_job.h"

#include <cstdio>

#include "app/engine_commands.h"

namespace tarnsight {

int inspect_main_job(const std::string& path, const RunOptions& options) {
  auto answer = inspect(path, options);
  if (!answer) {
    std::fprintf(stderr, "%s\n", answer.error().c_str());
    return 1;
  }
  std::fwrite(answer->data(), 1, answer->size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace tarnsight
