/*
 * Turns each engine command into a job, runs it and writes the decoded answer as JSON text. The
 * command functions build the Job and pass answer_with two things: a run function that yields a
 * typed result, and the writer for that type. An error from the run goes back unchanged and the
 * writer is not called.
 */
#include "app/engine_commands.h"

#include "model/report_json.h"

namespace tarnsight {

namespace {

// Runs the work guarded and writes a decoded answer as the command's text.
template <class Work, class Write>
CommandAnswer answer_with(Work&& work, Write&& write) {
  // Only the work runs under the guard; write runs after it, on an answer known to be there.
  auto answer = run_guarded(std::forward<Work>(work));
  if (!answer) return unexpected(std::move(answer).error());
  return write(*answer);
}

}  // namespace

Expected<Table, std::string> run_table_job(const Job& job, const RunOptions& options) {
  return run_job_scanned<Table>(
      job, table_scan, [](nlohmann::json&& v) { return table_from_value(std::move(v)); }, options);
}

Expected<Report, std::string> run_inspect_job(const Job& job, const RunOptions& options) {
  return run_job_scanned<Report>(
      job, report_scan, [](nlohmann::json&& v) { return report_from_value(std::move(v)); },
      options);
}

Expected<OptionsMap, std::string> run_options_map_job(const Job& job, const RunOptions& options) {
  // The map has one decoder, while tables and reports pass a scan and a value decoder that must
  // agree on the shape.
  return run_job_as<OptionsMap>(job, options_map_from_value, options);
}

CommandAnswer inspect(const std::string& path, const RunOptions& options) {
  return inspect_with_transforms(path, {}, options);
}

CommandAnswer inspect_with_transforms(const std::string& path,
                                      const std::vector<std::string>& transforms,
                                      const RunOptions& options) {
  const Job job = job::Inspect{path, transforms};
  return answer_with([&] { return run_inspect_job(job, options); }, write_report_json);
}

CommandAnswer msi_table(const std::string& path, const std::string& table,
                        const std::optional<std::vector<std::string>>& transforms,
                        const RunOptions& options) {
  // Absent transforms and an empty list make the same job. The row limit is set here, so callers
  // cannot choose it.
  const Job job =
      job::Table{path, table, kMsiTableMaxRows, transforms.value_or(std::vector<std::string>{})};
  return answer_with([&] { return run_table_job(job, options); }, write_table_json);
}

CommandAnswer transform_edits(const std::string& msi, const std::string& mst,
                              const RunOptions& options) {
  const Job job = job::TransformEdits{msi, mst};
  // The edits come back as a Table, so a change to the table's JSON affects this command and
  // msi_table alike.
  return answer_with([&] { return run_table_job(job, options); }, write_table_json);
}

CommandAnswer options_map(const std::string& path,
                          const std::optional<std::vector<std::string>>& transforms,
                          const RunOptions& options) {
  const Job job = job::OptionsMap{path, transforms.value_or(std::vector<std::string>{})};
  return answer_with([&] { return run_options_map_job(job, options); }, write_options_map_json);
}

}  // namespace tarnsight
