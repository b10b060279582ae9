#include "app/answer_records.h"

#include <array>
#include <string_view>

#include "model/json_read.h"
#include "model/json_write.h"
#include "model/record_enums.h"
#include "model/report_json.h"

namespace tarnsight {

namespace {

using json = nlohmann::json;

// One pointer per declared member, null where the object lacks it; an array
// must hold exactly the members, in declaration order.
template <size_t N>
Expected<std::array<const json*, N>, std::string> members_of(
    const json& v, const std::array<std::string_view, N>& keys, std::string_view name,
    std::string_view with_n) {
  std::array<const json*, N> out{};
  if (v.is_object()) {
    for (size_t i = 0; i < N; ++i) {
      auto it = v.find(std::string(keys[i]));
      if (it != v.end()) out[i] = &*it;
    }
    return out;
  }
  if (v.is_array()) {
    const auto& a = v.get_ref<const json::array_t&>();
    if (a.size() < N) return unexpected(json_invalid_length(a.size(), with_n));
    if (a.size() > N) return unexpected(json_invalid_length(a.size(), "fewer elements in array"));
    for (size_t i = 0; i < N; ++i) out[i] = &a[i];
    return out;
  }
  return unexpected(json_invalid_type(v, name));
}

JsonReadStatus text(const json* p, std::string_view key, std::string& out) {
  if (!p) return unexpected(json_missing_field(key));
  return json_read_str(*p, out);
}

JsonReadStatus flag(const json* p, std::string_view key, bool& out) {
  if (!p) return unexpected(json_missing_field(key));
  return json_read_bool(*p, out);
}

JsonReadStatus count(const json* p, std::string_view key, uint64_t& out) {
  if (!p) return unexpected(json_missing_field(key));
  return json_read_u64(*p, out);
}

JsonReadStatus opt_text(const json* p, std::optional<std::string>& out) {
  out.reset();
  if (!p || p->is_null()) return {};
  std::string s;
  TRY(json_read_str(*p, s));
  out = std::move(s);
  return {};
}

// A list: absent is empty; present, it must be an array (null is refused).
template <class T, class ReadOne>
JsonReadStatus list(const json* p, std::vector<T>& out, ReadOne&& read_one) {
  out.clear();
  if (!p) return {};
  if (!p->is_array()) return unexpected(json_invalid_type(*p, "a sequence"));
  for (const json& e : p->get_ref<const json::array_t&>()) {
    Expected<T, std::string> one = read_one(e);
    if (!one) return unexpected(std::move(one).error());
    out.push_back(std::move(*one));
  }
  return {};
}

Expected<std::string, std::string> one_text(const json& v) {
  std::string s;
  TRY(json_read_str(v, s));
  return s;
}

JsonReadStatus texts(const json* p, std::vector<std::string>& out) {
  return list(p, out, one_text);
}

JsonReadStatus changes(const json* p, std::vector<Change>& out) {
  out.clear();
  if (!p) return {};
  auto read = changes_from_value_ref(*p);
  if (!read) return unexpected(std::move(read).error());
  out = std::move(*read);
  return {};
}

Expected<OptionEffect, std::string> option_effect_from_value(const json& v) {
  static constexpr std::array<std::string_view, 9> kKeys = {
      "values",  "summary",       "certainty",     "turnsOff",    "turnsOn",
      "changes", "blocksInstall", "componentsOff", "componentsOn"};
  auto m = members_of(v, kKeys, "struct OptionEffect", "struct OptionEffect with 9 elements");
  if (!m) return unexpected(std::move(m).error());
  const auto& p = *m;
  OptionEffect e;
  if (!p[0]) return unexpected(json_missing_field("values"));
  TRY(texts(p[0], e.values));
  TRY(text(p[1], "summary", e.summary));
  if (!p[2]) return unexpected(json_missing_field("certainty"));
  size_t certainty = 0;
  TRY(json_read_enum_index(*p[2], EnumNames<Certainty>::names, certainty));
  e.certainty = static_cast<Certainty>(certainty);
  TRY(changes(p[3], e.turns_off));
  TRY(changes(p[4], e.turns_on));
  TRY(list(p[5], e.changes, change_diff_from_value));
  TRY(opt_text(p[6], e.blocks_install));
  TRY(texts(p[7], e.components_off));
  TRY(texts(p[8], e.components_on));
  return e;
}

Expected<PropertyOption, std::string> property_option_from_value(const json& v) {
  static constexpr std::array<std::string_view, 8> kKeys = {
      "name", "default", "secure", "setBy", "usedIn", "truthOnly", "effects", "group"};
  auto m = members_of(v, kKeys, "struct PropertyOption", "struct PropertyOption with 8 elements");
  if (!m) return unexpected(std::move(m).error());
  const auto& p = *m;
  PropertyOption o;
  TRY(text(p[0], "name", o.name));
  TRY(opt_text(p[1], o.default_value));
  TRY(flag(p[2], "secure", o.secure));
  TRY(opt_text(p[3], o.set_by));
  TRY(texts(p[4], o.used_in));
  TRY(flag(p[5], "truthOnly", o.truth_only));
  TRY(list(p[6], o.effects, option_effect_from_value));
  TRY(opt_text(p[7], o.group));
  return o;
}

Expected<UnreadProperty, std::string> unread_property_from_value(const json& v) {
  static constexpr std::array<std::string_view, 3> kKeys = {"name", "default", "secure"};
  auto m = members_of(v, kKeys, "struct UnreadProperty", "struct UnreadProperty with 3 elements");
  if (!m) return unexpected(std::move(m).error());
  const auto& p = *m;
  UnreadProperty u;
  TRY(text(p[0], "name", u.name));
  TRY(opt_text(p[1], u.default_value));
  TRY(flag(p[2], "secure", u.secure));
  return u;
}

template <class T, class WriteOne>
void field_list(JsonObjectWriter& w, std::string_view key, const std::vector<T>& items,
                WriteOne&& write_one) {
  w.key(key);
  w.out.push_back('[');
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) w.out.push_back(',');
    write_one(w.out, items[i]);
  }
  w.out.push_back(']');
}

void write_option_effect(std::string& out, const OptionEffect& e) {
  JsonObjectWriter w(out);
  w.open();
  json_field_texts(w, "values", e.values);
  json_field_str(w, "summary", e.summary);
  json_field_str(w, "certainty", enum_name(e.certainty));
  w.key("turnsOff");
  json_write_changes(out, e.turns_off);
  w.key("turnsOn");
  json_write_changes(out, e.turns_on);
  json_field_change_diffs(w, e.changes);
  json_field_opt_str(w, "blocksInstall", e.blocks_install);
  if (!e.components_off.empty()) json_field_texts(w, "componentsOff", e.components_off);
  if (!e.components_on.empty()) json_field_texts(w, "componentsOn", e.components_on);
  w.close();
}

void write_property_option(std::string& out, const PropertyOption& o) {
  JsonObjectWriter w(out);
  w.open();
  json_field_str(w, "name", o.name);
  json_field_opt_str(w, "default", o.default_value);
  json_field_bool(w, "secure", o.secure);
  json_field_opt_str(w, "setBy", o.set_by);
  json_field_texts(w, "usedIn", o.used_in);
  json_field_bool(w, "truthOnly", o.truth_only);
  field_list(w, "effects", o.effects, write_option_effect);
  json_field_opt_str(w, "group", o.group);
  w.close();
}

void write_unread_property(std::string& out, const UnreadProperty& u) {
  JsonObjectWriter w(out);
  w.open();
  json_field_str(w, "name", u.name);
  json_field_opt_str(w, "default", u.default_value);
  json_field_bool(w, "secure", u.secure);
  w.close();
}

}  // namespace

Expected<OptionsMap, std::string> options_map_from_value(nlohmann::json&& v) {
  static constexpr std::array<std::string_view, 7> kKeys = {
      "kind", "properties", "unread", "notTried", "runs", "millis", "note"};
  auto m = members_of(v, kKeys, "struct OptionsMap", "struct OptionsMap with 7 elements");
  if (!m) return unexpected(std::move(m).error());
  const auto& p = *m;
  OptionsMap map;
  TRY(text(p[0], "kind", map.kind));
  TRY(list(p[1], map.properties, property_option_from_value));
  TRY(list(p[2], map.unread, unread_property_from_value));
  TRY(texts(p[3], map.not_tried));
  TRY(count(p[4], "runs", map.runs));
  TRY(count(p[5], "millis", map.millis));
  TRY(opt_text(p[6], map.note));
  return map;
}

std::string write_options_map_json(const OptionsMap& map) {
  std::string out;
  out.reserve(128);
  JsonObjectWriter w(out);
  w.open();
  json_field_str(w, "kind", map.kind);
  field_list(w, "properties", map.properties, write_property_option);
  field_list(w, "unread", map.unread, write_unread_property);
  json_field_texts(w, "notTried", map.not_tried);
  json_field_u64(w, "runs", map.runs);
  json_field_u64(w, "millis", map.millis);
  json_field_opt_str(w, "note", map.note);
  w.close();
  return out;
}

std::string write_table_json(const Table& table) { return table_to_json(table); }

std::string write_report_json(const Report& report) { return report_to_json(report); }

}  // namespace tarnsight
