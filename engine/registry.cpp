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
      {"WiX Burn", burn_probe, burn_analyze, burn_extract, burn_extract_to, burn_extract_many},
      {"NSIS", nsis_probe, nsis_analyze, nsis_extract, nsis_extract_to},
      {"Inno Setup", inno_probe, inno_analyze, inno_extract, inno_extract_to, inno_extract_many},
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

Expected<uint64_t, std::string> hand_over(Expected<Bytes, std::string> bytes, ByteSink& sink) {
  if (!bytes) return unexpected(std::move(bytes).error());
  const uint64_t size = bytes->size();
  if (!sink.take(std::move(*bytes))) return unexpected(std::string(kSinkRefused));
  return size;
}

// The caller's batch, kept to its promise: a refusal by a sink answers with
// the sink's own sentence, and a payload the reader never closed is closed
// with `unserved` at the end.
class KeptBatch final : public ByteSinkBatch {
 public:
  KeptBatch(ByteSinkBatch& outer, size_t count) : outer_(outer), sinks_(count), done_(count) {}

  ByteSink* open(size_t index) override {
    if (index >= done_.size() || done_[index]) return nullptr;
    sinks_[index] = outer_.open(index);
    if (!sinks_[index]) done_[index] = true;
    return sinks_[index];
  }
  void close(size_t index, Expected<uint64_t, std::string> result) override {
    if (index >= done_.size() || done_[index] || !sinks_[index]) return;
    done_[index] = true;
    if (!sinks_[index]->failure().empty()) result = unexpected(sinks_[index]->failure());
    outer_.close(index, std::move(result));
  }
  // One payload through a reader of one: opened, read, closed.
  template <typename Read>
  void one(size_t index, Read&& read) {
    if (ByteSink* sink = open(index)) close(index, read(*sink));
  }
  template <typename Why>
  void close_rest(Why&& unserved) {
    for (size_t i = 0; i < done_.size(); ++i) {
      if (done_[i]) continue;
      if (!sinks_[i]) open(i);
      close(i, unexpected(std::string(unserved(i))));
    }
  }

 private:
  ByteSinkBatch& outer_;
  std::vector<ByteSink*> sinks_;
  std::vector<bool> done_;
};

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
  SingleSinkBatch batch(sink);
  const std::string ids[] = {std::string(payload_id)};
  extract_payloads_to(path, ids, limit, batch, registry);
  return std::move(batch).result();
}

void extract_payloads_to(const std::string& path, std::span<const std::string> ids, uint64_t limit,
                         ByteSinkBatch& batch) {
  extract_payloads_to(path, ids, limit, batch, reader_registry());
}

void extract_payloads_to(const std::string& path, std::span<const std::string> ids, uint64_t limit,
                         ByteSinkBatch& outer, const std::vector<FamilyReader>& registry) {
  KeptBatch batch(outer, ids.size());
  // Ids of the Windows Installer database are read from it, one by one.
  std::vector<size_t> others;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (!ids[i].starts_with("msi-")) {
      others.push_back(i);
      continue;
    }
    batch.one(i, [&](ByteSink& sink) {
      return msi::extract_msi_payload_to(path, ids[i], limit, sink);
    });
  }
  if (others.empty()) return;
  auto source = open_file_source(path);
  if (!source) {
    const std::string why = source.error().text();
    return batch.close_rest([&](size_t) { return why; });
  }
  switch (classify_source(*source)) {
    case FileClass::Mz: {
      auto image = parse_pe_headers(*source);
      if (!image) {
        const std::string why = image.error().text();
        return batch.close_rest([&](size_t) { return why; });
      }
      const FamilyReader* family = probe_family(registry, *source, *image);
      if (!family) break;
      if (family->extract_many) {
        std::vector<std::string> wanted;
        for (size_t i : others) wanted.push_back(ids[i]);
        SubBatch sub(batch, others);
        family->extract_many(*source, *image, wanted, limit, sub);
        break;
      }
      for (size_t i : others) {
        batch.one(i, [&](ByteSink& sink) -> Expected<uint64_t, std::string> {
          if (family->extract_to) return family->extract_to(*source, *image, ids[i], limit, sink);
          return hand_over(family->extract(*source, *image, ids[i], limit), sink);
        });
      }
      break;
    }
    case FileClass::Zip:
    case FileClass::SevenZip:
      for (size_t i : others) {
        batch.one(i, [&](ByteSink& sink) {
          return extract_package_payload_to(*source, nullptr, ids[i], limit, sink);
        });
      }
      break;
    default:
      break;
  }
  // What no reader served cannot be extracted from this file.
  batch.close_rest([&](size_t i) { return cannot_extract(ids[i]); });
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
