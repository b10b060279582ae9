// Comparing two reports: paired changes, fact and payload differences and the
// deployment verdicts, and their JSON text.
#pragma once

#include <string>

#include "engine/compare/differences.h"
#include "engine/compare/pairing.h"
#include "engine/compare/placeholders.h"
#include "model/records_compare.h"
#include "model/report.h"

namespace tarnsight {

// Pure: the same answer for the same two reports, no failure, no state.
Comparison diff_reports(const Report& old_report, const Report& new_report);

// Compact JSON, members in record order, absent members left out.
std::string write_comparison_json(const Comparison& comparison);

}  // namespace tarnsight
