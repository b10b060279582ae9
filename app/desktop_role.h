// The desktop role: start-up, the window module, and the program's side of
// every request, push and window event the module carries.
#pragma once

#include <string>

namespace tarnsight {

class CommandTestHooks;

// Runs the desktop application; the process's exit code. `module_path` is
// the window module's path relative to the executable's folder; `hooks` are
// the test build's (null in the product).
int run_desktop_role(int argc, char** argv, const std::string& module_path,
                     CommandTestHooks* hooks);

}  // namespace tarnsight
