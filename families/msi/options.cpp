/*
 * Works out which public properties of an installer package could be set for a silent install, and
 * where the package reads them. msi_silent_options opens the package, applies the transforms, then
 * fills the package_set of a PropertyUses before it scans conditions, custom actions, texts and
 * checkboxes. Uses go through record_property_use, which drops the names in that set, so the set
 * must be complete before the first use is recorded. Defaults, the secure flag and dialog details
 * are joined on at the end. property_candidate_values stands apart: it turns collected values into
 * a short list to try.
 */
#include "families/msi/options.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/number_text.h"
#include "base/text.h"
#include "families/msi/custom_action_type.h"
#include "formats/msidb/msidb.h"

namespace tarnsight::msi {

namespace {

// Matched exactly and with case by is_standard_property. A name added here gets no record from
// record_property_use and is not listed as unread either; only the INSTALLLEVEL entry that
// msi_silent_options builds by hand gets past this.
constexpr std::string_view kStandardProperties[] = {"ALLUSERS",
                                                    "MSIINSTALLPERUSER",
                                                    "REBOOT",
                                                    "REBOOTPROMPT",
                                                    "INSTALLLEVEL",
                                                    "LIMITUI",
                                                    "REINSTALLMODE",
                                                    "ROOTDRIVE",
                                                    "TARGETDIR",
                                                    "DISABLEADVTSHORTCUTS",
                                                    "DISABLEROLLBACK",
                                                    "EXECUTEACTION",
                                                    "EXECUTEMODE",
                                                    "FASTOEM",
                                                    "FILEADDLOCAL",
                                                    "FILEADDSOURCE",
                                                    "PRIMARYFOLDER",
                                                    "PROMPTROLLBACKCOST",
                                                    "SECONDSEQUENCE",
                                                    "SHORTFILENAMES",
                                                    "TRANSFORMS",
                                                    "TRANSFORMSATSOURCE",
                                                    "TRANSFORMSSECURE",
                                                    "USERNAME",
                                                    "COMPANYNAME",
                                                    "PIDKEY",
                                                    "INSTALLED",
                                                    "LOGACTION",
                                                    "DEFAULTUIFONT",
                                                    "ERRORDIALOG",
                                                    "SOURCELIST",
                                                    "AUTOMATIC",
                                                    "COMPADDLOCAL",
                                                    "COMPADDSOURCE",
                                                    "MEDIAPACKAGEPATH",
                                                    "UPGRADEFOUND",
                                                    "DISABLEMEDIA",
                                                    "MIGRATE",
                                                    "NOCOMPANYNAME",
                                                    "NOUSERNAME",
                                                    "PATCHNEWPACKAGECODE"};

// The linear search keeps the list in order of first appearance, which a sorted set would lose;
// the checkbox label in msi_silent_options depends on that order.
void push_unique(std::vector<std::string>& list, std::string_view text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.emplace_back(text);
}

}  // namespace

// One ASCII lower-case letter rules a name out, and at least one upper-case letter is required:
// MY_DIR2 passes, while MyDir, 123 and an empty name do not. Because of the last case, callers can
// pass empty property cells without a check of their own.
bool is_public_property(std::string_view name) {
  bool upper = false;
  for (char c : name) {
    if (c >= 'a' && c <= 'z') return false;
    if (c >= 'A' && c <= 'Z') upper = true;
  }
  return upper;
}

bool is_standard_property(std::string_view name) {
  if (std::find(std::begin(kStandardProperties), std::end(kStandardProperties), name) !=
      std::end(kStandardProperties)) {
    return true;
  }
  // The prefixes take in whole families, so a package's own name such as MSIFOO counts as standard
  // as well.
  return name.starts_with("ARP") || name.starts_with("MSI") || name.starts_with("WIXUI_") ||
         name.starts_with("WIX_");
}

// Only a constant has a text. For a name on the other side, as in A = B, the result is empty and
// the caller notes no value for the comparison.
std::optional<std::string> comparison_value_text(const ConditionToken& token) {
  if (token.kind == ConditionToken::Kind::literal) return token.text;
  if (token.kind == ConditionToken::Kind::integer) return std::to_string(token.value);
  return std::nullopt;
}

// Adds one use to the record of a property, creating the record on first sight. The tests come
// first because indexing the map creates an entry: a rejected name must leave nothing behind in
// the records. Repeated calls with the same label or value change nothing.
void record_property_use(PropertyUses& uses, std::string_view name, std::string_view label,
                         const std::optional<std::string>& value,
                         const std::vector<std::string>& names) {
  if (!is_public_property(name)) return;
  const std::string key(name);
  // Holds only for names already in package_set; a record made earlier is not taken back when its
  // name is added later.
  if (uses.package_set.count(key)) return;
  if (unset_on_first_install(name)) return;
  if (is_install_time_name(name)) return;
  if (is_standard_property(name)) return;
  SettableProperty& record = uses.records[key];
  record.name = key;
  for (const std::string& n : names) push_unique(record.tested_with_searches, n);
  push_unique(record.used_in, label);
  if (value) push_unique(record.values, *value);
}

// Picks up to six values worth trying in place of the default. With no default, "" stands for it.
// For a default of "1" and compared values "2" and "0", the list is "", "0", "1", "2", "0" and the
// answer is "", "0", "2".
CandidateValues property_candidate_values(const std::optional<std::string>& default_value,
                                          const std::vector<std::string>& compared,
                                          const std::optional<std::string>& checkbox_value) {
  std::vector<std::string> list;
  if (!compared.empty()) {
    // The empty, 0 and 1 values go first so that the cap cannot push them out; the checkbox value
    // goes last and is the first to be lost when many values are compared.
    list = {"", "0", "1"};
    list.insert(list.end(), compared.begin(), compared.end());
    if (checkbox_value) list.push_back(*checkbox_value);
  } else if (default_value && !default_value->empty()) {
    // The package tests the property only for being set, so clearing a non-empty default is the
    // one change that matters.
    list = {""};
  } else {
    // Nothing is set by default, so one non-empty value switches the test; the checkbox's own
    // value is preferred to a plain 1. If the checkbox value is empty, it equals the default and
    // the answer has no values.
    list = {checkbox_value.value_or("1")};
  }
  const std::string def = default_value.value_or("");
  CandidateValues out;
  for (const std::string& v : list) {
    if (v == def) continue;
    if (std::find(out.values.begin(), out.values.end(), v) != out.values.end()) continue;
    out.values.push_back(v);
    if (out.values.size() == 6) break;
  }
  // Tells the caller that no comparison was seen, so the values stand for set or unset and not for
  // particular texts.
  out.truth_only = compared.empty();
  return out;
}

}  // namespace tarnsight::msi

namespace tarnsight::msi {

namespace {

// The bracketed references of a text: the text between each "[" and the first
// "]" after it, when it is not empty and does not start with #, !, $, %, \ or ~.
std::vector<std::string> property_references(std::string_view text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while ((pos = text.find('[', pos)) != std::string_view::npos) {
    size_t close = text.find(']', pos + 1);
    if (close == std::string_view::npos) break;
    std::string_view inside = text.substr(pos + 1, close - pos - 1);
    // The excluded first characters mark the other bracket forms of formatted text, such as
    // [#file] for a path or [%NAME] for an environment variable, which do not read a property.
    if (!inside.empty() &&
        std::string_view("#!$%\\~").find(inside.front()) == std::string_view::npos) {
      out.emplace_back(inside);
    }
    // The search resumes after the closing bracket, so brackets do not nest: "[[A]" gives "[A",
    // and "[A][B" gives only "A" since the last bracket is not closed.
    pos = close + 1;
  }
  return out;
}

// Filters the references found in free text, where brackets may enclose anything, for example a
// phrase with spaces. An empty name would pass, but property_references does not return one.
bool is_plain_name(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_';
  });
}

// A control's Text without its style tags ({\Font} and {&Font}), trimmed.
std::string clean_control_text(std::string text) {
  // Each round removes the first braced group if it is a style tag, so "{\F}{&G}Next" becomes
  // "Next". The first group of another kind ends the loop, and tags after it stay in the text.
  // Each removal shortens the text, so the loop ends.
  for (;;) {
    size_t open = text.find('{');
    size_t close = text.find('}');
    if (open == std::string::npos || close == std::string::npos || close < open) break;
    if (text.compare(open, 2, "{\\") != 0 && text.compare(open, 2, "{&") != 0) break;
    text.erase(open, close - open + 1);
  }
  return std::string(trim_text(text));
}

// Names the control types through which a user enters or chooses a value. For other types the
// result is empty, and msi_silent_options passes over the control.
std::optional<std::string> control_kind(std::string_view type) {
  if (type == "Edit" || type == "PathEdit" || type == "MaskedEdit") return "text box";
  if (type == "ListBox" || type == "ComboBox") return "list";
  if (type == "RadioButtonGroup") return "radio buttons";
  if (type == "CheckBox") return "checkbox";
  return std::nullopt;
}

}  // namespace

// Builds the answer in passes over the database's tables, each adding to the same PropertyUses.
// Failing to open the package or to apply a transform ends the call with an error text.
Expected<MsiOptions, std::string> msi_silent_options(const std::string& package,
                                                     const std::vector<std::string>& transforms) {
  auto opened = open_msi_database(package, false);
  if (!opened) return unexpected(msi_error_text(opened.error()));
  const MsiHandle& db = *opened;
  // Transforms are applied in the given order and before the first table is read, so that
  // defaults, conditions and texts all come from the changed package.
  for (const std::string& t : transforms) {
    auto applied = apply_transform(db, t, false);
    if (!applied) return unexpected(msi_error_text(applied.error()));
  }

  // Properties, the secure set, and the names the package sets itself.
  std::map<std::string, std::string> props;
  QueryResult property_rows = read_table_rows(db, "Property");
  for (size_t r = 0; r < property_rows.rows.size(); ++r) {
    props[cell_text(property_rows, r, "Property")] = cell_text(property_rows, r, "Value");
  }
  std::set<std::string> secure;
  if (auto it = props.find("SecureCustomProperties"); it != props.end()) {
    std::string_view rest = it->second;
    // Splits at semicolons and trims each part: "A; B" gives A and B. The last part has no
    // semicolon after it; substr then takes the whole rest, and the loop ends after storing it.
    for (;;) {
      size_t semi = rest.find(';');
      secure.insert(std::string(trim_text(rest.substr(0, semi))));
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  // Directory ids and the AppSearch and Upgrade properties are gathered before any use is
  // recorded, because record_property_use consults them at the time of the call.
  PropertyUses uses;
  std::set<std::string> searched;
  QueryResult dirs = read_table_rows(db, "Directory");
  for (size_t r = 0; r < dirs.rows.size(); ++r)
    uses.package_set.insert(cell_text(dirs, r, "Directory"));
  QueryResult appsearch = read_table_rows(db, "AppSearch");
  for (size_t r = 0; r < appsearch.rows.size(); ++r) {
    std::string p = cell_text(appsearch, r, "Property");
    uses.package_set.insert(p);
    // Kept apart from package_set because the condition pass needs to know which names come from a
    // search, not merely which are set by the package.
    searched.insert(p);
  }
  QueryResult upgrade = read_table_rows(db, "Upgrade");
  for (size_t r = 0; r < upgrade.rows.size(); ++r) {
    uses.package_set.insert(cell_text(upgrade, r, "ActionProperty"));
  }

  // Conditions: names read and the values they are compared with.
  static const std::pair<const char*, const char*> kConditionTables[] = {
      {"Component", "component condition"},
      {"Condition", "feature level (Condition table)"},
      {"InstallExecuteSequence", "install sequence"},
      {"InstallUISequence", "setup dialog sequence (skipped by a silent install)"},
      {"LaunchCondition", "launch condition"}};
  for (const auto& [table, label] : kConditionTables) {
    QueryResult rows = read_table_rows(db, table);
    for (size_t r = 0; r < rows.rows.size(); ++r) {
      const std::string condition = cell_text(rows, r, "Condition");
      if (trim_text(condition).empty()) continue;
      // A condition that cannot be split into tokens gives an empty list: no compared values are
      // collected, but its names are still asked for below.
      std::vector<ConditionToken> tokens =
          lex_condition(condition).value_or(std::vector<ConditionToken>{});
      std::vector<std::pair<std::string, std::string>> compared;
      // A prefixed name in a condition refers to something other than a property, such as a
      // component or feature state, so only names without a prefix are paired with values.
      auto plain_name = [](const ConditionToken& t) {
        return t.kind == ConditionToken::Kind::name && t.prefix == 0;
      };
      // Slides over three tokens at a time. The bound is written as i + 2 because size() - 2 would
      // wrap around for lists shorter than two.
      for (size_t i = 0; i + 2 < tokens.size(); ++i) {
        const ConditionToken& a = tokens[i];
        const ConditionToken& op = tokens[i + 1];
        const ConditionToken& b = tokens[i + 2];
        if (op.kind != ConditionToken::Kind::comparison) continue;
        // A comparison may be written either way round: both MODE = "2" and "2" = MODE give the
        // value 2 for MODE.
        if (plain_name(a)) {
          if (auto v = comparison_value_text(b)) compared.emplace_back(a.text, *v);
        } else if (plain_name(b)) {
          if (auto v = comparison_value_text(a)) compared.emplace_back(b.text, *v);
        }
      }
      std::vector<std::string> names = condition_property_names(condition);
      std::vector<std::string> searched_names;
      for (const std::string& n : names) {
        // A searched name gets no record of its own, as it is in package_set, but is attached to
        // the others in the condition. For DIRA AND NOT FOUNDB with FOUNDB in AppSearch, the
        // record of DIRA notes FOUNDB as tested with it.
        if (searched.count(n)) searched_names.push_back(n);
      }
      for (const std::string& n : names) {
        record_property_use(uses, n, label, std::nullopt, searched_names);
      }
      for (const auto& [name, value] : compared) record_property_use(uses, name, label, value, {});
    }
  }

  // Set-property custom actions copy properties into others.
  QueryResult cas = read_table_rows(db, "CustomAction");
  for (size_t r = 0; r < cas.rows.size(); ++r) {
    // A missing Type counts as 0. Only actions that set a property are followed here; the Target
    // of other kinds is still searched for references in the text pass.
    if (decode_custom_action_type(cell_int(cas, r, "Type").value_or(0)).kind !=
        CustomActionKind::set_property) {
      continue;
    }
    for (const std::string& ref : property_references(cell_text(cas, r, "Target"))) {
      record_property_use(uses, ref, "copied into another property by a custom action",
                          std::nullopt, {});
    }
  }

  // Texts that use a property's value.
  static const std::pair<const char*, const char*> kTextTables[] = {
      {"Registry", "registry values"},
      {"RemoveRegistry", "registry removals"},
      {"Shortcut", "shortcuts"},
      {"IniFile", "INI file entries"},
      {"Environment", "environment variables"},
      {"ServiceInstall", "services"},
      {"CustomAction", "custom action targets"},
      {"CreateFolder", "folders"},
      {"MoveFile", "file moves"}};
  for (const auto& [table, what] : kTextTables) {
    const std::string label = fmt::format("used as text in {}", what);
    QueryResult rows = read_table_rows(db, table);
    for (const auto& row : rows.rows) {
      // Goes through all the string cells of a row and not just one column, so the label names the
      // table's purpose rather than the exact field.
      for (const Cell& cell : row) {
        const auto* text = std::get_if<CellStr>(&cell);
        if (!text) continue;
        for (const std::string& ref : property_references(text->value)) {
          if (is_plain_name(ref)) record_property_use(uses, ref, label, std::nullopt, {});
        }
      }
    }
  }

  // Checkboxes and the dialog controls that set properties.
  std::map<std::string, std::string> checkbox_values;
  QueryResult checkboxes = read_table_rows(db, "CheckBox");
  for (size_t r = 0; r < checkboxes.rows.size(); ++r) {
    const std::string p = cell_text(checkboxes, r, "Property");
    checkbox_values[p] = cell_text(checkboxes, r, "Value");
    // Runs after the condition and text passes on purpose: used_in keeps the order of insertion,
    // and this label speaks of the effects above it.
    record_property_use(uses, p,
                        "setup dialog checkbox (only its effects above count in a silent install)",
                        std::nullopt, {});
  }
  std::map<std::string, std::string> controls;
  QueryResult control_rows = read_table_rows(db, "Control");
  for (size_t r = 0; r < control_rows.rows.size(); ++r) {
    const std::string p = cell_text(control_rows, r, "Property");
    auto kind = control_kind(cell_text(control_rows, r, "Type"));
    // The first input control of a property decides its description; later ones, and controls
    // without a property, are skipped.
    if (p.empty() || !kind || controls.count(p)) continue;
    std::string text = clean_control_text(cell_text(control_rows, r, "Text"));
    controls[p] = text.empty() ? fmt::format("{} on the {} dialog", *kind,
                                             cell_text(control_rows, r, "Dialog_"))
                               : fmt::format("{} '{}'", *kind, text);
  }

  // Feature levels that INSTALLLEVEL leaves out.
  int32_t install_level = 1;
  // A missing or unreadable INSTALLLEVEL counts as 1.
  if (auto it = props.find("INSTALLLEVEL"); it != props.end()) {
    install_level = parse_decimal_i32(trim_text(it->second)).value_or(1);
  }
  std::set<int32_t> left_out;
  QueryResult features = read_table_rows(db, "Feature");
  for (size_t r = 0; r < features.rows.size(); ++r) {
    auto level = cell_int(features, r, "Level");
    // A feature at exactly the install level is included. With INSTALLLEVEL 3 and features at 1, 3
    // and 100, only 100 is left out. The set removes repeats and sorts the levels.
    if (level && *level > install_level) left_out.insert(*level);
  }

  MsiOptions out;
  // Records are moved out one by one, but their keys stay in the map, and the search for unread
  // properties below still needs those keys.
  for (auto& [name, record] : uses.records) {
    if (auto d = props.find(name); d != props.end()) record.default_value = d->second;
    record.secure = secure.count(name) > 0;
    if (auto c = controls.find(name); c != controls.end()) record.set_by = c->second;
    if (auto c = checkbox_values.find(name); c != checkbox_values.end())
      record.checkbox_value = c->second;
    out.properties.push_back(std::move(record));
  }
  if (!left_out.empty()) {
    // Built by hand because INSTALLLEVEL is a standard name, which record_property_use would drop.
    // Its values are the levels at which further features come in.
    SettableProperty level;
    level.name = "INSTALLLEVEL";
    level.used_in = {"feature levels"};
    for (int32_t l : left_out) level.values.push_back(std::to_string(l));
    level.default_value = std::to_string(install_level);
    level.secure = true;
    out.properties.push_back(std::move(level));
  }
  for (const auto& [name, value] : props) {
    // What remains is a public property with a row in the Property table but no recorded use.
    // Names that were refused a record for being standard or set by the package must be excluded
    // again here, or they would look unread.
    if (!is_public_property(name) || uses.records.count(name) || uses.package_set.count(name) ||
        is_standard_property(name) ||
        std::find(install_time_names.begin(), install_time_names.end(), name) !=
            install_time_names.end()) {
      continue;
    }
    out.unread.push_back({name, value.empty() ? std::nullopt : std::optional<std::string>(value),
                          secure.count(name) > 0});
  }
  return out;
}

}  // namespace tarnsight::msi
