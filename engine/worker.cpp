/*
 * Runs one job in a process of its own: it reads the job from standard input, decodes it, hands it
 * to the function for its type and writes one reply to standard output. Failures travel as values
 * inside the reply, so the exit code says nothing about the job. worker_answer is the dispatcher,
 * and worker_run_job wraps it for callers that want a plain outcome. A folder scan's job differs
 * from the others in catching exceptions itself, so that a file which breaks the analysis still
 * gives a row.
 */
#include "engine/worker.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "base/file.h"
#include "base/source.h"
#include "base/utf8.h"
#include "engine/nested.h"
#include "engine/options_map.h"
#include "engine/payload_job.h"
#include "engine/scan.h"
#include "engine/scan_row.h"
#include "families/msi/extract_all.h"
#include "families/msi/msidb_views.h"
#include "model/report_json.h"
#include "platform/dir_tree.h"
#include "platform/fatal.h"
#include "platform/process.h"

namespace tarnsight {

namespace {

bool is_regular_file(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a regular file passes; a path that can't be looked up counts
  // as no file.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

JobReply run_inspect(job::Inspect j) {
  if (!is_regular_file(j.path)) return unexpected(fmt::format("{}: not a file", j.path));
  ScanRequest request;
  request.transforms = std::move(j.transforms);
  return JobAnswer(analyse_file(j.path, request));
}

constexpr const char* kScanFailure =
    "The engine stopped on this file (an internal error); the rest of the scan went on.";

uint64_t elapsed_millis(std::chrono::steady_clock::time_point start) {
  // The steady clock doesn't jump when the system time is set, so the difference can't go negative
  // in the cast to unsigned.
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count());
}

// A failure caught by a guard never reaches the terminate handler, so the
// guard logs it itself.
void log_caught_failure(SourceLocation guard = SourceLocation::current()) {
  // Must be called inside a catch block, as it describes the exception being handled. The default
  // argument is evaluated at the call, so the log names the guard that caught it and not this
  // function.
  platform::FailurePlace place;
  std::optional<std::string> message;
  platform::describe_current_exception(platform::place_of(guard), place, message);
  platform::log_fatal_error(place, message);
}

// What a job answers for a path it cannot open (gone, a folder, a pipe, a
// device): the sentence a folder scan's row gives.
std::string cant_open_text(const IoError& error) {
  return fmt::format("Tarnsight can't open the file: {}", error.text());
}

JobOutcome run_options_map(const job::OptionsMap& j) {
  // Opened only to get the system's reason for a failure; the source is closed again at the end of
  // the if, before the map is built from the path.
  if (auto opened = open_file_source(j.path); !opened) {
    return unexpected(cant_open_text(opened.error()));
  }
  return build_options_map_value(j.path, j.transforms);
}

JobReply run_scan_file(const job::ScanFile& j) {
  const auto start = std::chrono::steady_clock::now();
  ScanRequest request;
  request.skip_signature = !j.check_signature;
  std::optional<Report> report;
  // A path that cannot be opened (gone, or not a regular file) is a row that
  // could not be read, counted as an error, not an unrecognised file.
  if (auto opened = open_file_source(j.path); !opened) {
    return JobAnswer(
        unreadable_scan_row(j.path, cant_open_text(opened.error()), elapsed_millis(start)));
  }
  // An exception leaving here would end the worker without a reply. Caught, it becomes an
  // unreadable row that carries the path and the time spent.
  try {
    report = analyse_file(j.path, request);
  } catch (...) {
    log_caught_failure();
    return JobAnswer(unreadable_scan_row(j.path, kScanFailure, elapsed_millis(start)));
  }
  ScanRow row = scan_row_from_report(j.path, *report);
  // A guard of its own, so that a failure among the embedded packages doesn't cost the row already
  // made from the outer file.
  try {
    NestedScanStats stats;
    run_nested_scan(j.path, *report, stats);
    // Copied only after run_nested_scan has returned; if it throws, these fields keep what
    // scan_row_from_report gave them.
    row.embedded_msis = stats.seen;
    row.embedded_unread = stats.unread_reasons.size();
    row.embedded_unread_why = unread_summary(stats.unread_reasons);
    row.embedded_with_vbscript = stats.with_vbscript;
    row.embedded_vbscript = stats.vbscript;
    row.embedded_vbscript_scheduled = stats.vbscript_scheduled;
  } catch (...) {
    log_caught_failure();
    row.embedded_unread_why =
        fmt::format("{} stopped the engine (an internal error)", row.embedded_unread);
  }
  // Set last, so that the time covers the nested scan too.
  row.millis = elapsed_millis(start);
  return JobAnswer(std::move(row));
}

JobOutcome run_extract_all(const job::ExtractAll& j) {
  {
    // The inner block closes the source before the extraction starts. It turns away other file
    // types before the output folder is touched.
    auto source = open_file_source(j.path);
    if (!source) return unexpected(source.error().text());
    if (classify_source(*source) != FileClass::CompoundFile) {
      return unexpected(std::string(
          "Extracting every file works on MSI packages and merge modules. Step into the MSI "
          "inside this installer first."));
    }
  }
  struct stat st {};
  // Has to be asked before the extraction, which may create the folder itself.
  const bool existed = ::stat(j.out.c_str(), &st) == 0;
  auto extracted = extract_msi_files(j.path, j.out, j.transforms);
  // Clears up only a folder that wasn't there before: after a failure the whole tree goes, partly
  // written files included, and after a success only when no file was written. A folder found in
  // place is left alone. The failure test comes first because extracted can't be read without a
  // value.
  if (!existed && (!extracted || extracted->written == 0)) platform::remove_dir_tree(j.out);
  if (!extracted) return unexpected(extracted.error());
  return extracted_to_value(*extracted);
}

// The table as a JSON value whose rows are moved in one at a time and freed as
// they go, so that a large table's texts are never held twice.
JobOutcome table_answer(Expected<Table, std::string> table) {
  if (!table) return unexpected(table.error());
  // The rows leave the table before it is converted, so table_to_json_value handles only the rest.
  // The clear afterwards gives the moved-from vector a definite empty state.
  std::vector<std::vector<std::string>> rows = std::move(table->rows);
  table->rows.clear();
  auto value = table_to_json_value(*table);
  if (!value) return unexpected(value.error());
  nlohmann::json& out = (*value)["rows"];
  for (std::vector<std::string>& row : rows) {
    nlohmann::json cells = nlohmann::json::array();
    for (std::string& cell : row) cells.push_back(std::move(cell));
    out.push_back(std::move(cells));
    // Swapping with a temporary frees the row's memory at once; clear() would keep the capacity
    // until the loop is over.
    std::vector<std::string>().swap(row);
  }
  return std::move(*value);
}

// Reads standard input to its end; the error is the system's text.
Expected<std::string, std::string> read_standard_input() {
  std::string text;
  char buf[65536];
  for (;;) {
    // A read may return fewer bytes than asked for, so only 0 marks the end; a pipe's text can
    // arrive in many pieces. A call interrupted by a signal is repeated, not reported.
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(os_error_text(errno));
    }
    text.append(buf, static_cast<size_t>(n));
  }
}

// A value answer as a reply.
JobReply as_reply(JobOutcome outcome) {
  if (!outcome) return unexpected(std::move(outcome).error());
  return JobAnswer(std::move(outcome).value());
}

JobReply read_and_run(WorkerFaultHook hook) {
  auto text = read_standard_input();
  if (!text) return unexpected("worker: reading the job: " + text.error());
  // Checked before decoding, so bytes that aren't UTF-8 get a message of their own instead of a
  // decoder error.
  if (!utf8_valid(*text)) {
    return unexpected(std::string("worker: reading the job: stream did not contain valid UTF-8"));
  }
  auto job = decode_job(*text);
  if (!job) return unexpected("worker: bad job: " + job.error());
  // The hook sees only jobs that decoded, and an empty answer from it lets the job run as usual.
  if (hook) {
    if (auto answer = hook(*job)) return as_reply(std::move(*answer));
  }
  return worker_answer(std::move(*job));
}

}  // namespace

JobReply worker_answer(Job job) {
  // The branch is picked at compile time for each job type. A new type needs a branch of its own,
  // because the last else passes whatever remains to run_extract_all, which takes a
  // job::ExtractAll.
  return std::visit(
      [](auto&& j) -> JobReply {
        using T = std::decay_t<decltype(j)>;
        if constexpr (std::is_same_v<T, job::Inspect>) {
          return run_inspect(std::move(j));
        } else if constexpr (std::is_same_v<T, job::Payload>) {
          auto answer = payload_job_answer(j);
          if (!answer) return unexpected(std::move(answer).error());
          return JobAnswer(std::move(answer).value());
        } else if constexpr (std::is_same_v<T, job::OptionsMap>) {
          return as_reply(run_options_map(j));
        } else if constexpr (std::is_same_v<T, job::ScanFile>) {
          return run_scan_file(j);
        } else if constexpr (std::is_same_v<T, job::Table>) {
          return as_reply(table_answer(raw_table_view(j.path, j.table, j.max_rows, j.transforms)));
        } else if constexpr (std::is_same_v<T, job::TransformEdits>) {
          return as_reply(table_answer(transform_edits_view(j.msi, j.mst)));
        } else if constexpr (std::is_same_v<T, job::ExtractTo>) {
          return as_reply(run_extract_to(j));
        } else {
          return as_reply(run_extract_all(j));
        }
      },
      std::move(job));
}

JobOutcome worker_run_job(Job job) { return job_outcome(worker_answer(std::move(job))); }

int run_engine_worker(WorkerFaultHook hook) {
  // The handlers and the memory limit are set up before any input is read, so that reading and
  // decoding the job are covered as well as running it.
  platform::install_fatal_error_handler("engine worker");
  platform::set_abort_on_allocation_failure(true);
  platform::install_stack_overflow_handler();
  platform::limit_process_memory();
  const JobReply outcome = read_and_run(hook);
  // The desktop side may have gone: write and flush errors are ignored.
  (void)write_worker_reply(outcome, 1);
  return 0;
}

}  // namespace tarnsight
