// How a failed engine run reaches the user and the log: the phrase for a
// worker's exit status, the failure sentence with its ERROR log line, the
// sentence for an answer that does not fit, and the guard around a command's
// work.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "base/expected.h"
#include "engine/job.h"

namespace tarnsight {

inline constexpr std::string_view kInternalErrorText =
    "Tarnsight hit an internal error. Nothing else is affected; Help \xE2\x86\x92 Copy diagnostics "
    "has the details.";

// The phrase for a worker's exit code, e.g. "an internal error" for 101 or
// "exit code 0x0000ABCD".
std::string describe_exit_code(uint32_t code);

// The exit code that stands for how a reaped worker ended (a wait status): an
// exit n is n, except 253 (the stack-overflow handler), which is 0xC00000FD;
// SIGABRT 0xC0000409; SIGSEGV and SIGBUS 0xC0000005; a SIGKILL the runner did
// not send (the out-of-memory killer) 0xC0000017; any other signal 128 + s.
uint32_t exit_status_from_wait(int status);

// The file a job is about: `msi` for transform edits, else `path`.
const std::string& job_path(const Job& job);

// "The engine stopped while reading this file ({reason}). …"
std::string engine_stopped_sentence(std::string_view reason);

// Writes "engine worker on {path}: {reason}" at ERROR, followed on the next
// line by the worker's standard error (decoded lossily, trimmed of Unicode
// white space) when any is left; answers the failure sentence.
std::string report_engine_failure(std::string_view stderr_bytes, const Job& job,
                                  std::string reason);

// "The engine's answer didn't fit: {}"; never logged.
std::string answer_mismatch_text(std::string_view description);

// Passes a decoded answer on, or words the decoder's refusal.
template <class T>
Expected<T, std::string> answer_mismatch_report(Expected<T, std::string> decoded) {
  if (decoded) return std::move(decoded).value();
  return unexpected(answer_mismatch_text(decoded.error()));
}

// Logs the exception being handled at PANIC, as the fatal-error handler does.
void log_caught_failure();

// Runs a command's work; an exception escaping it is logged at PANIC and
// becomes the internal-error sentence. `work` answers Expected<T, std::string>.
template <class Work>
auto run_guarded(Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (...) {
    log_caught_failure();
    return unexpected(std::string(kInternalErrorText));
  }
}

}  // namespace tarnsight
