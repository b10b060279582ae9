// The custom actions a default install runs, as changes: programs with their
// command lines, scripts, nested installations and calls into DLLs.
#pragma once

#include <string>

#include "engine/msi/context.h"
#include "engine/msidb.h"
#include "model/report.h"

namespace tarnsight::msi {

// A call into a DLL entry point that no known action describes.
struct UnlistedDllCall {
  std::string action;
  std::string function;
  std::string runs_as;
};

void read_custom_actions(const MsiContext& context, const QueryResult& custom_actions,
                         const SequenceTables& sequences, Report& report);

}  // namespace tarnsight::msi
