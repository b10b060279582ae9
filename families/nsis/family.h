// The NSIS entry of the installer-family registry: probe, analyse and extract.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/byte_sink.h"
#include "base/expected.h"
#include "base/source.h"

namespace tarnsight {

struct Evidence;
struct PeImage;
struct Report;

// A one-line note when the NSIS first header ("NullsoftInst") lies after the image, else nothing.
std::optional<std::string> nsis_probe(const ByteSource& source, const PeImage& image);
// The same note as evidence located at the first header (its 28 bytes).
std::optional<Evidence> nsis_probe_evidence(const ByteSource& source, const PeImage& image);

// Fills the report with the NSIS analysis, or answers an error sentence.
Expected<void, std::string> nsis_analyze(const ByteSource& source, const PeImage& image,
                                         Report& report);
// The same analysis of a file whose probe answered `found`: the archive is
// opened at the first header found there, not looked for again.
Expected<void, std::string> nsis_analyse_found(const ByteSource& source, const PeImage& image,
                                               const Evidence& found, Report& report);

// The bytes of one payload (prefix "nsis:file:" or "nsis:uninstaller:"), at most `limit` of them,
// or an error sentence.
Expected<Bytes, std::string> nsis_extract(const ByteSource& source, const PeImage& image,
                                          std::string_view payload_id, uint64_t limit);
Expected<uint64_t, std::string> nsis_extract_to(const ByteSource& source, const PeImage& image,
                                                std::string_view payload_id, uint64_t limit,
                                                ByteSink& sink);

}  // namespace tarnsight
