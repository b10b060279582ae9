// Deployment analysis run at the end of every scan: silent commands,
// deployment facts with detection rules, and the confirmation of an MSI's
// updater switches. Everything here reads the finished report only.
#pragma once

#include <string>
#include <vector>

#include "engine/deploy/commands.h"
#include "engine/deploy/deploy_facts.h"
#include "engine/deploy/detection.h"
#include "engine/deploy/inno_arch.h"
#include "engine/deploy/powershell.h"
#include "engine/deploy/uninstall_key.h"
#include "model/report.h"

namespace tarnsight {

// Re-scans the MSI once per candidate property setting and records in
// `updater` which settings leave the updater out.
// Reads the report only; the scan driver puts the changed copy back.
void confirm_msi_updater_switches(const std::string& path, const Report& report, Updater& updater,
                                  const std::vector<std::string>& transforms);

}  // namespace tarnsight
