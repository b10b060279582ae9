// Limits the worker process puts on itself.
#pragma once

#include <cstdint>

namespace tarnsight::platform {

inline constexpr uint64_t kWorkerMemoryLimit = uint64_t{4} << 30;

// Caps the process's address space at 4 GiB. A failure leaves the process
// without a limit and says nothing. Off in sanitizer builds.
void limit_process_memory();

}  // namespace tarnsight::platform
