// Processor time, for tests that bound a piece of work by another piece of
// work measured in the same test: never by a fixed number of seconds, which
// holds on one machine and fails on a slower or busier one. Processor time
// does not grow while the machine runs other work; the ratio of two figures
// taken side by side holds on any machine, optimised or sanitized.
#pragma once

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <utility>

namespace tarnsight::testing {

inline std::chrono::nanoseconds clock_time(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// Processor time of the calling thread.
inline std::chrono::nanoseconds thread_cpu_time() { return clock_time(CLOCK_THREAD_CPUTIME_ID); }

// Processor time of this process, all its threads together.
inline std::chrono::nanoseconds process_cpu_time() { return clock_time(CLOCK_PROCESS_CPUTIME_ID); }

// The processor time the calling thread spends in `work()`.
template <typename Work>
std::chrono::nanoseconds thread_cpu_time_of(Work&& work) {
  const auto start = thread_cpu_time();
  std::forward<Work>(work)();
  return thread_cpu_time() - start;
}

// The processor time all threads of this process spend while `work()` runs.
template <typename Work>
std::chrono::nanoseconds process_cpu_time_of(Work&& work) {
  const auto start = process_cpu_time();
  std::forward<Work>(work)();
  return process_cpu_time() - start;
}

// Passes when `work` took at most `times` the `reference`, measured the same
// way in the same test. The reference floor of one millisecond keeps a tiny
// reference from turning clock granularity into a failure.
inline ::testing::AssertionResult at_most_times(std::chrono::nanoseconds work, double times,
                                                std::chrono::nanoseconds reference) {
  const double ms = std::chrono::duration<double, std::milli>(work).count();
  const double ref_ms = std::chrono::duration<double, std::milli>(reference).count();
  const double floor_ms = ref_ms < 1.0 ? 1.0 : ref_ms;
  if (ms <= times * floor_ms) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the work took " << ms << " ms of processor time, more than " << times << " times the "
         << ref_ms << " ms of the reference work";
}

// Passes when `large`, the processor time of some work on `scale` times as
// many items as the work that took `small`, is at most 6 × `scale` times
// `small`. Work in proportion to its items costs about `scale` times as much
// (up to twice that once its data outgrows the processor's caches); work that
// compares each item with those before it costs about `scale` squared times as
// much, and fails.
inline ::testing::AssertionResult grows_linearly(std::chrono::nanoseconds large,
                                                 std::chrono::nanoseconds small, double scale) {
  return at_most_times(large, 6 * scale, small);
}

}  // namespace tarnsight::testing
