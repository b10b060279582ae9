// What the entry walk of an NSIS report gathers while it runs and reports
// only after it: registry write groups, programs run from a temporary folder,
// msiexec commands and plug-in calls it cannot interpret.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "model/report.h"

namespace tarnsight::nsis {

// Registry writes told as one change: the values under one key, one
// right-click verb across file types, or one classified key.
struct RegistryGroup {
  std::string summary;  // "right-click menu entry 'Open'", a classifier's text, or empty
  std::string group_key;
  std::string first_key;
  std::vector<std::string> value_names;   // distinct, at most 40; "" is the default value
  std::vector<std::string> data_samples;  // non-empty, at most 3
  std::vector<std::string> file_types;    // distinct, in the order first written
  std::set<std::string, std::less<>> file_type_set;  // the same, for lookups
  std::vector<Evidence> evidence;                    // at most 3
  std::optional<std::string> condition;
  uint64_t count = 0;
  bool shctx = false;
  Certainty certainty = Certainty::Certain;
  ChangeCategory category = ChangeCategory::Registry;
};

// (category, group key, condition); no condition sorts first.
using RegistryGroupKey = std::tuple<uint8_t, std::string, std::optional<std::string>>;

struct WalkFindings {
  std::map<RegistryGroupKey, RegistryGroup> registry_groups;
  std::vector<std::pair<std::string, uint64_t>> temporary_programs;  // (command, entry)
  std::vector<std::string> msiexec_commands;
  std::map<std::string, uint64_t> uninterpreted_calls;  // "Plugin::Function" -> calls
};

}  // namespace tarnsight::nsis
