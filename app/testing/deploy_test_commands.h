// Entry points of the test executable for the deployment and comparison code:
//   --deploy-facts REPORT_FILE   the scan driver's closing steps on a report
//   --compare-reports ARGS_FILE  compare_reports on {"old": report, "new": report};
//                                "-" reads standard input
// They print the answer (exit 0) or the error sentence (exit 1).
#pragma once

#include <optional>

namespace tarnsight {

// The exit code when the arguments name one of these entry points, else none.
std::optional<int> run_deploy_test_command(int argc, char** argv);

}  // namespace tarnsight
