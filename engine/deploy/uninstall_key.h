// The Add/Remove Programs key a report's changes declare.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/report.h"

namespace tarnsight {

struct UninstallKeyHit {
  std::string key;  // below the root, without "WOW6432Node" components
  std::vector<Evidence> evidence;
  std::string root;  // "HKLM" or "HKCU"
  // The key lives in the 32-bit registry view (its path named WOW6432Node,
  // or the kind's registry view says so).
  bool wow6432_node = false;
};

// The first uninstall-entry change that is not off by default and whose
// target (before any ";") names a key under HKLM\ or HKCU\ with an
// "\uninstall\" component.
std::optional<UninstallKeyHit> find_uninstall_key(const std::vector<Change>& changes);

}  // namespace tarnsight
