/*
 * Turns registry entries that touch Explorer and COM into a few readable report changes instead of
 * one change per row. File associations are handled in passes over the whole entry list, which
 * report straight away and return flags for the rows they used. The take functions and
 * add_to_com_group instead receive one entry at a time and fold it into a shared
 * ShellComRegistrations, keyed so that related rows meet in one record. push_shell_com_changes
 * reads that state and writes the changes, so it has to run after the last entry has been offered.
 */
#include "families/msi/shell_com.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "base/case_fold.h"
#include "base/text.h"
#include "families/msi/evidence.h"
#include "model/build.h"
#include "model/report_kit.h"

namespace tarnsight::msi {

namespace {

// The result has at least one part, because a key without a backslash, even an empty one, is
// pushed whole; add_to_com_group relies on that when it reads parts[0]. Empty pieces between two
// backslashes are kept. The views point into the caller's string, which must outlive them.
std::vector<std::string_view> split_parts(std::string_view key) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t cut = key.find('\\', start);
    if (cut == std::string_view::npos) {
      parts.push_back(key.substr(start));
      return parts;
    }
    parts.push_back(key.substr(start, cut - start));
    start = cut + 1;
  }
}

// Covers the half-open range from..to, so an empty range gives an empty string. That happens when
// "shell" or "shellex" is the first part of a key and nothing stands before it.
std::string join_parts(const std::vector<std::string_view>& parts, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i != from) out += '\\';
    out += parts[i];
  }
  return out;
}

// The linear search keeps first-seen order, which a set would lose. Comparison is exact, so two
// spellings that differ in case both stay.
void add_distinct(std::vector<std::string>& list, std::string text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(std::move(text));
}

std::string_view verb_target_label(std::string_view type) {
  if (type == "*") return "all files";
  if (type == "Drive") return "drives";
  if (type == "Directory") return "folders";
  if (type == "Directory\\Background") return "folder background";
  return type;
}

// Adds names that get a friendly label only for handlers; a verb on "Folder" is shown under its
// raw name. An unknown type comes back as the caller's own view, so that string must stay alive
// while the label is used.
std::string_view handler_target_label(std::string_view type) {
  if (type == "Folder") return "folders (incl. virtual)";
  if (type == "lnkfile") return "shortcuts";
  return verb_target_label(type);
}

// Expects the kind already in lower case, since the table is compared exactly;
// push_shell_com_changes lowers it before the call.
std::string_view handler_kind_label(std::string_view lower_kind) {
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {"contextmenuhandlers", "right-click menu handler"},
      {"dragdrophandlers", "drag-and-drop menu handler"},
      {"copyhookhandlers", "copy hook (sees every folder copy/move/delete)"},
      {"propertysheethandlers", "Properties-dialog page"},
      {"iconoverlayidentifiers", "icon overlay"},
      {"iconhandler", "icon handler"},
      {"infotip", "tooltip handler"},
      {"previewhandler", "preview handler"},
      {"{8895b1c6-b41f-4c1c-a562-0d564250836f}", "preview handler"},
      {"{00021500-0000-0000-c000-000000000046}", "tooltip handler"},
  };
  for (const auto& [kind, label] : kLabels) {
    if (kind == lower_kind) return label;
  }
  return "shell handler";
}

// Expects the lower-case group name that add_to_com_group uses as its map key.
std::string_view com_kind_label(std::string_view group, bool one) {
  if (group == "appid") return one ? "COM application ID" : "COM application IDs";
  if (group == "clsid") return one ? "COM class" : "COM classes";
  if (group == "interface") return one ? "COM interface" : "COM interfaces";
  if (group == "typelib") return one ? "type library" : "type libraries";
  return one ? "COM registration" : "COM registrations";
}

Change with_when(Change change, const std::optional<std::string>& when) {
  change.condition = when;
  return change;
}

}  // namespace

// Works in three passes: find which extension names which type, gather the rows of both under the
// extension, then report each group. The returned flags have the same indexes as the entries, and
// a row is flagged even if it adds nothing to the text.
std::vector<bool> collect_file_associations(const std::vector<RegistryEntry>& entries,
                                            Report& report) {
  std::vector<bool> consumed(entries.size(), false);
  std::vector<std::optional<std::string>> subs;
  subs.reserve(entries.size());
  for (const RegistryEntry& e : entries) subs.push_back(classes_subkey(e.root, e.key));

  std::map<std::string, std::string> extensions;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& sub = subs[i];
    // Only the default value of a bare extension key names a type: ".foo" with an unnamed value
    // "Foo.Doc" counts, while ".foo\shell" or a named value does not. If several rows set the same
    // extension, the last one wins.
    if (!sub || sub->empty() || (*sub)[0] != '.' || sub->find('\\') != std::string::npos ||
        !entries[i].name.empty() || entries[i].value.empty()) {
      continue;
    }
    extensions[ascii_lower_copy(*sub)] = entries[i].value;
  }
  if (extensions.empty()) return consumed;
  std::map<std::string, std::string> types;
  // Reverse lookup from type to extension. A type shared by several extensions keeps the last in
  // map order: with .bar and .foo both on Foo.Doc, the rows of Foo.Doc join the .foo group.
  for (const auto& [extension, type] : extensions) types[ascii_lower_copy(type)] = extension;

  std::map<std::string, AssociationGroup> groups;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!subs[i]) continue;
    const std::string lower_sub = ascii_lower_copy(*subs[i]);
    // Without a backslash find gives npos, and substr then returns the whole key.
    const std::string first = lower_sub.substr(0, lower_sub.find('\\'));
    std::string group;
    if (first.starts_with('.') && extensions.contains(first)) {
      group = first;
    } else if (auto t = types.find(first); t != types.end()) {
      group = t->second;
    } else {
      continue;
    }
    consumed[i] = true;
    AssociationGroup& g = groups[group];
    g.rows.push_back(i);
    const RegistryEntry& e = entries[i];
    if (lower_sub.size() > 18 && lower_sub.ends_with("\\shell\\open\\command") && e.name.empty()) {
      g.open_command = e.value;
    } else if ((first.empty() || !first.starts_with('.')) &&
               lower_sub.find('\\') == std::string::npos && e.name.empty()) {
      g.description = e.value;
    }
  }

  for (const auto& [extension, g] : groups) {
    const std::string& type = extensions[extension];
    size_t anchor = g.rows.front();
    for (size_t i : g.rows) {
      // Prefers the row that ties the extension to its type as the source of the condition and the
      // evidence, even if a row of the type came earlier in the table.
      if (ascii_iequals(*subs[i], extension) && entries[i].name.empty()) {
        anchor = i;
        break;
      }
    }
    std::string summary = fmt::format("Associates {} files", extension);
    if (g.description) {
      summary += fmt::format(" ('{}')", truncate_chars(clean_display_text(*g.description), 60));
    }
    Change change = change_new(ChangeCategory::FileAssociation, Certainty::Certain, summary);
    change.target = g.open_command
                        ? fmt::format("{} \u2192 {}; opens with {}", extension, type,
                                      truncate_chars(clean_display_text(*g.open_command), 300))
                        : fmt::format("{} \u2192 {}", extension, type);
    change.condition = entries[anchor].when;
    Evidence evidence = evidence_with_table_row(
        evidence_from_owned(
            fmt::format("MSI Registry table: {} rows for {} / {}", g.rows.size(), extension, type)),
        "Registry", entries[anchor].row_key);
    report_push_change(report, change_with_evidence(std::move(change), std::move(evidence)));
  }
  return consumed;
}

// Files a row under its verb. For "Directory\shell\Scan\command" the part before "shell" becomes
// the target "Directory", "Scan" is the verb, and the unnamed value is the command. Returns false,
// leaving the state untouched, if the key has no verb below "shell".
bool take_shell_verb(ShellComRegistrations& shell, const RegistryEntry& entry) {
  const auto sub = classes_subkey(entry.root, entry.key);
  if (!sub) return false;
  const std::vector<std::string_view> parts = split_parts(*sub);
  size_t i = 0;
  while (i < parts.size() && !ascii_iequals(parts[i], "shell")) ++i;
  if (i + 1 >= parts.size()) return false;
  std::string on = join_parts(parts, 0, i);
  constexpr std::string_view kSystemAssociations = "SystemFileAssociations\\";
  // Drops the prefix so that "SystemFileAssociations\.txt" is listed as the plain target ".txt".
  if (on.size() >= kSystemAssociations.size() && on.starts_with(kSystemAssociations)) {
    on.erase(0, kSystemAssociations.size());
  }
  const std::string verb(parts[i + 1]);
  // The key is the verb alone, without its target, so the same verb on several file types becomes
  // one menu item with several targets. The first row fixes the spelling, evidence row and
  // condition; later rows can still replace the label or the command.
  auto [it, created] = shell.verbs.try_emplace(ascii_lower_copy(verb));
  ShellVerb& v = it->second;
  if (created) {
    v.verb = verb;
    v.row_key = entry.row_key;
    v.when = entry.when;
  }
  add_distinct(v.targets, std::move(on));
  // Depth decides the meaning: a value on the verb's own key may be the label, an unnamed value
  // one level down under "command" is the command line. Other rows below the verb are still taken
  // but add only their target.
  if (i + 2 == parts.size()) {
    if ((entry.name.empty() || ascii_iequals(entry.name, "MUIVerb")) && !entry.value.empty()) {
      v.label = entry.value;
    }
  } else if (i + 3 == parts.size() && ascii_iequals(parts[i + 2], "command") &&
             entry.name.empty()) {
    v.command = entry.value;
  }
  return true;
}

// Needs two parts after "shellex": "*\shellex\ContextMenuHandlers\Foo" gives the kind
// "ContextMenuHandlers", the name "Foo" and the target "*". Rows that agree on kind, name and
// class id share one record, which gathers their targets.
bool take_shell_handler(ShellComRegistrations& shell, const RegistryEntry& entry) {
  const auto sub = classes_subkey(entry.root, entry.key);
  if (!sub) return false;
  const std::vector<std::string_view> parts = split_parts(*sub);
  size_t i = 0;
  while (i < parts.size() && !ascii_iequals(parts[i], "shellex")) ++i;
  if (i + 2 >= parts.size()) return false;
  // Only an unnamed value is read as the class id. A named value leaves it empty, and since the id
  // is part of the map key, such a row gets a separate record.
  ShellHandlerKey key{std::string(parts[i + 1]), join_parts(parts, i + 2, parts.size()),
                      entry.name.empty() ? entry.value : std::string()};
  auto [it, created] = shell.handlers.try_emplace(std::move(key));
  if (created) {
    it->second.when = entry.when;
    it->second.row_key = entry.row_key;
  }
  add_distinct(it->second.targets, join_parts(parts, 0, i));
  return true;
}

bool take_shell_approval(ShellComRegistrations& shell, const RegistryEntry& entry) {
  if (ascii_lower_copy(entry.key).find("shell extensions\\approved") == std::string::npos) {
    return false;
  }
  add_distinct(shell.approved, entry.value);
  return true;
}

bool take_icon_overlay(ShellComRegistrations& shell, const RegistryEntry& entry) {
  constexpr std::string_view kOverlays = "shelliconoverlayidentifiers\\";
  // The search runs on a lower-case copy, but the position is used on the original key, so the
  // reported name keeps its spelling. This depends on lower-casing not changing the length.
  const size_t at = ascii_lower_copy(entry.key).find(kOverlays);
  if (at == std::string::npos) return false;
  add_distinct(shell.overlays, entry.key.substr(at + kOverlays.size()));
  return true;
}

// Counts distinct ids and values per top-level key. "CLSID\{A}" and "CLSID\{A}\InprocServer32"
// fall in group "clsid" with one id and two values; a value directly on "CLSID" counts under an
// empty id.
void add_to_com_group(ShellComRegistrations& shell, const RegistryEntry& entry) {
  const auto sub = classes_subkey(entry.root, entry.key);
  if (!sub) return;
  const std::vector<std::string_view> parts = split_parts(*sub);
  const std::string group = ascii_lower_copy(parts[0]);
  const std::string id = parts.size() > 1 ? ascii_lower_copy(parts[1]) : std::string();
  auto [it, created] = shell.com.try_emplace(group);
  ComGroup& g = it->second;
  if (created) {
    g.first_key = fmt::format("{}\\{}", entry.root, entry.key);
    g.row_key = entry.row_key;
    g.when = entry.when;
  }
  g.ids.insert(id);
  ++g.values;
  // Each row is compared with the first one's condition, and a single difference clears the flag
  // for good.
  if (g.when != entry.when) g.same_when = false;
}

// Writes COM groups, handlers and verbs in the sorted order of their maps, and lists overlays and
// approvals in the order they were found.
void push_shell_com_changes(ShellComRegistrations& shell, Report& report) {
  for (const auto& [group, g] : shell.com) {
    const bool one = g.ids.size() == 1;
    Change change =
        change_new(ChangeCategory::ComRegistration, Certainty::Certain,
                   fmt::format("Registers {} {} ({})", g.ids.size(), com_kind_label(group, one),
                               g.values == 1 ? std::string("1 registry value")
                                             : fmt::format("{} registry values", g.values)));
    // With three ids the text shows the first key "and 2 more", because that key already stands
    // for one of them.
    change.target = one ? g.first_key
                        : fmt::format("{} and {} more; every value is in the Registry tab",
                                      g.first_key, g.ids.size() - 1);
    // A condition that holds for only some of the rows must not be shown for the whole group, so
    // it is then left unset.
    if (g.same_when) change.condition = g.when;
    report_push_change(
        report, change_with_evidence(std::move(change), msi_row_evidence("Registry", g.row_key)));
  }

  for (const auto& [key, h] : shell.handlers) {
    const auto& [kind, name, class_id] = key;
    Change change = change_new(
        ChangeCategory::ShellExtension, Certainty::Certain,
        fmt::format("Adds Explorer {} '{}'", handler_kind_label(ascii_lower_copy(kind)), name));
    std::vector<std::string> on;
    for (const std::string& t : h.targets) on.emplace_back(handler_target_label(t));
    change.target = fmt::format("{} on: {}", class_id.empty() ? std::string("handler") : class_id,
                                join(on, ", "));
    change = with_when(std::move(change), h.when);
    report_push_change(
        report, change_with_evidence(std::move(change), msi_row_evidence("Registry", h.row_key)));
  }

  for (const auto& [lower_verb, v] : shell.verbs) {
    std::string shown = v.label ? *v.label : v.verb;
    // An ampersand in menu text marks the access key and is not displayed, so "S&can" is shown as
    // "Scan".
    std::erase(shown, '&');
    Change change = change_new(ChangeCategory::ShellExtension, Certainty::Certain,
                               fmt::format("Adds right-click menu item '{}'",
                                           truncate_chars(clean_display_text(shown), 80)));
    std::vector<std::string> on;
    for (const std::string& t : v.targets) on.emplace_back(verb_target_label(t));
    // Targets and command are cut separately, so a long list of file types cannot push the command
    // out of the text.
    const std::string targets = truncate_chars(join(on, ", "), 300);
    change.target = v.command ? fmt::format("on {}; runs {}", targets,
                                            truncate_chars(clean_display_text(*v.command), 300))
                              : fmt::format("on {}", targets);
    change = with_when(std::move(change), v.when);
    report_push_change(
        report, change_with_evidence(std::move(change), msi_row_evidence("Registry", v.row_key)));
  }

  if (!shell.overlays.empty()) {
    std::vector<std::string> quoted;
    for (const std::string& name : shell.overlays) quoted.push_back(fmt::format("'{}'", name));
    Change change = change_new(ChangeCategory::ShellExtension, Certainty::Certain,
                               fmt::format("Adds {} Explorer icon overlay{}", quoted.size(),
                                           quoted.size() == 1 ? "" : "s"));
    // Only the list of names is cut; the summary above still gives the full count.
    change.target = truncate_chars(join(quoted, ", "), 400);
    change = change_with_context(std::move(change),
                                 "Windows shows only the first 15 overlay handlers in name order; "
                                 "extra ones can push out other apps' overlays");
    // The change stands for several rows, so the evidence names the registry key and the table but
    // no single row.
    Evidence evidence = evidence_from("MSI Registry table: Explorer\\ShellIconOverlayIdentifiers");
    evidence.table = "Registry";
    report_push_change(report, change_with_evidence(std::move(change), std::move(evidence)));
  }

  if (!shell.approved.empty()) {
    Change change =
        change_new(ChangeCategory::ShellExtension, Certainty::Certain,
                   fmt::format("Marks {} shell extension{} as approved for Explorer",
                               shell.approved.size(), shell.approved.size() == 1 ? "" : "s"));
    change.target = truncate_chars(join(shell.approved, ", "), 400);
    Evidence evidence = evidence_from("MSI Registry table: Shell Extensions\\Approved");
    evidence.table = "Registry";
    report_push_change(report, change_with_evidence(std::move(change), std::move(evidence)));
  }
}

}  // namespace tarnsight::msi
