// The answer of the extraction of all files: where they went, how many were
// listed, written and renamed, and which were skipped and why.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/expected.h"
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

// The value form: members in bytewise order.
nlohmann::json extracted_to_value(const Extracted& e);

// The text form: members in declaration order.
std::string write_extracted_json(const Extracted& e);

// Reads the answer from an object or an array of its six members.
Expected<Extracted, std::string> extracted_from_value(nlohmann::json&& v);

}  // namespace tarnsight
