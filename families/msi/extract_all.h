// Extracting every file of a Windows Installer package: the answer record and
// the extraction itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/expected.h"
#include "model/extracted.h"

namespace tarnsight {

// Writes every file the package or merge module installs into `out`, laid out
// by install path, after applying `transforms`.
Expected<Extracted, std::string> extract_msi_files(const std::string& path, const std::string& out,
                                                   const std::vector<std::string>& transforms);

}  // namespace tarnsight
