/*
 * Runs the engine worker as a child process, hands it one JSON job as input and checks what comes
 * back: output, error text, exit code or signal, and the log. The fixture gives each test its own
 * directory and points LOCALAPPDATA into it, so the log read after a run is the one that run's
 * child wrote. Fault tests steer the test executable through TARNSIGHT_TEST_FAULT; the product
 * executable gets the same jobs in places, to show that it answers alike and ignores that
 * variable. Two tests leave the worker form aside and look at the program's shared libraries and
 * at a start without a display.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "child.h"
#include "support/temp_dir.h"

namespace tarnsight {
namespace {

using testing::ChildEnd;
using testing::run_child;
using testing::TempDir;

#if defined(__SANITIZE_ADDRESS__)
// A constant rather than an #if around the tests, so the skipped bodies still compile in both
// kinds of build.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The path goes into the JSON unescaped, so it must hold no quote or backslash; otherwise the job
// itself would fail to parse.
std::string inspect_job(const std::string& path) {
  return R"({"op":"inspect","path":")" + path + R"(","transforms":[]})";
}

// A file that can't be opened gives an empty string, not an error, so a missing log shows up as a
// failed search in the caller.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class WorkerRole : public ::testing::Test {
 protected:
  // The map is taken by value because LOCALAPPDATA is set in it, replacing whatever the caller
  // passed; log() relies on that directory.
  ChildEnd worker(const std::string& input, std::map<std::string, std::string> env = {},
                  const std::string& program = TARNSIGHT_TEST_EXE) {
    env["LOCALAPPDATA"] = (dir_ / "lad").string();
    return run_child(program, {"--engine-worker"}, input, env);
  }
  std::string log() { return read_file(dir_ / "lad" / "Tarnsight" / "logs" / "tarnsight.log"); }
  std::string file(const std::string& name, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are on disk before a
    // child opens the path.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return (dir_ / name).string();
  }
  TempDir dir_;
};

TEST_F(WorkerRole, EveryReplyIsOneCompactEnvelopeAndExitCodeZero) {
  const std::string mz = file("mz", "MZ");
  const std::string missing = (dir_ / "missing").string();
  const std::string fifo = (dir_ / "fifo").string();
  // Opening a FIFO for reading blocks until a writer appears, so the worker has to turn it down by
  // its type; otherwise this case would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string input;
    std::string reply;
    bool prefix = false;  // the reply only starts with it
  };
  // Empty input reaches the JSON parser, while the byte 0xFF is never valid UTF-8 and fails before
  // parsing. The trailing-characters case is only a prefix because its column depends on the
  // length of the temporary path.
  const Case cases[] = {
      {"", R"({"err":"worker: bad job: EOF while parsing a value at line 1 column 0"})"},
      {"\xff", R"({"err":"worker: reading the job: stream did not contain valid UTF-8"})"},
      {inspect_job(mz) + " {}", R"({"err":"worker: bad job: trailing characters at line 1 column )",
       true},
      {inspect_job(dir_.path().string()),
       R"({"err":")" + dir_.path().string() + R"(: not a file"})"},
      {inspect_job(missing), R"({"err":")" + missing + R"(: not a file"})"},
      {inspect_job(fifo), R"({"err":")" + fifo + R"(: not a file"})"},
      {R"({"op":"extract_all","path":")" + mz + R"(","out":"o"})",
       R"({"err":"Extracting every file works on MSI packages and merge modules. Step into the )"
       R"(MSI inside this installer first."})"},
      {inspect_job(mz), R"({"ok":{)", true},
  };
  for (const Case& c : cases) {
    for (const char* program : {TARNSIGHT_EXE, TARNSIGHT_TEST_EXE}) {
      ChildEnd end = worker(c.input, {}, program);
      EXPECT_EQ(end.exit_code, 0) << c.input;
      if (c.prefix) {
        EXPECT_TRUE(end.out.starts_with(c.reply)) << end.out;
        // A prefix match alone would accept a reply that was cut off, so the closing brace is
        // checked too.
        EXPECT_TRUE(end.out.ends_with("}")) << end.out;
      } else {
        EXPECT_EQ(end.out, c.reply) << c.input;
      }
      EXPECT_FALSE(end.out.ends_with("\n"));
    }
  }
}

TEST_F(WorkerRole, InspectAnswersTheReport) {
  const std::string mz = file("mz", "MZ");
  ChildEnd end = worker(inspect_job(mz));
  ASSERT_EQ(end.exit_code, 0);
  EXPECT_NE(end.out.find(R"("label":"Starts like a Windows program, but the headers are invalid")"),
            std::string::npos);
  EXPECT_NE(end.out.find(R"("status":"not-signed")"), std::string::npos);
  EXPECT_EQ(end.out.find('\n'), std::string::npos);
}

// A worker starts for every file, so the program names no shared library
// that only some jobs need: its codec, OpenSSL, ICU, fmt and C++ runtime
// code is part of it, and the loader maps the C library and libmspack alone.
TEST_F(WorkerRole, TheProgramNeedsOnlyTheCLibraryAndLibmspack) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers bring their own runtimes";
  for (const std::string program : {TARNSIGHT_EXE, TARNSIGHT_TEST_EXE}) {
    SCOPED_TRACE(program);
    const ChildEnd listing = run_child("/usr/bin/readelf", {"--dynamic", "--wide", program}, "");
    ASSERT_EQ(listing.exit_code, 0) << listing.err;
    std::vector<std::string> needed;
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);) {
      const size_t open = line.find("(NEEDED)");
      if (open == std::string::npos) continue;
      // For "[libc.so.6]" with the brackets at 10 and 20, substr(11, 9) gives "libc.so.6".
      const size_t from = line.find('[', open), to = line.find(']', open);
      ASSERT_NE(to, std::string::npos) << line;
      needed.push_back(line.substr(from + 1, to - from - 1));
    }
    // Link order doesn't matter here, so both lists are in byte order. Comparing whole lists makes
    // an added library fail as well as a lost one.
    std::sort(needed.begin(), needed.end());
    EXPECT_EQ(needed, (std::vector<std::string>{"ld-linux-x86-64.so.2", "libc.so.6", "libm.so.6",
                                                "libmspack.so.0"}));
  }
}

TEST_F(WorkerRole, InternalFailureExits101WithAPanicLogLine) {
  ChildEnd end = worker(inspect_job(file("mz", "MZ")), {{"TARNSIGHT_TEST_FAULT", "panic"}});
  EXPECT_EQ(end.exit_code, 101);
  // The worker must not leave part of a reply behind: the failure is told on the error stream and
  // in the log only.
  EXPECT_EQ(end.out, "");
  EXPECT_NE(end.err.find("thread 'main' panicked at "), std::string::npos) << end.err;
  EXPECT_NE(end.err.find("test fault: an internal check failed"), std::string::npos);
  const std::string text = log();
  EXPECT_NE(text.find(" PANIC ["), std::string::npos) << text;
  EXPECT_NE(text.find("] engine worker: panicked at "), std::string::npos) << text;
  EXPECT_NE(text.find(":\n    test fault: an internal check failed\n"), std::string::npos) << text;
}

TEST_F(WorkerRole, RefusedAllocationAbortsWithOneLine) {
  if (kSanitized) GTEST_SKIP() << "no memory limit in sanitizer builds";
  ChildEnd end = worker(inspect_job(file("mz", "MZ")), {{"TARNSIGHT_TEST_FAULT", "oom"}});
  EXPECT_EQ(end.signal, SIGABRT);
  EXPECT_EQ(end.out, "");
  // 268435456 bytes is 256 MiB. The exact comparison also rules out any further text on the error
  // stream.
  EXPECT_EQ(end.err, "memory allocation of 268435456 bytes failed\n");
}

TEST_F(WorkerRole, StackOverflowExits253NamingTheThread) {
  if (kSanitized) GTEST_SKIP() << "no overflow handler in sanitizer builds";
  struct Case {
    const char* fault;
    const char* line;
  };
  // On Linux the alternate signal stack is set per thread, so an overflow on a second thread is a
  // separate case from one on the main thread.
  for (const Case& c : {Case{"stack", "thread 'main' has overflowed its stack\n"},
                        Case{"thread-stack", "thread 'fault' has overflowed its stack\n"}}) {
    ChildEnd end = worker(inspect_job(file("mz", "MZ")), {{"TARNSIGHT_TEST_FAULT", c.fault}});
    EXPECT_EQ(end.exit_code, 253) << c.fault;
    EXPECT_EQ(end.err, c.line);
    EXPECT_EQ(end.out, "");
  }
}

TEST_F(WorkerRole, FaultStepsAndTheirLimits) {
  const std::string mz = file("mz", "MZ");
  const std::string job = inspect_job(mz);
  // Steps are split at commas, but err takes the rest of the text: this writes "noise" to the
  // error stream, then replies with "a, b", comma included.
  ChildEnd err = worker(job, {{"TARNSIGHT_TEST_FAULT", "stderr:noise,err:a, b"}});
  EXPECT_EQ(err.out, R"({"err":"a, b"})");
  EXPECT_EQ(err.err, "noise");
  EXPECT_EQ(err.exit_code, 0);
  EXPECT_EQ(worker(job, {{"TARNSIGHT_TEST_FAULT", R"(ok:{"x":[1,2]})"}}).out,
            R"({"ok":{"x":[1,2]}})");
  EXPECT_EQ(worker(job, {{"TARNSIGHT_TEST_FAULT", "garbage"}}).out, "xyz");
  EXPECT_EQ(worker(job, {{"TARNSIGHT_TEST_FAULT", "silent"}}).out, "");
  EXPECT_EQ(worker(job, {{"TARNSIGHT_TEST_FAULT", "exit:7"}}).exit_code, 7);
  if (!kSanitized) {  // the sanitizer owns SIGSEGV there
    EXPECT_EQ(worker(job, {{"TARNSIGHT_TEST_FAULT", "segv"}}).signal, SIGSEGV);
  }
  EXPECT_EQ(worker(job, {{"TARNSIGHT_TEST_FAULT", "stderr-bytes:5"}}).err, "xxxxx");
  // The path filter: a job about another file runs normally.
  ChildEnd other =
      worker(job, {{"TARNSIGHT_TEST_FAULT", "exit:9"}, {"TARNSIGHT_TEST_FAULT_PATH", "elsewhere"}});
  EXPECT_EQ(other.exit_code, 0);
  EXPECT_TRUE(other.out.starts_with(R"({"ok":)"));
  // The product has no fault hook.
  ChildEnd product = worker(job, {{"TARNSIGHT_TEST_FAULT", "panic"}}, TARNSIGHT_EXE);
  EXPECT_EQ(product.exit_code, 0);
  EXPECT_TRUE(product.out.starts_with(R"({"ok":)"));
}

TEST_F(WorkerRole, WithoutADisplayTheDesktopRoleNamesTheEngineWorkerForm) {
  // The apostrophe is there to test the shell quoting in the suggested command.
  const std::string setup = file("it's.exe", "MZ");
  // Both display variables are blanked so that the test also holds when it is run from a desktop
  // session. The environment is built here because worker() adds --engine-worker.
  const std::map<std::string, std::string> no_display = {
      {"LOCALAPPDATA", (dir_ / "lad").string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
  ChildEnd end = run_child(TARNSIGHT_EXE, {setup}, "", no_display);
  EXPECT_EQ(end.exit_code, 1);
  EXPECT_EQ(end.out, "");
  std::string quoted = setup;
  // Inside single quotes the shell needs the quote closed, an escaped one added and the quote
  // reopened, so it's.exe becomes it'\''s.exe. Only the first apostrophe is replaced, so the
  // temporary path must have none.
  quoted.replace(quoted.find('\''), 1, "'\\''");
  EXPECT_EQ(end.err,
            "Tarnsight needs a graphical display and could not open one.\n"
            "To read an installer without a window, run its engine directly, for "
            "example:\n  echo '{\"op\":\"inspect\",\"path\":\"" +
                quoted + "\",\"transforms\":[]}' | " + std::string(TARNSIGHT_EXE) +
                " --engine-worker\n");
  // With no file argument there is no path to suggest, so the message falls back to a placeholder.
  ChildEnd bare = run_child(TARNSIGHT_EXE, {}, "", no_display);
  EXPECT_EQ(bare.exit_code, 1);
  EXPECT_NE(bare.err.find(R"("path":"/path/to/setup.exe")"), std::string::npos) << bare.err;
}

}  // namespace
}  // namespace tarnsight
