// What the identification of the other installer families, and their readers,
// look at in one PE file: the file, its parsed headers, and its resources and
// version record as the caller read them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/source.h"
#include "formats/pe/pe.h"
#include "formats/pe/pe_details.h"

namespace tarnsight {

struct StubProbe {
  const ByteSource& source;
  const PeImage& image;
  const std::vector<PeResource>& resources;  // empty when the resource walk fails
  const std::optional<VersionInfo>& version;
};

// A probe over `details`, which must outlive it.
StubProbe new_stub_probe(const ByteSource& source, const PeImage& image, const PeDetails& details);

// The version value of `key` (ASCII case-insensitive), none without a version record.
std::optional<std::string> stub_version_value(const StubProbe& probe, std::string_view key);

}  // namespace tarnsight
