/*
 * Sets the soft address-space limit to the fixed cap, or to a lower hard limit, and leaves the
 * hard limit itself unchanged.
 */
#include "platform/process.h"

#include <sys/resource.h>

#include "platform/fatal.h"

namespace tarnsight::platform {

void limit_process_memory() {
  if (sanitizer_build()) return;
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_AS, &lim) != 0) return;
  rlim_t want = static_cast<rlim_t>(kWorkerMemoryLimit);
  if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < want) want = lim.rlim_max;
  lim.rlim_cur = want;
  ::setrlimit(RLIMIT_AS, &lim);
}

}  // namespace tarnsight::platform
