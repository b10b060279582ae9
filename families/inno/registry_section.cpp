/*
 * Turns the [Registry] entries into a table and a list of Changes. One pass over the entries fills
 * the table up to its row limit and sorts each entry into a deletion, a recognised write or a bare
 * count of other writes. Recognised writes are gathered into WriteGroups, and GroupKeys collect
 * the groups that differ only in target, so that many of them can be summed up in one Change. The
 * Changes are made after the pass, once the counts are final. The setup's own uninstall entry
 * comes last, as it depends on whether the pass met a write below the Uninstall key.
 */
#include "families/inno/registry_section.h"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/case_fold.h"
#include "base/number_text.h"
#include "base/text.h"
#include "families/inno/capped_join.h"
#include "families/inno/entry_conditions.h"
#include "families/inno/report.h"
#include "families/inno/report_helpers.h"
#include "model/build.h"
#include "model/classify.h"

namespace tarnsight::inno {

namespace {

constexpr size_t kRegistryRowLimit = 20000;
constexpr size_t kTargetChars = 1200;
constexpr size_t kLinesShown = 6;
constexpr std::string_view kViewNote = "32-bit registry view (WOW6432Node)";
constexpr std::string_view kHkaNote = "HKA: HKLM in administrative install mode, HKCU otherwise";

// "$" numbers of dword and qword values: "$", an optional "+", hex digits.
std::optional<uint64_t> dollar_number(std::string_view text) {
  // Without the "$" the text is not a number of this form, and data_display shows it as stored.
  if (text.empty() || text.front() != '$') return std::nullopt;
  text.remove_prefix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    const int d = hex_digit(c);
    // Tested before the shift, so a value that needs more than 64 bits is refused instead of
    // losing its top digits. Leading zeros don't count against the limit.
    if (d < 0 || value > (UINT64_MAX >> 4)) return std::nullopt;
    value = (value << 4) | static_cast<uint64_t>(d);
  }
  return value;
}

std::string data_display(std::string_view type, std::string data) {
  if (type == "multisz") return replace_all(data, "{break}", " | ");
  // "$1F" becomes "0x1F (31)"; data that dollar_number refuses falls through unchanged.
  if (type == "dword" || type == "qword") {
    if (auto v = dollar_number(data)) return fmt::format("0x{:X} ({})", *v, *v);
  }
  return data;
}

// Only text is folded, so lower_prefix must already be in lower case.
bool starts_with_ascii_ci(std::string_view text, std::string_view lower_prefix) {
  return text.size() >= lower_prefix.size() &&
         ascii_lower_copy(text.substr(0, lower_prefix.size())) == lower_prefix;
}

// Writes that share category, target, condition and context, and end up as one Change or as one
// item of a summed-up Change.
struct WriteGroup {
  ChangeCategory category;
  std::string wording;
  std::string target;
  Certainty certainty;
  size_t entry;                    // the entry that opened the group
  std::vector<std::string> lines;  // the first kLinesShown value lines
  // Counts value lines beyond the stored ones too, so group_change can tell a full list from a cut
  // one. It stays 0 when the writes have neither a value name nor data.
  size_t line_count = 0;
};

// The groups of one (condition, category, context) key, in opening order.
struct GroupKey {
  std::string condition;
  ChangeCategory category;
  std::string context;
  // Positions in the groups vector, which stay right when that vector grows.
  std::vector<size_t> groups;
};

// The deletions of one kind under one condition. The first item is kept apart for the wording used
// when it is the only one.
struct DeletionList {
  size_t count = 0;
  std::string first;
  CappedJoin items{" | ", kTargetChars};
};

// One text that no two different tuples share: the parts with their sizes.
std::string index_key(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) {
    // The sizes keep the borders apart: {"ab", "c"} gives "2:ab1:c" and {"a", "bc"} gives
    // "1:a2:bc", where plain joining would give "abc" twice.
    out += std::to_string(p.size());
    out += ':';
    out += p;
  }
  return out;
}

Evidence entry_evidence(const SetupData& s, size_t i) {
  const RegistryEntry& r = s.registry_entries[i];
  Evidence e = header_block_evidence(s, fmt::format("[Registry] entry #{}", i));
  // Uses the stored texts, with constants unexpanded, where the table shows the expanded ones.
  e.raw = fmt::format("{}\\{} {} = {}", r.root_name, r.subkey, r.value_name, r.value_text);
  return e;
}

Change group_change(const SetupData& s, const WriteGroup& g) {
  std::string_view verb = g.category == ChangeCategory::StartsAtSignIn ? "Adds"
                          : g.category == ChangeCategory::Environment  ? "Sets"
                                                                       : "Writes";
  Change c = change_new(g.category, g.certainty, fmt::format("{} {}", verb, g.wording));
  // Three forms: no value lines shows the target alone, 1 to 6 lists the lines, and 7 or more
  // gives only their number, as the lines past the sixth were not kept.
  if (g.line_count == 0) {
    c.target = g.target;
  } else if (g.line_count <= kLinesShown) {
    std::string lines;
    for (const std::string& l : g.lines) {
      if (!lines.empty()) lines += "; ";
      lines += l;
    }
    c.target = fmt::format("{} \u25B8 {}", g.target, lines);
  } else {
    c.target = fmt::format("{} \u25B8 {} values", g.target, g.line_count);
  }
  return change_with_evidence(std::move(c), entry_evidence(s, g.entry));
}

// Reads s.header without a test, so the header must have been parsed.
void push_uninstall_entry(const SetupData& s, const ReportShared& sh, Report& report) {
  const SetupHeader& h = *s.header;
  const std::string_view u = trim_text(h.uninstallable);
  const std::string_view c = trim_text(h.create_uninstall_registry_key);
  // A "no" in either setting, in any letter case, means there is no entry to report.
  if (ascii_iequals(u, "no") || ascii_iequals(c, "no")) return;
  // Text other than empty or "yes" is decided at install time, so the Change is only Likely and
  // carries both settings as its condition.
  const bool conditional =
      (!u.empty() && !ascii_iequals(u, "yes")) || (!c.empty() && !ascii_iequals(c, "yes"));
  const std::string u_shown = u.empty() ? "yes (default)" : std::string(u);
  const std::string c_shown = c.empty() ? "yes (default)" : std::string(c);
  Change change = change_new(ChangeCategory::UninstallEntry,
                             conditional ? Certainty::Likely : Certainty::Certain,
                             "Adds an Add/Remove Programs entry and an uninstaller (unins000.exe)");
  // In Inno Setup "{{" stands for a literal brace, so an app_id of "{{AB}" gives the key name
  // "{AB}_is1".
  change.target =
      fmt::format("{}\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{}_is1",
                  sh.context.all_users ? "HKLM" : "HKCU", replace_all(h.app_id, "{{", "{"));
  if (conditional) {
    change.condition =
        fmt::format("Uninstallable: {}; CreateUninstallRegKey: {}", u_shown, c_shown);
  }
  Evidence e = sh.header;
  e.raw = fmt::format("Uninstallable={} CreateUninstallRegKey={}", u_shown, c_shown);
  report_push_change(report, change_with_evidence(std::move(change), std::move(e)));
}

}  // namespace

void push_registry_section(const SetupData& s, const ReportShared& sh, Report& report) {
  Table table = table_new(
      "inno-registry", "[Registry]",
      {mono_column("Root"), path_column("Key"), mono_column("Value name"), mono_column("Type"),
       mono_column("Data"), text_column("Condition"), text_column("Flags")});
  // Stands in for a single entry's evidence where a Change sums up several entries.
  const Evidence section = header_block_evidence(s, "[Registry] entries");

  std::vector<WriteGroup> groups;
  std::unordered_map<std::string, size_t> group_index;  // (category, target, condition, context)
  std::vector<GroupKey> keys;
  std::unordered_map<std::string, size_t> key_index;              // (condition, category, context)
  // Ordered by condition, then kind, so deletions come out in a stable order with keys before
  // values.
  std::map<std::pair<std::string, int>, DeletionList> deletions;  // kind 0 key, 1 value
  std::map<std::string, Certainty> deletion_certainty;
  uint64_t other_writes = 0;
  uint64_t other_conditional = 0;
  bool uninstall_key_seen = false;

  for (size_t i = 0; i < s.registry_entries.size(); ++i) {
    const RegistryEntry& r = s.registry_entries[i];
    // HKA is resolved to the root of the assumed install mode, so the steps below work with a real
    // root; the table and the context note still mention HKA.
    const std::string_view root =
        r.root_name == "HKA" ? (sh.context.all_users ? "HKLM" : "HKCU") : r.root_name;
    const std::string key = expand_inno_constants(r.subkey, sh.context);
    const std::string data =
        data_display(r.type_name, expand_inno_constants(r.value_text, sh.context));
    // The limit applies to the table only; entries past it are still grouped and counted below.
    if (table.rows.size() < kRegistryRowLimit) {
      table_push_row(
          table, {r.root_name == "HKA" ? fmt::format("HKA ({})", root) : std::string(r.root_name),
                  clean_display_text(key), clean_display_text(r.value_name),
                  std::string(r.type_name), truncate_chars(clean_display_text(data), 300),
                  describe_entry_conditions(r.conditions), join_flags(r.flags)});
    }
    auto [condition_opt, certainty] =
        describe_install_condition(s, sh.default_setup_type, r.conditions);
    const std::string condition = condition_opt.value_or("");
    // Windows redirects HKLM\Software for 32-bit access, so the note needs that root, 32-bit
    // install mode, no Bits64 flag and a key below Software.
    const bool view_note = root == "HKLM" && !sh.context.in_64bit_mode &&
                           !r.flags.has(RegistryFlag::Bits64) &&
                           starts_with_ascii_ci(key, "software\\");
    const std::string target = fmt::format("{}\\{}", registry_root_short_name(root), key);

    const bool delete_key = r.flags.has(RegistryFlag::DeleteKey);
    // Only entries of type "none" are pure deletions. One that has a delete flag and also writes
    // data goes on as a write. With both flags set, the key deletion is what gets listed.
    if ((delete_key || r.flags.has(RegistryFlag::DeleteValue)) && r.type_name == "none") {
      deletion_certainty.try_emplace(condition, certainty);
      DeletionList& list = deletions[{condition, delete_key ? 0 : 1}];
      const std::string item =
          delete_key ? target : fmt::format("{} \u25B8 {}", target, r.value_name);
      if (list.count == 0) list.first = item;
      ++list.count;
      list.items.add(item);
      continue;
    }
    const std::string lower_key = ascii_lower_copy(key);
    // Key names ignore case, hence the folded copy. The trailing backslash asks for a subkey, so a
    // write to the Uninstall key itself doesn't count.
    if (lower_key.find("\\currentversion\\uninstall\\") != std::string::npos) {
      uninstall_key_seen = true;
    }
    auto described = describe_registry_write(root, key, r.value_name);
    // Writes without a description of their own are only counted, and appear as one Change at the
    // end.
    if (!described) {
      ++other_writes;
      if (!condition.empty()) ++other_conditional;
      continue;
    }
    std::string context;
    if (r.root_name == "HKA") context = kHkaNote;
    if (view_note) {
      if (!context.empty()) context += "; ";
      context += kViewNote;
    }
    // Folded for the lookup only, so two spellings of a key share a group, which shows the
    // spelling met first.
    const std::string lower_target = ascii_lower_copy(target);
    const std::string category_name(change_category_str(described->first));
    // groups.size() is the position the new group gets from the push_back below; for a known key
    // try_emplace keeps the old position.
    auto [found, opened] = group_index.try_emplace(
        index_key({category_name, lower_target, condition, context}), groups.size());
    if (opened) {
      groups.push_back(
          WriteGroup{described->first, std::move(described->second), target, certainty, i, {}, 0});
      auto [k, new_key] =
          key_index.try_emplace(index_key({condition, category_name, context}), keys.size());
      // The first group of a key opens it, so the Changes follow the order of the entries.
      if (new_key) keys.push_back(GroupKey{condition, described->first, context, {}});
      keys[k->second].groups.push_back(found->second);
    }
    // Taken after the push_back, which may move the vector's elements.
    WriteGroup& g = groups[found->second];
    std::string_view label = r.value_name;
    // An empty name with data is the key's default value. With no data either, the entry adds no
    // line.
    if (label.empty() && !data.empty()) label = "(default)";
    if (!label.empty()) {
      if (g.lines.size() < kLinesShown) {
        g.lines.push_back(
            truncate_chars(clean_display_text(fmt::format("{} = {}", label, data)), 160));
      }
      ++g.line_count;
    }
  }

  for (const GroupKey& k : keys) {
    const size_t n = k.groups.size();
    std::vector<Change> made;
    // Up to 6 groups give a Change each and 7 or more share one. Sign-in starts, services and
    // drivers are listed singly however many there are.
    if (n < 7 || k.category == ChangeCategory::StartsAtSignIn ||
        k.category == ChangeCategory::Service || k.category == ChangeCategory::Driver) {
      for (size_t g : k.groups) made.push_back(group_change(s, groups[g]));
    } else {
      bool all_certain = true;
      CappedJoin targets(" | ", kTargetChars);
      for (size_t g : k.groups) {
        // One uncertain group is enough to make the summed-up Change Likely.
        all_certain = all_certain && groups[g].certainty == Certainty::Certain;
        targets.add(groups[g].target);
      }
      Change c = change_new(
          k.category, all_certain ? Certainty::Certain : Certainty::Likely,
          fmt::format("Writes {} registry keys for {}", n, change_category_label(k.category)));
      c.target = targets.finish();
      made.push_back(change_with_evidence(std::move(c), section));
    }
    for (Change& c : made) {
      if (!k.condition.empty()) c.condition = k.condition;
      if (!k.context.empty()) c.context = k.context;
      report_push_change(report, std::move(c));
    }
  }

  for (const auto& [where, list] : deletions) {
    const auto& [condition, kind] = where;
    const std::string_view kind_name = kind == 0 ? "key" : "value";
    // at() finds its condition, because the pass records a certainty before it adds to a list.
    const Certainty certainty =
        condition.empty() ? Certainty::Certain : deletion_certainty.at(condition);
    Change c =
        change_new(ChangeCategory::Registry, certainty,
                   list.count == 1 ? fmt::format("Deletes registry {} {}", kind_name, list.first)
                                   : fmt::format("Deletes {} registry {}s", list.count, kind_name));
    c.target = list.items.finish();
    if (!condition.empty()) c.condition = condition;
    report_push_change(report, change_with_evidence(std::move(c), section));
  }

  // Set only when rows were left out: 20001 entries give 20000 rows and a total of 20001.
  if (s.registry_entries.size() > table.rows.size()) table.total_rows = s.registry_entries.size();
  table.note =
      "Data is shown as stored, with Inno Setup constants expanded; '$' numbers are "
      "hexadecimal.";
  if (other_writes != 0) {
    Change c = change_new(ChangeCategory::Registry, Certainty::Certain,
                          fmt::format("Writes {} other registry value{}", other_writes,
                                      other_writes == 1 ? "" : "s"));
    // The count covers conditional and unconditional writes alike, so the conditional share is
    // told in words.
    if (other_conditional != 0) {
      c.condition = fmt::format("{} of them are conditional", other_conditional);
    }
    report_push_change(report, change_with_evidence(std::move(c), section));
  }
  Tab tab = tab_new("registry", "Registry");
  tab.blocks.push_back(std::move(table));
  report_push_tab(report, std::move(tab));

  // Skipped when an entry already writes below the Uninstall key, as that write has been reported
  // above.
  if (!uninstall_key_seen) push_uninstall_entry(s, sh, report);
}

}  // namespace tarnsight::inno
