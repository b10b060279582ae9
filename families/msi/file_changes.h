// The File table summed up as changes: one per install area, one per file
// whose path alone makes it notable, and one per kernel driver file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "families/msi/context.h"
#include "formats/msidb/msidb.h"
#include "model/report.h"

namespace tarnsight::msi {

struct FileArea {
  std::string example;  // the first non-empty path that fell into the area
  uint64_t installed = 0;
  uint64_t installed_bytes = 0;
  uint64_t left_out = 0;
  uint64_t conditional = 0;
};

struct DriverVariant {
  std::string file;
  std::optional<std::string> when;
  ConditionValue installs = ConditionValue::Unknown;
};

// The install area a path is counted in: "C:\Program Files\Vendor",
// "C:\Windows\System32", or the path's folder when no known root matches.
std::string file_install_area(std::string_view path);

// Appends the classifier changes (row order), the area changes (area order)
// and the driver changes (path order).
void add_file_changes(const MsiContext& context, const QueryResult& file_rows, Report& report);

}  // namespace tarnsight::msi
