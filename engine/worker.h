// The engine worker role: one job from standard input, one reply envelope on
// standard output, exit code 0.
#pragma once

#include <optional>

#include "engine/job.h"
#include "engine/reply.h"

namespace tarnsight {

// Called after the job was read and decoded; an answer replaces running the
// job. Only the test executable sets one.
using WorkerFaultHook = std::optional<JobOutcome> (*)(const Job& job);

// The whole worker role; answers the process's exit code.
int run_engine_worker(WorkerFaultHook hook = nullptr);

// Runs one job: a JSON value or one plain-English sentence.
JobOutcome worker_run_job(Job job);
// The same answer as the worker writes it: the report-bearing jobs answer
// their record, printed in the text of its value form.
JobReply worker_answer(Job job);

}  // namespace tarnsight
