// When an action runs: its places in the install sequences and the buttons
// that start it, with each condition's verdict on a default install.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "families/msi/context.h"

namespace tarnsight::msi {

// "always", or "if {condition} ({verdict})".
std::string condition_when_text(const MsiContext& context, std::string_view condition);

// The sequence entries with a number above 0 and the first two DoAction
// events of the action, joined by "; "; none when nothing schedules it.
std::optional<std::string> sequence_when_text(const MsiContext& context,
                                              const SequenceTables& sequences,
                                              std::string_view action);

// "start", "stop", "delete" for the bits that are set, joined by ", ".
std::string service_control_text(int32_t event, int32_t start_bit, int32_t stop_bit,
                                 int32_t delete_bit);

}  // namespace tarnsight::msi
