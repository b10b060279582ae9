/*
 * Decides for each feature whether a default install takes it, as true, false or unknown. The
 * levels are settled first, from the Feature rows and then from the Condition rows that hold, and
 * after that a recursive walk up the parents combines each level with the state above it. One memo
 * serves all the walks, so a shared parent is worked out once.
 */
#include "families/msi/feature_states.h"

#include "families/msi/condition.h"

namespace tarnsight::msi {

namespace {
// Bounds the walk when parents form a loop such as A, B, A: the memo is filled only on the way
// back, so it can't stop one.
constexpr unsigned kMaxDepth = 64;
}

ConditionValue feature_default_state(const std::string& id,
                                     const std::map<std::string, FeatureRow>& features,
                                     const std::map<std::string, FeatureLevel>& levels,
                                     int32_t install_level,
                                     std::map<std::string, ConditionValue>& memo, unsigned depth) {
  if (auto m = memo.find(id); m != memo.end()) return m->second;
  auto f = features.find(id);
  if (depth > kMaxDepth || f == features.end()) return ConditionValue::Unknown;
  const FeatureRow& row = f->second;

  bool in_range = false;
  ConditionValue own = ConditionValue::Unknown;
  auto l = levels.find(id);
  if (l != levels.end() && l->second.known) {
    // Level 0 is off whatever the install level; otherwise the limit is inclusive, so level 3 is
    // in range at install level 3.
    in_range = l->second.level != 0 && l->second.level <= install_level;
    own = in_range ? ConditionValue::True : ConditionValue::False;
  }

  ConditionValue parent = ConditionValue::True;
  if (row.parent && *row.parent != id) {
    parent = feature_default_state(*row.parent, features, levels, install_level, memo, depth + 1);
  }

  ConditionValue result;
  if (in_range && row.advertised) {
    result = ConditionValue::False;
  } else if (own == ConditionValue::False) {
    result = ConditionValue::False;
  } else if (own == ConditionValue::Unknown) {
    // A parent that is left out settles the answer even when this feature's own level is unknown.
    result = parent == ConditionValue::False ? ConditionValue::False : ConditionValue::Unknown;
  } else {
    result = parent;
  }
  memo[id] = result;
  return result;
}

void compute_feature_default_states(MsiContext& context,
                                    const std::vector<FeatureConditionRow>& condition_rows) {
  std::map<std::string, FeatureLevel> levels;
  for (const auto& [id, row] : context.features) levels[id] = {true, row.level};
  for (const FeatureConditionRow& c : condition_rows) {
    switch (evaluate_condition(c.condition, context)) {
      case ConditionValue::True:
        levels[c.feature] = {true, c.level};
        break;
      case ConditionValue::Unknown:
        // Rows apply in order, so a later row that holds makes the level known again.
        levels[c.feature] = {false, 0};
        break;
      case ConditionValue::False:
        break;
    }
  }
  std::map<std::string, ConditionValue> memo;
  std::map<std::string, ConditionValue> states;
  for (const auto& [id, row] : context.features) {
    states[id] =
        feature_default_state(id, context.features, levels, context.install_level, memo, 0);
  }
  for (auto& [id, row] : context.features) row.default_state = states[id];
}

}  // namespace tarnsight::msi
