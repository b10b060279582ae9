// Faults the test executable can inject into its worker role, chosen by the
// environment variable TARNSIGHT_TEST_FAULT (comma-separated steps, run in
// order) and limited by TARNSIGHT_TEST_FAULT_PATH to jobs whose first member
// contains that text. Only the test executable compiles this.
#pragma once

#include <optional>

#include "engine/job.h"
#include "engine/reply.h"

namespace tarnsight {

std::optional<JobOutcome> run_test_faults(const Job& job);

}  // namespace tarnsight
