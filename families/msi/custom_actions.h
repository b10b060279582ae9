// The custom actions a default install runs, as changes: programs with their
// command lines, scripts, nested installations and calls into DLLs.
#pragma once

#include <string>

#include "families/msi/context.h"
#include "formats/msidb/msidb.h"
#include "model/report.h"

namespace tarnsight::msi {

// A call into a DLL entry point that no known action describes.
struct UnlistedDllCall {
  std::string action;
  std::string function;
  std::string runs_as;
};

// Whether some schedule of the action (either sequence with a number above 0,
// or a dialog button) may run it on a default install.
bool may_run_by_default(const MsiContext& context, const SequenceTables& sequences,
                        const std::string& action);

void read_custom_actions(const MsiContext& context, const QueryResult& custom_actions,
                         const SequenceTables& sequences, Report& report);

}  // namespace tarnsight::msi
