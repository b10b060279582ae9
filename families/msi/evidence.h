// Evidence pointing at one row of an MSI table.
#pragma once

#include <string_view>

#include "model/report.h"

namespace tarnsight {

// Source "MSI {table} table, row '{key}'", with the table and row fields set.
Evidence msi_row_evidence(std::string_view table, std::string_view key);

}  // namespace tarnsight
