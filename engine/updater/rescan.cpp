/*
 * Finds out which MSI properties really switch the updater off, by analysing the package again
 * with one property set and comparing the result with the first report. updater_lines and
 * programs_on take the baseline, the package's own options supply the candidate properties, and
 * confirmed decides each trial. A success goes through add_switch, which edits the caller's
 * Updater in place. The scanning itself comes in through UpdaterRescanOps, so the search can run
 * without a real package.
 */
#include "engine/updater/rescan.h"

#include <algorithm>
#include <unordered_set>

#include "engine/deploy.h"
#include "engine/updater.h"
#include "engine/updater/names.h"
#include "model/classify.h"
#include "model/report_words.h"

namespace tarnsight {

namespace {

bool is_line_category(ChangeCategory c) {
  return c == ChangeCategory::StartsAtSignIn || c == ChangeCategory::ScheduledTask ||
         c == ChangeCategory::Service || c == ChangeCategory::Downloads;
}

// The first candidate that looks like an updater wins, so the order in which
// change_candidate_names lists them decides which name the user reads.
std::optional<std::string> updater_name(const Change& change) {
  for (auto& name : change_candidate_names(change)) {
    if (looks_like_updater(name)) return std::move(name);
  }
  return std::nullopt;
}

// The changes that start the updater on a default install.
std::vector<const Change*> updater_lines(const Report& report) {
  // The pointers lead into report.changes, so the report must stay alive and unchanged while they
  // are in use.
  std::vector<const Change*> lines;
  for (const auto& change : report.changes) {
    if (!is_line_category(change.category)) continue;
    // Only a definite On enters the baseline, whereas confirmed accepts only a definite Off as
    // proof that a line is gone. A state that is neither never helps to confirm a switch.
    if (default_state_kind(change.condition) != DefaultState::On) continue;
    if (updater_name(change)) lines.push_back(&change);
  }
  return lines;
}

std::vector<std::string> programs_on(const std::optional<Updater>& updater) {
  std::vector<std::string> out;
  if (!updater) return out;
  for (const auto& part : updater->parts) {
    // on_by_default is optional, and an empty one doesn't equal true, so a program of unknown
    // state is left out.
    if (part.kind == words::updater_part::kProgram && part.on_by_default == true)
      out.push_back(part.what);
  }
  return out;
}

// Runs of ASCII letters, digits, "." and "_".
std::unordered_set<std::string> condition_words(const std::vector<const Change*>& lines) {
  // "UPD_ON=1 AND NOT Other.x" gives "UPD_ON", "1", "AND", "NOT" and "Other.x". Operators and
  // numbers can stay, as the set is only asked whether it holds a property's name, case included.
  std::unordered_set<std::string> words;
  for (const Change* line : lines) {
    if (!line->condition) continue;
    std::string word;
    for (char c : *line->condition) {
      const bool in_word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_';
      if (in_word) {
        word += c;
      } else if (!word.empty()) {
        words.insert(std::move(word));
        // A moved-from string has no specified content, so it is cleared before the next word is
        // gathered.
        word.clear();
      }
    }
    if (!word.empty()) words.insert(std::move(word));
  }
  return words;
}

bool confirmed(const std::vector<const Change*>& lines, const std::vector<std::string>& programs,
               const Report& rescanned, const std::optional<Updater>& found) {
  // One baseline program still on by default is enough to refuse the value. When the re-scan finds
  // no updater at all, still is empty and this check passes.
  const auto still = programs_on(found);
  for (const auto& program : programs) {
    if (std::find(still.begin(), still.end(), program) != still.end()) return false;
  }
  for (const Change* line : lines) {
    for (const auto& change : rescanned.changes) {
      // A line counts as the same one when category, summary and target all agree. It may have
      // vanished from the new report or be present with its condition Off; anything else refutes
      // the value.
      if (change.category == line->category && change.summary == line->summary &&
          change.target == line->target &&
          default_state_kind(change.condition) != DefaultState::Off) {
        return false;
      }
    }
  }
  // With nothing in the baseline there is nothing a property could have removed, so no value is
  // confirmed.
  return !lines.empty() || !programs.empty();
}

std::string because(const std::vector<const Change*>& lines,
                    const std::vector<std::string>& programs) {
  // Runs only after confirmed has succeeded, so empty lines mean that at least one program was in
  // the baseline.
  if (lines.empty()) return "the updater program is no longer installed";
  if (lines.size() == 1 && programs.empty()) {
    const Change& line = *lines[0];
    std::string_view word = "download";
    if (line.category == ChangeCategory::StartsAtSignIn) word = "startup entry";
    if (line.category == ChangeCategory::ScheduledTask) word = "scheduled task";
    if (line.category == ChangeCategory::Service) word = "service";
    const auto name = updater_name(line);
    if (line.category == ChangeCategory::Downloads || !name)
      return "leaves out the " + std::string(word);
    return "leaves out the " + std::string(word) + " '" + *name + "'";
  }
  return "leaves out all " + std::to_string(lines.size()) + " of the updater's lines";
}

void add_switch(Updater& updater, const std::string& name, const std::string& value,
                const std::string& why) {
  // An empty value or one with a space needs quotes on the command line: NAME="" and NAME="a b",
  // but NAME=0.
  const bool quote = value.empty() || value.find(' ') != std::string::npos;
  updater.switches.push_back(
      UpdaterSwitch{name + "=" + (quote ? "\"" + value + "\"" : value), "off",
                    "Turns the updater off: " + why, Certainty::Certain,
                    "Re-analysed with " + name + "=" + value +
                        ": the package's own conditions leave the updater out."});
  updater.note.reset();
  // The trailing space keeps property "UPD" from also matching a part about "UPDATE". The parts
  // that start this way are dropped because the switch now stands for them.
  const std::string prefix = "Property " + name + " ";
  std::erase_if(updater.parts, [&](const UpdaterPart& p) { return p.what.starts_with(prefix); });
}

}  // namespace

UpdaterRescanOps default_updater_rescan_ops() {
  return {[](const std::string& path, const std::vector<std::string>& transforms) {
            return msi::msi_silent_options(path, transforms);
          },
          [](const std::string& path, const ScanRequest& request) {
            return analyse_file(path, request);
          },
          [](const Report& report) { return detect_updaters(report); }};
}

void confirm_msi_updater_switches(const std::string& path, const Report& report, Updater& updater,
                                  const std::vector<std::string>& transforms) {
  confirm_msi_updater_switches(path, report, updater, transforms, default_updater_rescan_ops());
}

void confirm_msi_updater_switches(const std::string& path, const Report& report, Updater& updater,
                                  const std::vector<std::string>& transforms,
                                  const UpdaterRescanOps& ops) {
  const auto lines = updater_lines(report);
  // Taken as copies before the trials begin, since add_switch erases entries from updater.parts.
  const auto programs = programs_on(updater);
  auto options = ops.silent_options(path, transforms);
  if (!options) return;

  // The candidates and the views in taken point into options->properties, which therefore must not
  // change until the trials are over.
  std::vector<const msi::SettableProperty*> candidates;
  std::unordered_set<std::string_view> taken;
  const auto words = condition_words(lines);
  // Properties named in the conditions of the updater's lines go first, then those whose own name
  // looks like an updater. The order matters because the re-scans are limited, and taken keeps a
  // property from being tried twice.
  for (const auto& p : options->properties) {
    if (words.contains(p.name) && taken.insert(p.name).second) candidates.push_back(&p);
  }
  for (const auto& p : options->properties) {
    if (!taken.contains(p.name) && looks_like_updater(p.name) && taken.insert(p.name).second) {
      candidates.push_back(&p);
    }
  }

  int rescans = 0;
  for (const auto* property : candidates) {
    auto values = msi::property_candidate_values(property->default_value, property->values,
                                                 property->checkbox_value)
                      .values;
    // Empty values go last and the rest keep their order: "", "0", "1" becomes "0", "1", "". An
    // empty value is thus tried only when no other one worked.
    std::stable_partition(values.begin(), values.end(),
                          [](const std::string& v) { return !v.empty(); });
    for (const auto& value : values) {
      // The limit is shared by all properties: at three failing values each, four properties use
      // up the 12 re-scans and a fifth is never tried.
      if (rescans == kMaxUpdaterRescans) return;
      ++rescans;
      ScanRequest request;
      request.transforms = transforms;
      // One property per trial, so a success can be put down to it alone.
      request.properties = {{property->name, value}};
      request.skip_signature = true;
      // Asks the analysis not to confirm switches itself, which would nest re-scans inside
      // re-scans.
      request.no_updater_rescan = true;
      const Report rescanned = ops.analyse(path, request);
      const auto found = ops.detect(rescanned);
      if (!confirmed(lines, programs, rescanned, found)) continue;
      add_switch(updater, property->name, value, because(lines, programs));
      // One working value per property is enough; the next property still gets its turn.
      break;
    }
  }
  for (const auto& unread : options->unread) {
    const std::string prefix = "Property " + unread.name + " ";
    for (auto& part : updater.parts) {
      if (part.what.starts_with(prefix)) {
        part.what +=
            ": no table reads it, so only a custom action can, and what that does can't be seen";
        break;
      }
    }
  }
}

}  // namespace tarnsight
