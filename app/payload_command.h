// Payload inspection: an engine worker extracts one embedded payload into the
// payloads folder and answers the copy's report with the copy's path.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/engine_commands.h"
#include "engine/payload_job.h"

namespace tarnsight {

// private_temp_folder_path()/Tarnsight/payloads; only builds the path.
std::filesystem::path payloads_folder();

// What earlier runs left in the temporary folders, removed at the first
// instance's start: the payloads folder, the nested scans' work folders of
// workers no longer running, and the work copies that earlier versions kept
// in the session's runtime folder.
void remove_earlier_runs_work();

// Where the payload job writes its copy of one payload.
std::filesystem::path payload_work_path(const std::string& path, const std::string& payload_id,
                                        const std::string& payload_name);

// An object with "report" and "path" (any order, other members skipped) or
// the array [report, path]; straight from text: payload_report_scan.
Expected<PayloadReport, std::string> payload_report_from_value(nlohmann::json&& v);

// {"report":…,"path":…}, "report" first.
std::string write_payload_report_json(const PayloadReport& p);

Expected<PayloadReport, std::string> run_payload_job(const Job& job,
                                                     const RunOptions& options = {});

CommandAnswer inspect_payload(const std::string& path, const std::string& payload_id,
                              const std::string& payload_name,
                              const std::optional<std::string>& display_name,
                              const RunOptions& options = {});

}  // namespace tarnsight
