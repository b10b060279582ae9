// The [Code] part of the Inno Setup report: the note on the compiled script,
// the capability Changes, the Changes of notable strings and the "code" tab.
#pragma once

#include "families/inno/report_shared.h"
#include "families/inno/setup_data.h"
#include "model/report.h"

namespace tarnsight::inno {

// Does nothing when the setup has no compiled code; otherwise the tab is
// pushed even when it holds no block.
void push_code_section(const SetupData& setup, const ReportShared& shared, Report& report);

}  // namespace tarnsight::inno
