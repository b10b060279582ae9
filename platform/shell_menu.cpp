#include "platform/shell_menu.h"

namespace tarnsight::platform {

Expected<void, std::string> register_shell_menu() {
  return unexpected(std::string("The right-click entry is not available yet."));
}

bool shell_menu_registered() { return false; }

void remove_shell_menu() {}

}  // namespace tarnsight::platform
