// The main job until the desktop shell exists: inspect one file in an engine
// worker and print the report as JSON text.
#pragma once

#include <string>

#include "app/engine_runner.h"

namespace tarnsight {

// Prints the report on standard output (exit code 0) or the error sentence
// on standard error (exit code 1).
int inspect_main_job(const std::string& path, const RunOptions& options = {});

}  // namespace tarnsight
