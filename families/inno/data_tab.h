// The "data" tab of the Inno Setup report: the file data entries of setup-1,
// the encrypted-files note and the payloads a user can extract.
#pragma once

#include "families/inno/report_shared.h"
#include "families/inno/setup_data.h"
#include "model/report.h"

namespace tarnsight::inno {

// Adds nothing when the setup has no data entries.
void push_data_section(const SetupData& setup, const ReportShared& shared, Report& report);

}  // namespace tarnsight::inno
