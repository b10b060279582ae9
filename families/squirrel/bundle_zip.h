// The zip archive a Squirrel.Windows Setup.exe carries in a "DATA" resource,
// holding RELEASES and the full .nupkg package.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/pe/stub_probe.h"
#include "formats/zip/zip.h"

namespace tarnsight {

struct SquirrelZip {
  std::string resource_path;
  std::vector<ZipEntryInfo> entries;  // data offsets count from the resource data
  uint64_t offset = 0;                // file offset of the resource data
  uint64_t size = 0;                  // declared size, not clamped to the file
};

// The first "DATA" resource holding a zip with "RELEASES" and a ".nupkg" entry.
// Resources sharing one data window are listed once, and at most 16 windows
// that start like a zip are listed.
std::optional<SquirrelZip> find_squirrel_zip_resource(const ByteSource& source,
                                                      const std::vector<PeResource>& resources);

inline std::optional<SquirrelZip> find_squirrel_zip_resource(const StubProbe& probe) {
  return find_squirrel_zip_resource(probe.source, probe.resources);
}

}  // namespace tarnsight
