/*
 * Runs one engine job or one folder scan from the command line and prints the result as text. The
 * deployment and comparison commands are tried first; then the options are parsed, and the job or
 * folder is handed to the runner functions. Each runner's typed result is turned into text by a
 * matching writer, so all answers end in finish, which prints and picks the exit code. A folder
 * scan also prints rows while it runs.
 */
#include "app/testing/test_commands.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "app/engine_commands.h"
#include "app/extract_all_command.h"
#include "app/folder_scan.h"
#include "app/payload_command.h"
#include "app/testing/deploy_test_commands.h"

namespace tarnsight {

namespace {

void print_line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int finish(const Expected<std::string, std::string>& answer) {
  print_line(answer ? *answer : answer.error());
  return answer ? 0 : 1;
}

// Joins a runner to its writer: an error passes through untouched, and the writer runs only on a
// value.
template <class T, class Write>
Expected<std::string, std::string> written(Expected<T, std::string> answer, Write&& write) {
  if (!answer) return unexpected(std::move(answer).error());
  return write(*answer);
}

// The runner copy and writer that the job's kind selects.
Expected<std::string, std::string> run_job_text(const Job& job, const RunOptions& o) {
  return run_guarded([&]() -> Expected<std::string, std::string> {
    // The numbers are positions in the Job variant, so reordering its alternatives would send jobs
    // to the wrong runner. Positions 4 and 5 share the table runner, and 7 onward falls to the
    // default.
    switch (job.index()) {
      case 0:
        return written(run_inspect_job(job, o), write_report_json);
      case 1:
        return written(run_payload_job(job, o), write_payload_report_json);
      case 2:
        return written(run_options_map_job(job, o), write_options_map_json);
      case 3:
        return written(run_scan_file_job(job, o), scan_row_to_json);
      case 4:
      case 5:
        return written(run_table_job(job, o), write_table_json);
      case 6:
        return written(run_engine_job(job, o), [](uint64_t n) { return std::to_string(n); });
      default:
        return written(run_extract_all_job(job, o), write_extracted_json);
    }
  });
}

struct Options {
  std::string target;
  bool recurse = false;
  std::optional<long> cancel_after_ms;
  RunOptions run;
};

std::optional<Options> parse(int argc, char** argv) {
  if (argc < 3) return std::nullopt;
  Options o;
  o.target = argv[2];
  for (int i = 3; i < argc; ++i) {
    const std::string_view a = argv[i];
    // An option that lacks its value fails its test here and ends in the usage error: "--limit" as
    // the last argument is refused, while "--limit 5" takes two places.
    const bool has_value = i + 1 < argc;
    if (a == "--recurse") {
      o.recurse = true;
    } else if (a == "--limit" && has_value) {
      o.run.limit_seconds = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--cancel-after" && has_value) {
      o.cancel_after_ms = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--worker-program" && has_value) {
      o.run.program = argv[++i];
    } else {
      return std::nullopt;
    }
  }
  return o;
}

int scan_folder_command(const Options& o) {
  // Static because the detached thread below may still be asleep when this function returns, and
  // it then uses the flag. For the same reason the thread takes its delay by copy.
  static ScanCancel cancel;
  std::mutex out_mutex;
  const RowSink sink = [&](const std::string& row) {
    // Rows may arrive on several threads, and print_line writes text and newline separately; the
    // lock keeps rows whole.
    std::lock_guard lock(out_mutex);
    print_line(row);
    return true;
  };
  if (o.cancel_after_ms) {
    std::thread([ms = *o.cancel_after_ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      (void)cancel_scan(cancel);
    }).detach();
  }
  return finish(scan_folder(o.target, o.recurse, sink, cancel, "test", o.run));
}

}  // namespace

std::optional<int> run_test_command(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  // This must come before the check of the command name below, which knows only two names and
  // would turn the others away.
  if (auto code = run_deploy_test_command(argc, argv)) return code;
  const std::string_view command = argv[1];
  if (command != "--run-job" && command != "--scan-folder") return std::nullopt;
  const auto options = parse(argc, argv);
  if (!options) {
    print_line(
        fmt::format("usage: {} --run-job JOB_JSON [--limit S] [--worker-program PATH] | "
                    "--scan-folder DIR [--recurse] [--limit S] [--cancel-after MS] "
                    "[--worker-program PATH]",
                    argv[0]));
    return 2;
  }
  if (command == "--scan-folder") return scan_folder_command(*options);
  auto job = decode_job(options->target);
  if (!job) {
    // A job that can't be decoded exits with 1 like a failed job; 2 is kept for wrong arguments.
    print_line("bad job: " + job.error());
    return 1;
  }
  return finish(run_job_text(*job, options->run));
}

}  // namespace tarnsight
