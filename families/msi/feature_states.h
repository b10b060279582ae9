// The default-install state of every feature: its level against INSTALLLEVEL,
// the Condition table's changes to it, advertising, and its parents.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "families/msi/context.h"

namespace tarnsight::msi {

struct FeatureLevel {
  bool known = true;
  int32_t level = 0;
};

// One row of the Condition table.
struct FeatureConditionRow {
  std::string feature;
  int32_t level = 0;  // 0 when null
  std::string condition;
};

ConditionValue feature_default_state(const std::string& id,
                                     const std::map<std::string, FeatureRow>& features,
                                     const std::map<std::string, FeatureLevel>& levels,
                                     int32_t install_level,
                                     std::map<std::string, ConditionValue>& memo, unsigned depth);

// Fills `default_state` of every feature from the given Condition table rows.
void compute_feature_default_states(MsiContext& context,
                                    const std::vector<FeatureConditionRow>& condition_rows);

}  // namespace tarnsight::msi
