// What a program says beyond its headers: its resources, version record,
// manifest and imports, read once by whoever first needs them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/source.h"
#include "formats/pe/pe.h"

namespace tarnsight {

struct PeDetails {
  std::vector<PeResource> resources;  // empty when there are none or the walk failed
  std::vector<ImportedDll> imports;
  std::optional<VersionInfo> version;
  std::optional<std::string> manifest;
  bool operator==(const PeDetails&) const = default;
};

PeDetails read_pe_details(const ByteSource& source, const PeImage& image);

}  // namespace tarnsight
