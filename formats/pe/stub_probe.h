// What the identification of the other installer families, and their readers,
// look at in one PE file: its resources and version record (read once), the
// file and its parsed headers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/source.h"
#include "formats/pe/pe.h"

namespace tarnsight {

struct StubProbe {
  const ByteSource& source;
  const PeImage& image;
  std::vector<PeResource> resources;  // empty when the resource walk fails
  std::optional<VersionInfo> version;
};

StubProbe new_stub_probe(const ByteSource& source, const PeImage& image);

// The version value of `key` (ASCII case-insensitive), none without a version record.
std::optional<std::string> stub_version_value(const StubProbe& probe, std::string_view key);

}  // namespace tarnsight
