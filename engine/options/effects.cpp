/*
 * Works out what setting one option to one value does to an install, and words it. For MSI, run
 * threads enter at evaluate_option_effect, which claims a run by index, scans the package again
 * with the property set, and hands the differences from the default scan to option_effect. That
 * sorts them into lines turned on, turned off or changed, adds component states and launch
 * conditions, and builds the summary last. Each effect lands in its run's own slot, so thread
 * timing doesn't affect the order. For Inno Setup there is no second scan: the default scan's
 * conditions are searched for the choice's name.
 */
#include "engine/options/effects.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "base/case_fold.h"
#include "engine/compare.h"
#include "model/report_words.h"
#include "model/table_access.h"

namespace tarnsight {

// A plain pointer that the run threads read without a lock, so it has to be set before they start.
void (*option_run_fault_hook)() = nullptr;

namespace {

DefaultState state_of(const Change& c) {
  return default_state_kind(c.condition ? std::optional<std::string_view>(*c.condition)
                                        : std::nullopt);
}

// Summary, target, context and certainty: what a reader of the line sees,
// less the condition wording and the evidence.
bool looks_the_same(const Change& a, const Change& b) {
  return a.summary == b.summary && a.target == b.target && a.context == b.context &&
         a.certainty == b.certainty;
}

std::string line_count(size_t n) { return n == 1 ? "1 line" : fmt::format("{} lines", n); }

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string component_names(const std::vector<std::string>& names) {
  // Up to three names are given in full; five names give "a, b, c and 2 more".
  if (names.size() <= 3) return join(names, ", ");
  return fmt::format("{}, {}, {} and {} more", names[0], names[1], names[2], names.size() - 3);
}

// Entries of turnsOff and turnsOn that are the same line cancel; those with
// the same category and the same present target become one changed line.
void pair_off_with_on(std::vector<Change>& off, std::vector<Change>& on,
                      std::vector<ChangeDiff>& changes) {
  // The index moves on only when nothing was erased, because an erase brings the next entry to
  // position i.
  for (size_t i = 0; i < off.size();) {
    bool removed = false;
    // Identical lines are looked for through the whole of `on` first, so an exact match cancels
    // before a line that merely shares the target can be paired with this one.
    for (size_t j = 0; j < on.size(); ++j) {
      if (on[j].category == off[i].category && on[j].summary == off[i].summary &&
          on[j].target == off[i].target) {
        on.erase(on.begin() + static_cast<std::ptrdiff_t>(j));
        off.erase(off.begin() + static_cast<std::ptrdiff_t>(i));
        removed = true;
        break;
      }
    }
    if (removed) continue;
    for (size_t j = 0; j < on.size(); ++j) {
      // Both targets must be present: two empty optionals compare equal, which would pair
      // unrelated lines that have no target.
      if (on[j].category == off[i].category && on[j].target && off[i].target &&
          *on[j].target == *off[i].target) {
        const ChangeCategory category = off[i].category;
        changes.push_back(
            ChangeDiff{DiffKind::Changed, category, std::move(off[i]), std::move(on[j])});
        // Both entries were moved from just above, so they must go before anything compares or
        // words them again.
        on.erase(on.begin() + static_cast<std::ptrdiff_t>(j));
        off.erase(off.begin() + static_cast<std::ptrdiff_t>(i));
        removed = true;
        break;
      }
    }
    if (!removed) ++i;
  }
}

// Words the first difference found, in the order summary, target, then default state. When none of
// these explains the diff, for instance when just the context differs, the wording falls back to
// "changes '...'".
std::string single_change_part(const ChangeDiff& d) {
  const std::string old_summary = d.old_change ? d.old_change->summary : std::string();
  const std::string new_summary = d.new_change ? d.new_change->summary : std::string();
  if (old_summary != new_summary) return fmt::format("'{}' becomes '{}'", old_summary, new_summary);
  const std::optional<std::string> old_target = d.old_change ? d.old_change->target : std::nullopt;
  const std::optional<std::string> new_target = d.new_change ? d.new_change->target : std::nullopt;
  if (old_target != new_target) {
    return fmt::format("'{}' moves to {}", new_summary, new_target ? *new_target : "?");
  }
  if (d.new_change && state_of(*d.new_change) == DefaultState::AtInstallTime) {
    return fmt::format("'{}' then depends on install-time values", new_summary);
  }
  return fmt::format("changes '{}'", new_summary);
}

}  // namespace

std::vector<EffectLine> change_lines(const std::vector<Change>& changes) {
  std::vector<EffectLine> out;
  out.reserve(changes.size());
  for (const Change& c : changes) out.push_back(EffectLine{c.summary, c.category, c.target});
  return out;
}

std::vector<std::pair<std::vector<EffectLine>, std::vector<EffectLine>>> change_diff_lines(
    const std::vector<ChangeDiff>& diffs) {
  std::vector<std::pair<std::vector<EffectLine>, std::vector<EffectLine>>> out;
  out.reserve(diffs.size());
  for (const ChangeDiff& d : diffs) {
    // The absent side stays an empty list, so an added line and a removed line with the same text
    // still compare as different outcomes.
    std::vector<EffectLine> old_lines, new_lines;
    if (d.old_change) old_lines = change_lines({*d.old_change});
    if (d.new_change) new_lines = change_lines({*d.new_change});
    out.emplace_back(std::move(old_lines), std::move(new_lines));
  }
  return out;
}

ScanRequest rescan_request(const std::vector<std::string>& transforms,
                           std::vector<std::pair<std::string, std::string>> settings) {
  // The default scan passes no settings and a run passes one pair. Building both requests here
  // keeps their other fields equal, so the comparison isn't skewed by differing scan options.
  ScanRequest request;
  request.transforms = transforms;
  request.properties = std::move(settings);
  request.skip_signature = true;
  request.no_updater_rescan = true;
  return request;
}

std::vector<std::pair<std::string, DefaultState>> msi_component_states(const Report& report) {
  std::vector<std::pair<std::string, DefaultState>> out;
  const Table* table = find_table(report, words::msi::kTableComponents);
  if (!table) return out;
  std::optional<size_t> column = column_index(*table, words::msi::kColumnDefaultInstall);
  // Without the expected heading, the fifth column is read instead.
  if (!column) column = 4;
  for (const auto& row : table->rows) {
    if (row.empty()) continue;
    const std::optional<std::string_view> cell = cell_at(row, column);
    // Any text other than the two exact words below, or no cell at all, counts as decided at
    // install time.
    DefaultState state = DefaultState::AtInstallTime;
    if (cell == "installed") state = DefaultState::On;
    if (cell == "not installed") state = DefaultState::Off;
    out.emplace_back(row[0], state);
  }
  return out;
}

std::vector<std::string> launch_condition_targets(const std::optional<Deploy>& deploy) {
  std::vector<std::string> out;
  if (!deploy) return out;
  for (const Requirement& r : deploy->requirements) {
    if (r.label == "Launch condition" && r.met == false) out.push_back(r.value);
  }
  return out;
}

std::string describe_change_list(const std::vector<Change>& changes) {
  if (changes.empty()) return {};
  if (changes.size() == 1) return fmt::format("'{}'", changes[0].summary);
  if (changes.size() == 2) {
    return fmt::format("'{}' and '{}'", changes[0].summary, changes[1].summary);
  }
  std::vector<std::string> titles;
  for (const Change& c : changes) {
    const std::string_view title = change_category_title(c.category);
    // A title is dropped only when it equals the one just before it: categories A, A, B give "3
    // changes (A, B)".
    if (titles.empty() || titles.back() != title) titles.emplace_back(title);
  }
  return fmt::format("{} changes ({})", changes.size(), join(titles, ", "));
}

OptionEffect option_effect(const Report& default_scan, const Report& run_scan,
                           const std::vector<ChangeDiff>& diffs, const std::string& value) {
  OptionEffect e;
  e.values = {value};
  e.certainty = Certainty::Certain;
  // Install-time differences are kept apart until the summary is worded, because they get their
  // own "may turn on" and "may turn off" parts and must not be counted among the changed lines.
  std::vector<ChangeDiff> install_time;
  size_t install_time_added = 0, install_time_removed = 0;
  for (const ChangeDiff& d : diffs) {
    if (d.kind == DiffKind::Added && d.new_change) {
      const DefaultState s = state_of(*d.new_change);
      // An added line that is off by default is not recorded, since it makes no difference to a
      // default install. A removed line that was off is passed over in the same way below.
      if (s == DefaultState::On) e.turns_on.push_back(*d.new_change);
      if (s == DefaultState::AtInstallTime) {
        install_time.push_back(d);
        ++install_time_added;
        e.certainty = Certainty::CantTell;
      }
    } else if (d.kind == DiffKind::Removed && d.old_change) {
      const DefaultState s = state_of(*d.old_change);
      if (s == DefaultState::On) e.turns_off.push_back(*d.old_change);
      if (s == DefaultState::AtInstallTime) {
        install_time.push_back(d);
        ++install_time_removed;
        e.certainty = Certainty::CantTell;
      }
    } else if (d.kind == DiffKind::Changed && d.old_change && d.new_change) {
      const DefaultState o = state_of(*d.old_change), n = state_of(*d.new_change);
      // The state did not move, so the pair counts only if a reader would see a difference; new
      // condition wording or evidence alone is dropped.
      if (o == n) {
        if (looks_the_same(*d.old_change, *d.new_change)) continue;
        e.changes.push_back(d);
        if (o == DefaultState::AtInstallTime) e.certainty = Certainty::CantTell;
      } else if (n == DefaultState::Off) {
        // The old line is the one listed as turned off, since that is what the user loses. If its
        // old state was itself open until install time, the effect can't be certain.
        e.turns_off.push_back(*d.old_change);
        if (o == DefaultState::AtInstallTime) e.certainty = Certainty::CantTell;
      } else if (n == DefaultState::On) {
        e.turns_on.push_back(*d.new_change);
        if (o == DefaultState::AtInstallTime) e.certainty = Certainty::CantTell;
      } else {
        // The new state is left to install time while the old one was settled, so this is a change
        // of unknown outcome rather than a line turned on or off.
        e.changes.push_back(d);
        e.certainty = Certainty::CantTell;
      }
    }
  }
  // Needs both lists complete, because a line may be removed by one diff and added by another. It
  // must also come before the wording, or a line that cancels out would be reported as turned off
  // and on.
  pair_off_with_on(e.turns_off, e.turns_on, e.changes);

  std::map<std::string, DefaultState, std::less<>> before;
  for (auto& [name, state] : msi_component_states(default_scan)) before[name] = state;
  for (const auto& [name, state] : msi_component_states(run_scan)) {
    const auto it = before.find(name);
    // A component listed in just one of the two scans has no state to compare and is skipped.
    if (it == before.end()) continue;
    const DefaultState old_state = it->second;
    // A move into or out of the install-time state lowers the certainty but puts the name in
    // neither component list.
    if (old_state != state &&
        (old_state == DefaultState::AtInstallTime || state == DefaultState::AtInstallTime)) {
      e.certainty = Certainty::CantTell;
    }
    if (old_state == DefaultState::On && state == DefaultState::Off)
      e.components_off.push_back(name);
    if (old_state == DefaultState::Off && state == DefaultState::On)
      e.components_on.push_back(name);
  }

  // Conditions that already fail by default are not the value's doing. Of the newly failing ones,
  // the first is reported.
  const std::vector<std::string> failing_before = launch_condition_targets(default_scan.deploy);
  for (const std::string& target : launch_condition_targets(run_scan.deploy)) {
    if (std::find(failing_before.begin(), failing_before.end(), target) == failing_before.end()) {
      e.blocks_install = target;
      break;
    }
  }

  std::vector<std::string> parts;
  if (e.blocks_install) {
    parts.push_back(fmt::format("Stops the install (launch condition {})", *e.blocks_install));
  }
  if (!e.turns_off.empty()) parts.push_back("Turns off " + describe_change_list(e.turns_off));
  if (!e.turns_on.empty()) parts.push_back("turns on " + describe_change_list(e.turns_on));
  if (e.changes.size() == 1) {
    parts.push_back(single_change_part(e.changes[0]));
  } else if (e.changes.size() > 1) {
    parts.push_back(fmt::format("changes {} other lines", e.changes.size()));
  }
  if (install_time_added) {
    parts.push_back(
        fmt::format("may turn on {} (decided at install time)", line_count(install_time_added)));
  }
  if (install_time_removed) {
    parts.push_back(
        fmt::format("may turn off {} (decided at install time)", line_count(install_time_removed)));
  }
  // Added after the wording so that the count of changed lines above leaves them out, yet they
  // still belong to the effect when outcomes are compared.
  for (ChangeDiff& d : install_time) e.changes.push_back(std::move(d));
  // Component switches are worded only when no other part was found; otherwise they stay in the
  // two lists without being mentioned in the summary.
  if (parts.empty()) {
    if (!e.components_off.empty() || !e.components_on.empty()) {
      std::vector<std::string> groups;
      if (!e.components_off.empty()) groups.push_back("off: " + component_names(e.components_off));
      if (!e.components_on.empty()) groups.push_back("on: " + component_names(e.components_on));
      parts.push_back(
          fmt::format("Switches components ({}); what they install also comes from "
                      "others, so no listed line changes",
                      join(groups, "; ")));
    } else {
      parts.push_back("No difference that can be seen");
    }
  }
  e.summary = join(parts, "; ");
  // Whichever part comes first opens the sentence, so "turns on 'A'" becomes "Turns on 'A'". A
  // summary that starts with a quote mark is left as it is.
  if (!e.summary.empty() && static_cast<unsigned char>(e.summary[0]) < 0x80 &&
      e.summary[0] >= 'a' && e.summary[0] <= 'z') {
    e.summary[0] = static_cast<char>(e.summary[0] - 'a' + 'A');
  }
  return e;
}

OptionsMapOps default_options_map_ops() {
  OptionsMapOps ops;
  // Run threads share one ops object and call this at the same time, so a replacement has to allow
  // concurrent calls.
  ops.analyse = [](const std::string& path, const ScanRequest& request) {
    return analyse_file(path, request);
  };
  ops.silent_options = [](const std::string& path, const std::vector<std::string>& transforms) {
    return msi::msi_silent_options(path, transforms);
  };
  return ops;
}

void evaluate_option_effect(OptionRunShared& shared) {
  for (;;) {
    // Each index is handed out once. Every thread overshoots once before it stops: 5 runs and 3
    // threads leave the counter at 8.
    const size_t index = shared.next.fetch_add(1, std::memory_order_seq_cst);
    if (index >= shared.runs.size()) return;
    if (option_run_fault_hook) option_run_fault_hook();
    const OptionRun& run = shared.runs[index];
    const msi::SettableProperty& property = shared.properties.at(run.option);
    std::optional<OptionEffect> effect;
    {
      // The inner block frees the run's report and comparison before the lock is taken; just the
      // effect outlives it.
      const Report scan = shared.ops.analyse(
          shared.path, rescan_request(shared.transforms, {{property.name, run.value}}));
      const Comparison comparison = diff_reports(shared.default_scan, scan);
      effect = option_effect(shared.default_scan, scan, comparison.changes, run.value);
    }
    // Held for the store alone, so the scans themselves run in parallel.
    std::lock_guard lock(shared.slots_mutex);
    shared.slots.at(index) = std::move(effect);
  }
}

std::vector<Change> inno_choice_lines(const Report& report, std::string_view kind,
                                      std::string_view name) {
  // The closing quote is part of the search, so "task 'desktop'" does not match a condition on
  // "task 'desktopicon'". `kind` is not folded here and must be passed in lower case.
  const std::string search = fmt::format("{} '{}'", kind, unicode_lower(name));
  std::vector<Change> out;
  for (const Change& c : report.changes) {
    if (c.condition && unicode_lower(*c.condition).find(search) != std::string::npos) {
      out.push_back(c);
    }
  }
  return out;
}

OptionEffect inno_choice_effect(bool on_by_default, const std::vector<Change>& lines,
                                std::string_view kind) {
  OptionEffect e;
  // The value is the opposite of the default, as that is the one choice that changes anything.
  e.values = {on_by_default ? "off" : "on"};
  if (lines.empty()) {
    e.summary = fmt::format(
        "No listed line depends on this {} alone; the setup's own [Code] may still read it", kind);
    e.certainty = Certainty::CantTell;
    return e;
  }
  e.certainty = Certainty::Certain;
  if (on_by_default) {
    e.summary = "Turns off " + describe_change_list(lines);
    e.turns_off = lines;
    return e;
  }
  e.summary = "Turns on " + describe_change_list(lines);
  e.turns_on = lines;
  for (const Change& c : lines) {
    // A "Check:" in the condition means a function of the setup also has a say, so ticking the
    // choice may not be enough to turn the line on.
    if (c.condition && c.condition->find("Check:") != std::string::npos) {
      e.certainty = Certainty::Likely;
    }
  }
  return e;
}

}  // namespace tarnsight
