/*
 * Turns the rows of an installer database into report tabs and pushes them in a fixed order. Each
 * builder resolves keys and formatted text through the shared `MsiContext`, fills a table and
 * returns it inside a tab; an empty optional means there is nothing to show. The Files tab works
 * from rows its caller has already read, while the registry and shortcut tabs query the database
 * themselves and return nothing without one. Long file and registry tables stop at
 * `kSectionRowCap` and carry the full row count when it is known.
 */
#include "families/msi/sections.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/case_fold.h"
#include "base/text.h"
#include "families/msi/condition.h"
#include "families/msi/registry.h"
#include "families/msi/shortcuts_services.h"
#include "model/build.h"
#include "model/classify.h"
#include "model/report_words.h"

namespace tarnsight::msi {

std::string component_when_text(const MsiContext& context, std::string_view component) {
  // A component missing from the map and one without a condition text both read "default"; the
  // install state matters only once there is a text to put after it.
  if (!context.components.count(std::string(component))) return "default";
  ComponentWhen when = component_install_when(context, component);
  if (!when.text) return "default";
  switch (when.installs) {
    case ConditionValue::False:
      return "off by default: " + *when.text;
    case ConditionValue::True:
      return "on by default: " + *when.text;
    default:
      // The condition is neither true nor false here, so it goes out bare, with no claim about the
      // default. The explicit move is needed because a return does not by itself move out of a
      // part of a local.
      return std::move(*when.text);
  }
}

Tab files_tab(const MsiContext& context, const QueryResult& file_rows,
              std::vector<SetupFile>* all_files) {
  struct Keyed {
    std::string key;
    std::vector<std::string> row;
  };
  std::vector<Keyed> rows;
  // The limit bounds only the memory claimed up front; with more rows the vector simply grows.
  rows.reserve(std::min(file_rows.rows.size(), size_t{400000}));
  for (size_t i = 0; i < file_rows.rows.size(); ++i) {
    const auto path = context.files.find(cell_text(file_rows, i, "File"));
    // A file without a resolved path keeps its row with a blank path, and its empty sort key puts
    // it at the top.
    std::string installed = path == context.files.end() ? std::string() : path->second;
    std::string version = cell_text(file_rows, i, "Version");
    if (context.files.count(version)) version.clear();  // a companion file's key
    const std::string component = cell_text(file_rows, i, "Component_");
    Keyed keyed;
    // Must be made before `installed` is moved into the row. Sorting by this copy ignores ASCII
    // case, while the row shows the path with its own case.
    keyed.key = ascii_lower_copy(installed);
    keyed.row = {std::move(installed),
                 std::to_string(cell_int(file_rows, i, "FileSize").value_or(0)), std::move(version),
                 component, component_when_text(context, component)};
    rows.push_back(std::move(keyed));
  }
  // Stable, so files whose paths are equal apart from ASCII case stay in the order of `file_rows`.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Keyed& a, const Keyed& b) { return cmp_str(a.key, b.key) < 0; });
  Table table = new_table_block(
      std::string(words::msi::kTableFiles), "Files",
      {path_column(words::msi::kColumnInstalledTo), number_column("Size"), mono_column("Version"),
       mono_column("Component"), text_column(words::msi::kColumnWhen)});
  // Has to run before the loop below, which moves the row texts away. With 25,001 files the list
  // gets all 25,001 and the table the first 25,000; with 25,000 or fewer the list is left
  // untouched, since the table already shows everything.
  if (all_files && rows.size() > kSectionRowCap) {
    all_files->reserve(rows.size());
    for (const Keyed& keyed : rows)
      all_files->push_back({keyed.row[0], keyed.row[4], std::nullopt});
  }
  for (size_t i = 0; i < rows.size() && i < kSectionRowCap; ++i) {
    table_push_row(table, std::move(rows[i].row));
  }
  if (rows.size() > kSectionRowCap) table.total_rows = rows.size();
  Tab tab = tab_new("files", "Files");
  tab.blocks.push_back(std::move(table));
  return tab;
}

std::optional<Tab> registry_tab(const MsiContext& context) {
  if (!context.database) return std::nullopt;
  // Only the rows shown are read; the others are counted, and only a root
  // of -1 among them is looked for.
  auto shown = query_table_if_exists(*context.database, "Registry", kSectionRowCap);
  if (!shown || shown->rows.empty()) return std::nullopt;
  const QueryResult& rows = *shown;
  const FormatScope scope = context.format_scope();
  Table table = new_table_block("msi-registry", "Registry values",
                                {mono_column("Key"), mono_column("Name"), mono_column("Value"),
                                 text_column("Kind"), text_column("When")});
  for (size_t i = 0; i < rows.rows.size() && i < kSectionRowCap; ++i) {
    const std::string root = msi_registry_root(cell_int(rows, i, "Root"), context.per_machine);
    const std::string component = cell_text(rows, i, "Component_");
    const std::string key64 = registry_key_for_component(
        context, component, root, expand_formatted(scope, cell_text(rows, i, "Key")));
    const std::string name = cell_text(rows, i, "Name");
    std::string name_text;
    // The special marks are compared with the stored name, before expansion, so a formatted name
    // that merely expands to "*", "-" or "+" is shown as an ordinary name.
    if (name.empty()) {
      name_text = "(Default)";
    } else if (name == "*") {
      name_text = "(create key; delete on uninstall)";
    } else if (name == "-") {
      name_text = "(delete key on uninstall)";
    } else if (name == "+") {
      name_text = "(create key)";
    } else {
      name_text = expand_formatted(scope, name);
    }
    const std::string value = cell_text(rows, i, "Value");
    std::string value_text;
    // An empty value leaves the cell blank without asking for a text. Otherwise the text is
    // cleaned before it is cut, so the limit of 500 applies to what is displayed.
    if (!value.empty()) {
      value_text = truncate_chars(
          clean_display_text(registry_value_text(context, value).value_or(std::string())), 500);
    }
    std::string kind;
    // A nameless row is passed as "no name", not as an empty one. The kind stays blank when the
    // key falls into no category.
    if (auto category = classify_registry_key(
            root, key64, name.empty() ? std::nullopt : std::optional<std::string_view>(name))) {
      kind = std::string(change_category_title(category->first));
    }
    table_push_row(table, {root + "\\" + key64, std::move(name_text), std::move(value_text),
                           std::move(kind), component_when_text(context, component)});
  }
  // The column index is a parameter because two row shapes are tested: whole Registry rows, with
  // the root in column 1, and the one-column result of the query below, with it in column 0. A row
  // too short for the index counts as no match.
  auto minus_one = [](const std::vector<Cell>& row, size_t root) {
    return row.size() > root && cell_as_int(row[root]) == -1;
  };
  bool any_minus_one = std::any_of(rows.rows.begin(), rows.rows.end(),
                                   [&](const std::vector<Cell>& row) { return minus_one(row, 1); });
  if (rows.more) {
    // If counting fails, `total_rows` is left unset and the rows read are still shown.
    if (auto count = count_table_rows(*context.database, "Registry")) table.total_rows = *count;
    // The rows already read held no -1, so one may still lie beyond the cap. A query for the root
    // column alone, limited to one row, settles that without reading the rest; its cell is tested
    // again before it counts.
    if (!any_minus_one && rows.columns.size() > 1) {
      const std::string root = sql_identifier(rows.columns[1].name);
      auto found =
          query_rows(*context.database,
                     fmt::format("SELECT {} FROM `Registry` WHERE {} = '-1'", root, root), 1);
      any_minus_one = found && !found->rows.empty() && minus_one(found->rows[0], 0);
    }
  }
  if (any_minus_one) {
    table.note = fmt::format(
        "Rows with root -1 go to HKLM for a per-machine install and HKCU for a per-user "
        "install; shown as {}.",
        context.per_machine ? "HKLM" : "HKCU");
  }
  Tab tab = tab_new("registry", "Registry");
  tab.blocks.push_back(std::move(table));
  return tab;
}

std::optional<Tab> shortcuts_tab(const MsiContext& context) {
  if (!context.database) return std::nullopt;
  // Read without the row cap that the files and registry tables have, so every shortcut read gets
  // a row.
  const QueryResult rows = read_table_rows(*context.database, "Shortcut");
  if (rows.rows.empty()) return std::nullopt;
  const FormatScope scope = context.format_scope();
  Table table =
      new_table_block("msi-shortcuts", "Shortcuts",
                      {text_column("Name"), path_column("Location"), path_column("Target"),
                       mono_column("Arguments"), text_column("When")});
  for (size_t i = 0; i < rows.rows.size(); ++i) {
    const std::string component = cell_text(rows, i, "Component_");
    table_push_row(table, {msi_long_name(cell_text(rows, i, "Name")),
                           resolve_directory(context.dirs, cell_text(rows, i, "Directory_")),
                           shortcut_target_text(context, cell_text(rows, i, "Target"), component),
                           expand_formatted(scope, cell_text(rows, i, "Arguments")),
                           component_when_text(context, component)});
  }
  Tab tab = tab_new("shortcuts", "Shortcuts");
  tab.blocks.push_back(std::move(table));
  return tab;
}

void build_msi_table_sections(const MsiContext& context, const QueryResult& file_rows,
                              const QueryResult& custom_actions, const SequenceTables& sequences,
                              const std::vector<SummaryProperty>& summary,
                              const std::vector<std::string>& table_names, Report& report) {
  // `files_tab` finishes before the push begins, so it can fill the list inside `report` through
  // the pointer. This tab, like the sequence, properties and database tabs, is pushed whatever it
  // contains; the others are left out when their builder returns nothing.
  report_push_tab(report, files_tab(context, file_rows, &report.deploy_reading.all_files));
  if (auto tab = registry_tab(context)) report_push_tab(report, std::move(*tab));
  if (auto tab = shortcuts_tab(context)) report_push_tab(report, std::move(*tab));
  if (auto tab = services_tab(context)) report_push_tab(report, std::move(*tab));
  if (auto tab = custom_actions_tab(context, custom_actions, sequences)) {
    report_push_tab(report, std::move(*tab));
  }
  report_push_tab(report, sequence_tab(context, sequences));
  if (auto tab = features_tab(context)) report_push_tab(report, std::move(*tab));
  if (auto tab = other_tab(context)) report_push_tab(report, std::move(*tab));
  report_push_tab(report, properties_tab(context));
  report_push_tab(report, database_tab(context, summary, table_names));
  if (auto note = custom_tables_note(table_names)) report_push_note(report, std::move(*note));
}

}  // namespace tarnsight::msi
