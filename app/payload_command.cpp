#include "app/payload_command.h"

#include <array>

#include "base/utf8.h"
#include "engine/nested.h"
#include "model/json_read.h"
#include "model/json_write.h"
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
    std::filesystem::remove(*former, ec);
  }
}

std::filesystem::path payload_work_path(const std::string& path, const std::string& payload_id,
                                        const std::string& payload_name) {
  return payloads_folder() / payload_work_file_name(path, payload_id, payload_name);
}

Expected<PayloadReport, std::string> payload_report_from_value(nlohmann::json&& v) {
  nlohmann::json* report = nullptr;
  nlohmann::json* path = nullptr;
  if (v.is_object()) {
    if (auto it = v.find("report"); it != v.end()) report = &*it;
    if (auto it = v.find("path"); it != v.end()) path = &*it;
    if (!report) return unexpected(json_missing_field("report"));
    if (!path) return unexpected(json_missing_field("path"));
  } else if (v.is_array()) {
    if (v.size() < 2)
      return unexpected(json_invalid_length(v.size(), "struct PayloadReport with 2 elements"));
    if (v.size() > 2) return unexpected(json_invalid_length(v.size(), "fewer elements in array"));
    report = &v[0];
    path = &v[1];
  } else {
    return unexpected(json_invalid_type(v, "struct PayloadReport"));
  }
  PayloadReport out;
  if (auto st = json_read_str(*path, out.path); !st) return unexpected(std::move(st).error());
  auto r = report_from_value(std::move(*report));
  if (!r) return unexpected(std::move(r).error());
  out.report = std::move(*r);
  return out;
}

std::optional<PayloadReport> payload_report_scan(JsonScan& s) {
  if (!s.open('{')) return std::nullopt;
  PayloadReport out;
  bool has_path = false;
  bool has_report = false;
  std::string_view previous;
  for (;;) {
    std::string_view key;
    const JsonScan::Step step = s.next_key(previous, key);
    if (step == JsonScan::Step::end) break;
    if (step == JsonScan::Step::give_up) return std::nullopt;
    previous = key;
    if (key == "path") {
      if (!s.string(out.path)) return std::nullopt;
      has_path = true;
    } else if (key == "report") {
      auto report = report_scan(s);
      if (!report) return std::nullopt;
      out.report = std::move(*report);
      has_report = true;
    } else if (!s.skip_value()) {
      return std::nullopt;
    }
  }
  if (!has_path || !has_report) return std::nullopt;
  return out;
}

std::string write_payload_report_json(const PayloadReport& p) {
  std::string out;
  out.reserve(128);
  out += "{\"report\":";
  out += report_to_json(p.report);
  out += ",\"path\":";
  json_write_string(out, p.path);
  out += '}';
  return out;
}

Expected<PayloadReport, std::string> run_payload_job(const Job& job, const RunOptions& options) {
  return run_job_scanned<PayloadReport>(job, payload_report_scan, payload_report_from_value,
                                        options);
}

CommandAnswer inspect_payload(const std::string& path, const std::string& payload_id,
                              const std::string& payload_name,
                              const std::optional<std::string>& display_name,
                              const RunOptions& options) {
  auto answer = run_guarded([&]() -> Expected<PayloadReport, std::string> {
    const Job job = job::Payload{path, payload_id, payload_name, display_name,
                                 utf8_lossy(payloads_folder().string())};
    return run_payload_job(job, options);
  });
  if (!answer) return unexpected(std::move(answer).error());
  return write_payload_report_json(*answer);
}

}  // namespace tarnsight
