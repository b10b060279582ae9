// The WiX Burn entry of the installer-family registry: probe, analyse and extract.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "base/source.h"

namespace tarnsight {

struct PeImage;
struct Report;

// A one-line note when the image has a ".wixburn" section with the Burn magic, else nothing.
std::optional<std::string> burn_probe(const ByteSource& source, const PeImage& image);

// Fills the report with the WiX Burn analysis, or answers an error sentence.
Expected<void, std::string> burn_analyze(const ByteSource& source, const PeImage& image,
                                         Report& report);

// The bytes of one payload (prefix "burn:"), at most `limit` of them, or an error sentence.
Expected<Bytes, std::string> burn_extract(const ByteSource& source, const PeImage& image,
                                          std::string_view payload_id, uint64_t limit);

}  // namespace tarnsight
