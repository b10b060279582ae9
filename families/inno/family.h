// The Inno Setup entry of the installer-family registry: probe, analyse and extract.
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

// A one-line note when the Inno Setup loader offset table is found, else nothing.
std::optional<std::string> inno_probe(const ByteSource& source, const PeImage& image);

// Fills the report with the Inno Setup analysis, or answers an error sentence.
Expected<void, std::string> inno_analyze(const ByteSource& source, const PeImage& image,
                                         Report& report);

// The bytes of one payload (prefix "inno:file:"), at most `limit` of them, or an error sentence.
Expected<Bytes, std::string> inno_extract(const ByteSource& source, const PeImage& image,
                                          std::string_view payload_id, uint64_t limit);

// The same payload handed to `sink` as it is decompressed, answering its size.
Expected<uint64_t, std::string> inno_extract_to(const ByteSource& source, const PeImage& image,
                                                std::string_view payload_id, uint64_t limit,
                                                ByteSink& sink);

// Several payloads in one pass: the setup data read once, every chunk
// decompressed once (payload i is `ids[i]`).
void inno_extract_many(const ByteSource& source, const PeImage& image,
                       std::span<const std::string> ids, uint64_t limit, ByteSinkBatch& batch);

}  // namespace tarnsight
