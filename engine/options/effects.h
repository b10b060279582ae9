// What one option value does: the MSI runs that re-scan a package with one
// property set and word the difference from the default scan, and the Inno
// Setup wizard choices read from the default scan's conditions.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "engine/scan.h"
#include "families/msi/silent_options.h"
#include "model/classify.h"
#include "model/report.h"

namespace tarnsight {

// One scheduled re-scan: the property at this index set to this value.
struct OptionRun {
  size_t option = 0;
  std::string value{};
  bool operator==(const OptionRun&) const = default;
};

// What effects are compared by: a change's summary, category and target.
struct EffectLine {
  std::string summary{};
  ChangeCategory category = ChangeCategory::Other;
  std::optional<std::string> target{};
  bool operator==(const EffectLine&) const = default;
};

std::vector<EffectLine> change_lines(const std::vector<Change>& changes);
// Per difference, the lines of its old side and of its new side (an absent
// side has none).
std::vector<std::pair<std::vector<EffectLine>, std::vector<EffectLine>>> change_diff_lines(
    const std::vector<ChangeDiff>& diffs);

// The request of every scan the options map makes: no signature check, no
// updater re-scan, no display name.
ScanRequest rescan_request(const std::vector<std::string>& transforms,
                           std::vector<std::pair<std::string, std::string>> settings);

// Each row of the first "msi-components" table: its name and whether it is
// installed by default.
std::vector<std::pair<std::string, DefaultState>> msi_component_states(const Report& report);

// The launch conditions of the deployment requirements that fail, in order.
std::vector<std::string> launch_condition_targets(const std::optional<Deploy>& deploy);

// "'a'", "'a' and 'b'", or "{n} changes ({category titles})"; "" for none.
std::string describe_change_list(const std::vector<Change>& changes);

// The effect of one run: the default scan, the run's scan and the change
// differences between them (default scan old).
OptionEffect option_effect(const Report& default_scan, const Report& run_scan,
                           const std::vector<ChangeDiff>& diffs, const std::string& value);

// The operations a run reaches, replaceable by tests.
struct OptionsMapOps {
  std::function<Report(const std::string& path, const ScanRequest& request)> analyse;
  std::function<Expected<msi::MsiOptions, std::string>(const std::string& path,
                                                       const std::vector<std::string>& transforms)>
      silent_options;
};

// analyse_file and msi::msi_silent_options.
OptionsMapOps default_options_map_ops();

// What the run threads share: written are only the counter (atomically) and
// the slots (under the mutex); everything else is read.
struct OptionRunShared {
  std::atomic<size_t>& next;
  const std::vector<OptionRun>& runs;
  const std::string& path;
  const std::vector<std::string>& transforms;
  const std::vector<msi::SettableProperty>& properties;
  const Report& default_scan;
  std::mutex& slots_mutex;
  std::vector<std::optional<OptionEffect>>& slots;
  const OptionsMapOps& ops;
};

// The body of one run thread: takes runs until none is left.
void evaluate_option_effect(OptionRunShared& shared);

// Set only by the test executable: runs at the start of every run.
extern void (*option_run_fault_hook)();

// Inno Setup: copies of the changes whose condition names "{kind} '{name}'"
// (both lower-cased), in report order.
std::vector<Change> inno_choice_lines(const Report& report, std::string_view kind,
                                      std::string_view name);
OptionEffect inno_choice_effect(bool on_by_default, const std::vector<Change>& lines,
                                std::string_view kind);

}  // namespace tarnsight
