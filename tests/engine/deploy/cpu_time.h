// CPU time of the calling thread, for time limits that must hold however busy
// the machine running the tests is.
#pragma once

#include <time.h>

#include <chrono>

namespace tarnsight::testing {

inline std::chrono::nanoseconds thread_cpu_time() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace tarnsight::testing
