/*
 * Turns a worker's end into words. A wait status is mapped onto one set of 32-bit codes, a code is
 * looked up as a phrase, and the phrase goes into both the log line and the user's sentence. The
 * worker's standard error reaches only the log. Failures in the desktop's own work are logged from
 * the exception being handled.
 */
#include "app/failure_wording.h"

#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>

#include <optional>

#include "base/text.h"
#include "base/utf8.h"
#include "platform/fatal.h"
#include "platform/log.h"

namespace tarnsight {

std::string describe_exit_code(uint32_t code) {
  switch (code) {
    case 101:
      return "an internal error";
    case 0xC0000005:
      return "an access violation";
    case 0xC0000017:
    case 0xC000012D:
      return "it ran out of memory";
    case 0xC00000FD:
      return "a stack overflow";
    case 0xC0000409:
      return "an internal error or the memory limit";
    default:
      // Padded to eight hex digits: 2 gives "exit code 0x00000002".
      return fmt::format("exit code 0x{:08X}", code);
  }
}

uint32_t exit_status_from_wait(int status) {
  if (WIFEXITED(status)) {
    const int code = WEXITSTATUS(status);
    return code == 253 ? 0xC00000FDu : static_cast<uint32_t>(code);
  }
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    if (sig == SIGABRT) return 0xC0000409u;
    if (sig == SIGSEGV || sig == SIGBUS) return 0xC0000005u;
    // run_worker does not pass on a status after its own time-limit kill, so that case never lands
    // here.
    if (sig == SIGKILL) return 0xC0000017u;
    // SIGTERM, 15, gives 143, which is worded as "exit code 0x0000008F".
    return 128u + static_cast<uint32_t>(sig);
  }
  return static_cast<uint32_t>(status);
}

const std::string& job_path(const Job& job) { return job_subject(job); }

std::string engine_stopped_sentence(std::string_view reason) {
  return fmt::format(
      "The engine stopped while reading this file ({}). Nothing else is affected; Help "
      "\xE2\x86\x92 Copy diagnostics has the details.",
      reason);
}

std::string report_engine_failure(std::string_view stderr_bytes, const Job& job,
                                  std::string reason) {
  const std::string text = utf8_lossy(stderr_bytes);
  // The result is held as a view, so `text` has to stay alive until the message is built.
  const std::string_view trimmed = trim_text(text);
  std::string message = fmt::format("engine worker on {}: {}", job_path(job), reason);
  if (!trimmed.empty()) {
    message += '\n';
    message += trimmed;
  }
  platform::write_log_line("ERROR", message);
  return engine_stopped_sentence(reason);
}

std::string answer_mismatch_text(std::string_view description) {
  return fmt::format("The engine's answer didn't fit: {}", description);
}

// Call it only while a catch handler is active, as run_guarded does.
void log_caught_failure() {
  platform::FailurePlace place;
  std::optional<std::string> message;
  platform::describe_current_exception(platform::place_of(SourceLocation::current()), place,
                                       message);
  platform::log_fatal_error(place, message);
}

}  // namespace tarnsight
