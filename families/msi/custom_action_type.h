// The Type column of a CustomAction row, decoded once into a plain record.
#pragma once

#include <cstdint>
#include <optional>

namespace tarnsight::msi {

enum class CustomActionKind {
  dll,
  exe,
  jscript,
  vbscript,
  set_property,
  set_directory,
  error,
  nested_install,
  other
};

enum class CustomActionSource { binary_table, installed_file, directory, property, inline_text };

struct CustomActionType {
  uint32_t raw_type = 0;
  CustomActionKind kind = CustomActionKind::other;
  std::optional<CustomActionSource> code_source;
  bool deferred = false;
  bool rollback = false;
  bool commit = false;
  bool no_impersonate = false;
  bool continue_on_error = false;
  bool asynchronous = false;
  bool script_64bit = false;
  bool ts_aware = false;

  bool operator==(const CustomActionType&) const = default;
};

// `type` is the Type cell as a 32-bit integer; callers pass 0 for a null or
// non-integer cell.
CustomActionType decode_custom_action_type(int32_t type);

}  // namespace tarnsight::msi
