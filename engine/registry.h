// The installer-family registry: the one seam between the engine and the
// family readers that take a PE image (WiX Burn, NSIS, Inno Setup, the others).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/pe/pe.h"
#include "model/report.h"
#include "base/source.h"
#include "base/byte_sink.h"
#include "base/expected.h"

namespace tarnsight {

struct FamilyReader {
  std::string_view name;  // as shown in notes
  // A one-line note when the file is of this family, nothing when it is not.
  std::optional<std::string> (*probe)(const ByteSource& source, const PeImage& image);
  Expected<void, std::string> (*analyse)(const ByteSource& source, const PeImage& image,
                                         Report& report);
  Expected<Bytes, std::string> (*extract)(const ByteSource& source, const PeImage& image,
                                          std::string_view payload_id, uint64_t limit);
  // The same payload handed to `sink` as it is decoded, answering its size;
  // families without it are read into memory first.
  Expected<uint64_t, std::string> (*extract_to)(const ByteSource& source, const PeImage& image,
                                                std::string_view payload_id, uint64_t limit,
                                                ByteSink& sink) = nullptr;
  // Several payloads handed out in one pass (payload i is ids[i]), each
  // solid stream decoded once; families without it are asked once per payload.
  void (*extract_many)(const ByteSource& source, const PeImage& image,
                       std::span<const std::string> ids, uint64_t limit,
                       ByteSinkBatch& batch) = nullptr;
};

// "WiX Burn", "NSIS", "Inno Setup", "installer", in that order.
std::vector<FamilyReader> reader_registry();

// The analysis walk: the first family whose probe answers analyses the file
// (a failure becomes the note "{} data could not be fully read"). Answers
// whether a family answered.
bool analyse_with_family(const std::vector<FamilyReader>& registry, const ByteSource& source,
                         const PeImage& image, Report& report);

// One payload of the file (never more than `limit` bytes) handed to `sink` as
// it is decoded, answering its size, or an error sentence shown as it stands
// (the sink's own when it refused). Ids beginning "msi-" are read from the
// Windows Installer database; others go to the family that claims a PE image,
// or to the package steps for a ZIP or 7z file.
Expected<uint64_t, std::string> extract_payload_to(const std::string& path,
                                                   std::string_view payload_id, uint64_t limit,
                                                   ByteSink& sink);
Expected<uint64_t, std::string> extract_payload_to(const std::string& path,
                                                   std::string_view payload_id, uint64_t limit,
                                                   ByteSink& sink,
                                                   const std::vector<FamilyReader>& registry);

// Several payloads of one file (payload i is ids[i], never more than `limit`
// bytes each), handed to the batch as they are decoded, in the order the file
// stores them: the file is opened and its family found once, and a family
// that can decodes each solid stream once for them all. Every payload is
// opened once and closed with its size or the sentence extract_payload_to
// would give.
void extract_payloads_to(const std::string& path, std::span<const std::string> ids, uint64_t limit,
                         ByteSinkBatch& batch);
void extract_payloads_to(const std::string& path, std::span<const std::string> ids, uint64_t limit,
                         ByteSinkBatch& batch, const std::vector<FamilyReader>& registry);

// The bytes of one payload, for callers that need them in memory.
Expected<Bytes, std::string> extract_payload(const std::string& path, std::string_view payload_id,
                                             uint64_t limit);
Expected<Bytes, std::string> extract_payload(const std::string& path, std::string_view payload_id,
                                             uint64_t limit,
                                             const std::vector<FamilyReader>& registry);

}  // namespace tarnsight
