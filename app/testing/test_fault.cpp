/*
 * Makes a worker misbehave on request before it does its job. The steps in the environment
 * variable run from left to right: some end the process, some delay it or write output, and some
 * only set a hook that panics later, inside the engine. A returned outcome stands in for the job's
 * own result, while none lets the job go ahead with whatever hooks were set. Steps that match no
 * name are passed over.
 */
#include "app/testing/test_fault.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/nested.h"
#include "engine/options/effects.h"
#include "engine/scan.h"
#include "model/json_text.h"
#include "platform/fatal.h"

namespace tarnsight {

namespace {

// Deep enough to overflow any stack; the frame is kept by the volatile buffer
// and the use of the result after the call.
[[gnu::noinline]] int recurse_forever(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  return recurse_forever(depth + 1) + frame[0];
}

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    // Writes straight to the descriptor, without stdio buffering, so the text is out even if a
    // later step kills the process. A short write continues with the rest, and an error gives up
    // quietly.
    ssize_t n = ::write(2, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

[[noreturn]] void exhaust_memory() {
  std::vector<char*> blocks;
  for (;;) {
    // Each block is 256 MiB and none is freed, so the loop ends only when an allocation fails.
    char* block = new char[size_t{256} << 20];
    blocks.push_back(block);
  }
}

void panic_in_analysis() { panic("test fault: an internal check failed in the analysis"); }
void panic_in_nested_scan() { panic("test fault: an internal check failed in the nested scan"); }
void panic_in_option_run() { panic("test fault: an internal check failed in an option run"); }

}  // namespace

std::optional<JobOutcome> run_test_faults(const Job& job) {
  const char* steps = std::getenv("TARNSIGHT_TEST_FAULT");
  if (!steps || !*steps) return std::nullopt;
  if (const char* only = std::getenv("TARNSIGHT_TEST_FAULT_PATH")) {
    // A plain substring test: "setup" matches "/tmp/setup.exe", and an empty value matches every
    // job.
    if (job_subject(job).find(only) == std::string::npos) return std::nullopt;
  }
  std::string_view rest = steps;
  while (!rest.empty()) {
    // "err:" and "ok:" take the rest of the variable, commas included.
    if (rest.starts_with("err:")) return JobOutcome(unexpected(std::string(rest.substr(4))));
    // Text that parses as JSON becomes that value, so "ok:[1,2]" gives an array; other text is
    // returned as a JSON string.
    if (rest.starts_with("ok:")) {
      auto doc = parse_json_text(rest.substr(3));
      if (doc) return JobOutcome(std::move(doc->value));
      return JobOutcome(nlohmann::json(std::string(rest.substr(3))));
    }
    // For "sleep:0.5,panic" the step is "sleep:0.5" and the rest "panic"; without a comma the step
    // is everything left and the loop ends after it.
    const size_t comma = rest.find(',');
    const std::string_view step = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);

    if (step == "panic") {
      panic("test fault: an internal check failed");
    } else if (step == "oom") {
      exhaust_memory();
    } else if (step == "stack") {
      recurse_forever(0);
    } else if (step == "thread-stack") {
      // Overflows the stack of a second thread instead of the one running the job; the join holds
      // the job back meanwhile.
      platform::WorkerThread thread("fault", [] { recurse_forever(0); });
      thread.join();
    } else if (step == "panic-analysis") {
      // Only sets the hook: the loop goes on, and the panic comes when the analysis calls it.
      analysis_fault_hook = panic_in_analysis;
    } else if (step == "panic-option-run") {
      option_run_fault_hook = panic_in_option_run;
    } else if (step == "panic-nested") {
      nested_scan_fault_hook = panic_in_nested_scan;
    } else if (step == "segv") {
      volatile int* nowhere = nullptr;
      *nowhere = 1;
    } else if (step == "kill") {
      ::raise(SIGKILL);
    } else if (step.starts_with("exit:")) {
      ::_exit(std::atoi(std::string(step.substr(5)).c_str()));
    } else if (step.starts_with("sleep:")) {
      // Fractions of a second are allowed, and text that is no number gives 0, so no wait.
      std::this_thread::sleep_for(
          std::chrono::duration<double>(std::atof(std::string(step.substr(6)).c_str())));
    } else if (step.starts_with("gate:")) {
      // Signs in under DIR/started/ and waits, at most a minute, until the
      // test opens DIR/open: a test counts the workers started and holds them
      // however fast or slow the machine.
      const std::filesystem::path dir(std::string(step.substr(5)));
      std::error_code ec;
      std::filesystem::create_directories(dir / "started", ec);
      // Named by process id, so each worker adds one entry and a test can count them, as
      // --wait-entries does.
      std::ofstream(dir / "started" / std::to_string(::getpid())).flush();
      for (int i = 0; i < 6000 && !std::filesystem::exists(dir / "open", ec); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else if (step.starts_with("stderr:")) {
      write_stderr(step.substr(7));
    } else if (step.starts_with("stderr-bytes:")) {
      const long n = std::atol(std::string(step.substr(13)).c_str());
      // A zero, negative or unreadable count writes nothing.
      write_stderr(std::string(n > 0 ? static_cast<size_t>(n) : 0, 'x'));
    } else if (step == "silent") {
      ::_exit(0);
    } else if (step == "garbage") {
      // Three bytes that are no proper reply, followed by a successful exit, so the exit code
      // alone does not show the fault.
      [[maybe_unused]] ssize_t n = ::write(1, "xyz", 3);
      ::_exit(0);
    }
  }
  return std::nullopt;
}

}  // namespace tarnsight
