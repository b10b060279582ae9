/*
 * Reads two whole reports out of the JSON arguments, compares them and writes the comparison as
 * JSON text. The reports are decoded one after the other, so when both are bad the sentence names
 * "old". Only the comparison itself runs inside run_guarded; decoding and writing stay outside it.
 */
#include "app/compare_command.h"

#include "app/command_args.h"
#include "app/failure_wording.h"
#include "engine/compare.h"
#include "model/report_json.h"

namespace tarnsight {

void (*compare_command_fault_hook)() = nullptr;

namespace {

constexpr std::string_view kCommand = "compare_reports";

Expected<Report, std::string> report_arg(const nlohmann::json& args, std::string_view key) {
  auto value = required_arg(args, kCommand, key);
  if (!value) return unexpected(std::move(value).error());
  auto report = report_from_value_ref(**value);
  // A missing key keeps the sentence required_arg made; a value that is there but does not decode
  // gets its key and command here.
  if (!report) return unexpected(invalid_args_text(key, kCommand, report.error()));
  return std::move(*report);
}

}  // namespace

Expected<Comparison, std::string> compare_reports_blocking(Report old_report, Report new_report) {
  return run_guarded([&]() -> Expected<Comparison, std::string> {
    if (compare_command_fault_hook) compare_command_fault_hook();
    return diff_reports(old_report, new_report);
  });
}

Expected<std::string, std::string> compare_reports(const nlohmann::json& args) {
  auto old_report = report_arg(args, "old");
  if (!old_report) return unexpected(std::move(old_report).error());
  auto new_report = report_arg(args, "new");
  if (!new_report) return unexpected(std::move(new_report).error());
  auto comparison = compare_reports_blocking(std::move(*old_report), std::move(*new_report));
  if (!comparison) return unexpected(std::move(comparison).error());
  return write_comparison_json(*comparison);
}

}  // namespace tarnsight
