// Report pieces made from an opened 7z archive, shown by every family that
// carries one: the file table and the member payloads.
#pragma once

#include <string_view>

#include "formats/sevenz/archive.h"
#include "model/report.h"

namespace tarnsight {

// Columns "Name", "Size", "Method"; one row per entry that is not a directory,
// at most 5,000 (then `total_rows` holds the full count).
Table seven_z_file_table(std::string_view id, std::string_view title,
                         const SevenZipArchive& archive);

// One payload per member whose name ends in an installer-like extension; the
// id is "{base}|7z:{i}", or "7z:{i}" with an empty base.
void add_7z_member_payloads(Report& report, const SevenZipArchive& archive,
                            std::string_view base_id, std::string_view location);

}  // namespace tarnsight
