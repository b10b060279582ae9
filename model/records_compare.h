// The comparison of two reports: its sides, difference lists and verdicts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/report.h"

namespace tarnsight {

// How urgent a verdict is, most urgent first.
enum class VerdictLevel : uint8_t { Action, Review, Info };

// One deployment verdict. JSON: "id", "level", "title", "action",
// "certainty", then "old", "new", "category" only when present.
struct Verdict {
  std::string id{};
  VerdictLevel level = VerdictLevel::Info;
  std::string title{};
  std::string action{};
  Certainty certainty = Certainty::Certain;
  std::optional<std::string> old_value{};
  std::optional<std::string> new_value{};
  std::optional<ChangeCategory> category{};
  bool operator==(const Verdict&) const = default;
};

struct Comparison {
  ComparisonSide old_side{};
  ComparisonSide new_side{};
  std::vector<Verdict> verdicts{};
  std::vector<ChangeDiff> changes{};
  std::vector<FactDiff> facts{};
  std::vector<PayloadDiff> payloads{};
  uint64_t unchanged = 0;
  bool operator==(const Comparison&) const = default;
};

std::string_view verdict_level_str(VerdictLevel level);

// The category's CamelCase variant name ("StartsAtSignIn", ...).
std::string_view category_variant_name(ChangeCategory c);

}  // namespace tarnsight
