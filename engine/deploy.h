// Deployment analysis run at the end of every scan: silent commands,
// deployment facts and the confirmation of an MSI's updater switches.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/report.h"

namespace tarnsight {

// The silent install and uninstall command lines for the report's kind, with
// `file_name` in the command lines.
std::vector<InstallCommand> silent_commands(const Report& report, std::string_view file_name);

// Fills the report's deployment facts.
void build_deploy(Report& report);

// Re-scans the MSI once per candidate property setting and records in
// `updater` which settings leave the updater out.
void confirm_msi_updater_switches(const std::string& path, Report& report, Updater& updater,
                                  const std::vector<std::string>& transforms);

}  // namespace tarnsight
