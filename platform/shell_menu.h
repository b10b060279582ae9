// The right-click entry "Inspect with Tarnsight" for installer files.
#pragma once

#include <string>

#include "base/expected.h"

namespace tarnsight::platform {

// Writes the entry for every installer extension; the first failure's text.
Expected<void, std::string> register_shell_menu();

// Whether the entry is there and names this very program.
bool shell_menu_registered();

// Removes the entry, ignoring every failure.
void remove_shell_menu();

}  // namespace tarnsight::platform
