// The answer of the options map: the settings a silent install can be given
// and what each value tried does, with the change differences it is made of.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/records_facts.h"

namespace tarnsight {

enum class DiffKind : uint8_t { Added, Removed, Changed };

// A paired change: "added" has only new_change, "removed" only old_change,
// "changed" both. JSON keys "old" and "new".
struct ChangeDiff {
  DiffKind kind = DiffKind::Added;
  ChangeCategory category = ChangeCategory::Other;
  std::optional<Change> old_change{};
  std::optional<Change> new_change{};
  bool operator==(const ChangeDiff&) const = default;
};

// What one or more values of an option do.
struct OptionEffect {
  std::vector<std::string> values{};
  std::string summary{};
  Certainty certainty = Certainty::CantTell;
  std::vector<Change> turns_off{};
  std::vector<Change> turns_on{};
  std::vector<ChangeDiff> changes{};
  std::optional<std::string> blocks_install{};
  std::vector<std::string> components_off{};  // written only when not empty
  std::vector<std::string> components_on{};   // written only when not empty
  bool operator==(const OptionEffect&) const = default;
};

// A property or wizard choice that can be set.
struct PropertyOption {
  std::string name{};
  std::optional<std::string> default_value{};  // JSON "default"
  bool secure = false;
  std::optional<std::string> set_by{};
  std::vector<std::string> used_in{};
  bool truth_only = false;
  std::vector<OptionEffect> effects{};
  std::optional<std::string> group{};  // "task" or "component" for an Inno wizard choice
  bool operator==(const PropertyOption&) const = default;
};

// A public property with a default that nothing visible reads.
struct UnreadProperty {
  std::string name{};
  std::optional<std::string> default_value{};  // JSON "default"
  bool secure = false;
  bool operator==(const UnreadProperty&) const = default;
};

// The answer of the "options_map" job.
struct OptionsMap {
  std::string kind{};
  std::vector<PropertyOption> properties{};
  std::vector<UnreadProperty> unread{};
  std::vector<std::string> not_tried{};
  uint64_t runs = 0;
  uint64_t millis = 0;
  std::optional<std::string> note{};
  bool operator==(const OptionsMap&) const = default;
};

}  // namespace tarnsight
