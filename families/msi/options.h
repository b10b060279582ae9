// How the public properties a package reads are found: which names are
// public or standard, the values they are compared with, and the record of
// each use. The records themselves are in silent_options.h.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "families/msi/condition.h"
#include "families/msi/silent_options.h"

namespace tarnsight::msi {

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
