// The route of files that start like a ZIP: MSIX/AppX packages and bundles,
// and plain ZIP archives.
#pragma once

#include <cstdint>

#include "base/source.h"
#include "model/report.h"

namespace tarnsight {

// Fills the report for a package, a bundle or a plain ZIP. Never fails.
void analyse_zip_package(const ByteSource& source, uint64_t file_size, Report& report);

}  // namespace tarnsight
