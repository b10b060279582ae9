// What every reader of a package's tables needs, read once per analysis:
// property values, install-time names, install scope, resolved folders,
// components, features and the custom-action schedule.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "families/msi/dirs.h"
#include "formats/msidb/msidb.h"

namespace tarnsight::msi {

// The verdict of a condition on the default install.
enum class ConditionValue : uint8_t { False = 0, True = 1, Unknown = 2 };

struct ComponentRow {
  std::string directory;
  std::vector<std::string> features;
  std::optional<std::string> condition;
  std::optional<std::string> key_path;
  int32_t attributes = 0;

  bool is_64bit() const { return (attributes & 0x100) != 0; }
};

struct FeatureRow {
  std::string title;
  std::optional<std::string> parent;
  int32_t level = 0;
  bool advertised = false;
  ConditionValue default_state = ConditionValue::Unknown;
};

struct SequenceEntry {
  int32_t sequence = 0;
  std::string condition;
};

struct DoActionEvent {
  std::string control;  // "{Dialog_} / {Control_}"
  std::string condition;
};

struct SequenceTables {
  std::map<std::string, SequenceEntry> execute;
  std::map<std::string, SequenceEntry> ui;
  std::map<std::string, std::vector<DoActionEvent>> do_actions;
};

struct MsiContext {
  std::optional<int32_t> version_database;
  std::string product_name;
  DirectoryResolver dirs;
  const MsiHandle* database = nullptr;  // the analyser's open database, not owned
  std::map<std::string, std::string> properties;
  std::set<std::string> install_time_properties;
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> component_dirs;
  std::map<std::string, ComponentRow> components;
  std::map<std::string, FeatureRow> features;
  std::set<std::string> upgrade_properties;
  std::set<std::string> checkbox_properties;
  std::map<std::string, std::string> action_properties;
  // Changed during condition evaluation while the context is otherwise read-only:
  // the components whose action state is being worked out (stops reference
  // cycles) and the nesting depth shared by groups, NOT and component lookups.
  mutable std::set<std::string> components_in_evaluation;
  mutable unsigned condition_depth = 0;
  // Component action states ("$" in conditions): the count of lookups so far
  // (bounded per analysis), whether the current answer was cut short by a
  // budget or a cycle, and, once the context is complete, the states already
  // worked out in full.
  mutable uint64_t component_lookups = 0;
  uint64_t lookups_while_built = 0;  // component_lookups before the context was complete
  mutable bool condition_cut_short = false;
  mutable std::map<std::string, ConditionValue> component_states;
  bool complete = false;
  int32_t install_level = 1;
  bool per_machine = false;

  FormatScope format_scope() const { return {dirs, properties, files, component_dirs}; }
};

}  // namespace tarnsight::msi
