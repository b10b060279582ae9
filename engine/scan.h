// The scan driver: one file on disk into one report. It never fails; what
// cannot be opened or read becomes the kind, a note or a limit in the report.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/source.h"
#include "engine/file_class.h"
#include "engine/registry.h"
#include "engine/scan_request.h"
#include "model/report.h"

namespace tarnsight {

// Tabs that never get an automatic badge.
inline constexpr std::array<std::string_view, 10> uncounted_tab_ids = {
    "bundle", "pe", "setup", "nsis", "squirrel", "other", "code", "qt-ifw", "omaha", "updater"};

Report analyse_file(const std::string& path, const ScanRequest& request);
// The same with the family registry given (tests plug in their own families).
Report analyse_file(const std::string& path, const ScanRequest& request,
                    const std::vector<FamilyReader>& registry);

// Set only by the test executable: runs at the start of every analysis.
extern void (*analysis_fault_hook)();

// Finishing steps, in the order the driver runs them.
void remove_duplicate_changes(Report& report);
void order_notes(Report& report);
void order_changes(Report& report);
void set_tab_badges(Report& report);

}  // namespace tarnsight
