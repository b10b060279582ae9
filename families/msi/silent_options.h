// What a silent install of a package can set: its public properties with
// what each is compared with, and the properties it defines but never reads.
// The engine's options map and updater re-scan reach the MSI family only
// through this header.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"
#include "model/records_options.h"

namespace tarnsight::msi {

struct SettableProperty {
  std::string name;
  std::vector<std::string> used_in;
  std::vector<std::string> values;
  std::vector<std::string> tested_with_searches;
  std::optional<std::string> default_value;
  std::optional<std::string> set_by;
  std::optional<std::string> checkbox_value;
  bool secure = false;

  bool operator==(const SettableProperty&) const = default;
};

// A public property with a default that nothing visible reads.
using UnreadProperty = tarnsight::UnreadProperty;

struct MsiOptions {
  std::vector<SettableProperty> properties;
  std::vector<UnreadProperty> unread;
};

struct CandidateValues {
  std::vector<std::string> values;
  bool truth_only = false;

  bool operator==(const CandidateValues&) const = default;
};

Expected<MsiOptions, std::string> msi_silent_options(const std::string& package,
                                                     const std::vector<std::string>& transforms);

CandidateValues property_candidate_values(const std::optional<std::string>& default_value,
                                          const std::vector<std::string>& compared,
                                          const std::optional<std::string>& checkbox_value);

}  // namespace tarnsight::msi
