// The "delete" and "run" tabs of the Inno Setup report: [InstallDelete] and
// [UninstallDelete], [Run] and [UninstallRun], with the Changes of what runs
// and is deleted during the install, the restart Change and the note on
// closing running programs.
#pragma once

#include "families/inno/report_shared.h"
#include "families/inno/setup_data.h"
#include "model/report.h"

namespace tarnsight::inno {

// The "delete" tab only when there are deletions; the "run" tab always.
void push_delete_and_run_section(const SetupData& setup, const ReportShared& shared,
                                 Report& report);

}  // namespace tarnsight::inno
