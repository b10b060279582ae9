/*
 * Builds one evidence value whose source text, table field and row field come from the same two
 * arguments.
 */
#include "families/msi/evidence.h"

#include <fmt/format.h>

namespace tarnsight {

Evidence msi_row_evidence(std::string_view table, std::string_view key) {
  Evidence e;
  e.source = fmt::format("MSI {} table, row '{}'", table, key);
  e.table = std::string(table);
  e.row = std::string(key);
  return e;
}

}  // namespace tarnsight
