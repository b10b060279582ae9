// The "installer" entry of the installer-family registry (the other installer
// families): probe and analysis.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/source.h"
#include "base/expected.h"

namespace tarnsight {

struct PeImage;
struct Report;

// A one-line description when the stub identifier recognises one of the other
// installer families, else nothing.
std::optional<std::string> packages_probe(const ByteSource& source, const PeImage& image);

// Fills the report for the recognised family, or answers an error sentence.
Expected<void, std::string> packages_analyze(const ByteSource& source, const PeImage& image,
                                             Report& report);

}  // namespace tarnsight
