// Installers and archives a program carries in its own resources: MSI
// packages, patches and transforms, cabinets, 7z and zip archives, and large
// programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/pe/stub_probe.h"

namespace tarnsight {

struct ResourcePayload {
  std::string path;  // resource_path of the resource
  std::string kind;  // "7z", "msi", "msp", "mst", "cab", "zip" or "exe"
  uint64_t offset = 0;
  uint64_t size = 0;
};

// In resource-list order: resources of at least 1,024 bytes whose data lies in
// the file and whose first 64 bytes name a kept kind (a program only above
// 65,535 bytes). Never fails; unreadable resources are left out.
std::vector<ResourcePayload> list_resource_payloads(const StubProbe& probe);

}  // namespace tarnsight
