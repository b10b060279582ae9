// CustomAction rows and sequences built in the test, for readers that take
// them from the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "families/msi/context.h"
#include "formats/msidb/msidb.h"

namespace tarnsight::testing {

struct CaRow {
  std::string action;
  int32_t type;
  std::string source;
  std::string target;
};

inline QueryResult ca_rows(const std::vector<CaRow>& rows) {
  QueryResult result;
  result.columns = {{"Action", "s72"}, {"Type", "i2"}, {"Source", "S72"}, {"Target", "S255"}};
  for (const CaRow& row : rows) {
    result.rows.push_back(
        {CellStr{row.action}, CellInt{row.type}, CellStr{row.source}, CellStr{row.target}});
  }
  return result;
}

}  // namespace tarnsight::testing
