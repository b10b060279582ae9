/*
 * Words the schedule of an action and the events of a service control. sequence_when_text collects
 * an action's entries and has condition_when_text phrase each one's condition, while
 * service_control_text works alone on bit values.
 */
#include "families/msi/action_when.h"

#include <fmt/format.h>

#include <vector>

#include "base/text.h"
#include "families/msi/condition.h"

namespace tarnsight::msi {

std::string condition_when_text(const MsiContext& context, std::string_view condition) {
  const std::string_view trimmed = trim_text(condition);
  // A missing condition and a literal 1 both always hold, so they skip evaluation.
  if (trimmed.empty() || trimmed == "1") return "always";
  std::string_view verdict;
  switch (evaluate_condition(trimmed, context)) {
    case ConditionValue::True:
      verdict = "true on a default install";
      break;
    case ConditionValue::False:
      verdict = "false on a default install";
      break;
    default:
      verdict = "depends on install-time values";
      break;
  }
  return fmt::format("if {} ({})", clean_display_text(trimmed), verdict);
}

std::optional<std::string> sequence_when_text(const MsiContext& context,
                                              const SequenceTables& sequences,
                                              std::string_view action) {
  std::vector<std::string> parts;
  const std::string key(action);
  const std::pair<const std::map<std::string, SequenceEntry>*, std::string_view> maps[] = {
      {&sequences.execute, "Install sequence"}, {&sequences.ui, "UI sequence"}};
  for (const auto& [map, name] : maps) {
    const auto it = map->find(key);
    // Negative numbers mark actions run when the install ends, such as on cancel or error, and 0
    // gives no place in the order either.
    if (it == map->end() || it->second.sequence <= 0) continue;
    parts.push_back(fmt::format("{} #{}, {}", name, it->second.sequence,
                                condition_when_text(context, it->second.condition)));
  }
  if (const auto it = sequences.do_actions.find(key); it != sequences.do_actions.end()) {
    size_t taken = 0;
    for (const DoActionEvent& event : it->second) {
      // Further buttons are dropped without a sign in the text.
      if (taken++ == 2) break;
      parts.push_back(fmt::format("when '{}' is pressed, {}", event.control,
                                  condition_when_text(context, event.condition)));
    }
  }
  if (parts.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(parts, "; "));
}

// The caller picks the bits, so install and uninstall events can share this: event 3 with bits 1,
// 2 and 8 gives "start, stop". No set bit gives an empty text.
std::string service_control_text(int32_t event, int32_t start_bit, int32_t stop_bit,
                                 int32_t delete_bit) {
  std::vector<std::string_view> words;
  if (event & start_bit) words.push_back("start");
  if (event & stop_bit) words.push_back("stop");
  if (event & delete_bit) words.push_back("delete");
  return fmt::format("{}", fmt::join(words, ", "));
}

}  // namespace tarnsight::msi
