// Reading report tables by id, column name and position without trusting
// their shape: a report decoded from JSON may hold rows shorter than its
// columns, or no such column at all.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/report.h"

namespace tarnsight {

// The first table block with this id, tabs and blocks in order.
const Table* find_table(const Report& report, std::string_view id);

// The position of the column with exactly this name.
std::optional<size_t> column_index(const Table& table, std::string_view name);

// The cell at the position, when the position is known and the row reaches it.
std::optional<std::string_view> cell_at(const std::vector<std::string>& row,
                                        std::optional<size_t> index);

// The rows of a Files table as setup files, their cells taken at these positions.
std::vector<SetupFile> setup_files_of(const Table& table, std::optional<size_t> path_at,
                                      std::optional<size_t> when_at,
                                      std::optional<size_t> where_at);

}  // namespace tarnsight
