/*
 * Has an engine job copy out one embedded payload and report on it. inspect_payload names the
 * payloads folder in the job, run_payload_job reads the worker's answer into a PayloadReport, and
 * that is written out again as JSON. remove_earlier_runs_work clears the same folder, so it has to
 * run before any payload copy that is still needed is made.
 */
#include "app/payload_command.h"

#include "base/utf8.h"
#include "engine/nested.h"
#include "model/report_json.h"
#include "platform/drop_temp_file.h"
#include "platform/private_temp.h"

namespace tarnsight {

std::filesystem::path payloads_folder() {
  return platform::private_temp_folder_path() / "Tarnsight" / "payloads";
}

void remove_earlier_runs_work() {
  platform::drop_temp_file(payloads_folder());
  remove_orphaned_nested_work();
  if (const auto former = platform::former_private_temp_folder_path()) {
    platform::drop_temp_file(*former / "Tarnsight" / "payloads");
    platform::drop_temp_file(*former / "vantor-scan-embedded");
    std::error_code ec;
    std::filesystem::remove(*former / "Tarnsight", ec);  // only when empty
    // The inner folder goes first, since the outer one can only be empty after that. With the
    // error code argument, a folder that still holds something stays and nothing is thrown.
    std::filesystem::remove(*former, ec);
  }
}

std::filesystem::path payload_work_path(const std::string& path, const std::string& payload_id,
                                        const std::string& payload_name) {
  return payloads_folder() / payload_work_file_name(path, payload_id, payload_name);
}

Expected<PayloadReport, std::string> payload_report_from_value(nlohmann::json&& v) {
  const nlohmann::json owned = std::move(v);
  return payload_report_from_value_ref(owned);
}

std::string write_payload_report_json(const PayloadReport& p) { return payload_report_to_json(p); }

Expected<PayloadReport, std::string> run_payload_job(const Job& job, const RunOptions& options) {
  return run_job_scanned<PayloadReport>(job, payload_report_scan, payload_report_from_value,
                                        options);
}

CommandAnswer inspect_payload(const std::string& path, const std::string& payload_id,
                              const std::string& payload_name,
                              const std::optional<std::string>& display_name,
                              const RunOptions& options) {
  auto answer = run_guarded([&]() -> Expected<PayloadReport, std::string> {
    // The job carries the folder as text, made valid UTF-8 first.
    const Job job = job::Payload{path, payload_id, payload_name, display_name,
                                 utf8_lossy(payloads_folder().string())};
    return run_payload_job(job, options);
  });
  if (!answer) return unexpected(std::move(answer).error());
  // The answer is written anew from the parsed report, so its layout comes from
  // payload_report_to_json and not from the worker's text.
  return write_payload_report_json(*answer);
}

}  // namespace tarnsight
