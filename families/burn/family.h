// The WiX Burn entry of the installer-family registry: probe, analyse and extract.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/byte_sink.h"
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

// The same payload handed to `sink` as it is decompressed, its bytes checked
// against the manifest's Hash on the way; answers its size.
Expected<uint64_t, std::string> burn_extract_to(const ByteSource& source, const PeImage& image,
                                                std::string_view payload_id, uint64_t limit,
                                                ByteSink& sink);

// Several payloads in one pass: the section and the manifest read once, every
// cabinet folder decompressed once (payload i is `ids[i]`).
void burn_extract_many(const ByteSource& source, const PeImage& image,
                       std::span<const std::string> ids, uint64_t limit, ByteSinkBatch& batch);

}  // namespace tarnsight
