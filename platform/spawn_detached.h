// Starting a program that outlives the request and is never waited for.
#pragma once

#include <string>
#include <vector>

#include "base/expected.h"

namespace tarnsight::platform {

// Starts `program` (looked up in PATH when it has no "/") with `args` after
// it, through a double fork so nothing is left to reap, with no shell and
// with every inherited descriptor above standard error closed. A program that
// cannot be started answers the system's text, e.g. "No such file or
// directory (os error 2)".
Expected<void, std::string> spawn_detached(const std::string& program,
                                           const std::vector<std::string>& args);

}  // namespace tarnsight::platform
