/*
 * Returns a comparison as JSON text, delegating the serialisation to comparison_to_json.
 */
#include "engine/compare.h"
#include "model/report_json.h"

namespace tarnsight {

std::string write_comparison_json(const Comparison& c) { return comparison_to_json(c); }

}  // namespace tarnsight
