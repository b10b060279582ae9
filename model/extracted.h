// The answer of the extraction of all files: where they went, how many were
// listed, written and renamed, and which were skipped and why.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "model/report.h"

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

}  // namespace tarnsight
