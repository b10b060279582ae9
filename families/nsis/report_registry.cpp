// The "Registry" tab of an NSIS report: one row per WriteReg and DeleteReg
// instruction, and reached writes gathered into groups that become one change
// each.
#include <fmt/format.h>

#include <algorithm>

#include "base/case_fold.h"
#include "base/text.h"
#include "families/nsis/conditions.h"
#include "families/nsis/names.h"
#include "families/nsis/report_helpers.h"
#include "families/nsis/walk.h"
#include "model/build.h"
#include "model/classify.h"

namespace tarnsight::nsis {

namespace {

// These caps bound what one group stores when a script writes many values. The group's count is
// not capped, so 500 writes are still reported as 500 with at most 40 names kept.
constexpr size_t kGroupValueNames = 40;
constexpr size_t kGroupSamples = 3;
constexpr size_t kGroupEvidence = 3;

// The pieces are views into s, which must outlive them. Empty input gives one empty piece, and
// neighbouring separators give empty pieces between them.
std::vector<std::string_view> split_backslash(std::string_view s) {
  std::vector<std::string_view> pieces;
  for (size_t from = 0;;) {
    const size_t at = s.find('\\', from);
    pieces.push_back(s.substr(from, at == std::string_view::npos ? at : at - from));
    if (at == std::string_view::npos) break;
    from = at + 1;
  }
  return pieces;
}

// With n = 3, "Software\Vendor\App\Settings" gives "Software\Vendor\App". A key with fewer pieces
// comes back whole.
std::string first_pieces(std::string_view key, size_t n) {
  const auto pieces = split_backslash(key);
  std::string out;
  for (size_t i = 0; i < pieces.size() && i < n; i++) {
    if (i) out += '\\';
    out += pieces[i];
  }
  return out;
}

std::string plural(uint64_t n) { return n == 1 ? "" : "s"; }

}  // namespace

std::string registry_write_action(int32_t type, int32_t subtype) {
  // makensis writes multi-strings with the binary type word.
  if (subtype == 7) return "Write (multi-string)";
  // Reached only after the multi-string test; with the order reversed a multi-string would be
  // labelled binary. Unknown types fall through to the plain "Write".
  switch (type) {
    case 4:
      return "Write (DWORD)";
    case 3:
      return "Write (binary)";
    case 1:
      return subtype == 2 ? "Write (expand string)" : "Write (string)";
  }
  return "Write";
}

// Tries the SystemFileAssociations patterns first, then the general classifier, then a plain
// registry group. Under HKCR, "SystemFileAssociations\.png\shell\Convert\command" gives the key
// "sfa-verb:HKCR:convert". The file type is left out of it, so the same verb for .jpg joins the
// same group and becomes one change.
RegistryGrouping group_registry_write(std::string_view root_text, std::string_view key,
                                      std::string_view value_name) {
  const std::string lk = ascii_lower_copy(key);
  // Holds the lower-case key relative to the classes root, or nothing when the key lies elsewhere.
  // It is a view into lk.
  std::optional<std::string_view> base;
  if (root_text == "HKCR") {
    base = lk;
  } else if (std::string_view(lk).starts_with("software\\classes\\")) {
    // 17 is the length of "software\classes\", so the remainder has the same form as a key written
    // directly under HKCR.
    base = std::string_view(lk).substr(17);
  }
  constexpr std::string_view kSfa = "systemfileassociations\\";
  if (base && base->starts_with(kSfa)) {
    const std::string_view rest = base->substr(kSfa.size());
    const auto pieces = split_backslash(rest);
    // Stops one piece early because the verb is the piece after "shell". A key that ends in
    // "shell" names no verb and falls through to the tests below.
    for (size_t i = 0; i + 1 < pieces.size(); i++) {
      if (pieces[i] != "shell") continue;
      const std::string_view verb_lower = pieces[i + 1];
      // The pieces are lower-cased, so the original key is searched for the verb as the script
      // spelled it. That spelling is for the summary only; the group key keeps the lower-case form
      // so that "Convert" and "convert" join.
      std::string verb(verb_lower);
      for (std::string_view written : split_backslash(key)) {
        if (ascii_lower_copy(written) == verb_lower) {
          verb = written;
          break;
        }
      }
      return {fmt::format("right-click menu entry '{}'", verb),
              fmt::format("sfa-verb:{}:{}", root_text, verb_lower), ChangeCategory::ShellExtension};
    }
    // Unlike for verbs, the group key holds the whole remainder with its file type, so handlers
    // for different types stay separate changes.
    if (std::find(pieces.begin(), pieces.end(), "shellex") != pieces.end()) {
      return {"right-click menu handler", fmt::format("sfa-shellex:{}:{}", root_text, rest),
              ChangeCategory::ShellExtension};
    }
  }
  // An empty name is the key's default value and is passed on as no name.
  std::optional<std::string_view> name;
  if (!value_name.empty()) name = value_name;
  if (auto c = classify_registry_key(registry_root_short_name(root_text), key, name)) {
    // In these two categories each value is an effect of its own: values "A" and "B" under one Run
    // key start two programs and need two changes. In the others, all values of a key share one
    // group.
    const bool per_value =
        c->first == ChangeCategory::StartsAtSignIn || c->first == ChangeCategory::Environment;
    return {c->second,
            per_value ? fmt::format("{}\\{}\\{}", root_text, key, value_name)
                      : fmt::format("{}\\{}", root_text, key),
            c->first};
  }
  // "HKLM\Software\Vendor\App\Settings" and "HKLM\Software\Vendor\App\Paths" both land in
  // "HKLM\Software\Vendor\App". The summary stays empty because registry_group_change builds this
  // category's text from the count and the group key.
  return {"", fmt::format("{}\\{}", root_text, first_pieces(key, 3)), ChangeCategory::Registry};
}

// The words are root, key, value name, data, type and subtype. A row is added for each write, but
// only reached writes go on to the groups.
void on_write_reg(ReportWork& w, const WalkEntry& e) {
  const ProgramModel& m = w.model;
  const auto& p = e.entry.params;
  const std::string_view root_name = registry_root_name(static_cast<uint32_t>(p[0]));
  const std::string r = registry_root_text(p[0], m.all_users);
  const std::string key = text_of(w, p[1]);
  const std::string name = text_of(w, p[2]);
  std::string data;
  // The type word decides how the data is shown. Multi-strings carry the binary type word, so they
  // get the placeholder too.
  if (p[4] == 1) {
    data = clean_display_text(display_of(w, p[3]));
  } else if (p[4] == 3) {
    data = "<binary>";
  } else {
    data = text_of(w, p[3]);
  }
  // The table shows both the script's SHCTX and the root it stands for; grouping below uses only
  // the resolved root.
  const std::string root_display = root_name == "SHCTX" ? fmt::format("SHCTX ({})", r) : r;
  table_push_row(
      w.registry,
      {registry_write_action(p[4], p[5]), fmt::format("{}\\{}", root_display, key),
       name.empty() ? "(Default)" : name, truncate_chars(data, 400), std::string(e.runs)});
  if (e.owner.reach_class == ReachClass::Unreached) return;

  const EntryCondition c = entry_condition(m, e.index);
  RegistryGrouping grouping = group_registry_write(r, key, name);
  // The condition text is part of the key, so writes to one place under different conditions
  // become separate changes. The key takes copies, which leaves the fields of grouping free to be
  // moved into the new group.
  RegistryGroupKey gk{static_cast<uint8_t>(grouping.category), grouping.group_key, c.text};
  auto [it, created] = w.found.registry_groups.try_emplace(std::move(gk));
  RegistryGroup& g = it->second;
  // Set by the first write only; later writes add to the counts and samples below.
  if (created) {
    g.summary = std::move(grouping.summary);
    g.group_key = std::move(grouping.group_key);
    g.first_key = fmt::format("{}\\{}", r, key);
    g.condition = c.text;
    g.shctx = root_name == "SHCTX";
    g.certainty = c.certainty;
    g.category = grouping.category;
  }
  g.count++;
  // Certainty can only rise here: one certain write makes the whole group certain.
  if (c.certainty == Certainty::Certain) g.certainty = Certainty::Certain;
  // Names are kept once each, in the order first written. The size cap also bounds the linear
  // search.
  if (g.value_names.size() < kGroupValueNames &&
      std::find(g.value_names.begin(), g.value_names.end(), name) == g.value_names.end()) {
    g.value_names.push_back(name);
  }
  if (!data.empty() && g.data_samples.size() < kGroupSamples) g.data_samples.push_back(data);
  const std::string lk = ascii_lower_copy(key);
  constexpr std::string_view kSfa = "systemfileassociations\\";
  // Takes the piece after the prefix, such as ".png", in lower case. The set rejects repeats and
  // the vector keeps first-seen order for the summary.
  if (const size_t at = lk.find(kSfa); at != std::string::npos) {
    std::string_view type = std::string_view(lk).substr(at + kSfa.size());
    type = type.substr(0, type.find('\\'));
    if (!type.empty() && g.file_type_set.emplace(type).second) g.file_types.emplace_back(type);
  }
  if (g.evidence.size() < kGroupEvidence) g.evidence.push_back(walk_evidence(w, e.index));
  if (name.empty() && g.category == ChangeCategory::ShellExtension && !data.empty() &&
      g.summary.starts_with("right-click menu entry")) {
    g.summary = fmt::format("right-click menu entry \"{}\"", truncate_chars(data, 80));
  }
}

// The words sit one place later than in on_write_reg: root at 1, key at 2, name at 3. Deletions
// only get a row and join no group.
void on_delete_reg(ReportWork& w, const WalkEntry& e) {
  const auto& p = e.entry.params;
  const bool key = p[4] != 0;
  table_push_row(w.registry, {key ? "Delete key" : "Delete value",
                              fmt::format("{}\\{}", registry_root_text(p[1], w.model.all_users),
                                          text_of(w, p[2])),
                              key ? std::string() : text_of(w, p[3]), "", std::string(e.runs)});
}

Change registry_group_change(const RegistryGroup& g, bool all_users) {
  std::string summary;
  // Comes before the general shell case so that one sentence names the types: "Adds a right-click
  // menu entry 'Convert' for 2 file types: .png, .jpg".
  if (g.category == ChangeCategory::ShellExtension && !g.file_types.empty()) {
    std::string types;
    for (const std::string& t : g.file_types) {
      if (!types.empty()) types += ", ";
      types += t;
    }
    summary = fmt::format("Adds a {} for {} file type{}: {}", g.summary, g.file_types.size(),
                          plural(g.file_types.size()), types);
  } else if (g.category == ChangeCategory::Registry) {
    // The count is of write instructions, so writing the same value twice counts as two.
    summary =
        fmt::format("Writes {} registry value{} under {}", g.count, plural(g.count), g.group_key);
  } else if (g.category == ChangeCategory::UninstallEntry) {
    summary = "Registers in Add/Remove Programs";
  } else {
    switch (g.category) {
      case ChangeCategory::ShellExtension:
        summary = fmt::format("Adds a {}", g.summary);
        break;
      case ChangeCategory::FileAssociation:
        summary = fmt::format("Registers {}", g.summary);
        break;
      case ChangeCategory::Environment:
        summary = fmt::format("Sets {}", g.summary);
        break;
      case ChangeCategory::StartsAtSignIn:
        summary = fmt::format("Adds {}{}", g.summary,
                              g.data_samples.empty()
                                  ? ""
                                  : fmt::format(": {}", truncate_chars(g.data_samples[0], 160)));
        break;
      default:
        summary = fmt::format("Writes {}", g.summary);
    }
    // Only summaries from the switch above get this suffix; the earlier branches give their own
    // count or none.
    if (g.count >= 2) summary += fmt::format(" ({} values)", g.count);
  }
  Change change = change_new(g.category, g.certainty, summary);
  // A plain registry group can span several keys, so its target is their common start. Other
  // groups point at the first key written.
  change.target = g.category == ChangeCategory::Registry ? g.group_key : g.first_key;
  change.condition = g.condition;
  std::vector<std::string> context;
  // Value names are left out of a plain registry group from seven writes on; with six they are
  // still listed.
  if (!(g.category == ChangeCategory::Registry && g.count >= 7)) {
    std::string names;
    for (const std::string& n : g.value_names) {
      if (!names.empty()) names += ", ";
      names += n.empty() ? "(Default)" : n;
    }
    // Singular or plural follows the distinct names kept, not the number of writes.
    context.push_back(fmt::format("value{}: {}", g.value_names.size() == 1 ? "" : "s",
                                  truncate_chars(names, 300)));
  }
  if (g.shctx) {
    context.emplace_back(all_users ? "SHCTX = HKLM (all users)" : "SHCTX = HKCU (current user)");
  }
  if (!context.empty()) {
    std::string joined;
    for (const std::string& part : context) {
      if (!joined.empty()) joined += "; ";
      joined += part;
    }
    change.context = std::move(joined);
  }
  change.evidence = g.evidence;
  return change;
}

// Run this once, after the last on_write_reg: an earlier call would report partial counts, and a
// second call would push the groups again.
void push_registry_changes(ReportWork& w) {
  for (const auto& [key, g] : w.found.registry_groups) {
    report_push_change(w.report, registry_group_change(g, w.model.all_users));
  }
}

}  // namespace tarnsight::nsis
