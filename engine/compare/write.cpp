#include "engine/compare.h"
#include "model/json_write.h"
#include "model/report_json.h"

namespace tarnsight {

namespace {

void write_verdict(std::string& out, const Verdict& v) {
  JsonObjectWriter w(out);
  w.open();
  json_field_str(w, "id", v.id);
  json_field_str(w, "level", verdict_level_str(v.level));
  json_field_str(w, "title", v.title);
  json_field_str(w, "action", v.action);
  json_field_str(w, "certainty", certainty_str(v.certainty));
  json_field_opt_str(w, "old", v.old_value);
  json_field_opt_str(w, "new", v.new_value);
  if (v.category) serialize_category_field(w, *v.category);
  w.close();
}

}  // namespace

std::string write_comparison_json(const Comparison& c) {
  std::string out;
  out.reserve(128);
  JsonObjectWriter w(out);
  w.open();
  json_field_comparison_side(w, "old", c.old_side);
  json_field_comparison_side(w, "new", c.new_side);
  w.key("verdicts");
  out.push_back('[');
  for (size_t i = 0; i < c.verdicts.size(); ++i) {
    if (i) out.push_back(',');
    write_verdict(out, c.verdicts[i]);
  }
  out.push_back(']');
  json_field_change_diffs(w, c.changes);
  json_field_fact_diffs(w, c.facts);
  json_field_payload_diffs(w, c.payloads);
  json_field_u64(w, "unchanged", c.unchanged);
  w.close();
  return out;
}

}  // namespace tarnsight
