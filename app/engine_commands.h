// The engine commands of the desktop side as plain functions: each builds its
// job, runs it in a worker on the calling thread (guarded: an internal failure
// becomes the internal-error sentence) and answers the JSON text the command
// delivers, or one error sentence.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/answer_records.h"
#include "app/engine_runner.h"
#include "base/expected.h"
#include "model/report.h"

namespace tarnsight {

// JSON text, or one sentence shown to the user unchanged.
using CommandAnswer = Expected<std::string, std::string>;

// The runner's copies, one per answer type.
Expected<Table, std::string> run_table_job(const Job& job, const RunOptions& options = {});
Expected<Report, std::string> run_inspect_job(const Job& job, const RunOptions& options = {});
Expected<OptionsMap, std::string> run_options_map_job(const Job& job,
                                                      const RunOptions& options = {});

inline constexpr uint64_t kMsiTableMaxRows = 200000;

CommandAnswer inspect(const std::string& path, const RunOptions& options = {});
CommandAnswer inspect_with_transforms(const std::string& path,
                                      const std::vector<std::string>& transforms,
                                      const RunOptions& options = {});
// Absent (or null) transforms are none.
CommandAnswer msi_table(const std::string& path, const std::string& table,
                        const std::optional<std::vector<std::string>>& transforms,
                        const RunOptions& options = {});
CommandAnswer transform_edits(const std::string& msi, const std::string& mst,
                              const RunOptions& options = {});
CommandAnswer options_map(const std::string& path,
                          const std::optional<std::vector<std::string>>& transforms,
                          const RunOptions& options = {});

}  // namespace tarnsight
