// What a worker that was killed, or ended by a signal or a failure, could not
// remove itself: the nested scans' work folders named after it and the
// temporary files of the file it was writing. The desktop side removes them
// once the worker is gone.
#pragma once

#include <cstdint>

#include "engine/job.h"

namespace tarnsight {

void remove_what_the_worker_left(const Job& job, int64_t pid);

}  // namespace tarnsight
