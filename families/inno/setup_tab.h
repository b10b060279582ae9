// The "setup" tab of the Inno Setup report: the [Setup] directives, then the
// [Tasks], [Components], [Types] and [Languages] tables.
#pragma once

#include "families/inno/report_shared.h"
#include "families/inno/setup_data.h"
#include "model/report.h"

namespace tarnsight::inno {

// Builds the tab and inserts it as the report's first tab.
void push_setup_tab(const SetupData& setup, const ReportShared& shared, Report& report);

}  // namespace tarnsight::inno
