// The Registry and RemoveRegistry tables as changes: associations, shell and
// COM registrations folded into summaries, values the system recognises one
// by one, Add/Remove Programs entries, and one count per registry area.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "families/msi/context.h"
#include "model/report.h"

namespace tarnsight::msi {

// One kept row of the Registry table.
struct RegistryEntry {
  std::string row_key;
  std::string key;        // as written on 64-bit Windows
  std::string name;       // expanded; empty for the default value
  std::string value;      // display text of the value
  std::string raw_value;  // the Value cell as stored
  std::optional<std::string> when;
  ConditionValue installs = ConditionValue::Unknown;
  std::string root;  // "HKCR", "HKCU", "HKLM", "HKU" or "HK?"
};

// An Add/Remove Programs entry the package writes itself.
struct UninstallEntry {
  std::string display_name;
  std::string uninstall;
  std::optional<std::string> when;
  ConditionValue installs = ConditionValue::Unknown;
  std::string row_key;
};

struct ValueGroup {
  uint64_t values = 0;
  uint64_t not_installed = 0;
};

// The key as Windows Installer writes it on 64-bit Windows: HKLM "Software\…"
// keys of 32-bit components move under "Software\WOW6432Node\".
std::string registry_key_for_component(const MsiContext& context, std::string_view component,
                                       std::string_view root, std::string_view key);

// The display of a Registry Value cell: "(binary) …", "(expandable) …",
// "(DWORD) …" or the expanded text.
std::optional<std::string> registry_value_text(const MsiContext& context, std::string_view value);

// The root text of a Root cell; null or -1 follows the install scope.
std::string msi_registry_root(std::optional<int32_t> root, bool per_machine);

// The key relative to the classes root: all of it under HKCR, the rest after
// "Software\Classes\" under another root; none otherwise.
std::optional<std::string> classes_subkey(std::string_view root, std::string_view key);

// The registry area a plain value is counted in.
std::string value_group_key(const RegistryEntry& entry);

// The kept Registry rows of the context's database, in table order.
std::vector<RegistryEntry> read_registry_entries(const MsiContext& context);

// Appends the registry changes; true when the package writes an Add/Remove
// Programs entry of its own that a default install creates or may create.
bool read_msi_registry(const MsiContext& context, Report& report);

}  // namespace tarnsight::msi
