#include "engine/worker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "engine/scan.h"
#include "model/report_json.h"
#include "model/utf8.h"
#include "platform/fatal.h"
#include "platform/file.h"
#include "platform/process.h"

namespace tarnsight {

namespace {

JobOutcome not_yet() {
  return unexpected(std::string("The engine cannot run this kind of job yet."));
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

JobOutcome run_inspect(job::Inspect j) {
  if (!is_regular_file(j.path)) return unexpected(fmt::format("{}: not a file", j.path));
  ScanRequest request;
  request.transforms = std::move(j.transforms);
  return report_to_value(analyse_file(j.path, request));
}

// Reads standard input to its end; the error is the system's text.
Expected<std::string, std::string> read_standard_input() {
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(platform::os_error_text(errno));
    }
    text.append(buf, static_cast<size_t>(n));
  }
}

JobOutcome read_and_run(WorkerFaultHook hook) {
  auto text = read_standard_input();
  if (!text) return unexpected("worker: reading the job: " + text.error());
  if (!utf8_valid(*text)) {
    return unexpected(std::string("worker: reading the job: stream did not contain valid UTF-8"));
  }
  auto job = decode_job(*text);
  if (!job) return unexpected("worker: bad job: " + job.error());
  if (hook) {
    if (auto answer = hook(*job)) return std::move(*answer);
  }
  return worker_run_job(std::move(*job));
}

}  // namespace

JobOutcome worker_run_job(Job job) {
  switch (job.index()) {
    case 0: return run_inspect(std::move(std::get<job::Inspect>(job)));
    default: return not_yet();
  }
}

int run_engine_worker(WorkerFaultHook hook) {
  platform::install_fatal_error_handler("engine worker");
  platform::set_abort_on_allocation_failure(true);
  platform::install_stack_overflow_handler();
  platform::limit_process_memory();
  const JobOutcome outcome = read_and_run(hook);
  // The desktop side may have gone: write and flush errors are ignored.
  (void)write_worker_reply(outcome, 1);
  return 0;
}

}  // namespace tarnsight
