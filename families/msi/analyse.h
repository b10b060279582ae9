// The Windows Installer analysis of a database, patch, merge module or transform.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/expected.h"

namespace tarnsight {

struct Report;
struct MsiCollector;

// Fills the report with the analysis of the database at `path` after applying
// `transforms` in order with the `properties` set; answers one complete
// sentence when the database cannot be opened or read. `collector` is absent
// for an ordinary scan.
Expected<void, std::string> analyse_msi(
    const std::string& path, Report& report,
    const std::vector<std::pair<std::string, std::string>>& properties,
    const std::vector<std::string>& transforms, MsiCollector* collector = nullptr);

}  // namespace tarnsight
