// Value forms of the options map's records.
#include "model/record_enums.h"
#include "model/report_json.h"

namespace tarnsight {

namespace {

using json = nlohmann::json;

// Starts from an explicit array so that an empty list gives [] and not null.
json changes_value(const std::vector<Change>& changes) {
  json out = json::array();
  for (const Change& c : changes) out.push_back(change_to_value(c));
  return out;
}

// The value lists, both change lists and the diffs are present even when empty, so a reader can
// rely on them. blocksInstall appears only when set.
json effect_value(const OptionEffect& e) {
  json v = json::object();
  value_map_field_texts(v, "values", e.values);
  value_map_field_str(v, "summary", e.summary);
  value_map_field_certainty(v, "certainty", e.certainty);
  v["turnsOff"] = changes_value(e.turns_off);
  v["turnsOn"] = changes_value(e.turns_on);
  json diffs = json::array();
  for (const ChangeDiff& d : e.changes) diffs.push_back(change_diff_to_value(d));
  v["changes"] = std::move(diffs);
  value_map_field_opt_str(v, "blocksInstall", e.blocks_install);
  // Unlike the lists above, the component lists are left out when empty: a missing member means no
  // components.
  if (!e.components_off.empty()) value_map_field_texts(v, "componentsOff", e.components_off);
  if (!e.components_on.empty()) value_map_field_texts(v, "componentsOn", e.components_on);
  return v;
}

// Nests one effect_value per effect, in the order of o.effects. The default, setBy and group
// members are left out when they have no value, which keeps an absent default distinct from an
// empty one. The order of the calls doesn't affect the printed text, since object keys are sorted.
json property_value(const PropertyOption& o) {
  json v = json::object();
  value_map_field_str(v, "name", o.name);
  value_map_field_opt_str(v, "default", o.default_value);
  value_map_field_bool(v, "secure", o.secure);
  value_map_field_opt_str(v, "setBy", o.set_by);
  value_map_field_texts(v, "usedIn", o.used_in);
  value_map_field_bool(v, "truthOnly", o.truth_only);
  json effects = json::array();
  for (const OptionEffect& e : o.effects) effects.push_back(effect_value(e));
  v["effects"] = std::move(effects);
  value_map_field_opt_str(v, "group", o.group);
  return v;
}

// Carries only the name, default and secure flag, under the same keys as property_value uses.
json unread_value(const UnreadProperty& u) {
  json v = json::object();
  value_map_field_str(v, "name", u.name);
  value_map_field_opt_str(v, "default", u.default_value);
  value_map_field_bool(v, "secure", u.secure);
  return v;
}

}  // namespace

// effect_value uses this for each entry of its changes list. The old and new sides are tested
// separately, so a side without a change has no member at all rather than a null.
json change_diff_to_value(const ChangeDiff& d) {
  json v = json::object();
  value_map_field_str(v, "kind", enum_name(d.kind));
  value_map_field_category(v, "category", d.category);
  if (d.old_change) value_map_field_opt_change(v, "old", *d.old_change);
  if (d.new_change) value_map_field_opt_change(v, "new", *d.new_change);
  return v;
}

// Assembles the whole map from the helpers above. properties, unread and notTried are arrays even
// when empty, and the two counters are written even when zero; only note can be missing.
json options_map_to_value(const OptionsMap& map) {
  json v = json::object();
  value_map_field_str(v, "kind", map.kind);
  json properties = json::array();
  for (const PropertyOption& o : map.properties) properties.push_back(property_value(o));
  v["properties"] = std::move(properties);
  json unread = json::array();
  for (const UnreadProperty& u : map.unread) unread.push_back(unread_value(u));
  v["unread"] = std::move(unread);
  value_map_field_texts(v, "notTried", map.not_tried);
  value_map_field_u64(v, "runs", map.runs);
  value_map_field_u64(v, "millis", map.millis);
  value_map_field_opt_str(v, "note", map.note);
  return v;
}

}  // namespace tarnsight
