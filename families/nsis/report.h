// The report of an opened NSIS installer.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "families/nsis/archive.h"
#include "families/nsis/program.h"
#include "model/report.h"

namespace tarnsight::nsis {

// Data offset -> kind ("exe", "msi", "7z", "zip", "cab") from the first bytes.
using SniffedKinds = std::map<uint64_t, std::string>;

// Kind, facts, notes, changes, tabs and payload rows of an opened installer.
void build_nsis_report(Report& report, const NsisArchive& archive, const ProgramModel& model,
                       uint64_t file_size, const SniffedKinds& sniffed_kinds);

}  // namespace tarnsight::nsis
