// The "installer" entry of the installer-family registry (the other installer
// families) and the payload-id step runner.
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

// Hands everything to extract_package_payload.
Expected<Bytes, std::string> packages_extract(const ByteSource& source, const PeImage& image,
                                              std::string_view payload_id, uint64_t limit);

// Runs the "|"-joined steps of the payload id; `image` is null for a ZIP container.
Expected<Bytes, std::string> extract_package_payload(const ByteSource& source,
                                                     const PeImage* image,
                                                     std::string_view payload_id,
                                                     uint64_t limit);

}  // namespace tarnsight
