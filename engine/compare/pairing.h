// Pairing the declared changes of two reports: unchanged, changed, added and
// removed, in five passes from the strictest key to the loosest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/compare/placeholders.h"
#include "model/report.h"

namespace tarnsight {

std::string exact_change_key(const Change& c, const std::vector<IdentityPlaceholder>& p);
std::string target_change_key(const Change& c, const std::vector<IdentityPlaceholder>& p);
std::string masked_change_key(const Change& c, const std::vector<IdentityPlaceholder>& p);
std::string summary_change_key(const Change& c, const std::vector<IdentityPlaceholder>& p);

struct ChangePairing {
  std::vector<ChangeDiff> diffs;  // by category, then added, changed, removed
  uint64_t unchanged = 0;
};

ChangePairing pair_changes(const std::vector<Change>& old_changes,
                           const std::vector<Change>& new_changes,
                           const std::vector<IdentityPlaceholder>& old_placeholders,
                           const std::vector<IdentityPlaceholder>& new_placeholders);

}  // namespace tarnsight
