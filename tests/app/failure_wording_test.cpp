/*
 * Pins the exact words that users and the log get when an engine worker dies or a guarded call
 * throws. Wait statuses become exit codes, exit codes become phrases, and a phrase goes into both
 * the sentence shown and the logged line. The expected texts are spelled out in full, so a change
 * of wording has to be made here too.
 */
#include "app/failure_wording.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <stdexcept>

#include "worker_env.h"

namespace tarnsight {
namespace {

TEST(FailureWording, ExitCodePhrases) {
  const std::vector<std::pair<uint32_t, std::string>> cases = {
      {101, "an internal error"},           {0xC0000005, "an access violation"},
      {0xC0000017, "it ran out of memory"}, {0xC000012D, "it ran out of memory"},
      {0xC00000FD, "a stack overflow"},     {0xC0000409, "an internal error or the memory limit"},
      {1, "exit code 0x00000001"},          {0xE0434352, "exit code 0xE0434352"},
      {0xABCD, "exit code 0x0000ABCD"},
  };
  for (const auto& [code, phrase] : cases) EXPECT_EQ(describe_exit_code(code), phrase) << code;
}

TEST(FailureWording, WaitStatusesBecomeExitCodes) {
  // W_EXITCODE(n, 0) is a normal exit with code n; a bare signal number is the status of a process
  // killed by that signal. Exit 253 is 0xFD and widens to 0xC00000FD, the stack overflow code,
  // while SIGTERM gives 128 + 15 = 143.
  const std::vector<std::pair<int, uint32_t>> cases = {
      {W_EXITCODE(0, 0), 0},   {W_EXITCODE(101, 0), 101}, {W_EXITCODE(253, 0), 0xC00000FD},
      {W_EXITCODE(42, 0), 42}, {SIGABRT, 0xC0000409},     {SIGSEGV, 0xC0000005},
      {SIGBUS, 0xC0000005},    {SIGKILL, 0xC0000017},     {SIGTERM, 128 + SIGTERM},
  };
  for (const auto& [status, code] : cases) EXPECT_EQ(exit_status_from_wait(status), code) << status;
}

TEST(FailureWording, FailureReportLogsOneLineWithTrimmedStandardError) {
  testing::WorkerEnv env;
  const Job inspect = job::Inspect{"C:\\in\\a.msi", {}};
  const Job edits = job::TransformEdits{"/m/base.msi", "/m/edit.mst"};

  // Blank standard error, the ideographic space E3 80 80 included, adds nothing below the log
  // line.
  EXPECT_EQ(report_engine_failure(" \n\t\r\n\xE3\x80\x80", inspect, "an internal error"),
            "The engine stopped while reading this file (an internal error). Nothing else is "
            "affected; Help \xE2\x86\x92 Copy diagnostics has the details.");
  (void)report_engine_failure("\n  bad \xFF byte\nnext\n", edits, "a stack overflow");

  const auto lines = env.log_entries("ERROR");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("] engine worker on C:\\in\\a.msi: an internal error"))
      << lines[0];
  // Only the outer white space goes: the inner line break stays, each line is indented by four
  // spaces, and the invalid byte FF becomes U+FFFD.
  EXPECT_TRUE(lines[1].ends_with(
      "] engine worker on /m/base.msi: a stack overflow\n    bad \xEF\xBF\xBD byte\n    next"))
      << lines[1];
}

TEST(FailureWording, GuardTurnsEscapingFailuresIntoTheInternalErrorSentence) {
  testing::WorkerEnv env;
  auto answer = run_guarded(
      []() -> Expected<int, std::string> { throw std::runtime_error("table index out of range"); });
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "Tarnsight hit an internal error. Nothing else is affected; Help \xE2\x86\x92 Copy "
            "diagnostics has the details.");
  // The exception's text reaches the log only, not the answer.
  const auto panics = env.log_entries("PANIC");
  ASSERT_EQ(panics.size(), 1u);
  EXPECT_NE(panics[0].find("app: panicked at "), std::string::npos) << panics[0];
  EXPECT_NE(panics[0].find("table index out of range"), std::string::npos);

  auto fine = run_guarded([]() -> Expected<int, std::string> { return 3; });
  ASSERT_TRUE(fine);
  EXPECT_EQ(*fine, 3);
}

}  // namespace
}  // namespace tarnsight
