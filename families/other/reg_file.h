// A registry file (.reg) an installer carries: the values it writes, grouped
// by key into changes, and the uninstall entries it hides.
#pragma once

#include <string_view>

#include "model/report.h"

namespace tarnsight {

// Reads the decoded text of one .reg file; `evidence_text` names the file and
// where it was found. Adds one change per classified key (in the order of its
// first value) and one note per line that hides an uninstall entry.
void report_reg_file(std::string_view text, std::string_view evidence_text, Report& report);

}  // namespace tarnsight
