// Well-known custom action entry points of the common authoring toolsets and
// what each one does.
#pragma once

#include <optional>
#include <string_view>

#include "model/report.h"

namespace tarnsight::msi {

struct KnownAction {
  std::string_view description;
  std::optional<ChangeCategory> category;  // none when the action declares no change itself
  bool quiet_exec = false;                 // runs a command line held in a property
};

// The entry point's description, looked up after trimming white space; the
// names match exactly and case-sensitively.
std::optional<KnownAction> known_action_description(std::string_view name);

}  // namespace tarnsight::msi
