// The public properties a package reads, which a silent install can set on the
// command line, and the properties it defines but never reads.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "families/msi/condition.h"
#include "model/records_options.h"
#include "base/expected.h"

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

bool is_public_property(std::string_view name);
bool is_standard_property(std::string_view name);
std::optional<std::string> comparison_value_text(const ConditionToken& token);

// The uses found so far, by name, and the sets that decide which uses count.
struct PropertyUses {
  std::set<std::string> package_set;  // Directory ids, AppSearch and Upgrade properties
  std::map<std::string, SettableProperty> records;
};

void record_property_use(PropertyUses& uses, std::string_view name, std::string_view label,
                         const std::optional<std::string>& value,
                         const std::vector<std::string>& names);

}  // namespace tarnsight::msi
