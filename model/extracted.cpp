/*
 * Turns an extraction answer into a JSON object by setting its fields one at a time, in bytewise
 * key order instead of the struct's declaration order.
 */
#include "model/extracted.h"

#include "model/json_write.h"
#include "model/report_json.h"

namespace tarnsight {

nlohmann::json extracted_to_value(const Extracted& e) {
  nlohmann::json v = nlohmann::json::object();
  value_map_field_u64(v, "bytes", e.bytes);
  value_map_field_str(v, "folder", e.folder);
  value_map_field_u64(v, "listed", e.listed);
  value_map_field_u64(v, "renamed", e.renamed);
  value_map_field_skipped(v, e.skipped);
  value_map_field_u64(v, "written", e.written);
  return v;
}

}  // namespace tarnsight
