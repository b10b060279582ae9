// Extracting every file of a Windows Installer package: the answer record and
// the extraction itself.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "model/report.h"
#include "platform/expected.h"

namespace tarnsight {

struct Extracted {
  std::string folder;
  uint64_t listed = 0;
  uint64_t written = 0;
  uint64_t bytes = 0;
  uint64_t renamed = 0;
  std::vector<SkippedFiles> skipped;  // largest count first
  bool operator==(const Extracted&) const = default;
};

// Members "bytes", "folder", "listed", "renamed", "skipped", "written".
nlohmann::json extracted_to_value(const Extracted& e);

// Writes every file the package or merge module installs into `out`, laid out
// by install path, after applying `transforms`.
Expected<Extracted, std::string> extract_msi_files(const std::string& path, const std::string& out,
                                                   const std::vector<std::string>& transforms);

}  // namespace tarnsight
