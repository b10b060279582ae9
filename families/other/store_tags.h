// The tags that store and updater download stubs carry: the Microsoft Store
// Installer's product tag and Google's Omaha tag in the certificate table,
// and Google's updater resource.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "formats/pe/stub_probe.h"

namespace tarnsight {

struct StoreTag {
  nlohmann::json json;
  uint64_t offset = 0;  // file offset of "MSStoreTag001"
  uint64_t length = 0;  // from the magic to the end of the compressed tag
};

struct OmahaTag {
  uint64_t offset = 0;  // file offset of "Gact2.0Omaha"
  std::string text;     // UTF-8, trailing NULs removed
};

// The first "MSStoreTag001" in the certificate table with its zlib JSON tag
// (at most 1 MiB inflated); none when anything is missing or broken.
std::optional<StoreTag> find_store_tag(const StubProbe& probe);

// The first "Gact2.0Omaha" in the certificate table with its tag text.
std::optional<OmahaTag> find_omaha_tag(const StubProbe& probe);

// The first resource whose displayed name, upper-cased, contains
// "UPDATER.PACKED.7Z" or "GOOGLEUPDATE".
const PeResource* find_updater_resource(const std::vector<PeResource>& resources);

}  // namespace tarnsight
