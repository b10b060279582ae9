// The raw views of a Windows Installer database behind the "table" and
// "transform_edits" jobs: one table row by row, and the edits of a transform.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/expected.h"
#include "model/report.h"

namespace tarnsight {

// One table of a package or patch (a ".msp" extension in any case opens it
// as a patch) after applying `transforms` in order; table id "raw-{table}".
Expected<Table, std::string> raw_table_view(const std::string& path, const std::string& table,
                                            uint64_t max_rows,
                                            const std::vector<std::string>& transforms);

// What the transform `mst` changes in the package `msi`: table "mst-edits".
Expected<Table, std::string> transform_edits_view(const std::string& msi, const std::string& mst);

// The JSON value of a table answer.
Expected<nlohmann::json, std::string> table_to_json_value(const Table& table);

}  // namespace tarnsight
