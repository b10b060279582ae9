/*
 * Builds the options map of an Inno Setup installer from tables of the default scan, without
 * scanning again. The types table is read first, because its first row decides which components
 * start selected and a custom type decides the closing note. Task rows then go through add_task,
 * which folds rows of the same name into one property, and component rows become one property
 * each. The effects come from the report lines whose conditions name the task or component.
 */
#include <fmt/format.h>

#include <algorithm>
#include <sstream>

#include "base/case_fold.h"
#include "engine/options_map.h"
#include "model/report_words.h"
#include "model/table_access.h"

namespace tarnsight {

namespace {

constexpr std::string_view kDecidedByCode = "ticked or not, decided by the setup's [Code]";

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  // Stream extraction splits on any run of whitespace, so doubled or trailing spaces give no empty
  // words.
  std::istringstream in{std::string(text)};
  for (std::string w; in >> w;) out.push_back(std::move(w));
  return out;
}

// Treats a missing cell as empty text; callers that must tell the two apart use cell_at directly.
std::string cell_text(const std::vector<std::string>& row, std::optional<size_t> column) {
  const auto cell = cell_at(row, column);
  return cell ? std::string(*cell) : std::string();
}

void add_task(OptionsMap& map, const Report& report, const Table& table,
              const std::vector<std::string>& row) {
  const std::string name = cell_text(row, column_index(table, words::inno::kColumnName));
  const std::string description =
      cell_text(row, column_index(table, words::inno::kColumnDescription));
  const auto default_cell = cell_at(row, column_index(table, words::inno::kColumnDefault));
  const std::string default_text = default_cell ? std::string(*default_cell) : std::string();
  const auto condition = cell_at(row, column_index(table, words::inno::kColumnCondition));

  // Tests the start of the text, so "unchecked" does not count as on.
  const bool on = default_text.starts_with("checked");
  std::vector<std::string> used_in = {"[Tasks]"};
  if (condition && !condition->empty()) used_in.push_back(fmt::format("shown when {}", *condition));
  OptionEffect effect = inno_choice_effect(on, inno_choice_lines(report, "task", name), "task");

  for (PropertyOption& have : map.properties) {
    // A setup may list one task name several times under different conditions. Later rows are
    // merged into the first property, with names compared without regard to ASCII case.
    if (have.group != "task" || !ascii_iequals(have.name, name)) continue;
    // The default survives only while the rows agree. Once replaced by the [Code] wording it
    // matches no ordinary cell text, so a third row can't bring a fixed default back.
    if (!(have.default_value && default_cell && *have.default_value == *default_cell)) {
      have.default_value = std::string(kDecidedByCode);
    }
    // Skips the leading "[Tasks]", which the first row already added, and takes over just the
    // condition, if there is one.
    have.used_in.insert(have.used_in.end(), used_in.begin() + 1, used_in.end());
    // One effect is kept per value: a checked row gives "off" and an unchecked one "on", so rows
    // that disagree leave both.
    const bool known =
        std::any_of(have.effects.begin(), have.effects.end(),
                    [&](const OptionEffect& e) { return e.values == effect.values; });
    if (!known) have.effects.push_back(std::move(effect));
    // Which of the rows applies is settled while the setup runs, so no effect of a repeated task
    // stays certain.
    for (OptionEffect& e : have.effects) e.certainty = Certainty::Likely;
    return;
  }
  PropertyOption o;
  o.name = name;
  if (default_cell) o.default_value = default_text;
  o.set_by = fmt::format("wizard checkbox '{}'", description);
  o.used_in = std::move(used_in);
  o.effects.push_back(std::move(effect));
  o.group = "task";
  map.properties.push_back(std::move(o));
}

}  // namespace

OptionsMap inno_options_map(const Report& report) {
  OptionsMap map;
  map.kind = words::kind::kInno;

  bool custom_type = false;
  std::optional<std::string> default_type;
  if (const Table* types = find_table(report, words::inno::kTableTypes)) {
    const auto kind = column_index(*types, words::inno::kColumnKind);
    for (const auto& row : types->rows) {
      if (row.size() < 3) continue;
      const auto cell = cell_at(row, kind);
      if (cell && cell->find("(custom)") != std::string_view::npos) custom_type = true;
    }
    // Inno Setup preselects the first type listed, so its name stands for the default.
    if (!types->rows.empty())
      default_type = cell_text(types->rows[0], column_index(*types, words::inno::kColumnName));
  }

  if (const Table* tasks = find_table(report, words::inno::kTableTasks)) {
    for (const auto& row : tasks->rows) add_task(map, report, *tasks, row);
  }

  if (const Table* components = find_table(report, words::inno::kTableComponents)) {
    const auto name_at = column_index(*components, words::inno::kColumnName);
    const auto description_at = column_index(*components, words::inno::kColumnDescription);
    const auto types_at = column_index(*components, words::inno::kColumnInTypes);
    const auto flags_at = column_index(*components, words::inno::kColumnFlags);
    for (const auto& row : components->rows) {
      const std::string name = cell_text(row, name_at);
      const bool fixed = cell_text(row, flags_at).find("Fixed") != std::string::npos;
      bool on = fixed;
      // A component starts selected when its types include the default one: "full compact" with
      // default "full" gives "selected". With no types table, just the fixed ones do.
      if (!on && default_type) {
        for (const std::string& w : words_of(cell_text(row, types_at))) {
          if (ascii_iequals(w, *default_type)) on = true;
        }
      }
      PropertyOption o;
      o.name = name;
      o.default_value = on ? "selected" : "not selected";
      o.set_by = fmt::format("wizard component '{}'", cell_text(row, description_at));
      o.used_in = {"[Components]"};
      if (fixed) {
        // A fixed component can't be unticked, so its effect carries no value to try.
        OptionEffect e;
        e.summary = "Always installed: the component is fixed";
        e.certainty = Certainty::Certain;
        o.effects.push_back(std::move(e));
      } else {
        o.effects.push_back(
            inno_choice_effect(on, inno_choice_lines(report, "component", name), "component"));
      }
      o.group = "component";
      map.properties.push_back(std::move(o));
    }
  }

  // An empty map is tested first, since advice on switches would be pointless without anything to
  // choose.
  if (map.properties.empty()) {
    map.note = "This setup has no wizard tasks or components to choose.";
  } else if (!custom_type) {
    map.note =
        "Tasks are set with /MERGETASKS (\"!name\" unticks one). This setup has no custom setup "
        "type, so Inno ignores /COMPONENTS: components follow the setup type (/TYPE).";
  } else {
    map.note =
        "Tasks are set with /MERGETASKS (\"!name\" unticks one). Components are set with "
        "/COMPONENTS, which lists every component to install; this setup has a custom setup "
        "type, so Inno applies it.";
  }
  return map;
}

}  // namespace tarnsight
