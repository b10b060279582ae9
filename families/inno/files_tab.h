// The "files" tab of the Inno Setup report: the [Files] table with the file
// Changes, then the [Dirs] table with the folder permission Changes.
#pragma once

#include "families/inno/report_shared.h"
#include "families/inno/setup_data.h"
#include "model/report.h"

namespace tarnsight::inno {

// Builds the tab and pushes it to the report, also when there are no entries.
void push_files_tab(const SetupData& setup, const ReportShared& shared, Report& report);

}  // namespace tarnsight::inno
