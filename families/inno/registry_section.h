// The "registry" tab of the Inno Setup report: the [Registry] table, the
// Changes of notable writes (per key path, summed up per kind when there are
// many), deletions per condition, the count of other writes and the setup's
// own Add/Remove Programs entry.
#pragma once

#include "families/inno/report_shared.h"
#include "families/inno/setup_data.h"
#include "model/report.h"

namespace tarnsight::inno {

// Pushes the Changes, then the tab (also when there are no entries), then the
// Add/Remove Programs Change.
void push_registry_section(const SetupData& setup, const ReportShared& shared, Report& report);

}  // namespace tarnsight::inno
