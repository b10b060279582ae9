// The "shortcuts" tab of the Inno Setup report: the [Icons] table with one
// Change per shortcut, and the [INI] table with one Change for all settings.
#pragma once

#include "families/inno/report_shared.h"
#include "families/inno/setup_data.h"
#include "model/report.h"

namespace tarnsight::inno {

// Pushes the Changes, then the tab (also when there are no entries).
void push_shortcuts_section(const SetupData& setup, const ReportShared& shared, Report& report);

}  // namespace tarnsight::inno
