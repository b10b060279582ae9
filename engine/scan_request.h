// What a scan is asked to do besides reading the file.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnsight {

struct ScanRequest {
  std::vector<std::string> transforms;  // compound files and the updater re-scan only
  std::vector<std::pair<std::string, std::string>> properties;  // compound files only
  std::optional<std::string> display_name;  // the report's file name; no install commands
  bool skip_signature = false;
  bool no_updater_rescan = false;
};

}  // namespace tarnsight
