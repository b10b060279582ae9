#include "app/compare_command.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/failure_wording.h"
#include "command_harness.h"
#include "model/report_json.h"
#include "worker_env.h"

namespace tarnsight {
namespace {

using testing::run_tool;
using testing::WorkerEnv;

// An internal failure inside the comparison answers the internal-error
// sentence and leaves one PANIC entry in the log, through the command surface
// and through the test executable's own entry alike.
TEST(CompareCommand, PanicAnswersTheInternalErrorAndLogsOnce) {
  WorkerEnv env;
  Report report;
  report.kind.id = "msi";
  const auto args = env.dir() / "args.json";
  std::ofstream(args)
      << nlohmann::json{{"old", report_to_value(report)}, {"new", report_to_value(report)}}.dump();
  env.fault("panic-command:compare_reports");
  auto run = run_tool({"--ipc", "compare_reports", "@" + args.string()});
  ASSERT_EQ(run.code, 0) << run.out;
  ASSERT_EQ(run.lines.size(), 1u) << run.out;
  EXPECT_EQ(run.lines[0], "1 err:" + std::string(kInternalErrorText));
  EXPECT_EQ(env.log_entries("PANIC").size(), 1u);

  run = run_tool({"--compare-reports", args.string()});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, std::string(kInternalErrorText) + "\n");
  EXPECT_EQ(env.log_entries("PANIC").size(), 2u);

  env.fault("");
  run = run_tool({"--compare-reports", args.string()});
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_TRUE(run.out.starts_with("{\"old\":{")) << run.out;
}

}  // namespace
}  // namespace tarnsight
