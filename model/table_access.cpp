/*
 * Reads a decoded report in steps: find_table picks a table, column_index turns a column name into
 * a position, and cell_at or setup_files_of reads the cells at such positions. A missing column
 * stays an empty optional all the way, so column_index's result can be passed on unchecked. The
 * table pointer and cell views point into the caller's data and must not outlive it.
 */
#include "model/table_access.h"

#include <variant>

namespace tarnsight {

const Table* find_table(const Report& report, std::string_view id) {
  for (const Tab& tab : report.tabs) {
    for (const Block& block : tab.blocks) {
      if (const auto* table = std::get_if<Table>(&block.base()); table && table->id == id) {
        return table;
      }
    }
  }
  return nullptr;
}

std::optional<size_t> column_index(const Table& table, std::string_view name) {
  for (size_t i = 0; i < table.columns.size(); ++i) {
    if (table.columns[i].name == name) return i;
  }
  return std::nullopt;
}

std::optional<std::string_view> cell_at(const std::vector<std::string>& row,
                                        std::optional<size_t> index) {
  if (!index || *index >= row.size()) return std::nullopt;
  return row[*index];
}

std::vector<SetupFile> setup_files_of(const Table& table, std::optional<size_t> path_at,
                                      std::optional<size_t> when_at,
                                      std::optional<size_t> where_at) {
  // Copies the text out of cell_at's view; a missing cell stays empty, so each row still gives one
  // SetupFile.
  const auto cell = [](const std::vector<std::string>& row, std::optional<size_t> at) {
    const auto text = cell_at(row, at);
    return text ? std::optional<std::string>(*text) : std::nullopt;
  };
  std::vector<SetupFile> files;
  files.reserve(table.rows.size());
  for (const auto& row : table.rows) {
    files.push_back({cell(row, path_at), cell(row, when_at), cell(row, where_at)});
  }
  return files;
}

}  // namespace tarnsight
