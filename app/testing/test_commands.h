// Entry points that only the test executable offers:
//   --run-job JOB_JSON [--limit S] [--worker-program PATH]
//   --scan-folder DIR [--recurse] [--limit S] [--cancel-after MS] [--worker-program PATH]
//   --deploy-facts REPORT_FILE, --compare-reports ARGS_FILE (app/testing/deploy_test_commands.h)
// They print the answer (exit 0) or the error sentence (exit 1) on standard
// output. Their workers are the running program unless another is named.
#pragma once

#include <optional>

namespace tarnsight {

// The exit code when the arguments name one of the entry points, else none.
std::optional<int> run_test_command(int argc, char** argv);

}  // namespace tarnsight
