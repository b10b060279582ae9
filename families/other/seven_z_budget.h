// How much 7z work one analysis may spend on archives an installer carries:
// a hostile file can hold thousands of small archives, each with a large
// encoded header. One value per analysis, handed to every reader that opens
// archives; the archives over it are counted, not opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/expected.h"
#include "base/source.h"
#include "formats/sevenz/archive.h"
#include "model/report.h"

namespace tarnsight {

struct SevenZipBudget {
  uint64_t archives_left = 32;
  uint64_t header_bytes_left = 268'435'456;
  uint64_t passed_over = 0;  // archives not opened for want of budget
};

// The archive, or its open error; none when the budget does not cover it
// (then it is counted in `passed_over`).
std::optional<Expected<SevenZipArchive, std::string>> open_7z_within_budget(
    const ByteSource& source, SevenZipBudget& budget);

// The note "Not every 7z archive was opened" when some archive was passed over.
void add_seven_z_budget_note(Report& report, const SevenZipBudget& budget);

}  // namespace tarnsight
