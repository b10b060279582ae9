#include "engine/registry.h"

#include <fmt/format.h>

#include "families/burn/family.h"
#include "families/msi/payload_extract.h"
#include "engine/dispatch.h"
#include "engine/identify.h"
#include "engine/payload_chain.h"
#include "engine/scan.h"
#include "families/inno/family.h"
#include "families/nsis/family.h"

namespace tarnsight {

namespace {

std::string cannot_extract(std::string_view payload_id) {
  return fmt::format("payload '{}' cannot be extracted from this file", payload_id);
}

const FamilyReader* probe_family(const std::vector<FamilyReader>& registry,
                                 const ByteSource& source, const PeImage& image) {
  for (const FamilyReader& family : registry) {
    // The probe's note only says that the family answered; it is not kept.
    if (family.probe(source, image)) return &family;
  }
  return nullptr;
}

}  // namespace

std::vector<FamilyReader> reader_registry() {
  return {
      {"WiX Burn", burn_probe, burn_analyze, burn_extract},
      {"NSIS", nsis_probe, nsis_analyze, nsis_extract, nsis_extract_to},
      {"Inno Setup", inno_probe, inno_analyze, inno_extract},
      {"installer", packages_probe, packages_analyze, packages_extract, packages_extract_to},
  };
}

bool analyse_with_family(const std::vector<FamilyReader>& registry, const ByteSource& source,
                         const PeImage& image, Report& report) {
  const FamilyReader* family = probe_family(registry, source, image);
  if (!family) return false;
  if (auto done = family->analyse(source, image, report); !done) {
    Note note;
    note.level = NoteLevel::Limit;
    note.title = fmt::format("{} data could not be fully read", family->name);
    note.detail = done.error();
    report.notes.push_back(std::move(note));
  }
  return true;
}

namespace {

// A reader's answer with the sink's own sentence in place of the reader's
// words when the sink refused.
Expected<uint64_t, std::string> sink_answer(Expected<uint64_t, std::string> got,
                                            const ByteSink& sink) {
  if (!sink.failure().empty()) return unexpected(sink.failure());
  return got;
}

Expected<uint64_t, std::string> hand_over(Expected<Bytes, std::string> bytes, ByteSink& sink) {
  if (!bytes) return unexpected(std::move(bytes).error());
  const uint64_t size = bytes->size();
  if (!sink.take(std::move(*bytes))) return unexpected(std::string(kSinkRefused));
  return size;
}

}  // namespace

Expected<uint64_t, std::string> extract_payload_to(const std::string& path,
                                                   std::string_view payload_id, uint64_t limit,
                                                   ByteSink& sink) {
  return extract_payload_to(path, payload_id, limit, sink, reader_registry());
}

Expected<uint64_t, std::string> extract_payload_to(const std::string& path,
                                                   std::string_view payload_id, uint64_t limit,
                                                   ByteSink& sink,
                                                   const std::vector<FamilyReader>& registry) {
  if (payload_id.starts_with("msi-")) {
    return sink_answer(msi::extract_msi_payload_to(path, payload_id, limit, sink), sink);
  }
  auto source = open_file_source(path);
  if (!source) return unexpected(source.error().text());
  switch (classify_source(*source)) {
    case FileClass::Mz: {
      auto image = parse_pe_headers(*source);
      if (!image) return unexpected(image.error().text());
      const FamilyReader* family = probe_family(registry, *source, *image);
      if (!family) return unexpected(cannot_extract(payload_id));
      if (family->extract_to) {
        return sink_answer(family->extract_to(*source, *image, payload_id, limit, sink), sink);
      }
      return sink_answer(hand_over(family->extract(*source, *image, payload_id, limit), sink),
                         sink);
    }
    case FileClass::Zip:
    case FileClass::SevenZip:
      return sink_answer(extract_package_payload_to(*source, nullptr, payload_id, limit, sink),
                         sink);
    default:
      return unexpected(cannot_extract(payload_id));
  }
}

Expected<Bytes, std::string> extract_payload(const std::string& path, std::string_view payload_id,
                                             uint64_t limit) {
  return extract_payload(path, payload_id, limit, reader_registry());
}

Expected<Bytes, std::string> extract_payload(const std::string& path, std::string_view payload_id,
                                             uint64_t limit,
                                             const std::vector<FamilyReader>& registry) {
  BytesSink sink;
  auto got = extract_payload_to(path, payload_id, limit, sink, registry);
  if (!got) return unexpected(std::move(got).error());
  return std::move(sink.bytes());
}

}  // namespace tarnsight
