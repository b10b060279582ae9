/*
 * Tests one run of a worker process: it gets the job on standard input, its output is read as the
 * reply, and its end or its time limit decides what the caller is told. Failures of a running
 * worker, such as a crash, a timeout or an unreadable answer, go into the log along with its
 * standard error. An err reply, an answer that doesn't fit and a failed start are only returned.
 * Fault steps and shell scripts produce these endings, and one test uses the real program.
 */
#include "app/engine_runner.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/failure_wording.h"
#include "model/report_json.h"
#include "platform/fatal.h"
#include "worker_env.h"

namespace tarnsight {
namespace {

using testing::WorkerEnv;

const std::string kPath = "/srv/in/p.exe";
const Job kInspect = job::Inspect{kPath, {}};

std::string stopped(std::string_view reason) { return engine_stopped_sentence(reason); }

struct FaultCase {
  const char* fault;
  std::string answer;
  bool logged;
  // Set for faults that a sanitizer would catch or change, such as an access violation; these
  // cases are skipped in such a build.
  bool needs_unsanitized = false;
};

// Every way a worker can end, through the test executable's fault steps.
TEST(EngineRunner, EveryWorkerEndGivesItsWording) {
  WorkerEnv env;
  // Exit codes are shown as eight hex digits, 42 as 0x0000002A. A SIGKILL that the run did not
  // send itself reads as lack of memory, since that is how Linux ends a process when memory runs
  // out. Output on standard error does not by itself cause a log entry, as the last case shows.
  const std::vector<FaultCase> cases = {
      {"panic", stopped("an internal error"), true},
      {"exit:42", stopped("exit code 0x0000002A"), true},
      {"kill", stopped("it ran out of memory"), true},
      {"segv", stopped("an access violation"), true, true},
      {"stack", stopped("a stack overflow"), true, true},
      {"oom", stopped("an internal error or the memory limit"), true, true},
      {"silent", stopped("an unreadable answer: EOF while parsing a value at line 1 column 0"),
       true},
      {"garbage", stopped("an unreadable answer: expected value at line 1 column 1"), true},
      {"stderr:noise,err:The file is not there.", "The file is not there.", false},
  };
  for (const auto& c : cases) {
    if (c.needs_unsanitized && platform::sanitizer_build()) continue;
    SCOPED_TRACE(c.fault);
    // The log carries over from one case to the next, so growth is measured and not the total.
    const size_t before = env.log_entries("ERROR").size();
    env.fault(c.fault);
    auto answer = run_worker_job(kInspect, env.test_worker());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.answer);
    const auto errors = env.log_entries("ERROR");
    ASSERT_EQ(errors.size(), before + (c.logged ? 1 : 0));
  }
}

TEST(EngineRunner, MismatchAndErrRepliesAreNotLogged) {
  WorkerEnv env;
  env.fault("stderr:noise,ok:{\"schema\":1}");
  const Job job = job::Inspect{kPath, {}};
  auto report = run_job_as<Report>(
      job, [](nlohmann::json&& v) { return report_from_value(std::move(v)); }, env.test_worker());
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), "The engine's answer didn't fit: missing field `file`");
  // Many JSON readers quietly keep one of two members with the same name; here the reply is
  // refused.
  auto repeated = run_engine_job(
      kInspect, env.script_worker("cat >/dev/null; printf '{\"ok\":{\"a\":1,\"a\":2}}'"));
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error(), "The engine's answer didn't fit: duplicate field `a`");
  EXPECT_TRUE(env.log_entries("ERROR").empty());
}

TEST(EngineRunner, LoggedFailureNamesTheFileAndCarriesStandardError) {
  WorkerEnv env;
  // Exit code 101 is worded as an internal error, not as a number. Blanks around the text are
  // trimmed, and each remaining line is indented by four spaces below the entry.
  env.fault("stderr:  first line\nsecond line \n\n,exit:101");
  auto answer = run_worker_job(kInspect, env.test_worker());
  ASSERT_FALSE(answer);
  const auto errors = env.log_entries("ERROR");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].ends_with(
      "] engine worker on /srv/in/p.exe: an internal error\n    first line\n    second line"))
      << errors[0];
}

TEST(EngineRunner, ByteCountAnswers) {
  WorkerEnv env;
  const Job job = job::ExtractTo{kPath, "nsis:file:1", "/tmp/x"};
  env.fault("ok:7");
  auto n = run_engine_job(job, env.test_worker());
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 7u);
  // A count has to be a whole number that fits 64 bits without a sign. The last value is 2^64, one
  // too many, and must not wrap round to 0.
  for (const char* bad : {"ok:-1", "ok:1.5", "ok:\"7\"", "ok:18446744073709551616"}) {
    SCOPED_TRACE(bad);
    env.fault(bad);
    auto refused = run_engine_job(job, env.test_worker());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("The engine's answer didn't fit: ")) << refused.error();
  }
  EXPECT_TRUE(env.log_entries("ERROR").empty());
}

// A watchdog test: the worker writes a line and would then sleep a minute,
// the limit is 3 s. The run ends with the limit's sentence and the line, not
// before the limit and not when the worker would have ended by itself.
TEST(EngineRunner, KillsAWorkerAtItsLimit) {
  WorkerEnv env;
  constexpr auto kWorkerSleep = std::chrono::seconds(60);
  env.fault("stderr:still reading,sleep:" + std::to_string(kWorkerSleep.count()));
  const auto start = std::chrono::steady_clock::now();
  auto answer = run_worker_job(kInspect, env.test_worker(3));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), stopped("no answer after 3 s"));
  EXPECT_GE(took, std::chrono::seconds(3));
  EXPECT_LT(took, kWorkerSleep);
  const auto errors = env.log_entries("ERROR");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].ends_with("no answer after 3 s\n    still reading")) << errors[0];
}

TEST(EngineRunner, WorkersThatNeitherReadNorEndDoNotHangTheRun) {
  WorkerEnv env;
  // A job larger than a pipe holds, to a worker that never reads it.
  job::Inspect big{kPath, std::vector<std::string>(4000, std::string(100, 't'))};
  // The transforms alone come to 400,000 characters, while a Linux pipe holds 65,536 bytes by
  // default. A write that simply blocked would never get to the time limit. exec puts sleep in the
  // shell's place, so the kill hits the sleeping process itself.
  auto sleeper = run_worker_job(big, env.script_worker("exec sleep 30", 1));
  ASSERT_FALSE(sleeper);
  EXPECT_EQ(sleeper.error(), stopped("no answer after 1 s"));
  // One that leaves at once: the write fails, the run goes on.
  auto gone = run_worker_job(big, env.script_worker("exit 0"));
  ASSERT_FALSE(gone);
  // The broken pipe is not what gets reported; exit code 0 without output counts as an empty
  // answer.
  EXPECT_EQ(gone.error(),
            stopped("an unreadable answer: EOF while parsing a value at line 1 column 0"));
}

TEST(EngineRunner, OtherSignalsAndExitCodesFromFakeWorkers) {
  WorkerEnv env;
  auto term = run_worker_job(kInspect, env.script_worker("kill -TERM $$"));
  ASSERT_FALSE(term);
  // A signal becomes 128 plus its number, as in a shell: SIGTERM is 15, which gives 143 or 0x8F.
  EXPECT_EQ(term.error(), stopped("exit code 0x0000008F"));
  auto ok = run_engine_job(kInspect, env.script_worker("cat >/dev/null; printf '{\"ok\": 12}'"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, 12u);
}

TEST(EngineRunner, StartFailures) {
  WorkerEnv env;
  const auto not_executable = env.dir() / "plain.txt";
  std::ofstream(not_executable) << "text";
  RunOptions o;
  o.program = not_executable.string();
  auto answer = run_worker_job(kInspect, o);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Couldn't start the engine: Permission denied (os error 13)");

  RunOptions lost_self;
  // Without a program the run starts its own executable, found through this link, so a missing
  // link fails before there is any worker.
  lost_self.self_link = (env.dir() / "no-such-link").string();
  auto own = run_worker_job(kInspect, lost_self);
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error(),
            "Couldn't find Tarnsight's own program file: No such file or directory (os error 2)");
  EXPECT_TRUE(env.log_entries("ERROR").empty());
}

TEST(EngineRunner, LosingTrackOfTheWorker) {
  WorkerEnv env;
  RunOptions o = env.test_worker();
  // Replaces the run's wait call. The child really is reaped, so no zombie stays behind, and the
  // caller then sees what waitpid reports for a process that is not its child.
  o.wait = [](pid_t pid, int* status, int) -> pid_t {
    ::waitpid(pid, status, 0);  // reaped here, so the run can no longer ask
    errno = ECHILD;
    return -1;
  };
  auto answer = run_worker_job(kInspect, o);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Lost track of the engine: No child processes (os error 10)");
  EXPECT_TRUE(env.log_entries("ERROR").empty());
}

TEST(EngineRunner, StandardErrorKeepsItsTail) {
  WorkerEnv env;
  // 1 MiB is far more than a pipe holds, so standard error has to be drained while the worker
  // runs, or the worker would block before its exit. The log's size limit below shows that the
  // start is dropped, while END, written last, must survive.
  env.fault("stderr-bytes:1048576,stderr:END,exit:3");
  auto answer = run_worker_job(kInspect, env.test_worker());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), stopped("exit code 0x00000003"));
  const auto errors = env.log_entries("ERROR");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].ends_with("xxxEND"));
  EXPECT_LT(env.log_size(), 70u * 1024);
}

TEST(EngineRunner, KillingTheRunningProcessEndsItsWorker) {
  WorkerEnv env;
  const auto pid_file = env.dir() / "worker.pid";
  // The shell writes its own process id, and exec keeps that id for sleep, so the file names the
  // very process to watch.
  const RunOptions o =
      env.script_worker(fmt::format("echo $$ > '{}'; exec sleep 300", pid_file.string()));
  // The child does the run so that it can be killed from here. SIGKILL leaves it no chance to
  // clean up, so the worker's end cannot depend on code in the runner.
  const pid_t runner = ::fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    (void)run_worker_job(kInspect, o);
    ::_exit(0);
  }
  pid_t worker = 0;
  // Up to 30 s in steps of 10 ms. A file that is absent or still empty leaves the id at 0, and the
  // loop goes on.
  for (int i = 0; i < 3000 && worker == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream f(pid_file);
    f >> worker;
  }
  ASSERT_GT(worker, 0);
  ::kill(runner, SIGKILL);
  ::waitpid(runner, nullptr, 0);
  // Gone or a zombie waiting for its new parent: within 30 s, however busy the
  // machine, where the worker would otherwise sleep for 300.
  const auto ended = [&] {
    // The line starts with the id, the name in brackets and the state letter. The name has no
    // spaces here, so reading word by word finds the state; a file that cannot be read means the
    // process is gone.
    std::ifstream stat(fmt::format("/proc/{}/stat", worker));
    std::string pid, name, state;
    return !(stat >> pid >> name >> state) || state == "Z";
  };
  bool done = false;
  for (int i = 0; i < 3000 && !(done = ended()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(done);
  // Keeps a failed test from leaving the sleeper behind.
  if (!done) ::kill(worker, SIGKILL);
}

TEST(EngineRunner, TimeLimitsByKind) {
  // Limits are in seconds, and the kind of job alone picks one, so empty jobs will do. Extracting
  // everything gets the longest, 1800 s or half an hour.
  const std::vector<std::pair<Job, uint64_t>> cases = {
      {job::Inspect{}, 600},   {job::Payload{}, 600},     {job::OptionsMap{}, 900},
      {job::ScanFile{}, 300},  {job::Table{}, 300},       {job::TransformEdits{}, 300},
      {job::ExtractTo{}, 600}, {job::ExtractAll{}, 1800},
  };
  for (const auto& [job, limit] : cases) EXPECT_EQ(job_time_limit(job), limit) << job_tag(job);
}

TEST(EngineRunner, RealWorkerAnswersItsOwnError) {
  WorkerEnv env;
  RunOptions o;
  o.program = TARNSIGHT_EXE;
  const std::string missing = (env.dir() / "missing.exe").string();
  auto answer = run_worker_job(job::Inspect{missing, {}}, o);
  ASSERT_FALSE(answer);
  // The worker's own message reaches the caller without a prefix.
  EXPECT_EQ(answer.error(), missing + ": not a file");
}

TEST(EngineRunner, HexString) {
  const uint8_t bytes[] = {0x00, 0xAB, 0xFF};
  // Two lower-case digits per byte, so 0x00 keeps its leading zero.
  EXPECT_EQ(hex_string(bytes), "00abff");
  EXPECT_EQ(hex_string({}), "");
}

}  // namespace
}  // namespace tarnsight
