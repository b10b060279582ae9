// Runs one job in a fresh engine worker process: start it, hand it the job,
// drain its output, watch the clock, kill it at the job's time limit, and turn
// whatever happened into the decoded answer or one sentence for the user.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "app/failure_wording.h"
#include "base/expected.h"
#include "engine/job.h"
#include "engine/reply.h"
#include "model/text.h"

namespace tarnsight {

// Overrides for one run; the defaults are what the desktop uses.
struct RunOptions {
  // The worker program; empty: the running executable.
  std::string program;
  // The time limit in whole seconds; none: the job kind's limit.
  std::optional<uint64_t> limit_seconds;

  // Seams for tests: where the running executable is found, and the wait call.
  std::string self_link = "/proc/self/exe";
  pid_t (*wait)(pid_t, int*, int) = ::waitpid;
};

// The job kind's limit: inspect 600, payload 600, options_map 900, scan_file
// 300, table 300, transform_edits 300, extract_to 600, extract_all 1800.
uint64_t job_time_limit(const Job& job);

// The running executable's path, or "Couldn't find Tarnsight's own program
// file: {}".
Expected<std::string, std::string> own_program_path(
    const std::string& self_link = "/proc/self/exe");

// What a worker that ended by itself with exit code 0 wrote: its standard
// output whole, and the tail of its standard error.
struct WorkerOutput {
  std::string out;
  std::string err;
};

// One run up to the worker's normal end. Every other outcome is answered as
// its finished sentence; the runs that end with the engine-stopped sentence
// have written their ERROR log line.
Expected<WorkerOutput, std::string> run_worker(const Job& job, const RunOptions& options = {});

// The reply in a worker's output up to its "ok" value: an "err" reply gives
// its message; an unreadable one the engine-stopped sentence, logged.
Expected<ReplyOk, std::string> reply_from_output(const Job& job, const WorkerOutput& output);

// Both: one run up to the reply's "ok" value.
Expected<ReplyOk, std::string> run_worker_job(const Job& job, const RunOptions& options = {});

// The "ok" value decoded by `decode` (json&& → Expected<T, std::string>); a
// refusal, or a key repeated inside the value, is worded by
// answer_mismatch_report.
template <class T, class Decode>
Expected<T, std::string> answer_from_reply(Expected<ReplyOk, std::string>&& ok, Decode&& decode) {
  if (!ok) return unexpected(std::move(ok).error());
  if (ok->repeated_key) {
    return unexpected(answer_mismatch_text("duplicate field `" + *ok->repeated_key + "`"));
  }
  return answer_mismatch_report<T>(decode(std::move(ok->value)));
}

// The generic runner.
template <class T, class Decode>
Expected<T, std::string> run_job_as(const Job& job, Decode&& decode,
                                    const RunOptions& options = {}) {
  return answer_from_reply<T>(run_worker_job(job, options), decode);
}

// The same, decoding the reply once: read straight into T by `scan`
// (JsonScan& → std::optional<T>) when it has the shape the worker writes; any
// other reply is read as run_job_as reads it, which words what is wrong.
template <class T, class Scan, class Decode>
Expected<T, std::string> run_job_scanned(const Job& job, Scan&& scan, Decode&& decode,
                                         const RunOptions& options = {}) {
  auto output = run_worker(job, options);
  if (!output) return unexpected(std::move(output).error());
  if (std::optional<T> quick = scan_ok_reply<T>(output->out, scan)) return std::move(*quick);
  return answer_from_reply<T>(reply_from_output(job, *output), decode);
}

// A byte count: the answer of the "extract_to" job.
Expected<uint64_t, std::string> byte_count_from_value(nlohmann::json&& v);
Expected<uint64_t, std::string> run_engine_job(const Job& job, const RunOptions& options = {});

}  // namespace tarnsight
