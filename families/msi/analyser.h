// What the Windows Installer analyser hands out besides the report: the
// package's files for extraction, and the tool that built the package.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "families/msi/cabinet_ref.h"
#include "formats/cab/cabx.h"

namespace tarnsight {

// One File row as extraction needs it.
struct PackageFile {
  msi::CabinetRef location;  // where the file's bytes are stored
  std::string key;           // the File table key
  std::string target;        // installed path, "[?]\{key}" when unknown
  bool operator==(const PackageFile&) const = default;
};

// Given to analyse_msi by the extraction of all files; replaced by one entry
// per File row of a package or merge module.
struct MsiCollector {
  std::vector<PackageFile> package_files;
};

// The tool that built a package, from its Creating Application summary text:
// "Windows Installer XML Toolset (3.11.2.4516)" gives "WiX Toolset 3.11.2.4516".
std::optional<std::string> authoring_tool(std::optional<std::string_view> creating_application);

}  // namespace tarnsight
