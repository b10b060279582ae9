// The folder-scan row of a report, and of a file that could not be read. The
// record and its JSON forms are in model/scan_row.h.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"
#include "model/report.h"
#include "model/scan_row.h"

namespace tarnsight {

// The row of a scanned file from its report; the nested members start at the
// number of nested MSI packages found, "millis" at 0.
ScanRow scan_row_from_report(const std::string& path, const Report& report);

// The row of a file that was not read: kind "unknown", "Couldn't be read".
ScanRow unreadable_scan_row(const std::string& path, const std::string& message, uint64_t millis);

}  // namespace tarnsight
