// The compare command: two reports the user interface hands back, compared in
// the desktop process.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "model/records_compare.h"
#include "model/report.h"

namespace tarnsight {

// Arguments "old" and "new", each a whole report; the comparison's JSON text
// or an error sentence.
Expected<std::string, std::string> compare_reports(const nlohmann::json& args);

// diff_reports under the guard that turns an internal failure into the
// internal-error sentence.
Expected<Comparison, std::string> compare_reports_blocking(Report old_report, Report new_report);

// Set only by the test executable: runs inside the command's work.
extern void (*compare_command_fault_hook)();

}  // namespace tarnsight
