// The largest single request made of operator new in this test executable
// since the last reset: a bound on what a reader sizes by a count it read,
// which holds on any machine. Peak memory does not show a request whose pages
// are never written, which the system grants without holding them.
#pragma once

#include <cstddef>

namespace tarnsight::testing {

void reset_largest_allocation();
size_t largest_allocation();

}  // namespace tarnsight::testing
