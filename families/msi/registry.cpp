/*
 * Rows of the Registry table become entries with root, key, name and value already resolved, and
 * those entries become report changes. File associations are claimed first. One pass over the rest
 * then either reports an entry at once or gathers it into shell and COM registrations, uninstall
 * entries or counts per registry area. The gathered sets are complete only when that pass ends, so
 * their changes follow it, and the RemoveRegistry rows come last. Redirecting, classifying and
 * grouping keys all work on the resolved root text, so the root has to be settled first.
 */
#include "families/msi/registry.h"

#include <fmt/format.h>

#include <map>

#include "base/case_fold.h"
#include "base/text.h"
#include "families/msi/condition.h"
#include "families/msi/dirs.h"
#include "families/msi/evidence.h"
#include "families/msi/shell_com.h"
#include "formats/msidb/msidb.h"
#include "model/build.h"
#include "model/classify.h"

namespace tarnsight::msi {

namespace {

// Builds the change for an entry that gets a line of its own. The target shows the expanded,
// shortened value, while the evidence keeps the cell as stored, so a reader can still see the
// unexpanded text.
Change one_by_one_change(const RegistryEntry& entry, const CategoryText& classified) {
  Change change = change_new(
      classified.first, Certainty::Certain,
      fmt::format("{} {}",
                  classified.first == ChangeCategory::StartsAtSignIn ? "Adds" : "Registers",
                  classified.second));
  std::string target = entry.name.empty()
                           ? fmt::format("{}\\{}", entry.root, entry.key)
                           : fmt::format("{}\\{}\\{}", entry.root, entry.key, entry.name);
  if (!entry.value.empty()) {
    // Cleaning comes before cutting, so the 300 limit counts the text that is shown.
    target = fmt::format("{} = {}", target, truncate_chars(clean_display_text(entry.value), 300));
  }
  change.target = std::move(target);
  change.condition = entry.when;
  Evidence evidence = msi_row_evidence("Registry", entry.row_key);
  evidence.raw = entry.raw_value;
  return change_with_evidence(std::move(change), std::move(evidence));
}

// Dereferences the database without a check; read_msi_registry has already returned when there is
// none.
void push_remove_registry(const MsiContext& context, Report& report) {
  const QueryResult rows = read_table_rows(*context.database, "RemoveRegistry");
  const FormatScope scope = context.format_scope();
  for (size_t row = 0; row < rows.rows.size(); ++row) {
    const std::string root = msi_registry_root(cell_int(rows, row, "Root"), context.per_machine);
    const std::string key = expand_formatted(scope, cell_text(rows, row, "Key"));
    const std::string name = cell_text_nonempty(rows, row, "Name").value_or("");
    Change change = change_new(ChangeCategory::Registry, Certainty::Certain,
                               "Deletes a registry value during install");
    // In this table the name "-" stands for the key with all its values and subkeys, so no value
    // name is shown.
    change.target = name == "-" ? fmt::format("{}\\{} (whole key)", root, key)
                                : fmt::format("{}\\{}\\{}", root, key, name);
    report_push_change(
        report, change_with_evidence(
                    std::move(change),
                    msi_row_evidence("RemoveRegistry", cell_text(rows, row, "RemoveRegistry"))));
  }
}

}  // namespace

std::string registry_key_for_component(const MsiContext& context, std::string_view component,
                                       std::string_view root, std::string_view key) {
  auto it = context.components.find(std::string(component));
  // A component that is not in the map counts as 32-bit, so its HKLM key can still be redirected.
  const bool is_64bit = it != context.components.end() && it->second.is_64bit();
  if (root != "HKLM" || is_64bit) return std::string(key);
  const std::string lower = ascii_lower_copy(key);
  // Two areas stay as written: Software\Classes, and keys that already name WOW6432Node, which
  // would otherwise get that part twice.
  if (!lower.starts_with("software\\") || lower.starts_with("software\\classes") ||
      lower.starts_with("software\\wow6432node")) {
    return std::string(key);
  }
  // The prefix "software\" is 9 characters long, so "Software\Demo\App" loses those and becomes
  // "Software\WOW6432Node\Demo\App". The test ran on the lowered copy, but the rest of the key
  // keeps its own case.
  return fmt::format("Software\\WOW6432Node\\{}", key.substr(9));
}

std::optional<std::string> registry_value_text(const MsiContext& context, std::string_view value) {
  const FormatScope scope = context.format_scope();
  // The two-character prefixes must be tested before the single "#", or "#x0A" would be shown as a
  // DWORD.
  if (value.size() >= 2 && value.starts_with("#x")) {
    return "(binary) " + truncate_chars(value.substr(2), 64);
  }
  if (value.size() >= 2 && value.starts_with("#%")) {
    return "(expandable) " + expand_formatted(scope, value.substr(2));
  }
  // A doubled "#" escapes a literal one: dropping the first character turns "##5" into the text
  // "#5", whereas "#5" gives "(DWORD) 5".
  if (value.size() >= 2 && value.starts_with("##")) return expand_formatted(scope, value.substr(1));
  if (value.starts_with("#")) return "(DWORD) " + std::string(value.substr(1));
  return expand_formatted(scope, value);
}

std::string msi_registry_root(std::optional<int32_t> root, bool per_machine) {
  if (!root || *root == -1) return per_machine ? "HKLM" : "HKCU";
  switch (*root) {
    case 0:
      return "HKCR";
    case 1:
      return "HKCU";
    case 2:
      return "HKLM";
    case 3:
      return "HKU";
    // An unknown root number still yields a text, so the row stays in the report instead of being
    // dropped.
    default:
      return "HK?";
  }
}

std::optional<std::string> classes_subkey(std::string_view root, std::string_view key) {
  if (root == "HKCR") return std::string(key);
  // "software\classes\" is 17 characters long, closing backslash included. The bare key
  // "Software\Classes" has 16 and therefore gives none.
  if (key.size() > 16 && ascii_lower_copy(key.substr(0, 17)) == "software\\classes\\") {
    return std::string(key.substr(17));
  }
  return std::nullopt;
}

// Chooses how deep a count reaches. Under the classes root it is the first subkey, so HKCR with
// ".abc\shell" gives "HKCR\.abc". Elsewhere it is the first two key parts, so "Software\Demo\App"
// under HKLM gives "HKLM\Software\Demo".
std::string value_group_key(const RegistryEntry& entry) {
  if (const auto sub = classes_subkey(entry.root, entry.key)) {
    const std::string base = entry.root == "HKCR"
                                 ? std::string("HKCR")
                                 : fmt::format("{}\\Software\\Classes", entry.root);
    return fmt::format("{}\\{}", base, std::string_view(*sub).substr(0, sub->find('\\')));
  }
  std::vector<std::string_view> parts;
  std::string_view rest = entry.key;
  while (!rest.empty()) {
    const size_t cut = rest.find('\\');
    const std::string_view part = rest.substr(0, cut);
    // Empty parts are skipped, so a doubled or leading backslash does not use up one of the parts
    // taken.
    if (!part.empty()) parts.push_back(part);
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  if (parts.empty()) return entry.root;
  // WOW6432Node takes up a level of its own, so a third part is needed to reach the same depth as
  // a 64-bit key. A shorter key is used whole.
  size_t take = parts.size() >= 2 && ascii_iequals(parts[1], "WOW6432Node") ? 3 : 2;
  take = std::min(take, parts.size());
  std::string joined;
  for (size_t i = 0; i < take; ++i) {
    if (i != 0) joined += '\\';
    joined += parts[i];
  }
  return fmt::format("{}\\{}", entry.root, joined);
}

std::vector<RegistryEntry> read_registry_entries(const MsiContext& context) {
  std::vector<RegistryEntry> entries;
  if (!context.database) return entries;
  const QueryResult rows = read_table_rows(*context.database, "Registry");
  const FormatScope scope = context.format_scope();
  entries.reserve(rows.rows.size());
  for (size_t row = 0; row < rows.rows.size(); ++row) {
    const std::optional<std::string> name = cell_text_nonempty(rows, row, "Name");
    const std::optional<std::string> value = cell_text_nonempty(rows, row, "Value");
    // Without a value, these names are marks for creating or removing the key itself, so the row
    // writes no value and is left out. With a value they are ordinary names. Because rows can be
    // skipped, an entry's index need not match its table row; row_key identifies the row.
    if (!value && (name == "*" || name == "+" || name == "-")) continue;
    const std::string component = cell_text(rows, row, "Component_");
    RegistryEntry entry;
    entry.row_key = cell_text(rows, row, "Registry");
    entry.root = msi_registry_root(cell_int(rows, row, "Root"), context.per_machine);
    // The key is expanded before it is redirected, since the prefix being tested may come from a
    // property.
    entry.key = registry_key_for_component(context, component, entry.root,
                                           expand_formatted(scope, cell_text(rows, row, "Key")));
    if (name) entry.name = expand_formatted(scope, *name);
    if (value) entry.value = registry_value_text(context, *value).value_or("");
    entry.raw_value = value.value_or("");
    ComponentWhen when = component_install_when(context, component);
    entry.when = std::move(when.text);
    entry.installs = when.installs;
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool read_msi_registry(const MsiContext& context, Report& report) {
  if (!context.database) return false;
  const std::vector<RegistryEntry> entries = read_registry_entries(context);
  // Holds one flag per entry at the same index, so entries must not be reordered or removed
  // between here and the loop.
  const std::vector<bool> consumed = collect_file_associations(entries, report);

  std::string own_code;
  if (auto it = context.properties.find("ProductCode"); it != context.properties.end()) {
    own_code = ascii_lower_copy(it->second);
  }
  ShellComRegistrations shell;
  std::map<std::string, UninstallEntry> uninstall_entries;
  std::map<std::string, ValueGroup> groups;

  for (size_t i = 0; i < entries.size(); ++i) {
    if (consumed[i]) continue;
    const RegistryEntry& entry = entries[i];
    const auto classified = classify_registry_key(entry.root, entry.key, entry.name);
    if (!classified) {
      // Keys the classifier does not recognise are only counted. A value whose condition is false
      // still counts in the total and is also tallied apart.
      ValueGroup& group = groups[value_group_key(entry)];
      ++group.values;
      if (entry.installs == ConditionValue::False) ++group.not_installed;
      continue;
    }
    switch (classified->first) {
      case ChangeCategory::ShellExtension:
        // The first taker that accepts the entry ends the chain, so it lands in one summary only.
        // If none accepts it, the break leads to a change of its own below the switch.
        if (take_shell_verb(shell, entry) || take_shell_handler(shell, entry) ||
            take_shell_approval(shell, entry) || take_icon_overlay(shell, entry)) {
          continue;
        }
        break;
      case ChangeCategory::ComRegistration:
        if (classes_subkey(entry.root, entry.key)) {
          add_to_com_group(shell, entry);
          continue;
        }
        break;
      case ChangeCategory::UninstallEntry: {
        // Entries under the package's own ProductCode are not counted as ones it writes itself.
        // The empty check matters because every string ends with an empty one, so without it a
        // package with no code would lose all its uninstall entries.
        if (!own_code.empty() && ascii_lower_copy(entry.key).ends_with(own_code)) continue;
        auto [it, created] =
            uninstall_entries.try_emplace(fmt::format("{}\\{}", entry.root, entry.key));
        UninstallEntry& u = it->second;
        // Several rows usually describe one uninstall key. The first supplies the condition and
        // the evidence row; later ones only fill in the name and command.
        if (created) {
          u.when = entry.when;
          u.installs = entry.installs;
          u.row_key = entry.row_key;
        }
        if (entry.name == "UninstallString") u.uninstall = entry.value;
        if (entry.name == "DisplayName") u.display_name = entry.value;
        continue;
      }
      default:
        break;
    }
    report_push_change(report, one_by_one_change(entry, *classified));
  }

  push_shell_com_changes(shell, report);

  bool own_entry = false;
  for (const auto& [full_key, u] : uninstall_entries) {
    // Only a condition known to be false drops the entry; an unknown one is still reported and
    // makes the result true.
    if (u.installs == ConditionValue::False) continue;
    own_entry = true;
    Change change = change_new(
        ChangeCategory::UninstallEntry, Certainty::Certain,
        fmt::format("Writes its own Add/Remove Programs entry '{}'",
                    u.display_name.empty() ? std::string(file_name_of(full_key)) : u.display_name));
    change.target = u.uninstall.empty()
                        ? full_key
                        : fmt::format("{}; uninstall: {}", full_key,
                                      truncate_chars(clean_display_text(u.uninstall), 200));
    change.condition = u.when;
    report_push_change(
        report, change_with_evidence(std::move(change), msi_row_evidence("Registry", u.row_key)));
  }

  // The map is sorted by key, so the counts come out in the same order whatever the row order was.
  for (const auto& [key, group] : groups) {
    Change change = change_new(ChangeCategory::Registry, Certainty::Certain,
                               fmt::format("Writes {} registry value{} under {}", group.values,
                                           group.values == 1 ? "" : "s", key));
    change.target = key;
    if (group.not_installed != 0) {
      change.context = fmt::format("{} of {} are in optional features or conditional components",
                                   group.not_installed, group.values);
    }
    // The evidence names the table but no row, because a group can cover many rows.
    Evidence evidence = evidence_from("MSI Registry table");
    evidence.table = "Registry";
    report_push_change(report, change_with_evidence(std::move(change), std::move(evidence)));
  }

  push_remove_registry(context, report);
  return own_entry;
}

}  // namespace tarnsight::msi
