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

}  // namespace tarnsight
