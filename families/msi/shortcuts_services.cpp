/*
 * Reports what an MSI package does through its Shortcut, ServiceInstall, ServiceControl,
 * MsiServiceConfigFailureActions and Environment tables. add_shortcut_service_environment_changes
 * is the way in; it returns at once without a database and otherwise works through the tables in
 * turn. The service names collected by add_services are passed to add_service_control, which uses
 * them to tell the package's own services from existing ones, so that order matters. Shortcuts and
 * services are gathered first and filtered by push_variant_changes, while the other tables report
 * row by row.
 */
#include "families/msi/shortcuts_services.h"

#include <fmt/format.h>

#include <map>
#include <set>

#include "base/case_fold.h"
#include "base/text.h"
#include "families/msi/condition.h"
#include "families/msi/dirs.h"
#include "families/msi/evidence.h"
#include "formats/msidb/msidb.h"
#include "model/build.h"
#include "model/classify.h"

namespace tarnsight::msi {

namespace {

// A missing start type is treated as 3, on demand; a number outside 0 to 4 gets the "unknown"
// text.
std::string start_type_text(std::optional<int32_t> start) {
  switch (start.value_or(3)) {
    case 0:
      return "starts at boot (boot driver)";
    case 1:
      return "starts during system initialisation";
    case 2:
      return "starts automatically with Windows";
    case 3:
      return "starts on demand";
    case 4:
      return "installed disabled";
    default:
      return "unknown start type";
  }
}

// " {expanded}" when the cell holds text, else empty.
std::string arguments_text(const FormatScope& scope, const QueryResult& rows, size_t row) {
  const std::string arguments = cell_text(rows, row, "Arguments");
  return arguments.empty() ? std::string() : " " + expand_formatted(scope, arguments);
}

// Follows the component to its key path and the key path to a file. Either lookup can fail, for
// example when the key path is not in the file map, and the result is then empty.
std::string key_file_path(const MsiContext& context, std::string_view component) {
  auto c = context.components.find(std::string(component));
  if (c == context.components.end() || !c->second.key_path) return {};
  auto f = context.files.find(*c->second.key_path);
  return f == context.files.end() ? std::string() : f->second;
}

// The first character upper-cased; the verbs here are ASCII.
std::string capitalised(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
  }
  return text;
}

// Removes the piece as often as it repeats. The piece must not be empty, since every text starts
// with an empty one and the loop would never end.
std::string_view strip_leading(std::string_view text, std::string_view piece) {
  while (text.starts_with(piece)) text.remove_prefix(piece.size());
  return text;
}

std::string_view strip_trailing(std::string_view text, std::string_view piece) {
  while (text.ends_with(piece)) text.remove_suffix(piece.size());
  return text;
}

// add_environment strips this character from the ends of an expanded value whose raw cell starts
// or ends with [~].
constexpr std::string_view kInstallMarker = "\u2400";

// Collects one variant per row and leaves it to push_variant_changes to decide which rows are
// reported when several create the same shortcut.
void add_shortcuts(const MsiContext& context, Report& report) {
  const QueryResult rows = read_table_rows(*context.database, "Shortcut");
  const FormatScope scope = context.format_scope();
  std::vector<VariantChange> shortcuts;
  for (size_t row = 0; row < rows.rows.size(); ++row) {
    const std::string key = cell_text(rows, row, "Shortcut");
    const std::string component = cell_text(rows, row, "Component_");
    const std::string name = msi_long_name(cell_text(rows, row, "Name"));
    const std::string path = fmt::format(
        "{}\\{}.lnk", resolve_directory(context.dirs, cell_text(rows, row, "Directory_")), name);
    const std::string points_at =
        shortcut_target_text(context, cell_text(rows, row, "Target"), component);
    ComponentWhen when = component_install_when(context, component);
    // The path decides the category, so a shortcut in a startup folder can be reported as
    // something that runs at sign-in. A path without a classification falls back to a plain
    // shortcut.
    const CategoryText classified =
        classify_file_path(path).value_or(CategoryText{ChangeCategory::Shortcut, "shortcut"});
    const std::string summary =
        classified.first == ChangeCategory::StartsAtSignIn
            ? fmt::format("Adds a Startup-folder shortcut '{}' (runs at sign-in)", name)
            : fmt::format("Creates {} '{}'", classified.second, name);
    Change change = change_new(classified.first, Certainty::Certain, summary);
    change.target =
        fmt::format("{} \u2192 {}{}", path, points_at, arguments_text(scope, rows, row));
    // Only the text is moved out of the result; its installs field is still read below.
    change.condition = std::move(when.text);
    change = change_with_evidence(std::move(change), msi_row_evidence("Shortcut", key));
    // Windows paths ignore case, so the lower-case path makes rows for the same .lnk file meet in
    // one group.
    shortcuts.push_back({ascii_lower_copy(path), std::move(change), when.installs});
  }
  push_variant_changes(report, std::move(shortcuts));
}

// Returns the lower-case names from all rows, including variants that push_variant_changes then
// leaves out of the report, so add_service_control treats those as the package's own too.
std::set<std::string> add_services(const MsiContext& context, Report& report) {
  const QueryResult rows = read_table_rows(*context.database, "ServiceInstall");
  const FormatScope scope = context.format_scope();
  std::set<std::string> names;
  std::vector<VariantChange> services;
  for (size_t row = 0; row < rows.rows.size(); ++row) {
    const std::string name = expand_formatted(scope, cell_text(rows, row, "Name"));
    names.insert(ascii_lower_copy(name));
    const std::string display = expand_formatted(scope, cell_text(rows, row, "DisplayName"));
    const std::optional<int32_t> type = cell_int(rows, row, "ServiceType");
    // The two lowest bits mark kernel and file system drivers. Type 0x10, a service in its own
    // process, gives 0 and is a service; type 0x2 is a driver. A missing type counts as a service.
    const bool driver = type && (*type & 0x3) != 0;
    const std::string start_name = cell_text(rows, row, "StartName");
    // Windows runs a service without a given account as LocalSystem.
    const std::string account =
        start_name.empty() ? std::string("LocalSystem") : expand_formatted(scope, start_name);
    const std::string component = cell_text(rows, row, "Component_");
    ComponentWhen when = component_install_when(context, component);
    Change change =
        change_new(driver ? ChangeCategory::Driver : ChangeCategory::Service, Certainty::Certain,
                   fmt::format("Installs {} '{}' ({})", driver ? "driver" : "service",
                               display.empty() ? name : display,
                               start_type_text(cell_int(rows, row, "StartType"))));
    change.target = fmt::format("{}: {}{}", name, key_file_path(context, component),
                                arguments_text(scope, rows, row));
    change.context = driver ? std::string("kernel driver") : fmt::format("runs as {}", account);
    change.condition = std::move(when.text);
    change = change_with_evidence(
        std::move(change),
        msi_row_evidence("ServiceInstall", cell_text(rows, row, "ServiceInstall")));
    services.push_back({ascii_lower_copy(name), std::move(change), when.installs});
  }
  push_variant_changes(report, std::move(services));
  return names;
}

// Reports the control events that happen during install. For a service the package installs
// itself, only a plain start is worth a change; for other services each of the three verbs is
// reported.
void add_service_control(const MsiContext& context, const std::set<std::string>& installed,
                         Report& report) {
  const QueryResult rows = read_table_rows(*context.database, "ServiceControl");
  const FormatScope scope = context.format_scope();
  for (size_t row = 0; row < rows.rows.size(); ++row) {
    const std::string name = expand_formatted(scope, cell_text(rows, row, "Name"));
    const int32_t event = cell_int(rows, row, "Event").value_or(0);
    std::vector<std::string_view> verbs;
    // These bits are the install-time events; the uninstall-time ones are ignored. Event 0x22
    // gives only "stops", and 0x20 or a missing event gives no verb, so the row is skipped.
    if (event & 0x1) verbs.push_back("starts");
    if (event & 0x2) verbs.push_back("stops");
    if (event & 0x8) verbs.push_back("deletes");
    if (verbs.empty()) continue;
    const Evidence evidence =
        msi_row_evidence("ServiceControl", cell_text(rows, row, "ServiceControl"));
    if (installed.contains(ascii_lower_copy(name))) {
      // An event of 0x3, stop and start, is passed over here as well, because the start has to be
      // the sole verb.
      if (verbs.size() != 1 || verbs[0] != "starts") continue;
      Change change = change_new(ChangeCategory::Service, Certainty::Certain,
                                 fmt::format("Starts service '{}' at the end of install", name));
      change.target = name;
      report_push_change(report, change_with_evidence(std::move(change), evidence));
      continue;
    }
    std::string phrase;
    bool deletes = false;
    // Event 0xA gives "stops and deletes", shown as "Stops and deletes". One delete among the
    // verbs is enough to file the change under removed software.
    for (std::string_view verb : verbs) {
      if (!phrase.empty()) phrase += " and ";
      phrase += verb;
      deletes = deletes || verb == "deletes";
    }
    Change change = change_new(
        deletes ? ChangeCategory::RemovesSoftware : ChangeCategory::Service, Certainty::Certain,
        fmt::format("{} the existing service '{}' during install", capitalised(phrase), name));
    change.target = name;
    change.context = "a service this package does not install";
    report_push_change(report, change_with_evidence(std::move(change), evidence));
  }
}

void add_failure_actions(const MsiContext& context, Report& report) {
  const QueryResult rows = read_table_rows(*context.database, "MsiServiceConfigFailureActions");
  const FormatScope scope = context.format_scope();
  for (size_t row = 0; row < rows.rows.size(); ++row) {
    const std::string command = cell_text(rows, row, "Command");
    // Failure settings without a command, such as a mere restart, produce no change.
    if (command.empty()) continue;
    Change change = change_new(ChangeCategory::Service, Certainty::Certain,
                               fmt::format("Sets service '{}' to run a command when it fails",
                                           cell_text(rows, row, "Name")));
    change.target = expand_formatted(scope, command);
    report_push_change(
        report, change_with_evidence(
                    std::move(change),
                    msi_row_evidence("MsiServiceConfigFailureActions",
                                     cell_text(rows, row, "MsiServiceConfigFailureActions"))));
  }
}

// The Name cell carries its options as prefix characters, and the place of [~] in the Value cell
// tells whether the text is added to an existing variable or replaces it.
void add_environment(const MsiContext& context, Report& report) {
  const QueryResult rows = read_table_rows(*context.database, "Environment");
  const FormatScope scope = context.format_scope();
  for (size_t row = 0; row < rows.rows.size(); ++row) {
    const std::string raw_name = cell_text(rows, row, "Name");
    // The asterisk may stand anywhere in the cell, while the exclamation mark counts only as the
    // first character. "=-*PATH" is thus a system variable that is set, and "!*PATH" one that is
    // removed.
    const bool system = raw_name.find('*') != std::string::npos;
    const bool remove = raw_name.starts_with('!');
    // If the cell holds nothing but prefix characters, the search returns npos; taking the smaller
    // of that and the size gives an empty name, where substr would otherwise throw.
    const std::string variable =
        raw_name.substr(std::min(raw_name.find_first_not_of("=+-!*"), raw_name.size()));
    const std::string raw_value = cell_text(rows, row, "Value");
    const std::string value = expand_formatted(scope, raw_value);
    const std::string_view scope_word = system ? "system" : "user";
    std::string summary;
    if (remove) {
      summary = fmt::format("Removes {} environment variable {}", scope_word, variable);
    } else if (raw_value.size() >= 3 && raw_value.starts_with("[~]")) {
      summary = fmt::format("Appends to {} {}: {}", scope_word, variable,
                            strip_leading(strip_leading(value, kInstallMarker), ";"));
    } else if (raw_value.size() >= 3 && raw_value.ends_with("[~]")) {
      summary = fmt::format("Prepends to {} {}: {}", scope_word, variable,
                            strip_trailing(strip_trailing(value, kInstallMarker), ";"));
    } else {
      summary = fmt::format("Sets {} environment variable {} = {}", scope_word, variable, value);
    }
    Change change =
        change_new(ChangeCategory::Environment, Certainty::Certain, truncate_chars(summary, 300));
    change.target = variable;
    // Only the condition's text is used; rows that may not install by default are reported too.
    change.condition = component_install_when(context, cell_text(rows, row, "Component_")).text;
    Evidence evidence = msi_row_evidence("Environment", cell_text(rows, row, "Environment"));
    // Keeps both cells as written, so the prefixes and the [~] marker removed from the summary can
    // still be seen.
    evidence.raw = fmt::format("{} = {}", raw_name, raw_value);
    report_push_change(report, change_with_evidence(std::move(change), std::move(evidence)));
  }
}

}  // namespace

// Chooses among rows that share a key. If at least one variant's condition is True, only the True
// ones are reported; if none is, all of them are, each with its own condition. With variants True
// and False the second is dropped, while two False variants both appear.
void push_variant_changes(Report& report, std::vector<VariantChange> variants) {
  std::vector<std::string> order;
  std::map<std::string, std::vector<size_t>> groups;
  for (size_t i = 0; i < variants.size(); ++i) {
    auto [it, created] = groups.try_emplace(variants[i].key);
    // The map sorts by key, so this list remembers first appearance and keeps the report in table
    // order.
    if (created) order.push_back(variants[i].key);
    it->second.push_back(i);
  }
  for (const std::string& key : order) {
    const std::vector<size_t>& members = groups[key];
    bool any_default = false;
    for (size_t i : members)
      any_default = any_default || variants[i].installs == ConditionValue::True;
    for (size_t i : members) {
      if (!any_default || variants[i].installs == ConditionValue::True) {
        // Each index belongs to exactly one group, so no change is moved from twice.
        report_push_change(report, std::move(variants[i].change));
      }
    }
  }
}

std::string shortcut_target_text(const MsiContext& context, std::string_view target,
                                 std::string_view component) {
  // A target that names a feature is an advertised shortcut, which opens the key file of its
  // component. Other targets are formatted text and are expanded.
  if (context.features.contains(std::string(target))) {
    auto c = context.components.find(std::string(component));
    if (c != context.components.end() && c->second.key_path) {
      if (auto f = context.files.find(*c->second.key_path); f != context.files.end()) {
        return f->second;
      }
    }
    // Reached when the component is unknown or its key path does not lead to a file; the feature
    // name is then the best description left.
    return fmt::format("(advertised, feature '{}')", target);
  }
  return expand_formatted(context.format_scope(), target);
}

void add_shortcut_service_environment_changes(const MsiContext& context, Report& report) {
  if (!context.database) return;
  add_shortcuts(context, report);
  const std::set<std::string> installed = add_services(context, report);
  add_service_control(context, installed, report);
  add_failure_actions(context, report);
  add_environment(context, report);
}

}  // namespace tarnsight::msi
