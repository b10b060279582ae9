// The answer of the options map job, and the answer writers of the engine
// commands. The options map's records Each is decoded from the worker's
// "ok" value (an object with members in any order, unknown members skipped, or
// an array of the members in declaration order) and written as compact JSON
// text with its members in declaration order.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "model/report.h"
#include "base/expected.h"

namespace tarnsight {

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
  std::optional<std::string> group{};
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

// Decoders: a required member absent, a member of the wrong type, or a list
// given as null refuses the whole answer with one fragment; an optional member
// absent or null is none; an absent list is empty.
Expected<OptionsMap, std::string> options_map_from_value(nlohmann::json&& v);

// Writers. Lists of the options map are always written ([] when empty) except
// componentsOff and componentsOn; absent optionals are left out.
std::string write_options_map_json(const OptionsMap& map);
std::string write_table_json(const Table& table);
std::string write_report_json(const Report& report);

}  // namespace tarnsight
