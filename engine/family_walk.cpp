// The walks over the family registry: identification, analysis and payload
// extraction. No family is named here; the rows say everything.
#include <fmt/format.h>

#include "engine/registry.h"

namespace tarnsight {

namespace {

std::string cannot_extract(std::string_view payload_id) {
  return fmt::format("payload '{}' cannot be extracted from this file", payload_id);
}

Expected<uint64_t, std::string> extract_one(const FamilyReader& family, const FamilyFile& file,
                                            std::string_view payload_id, uint64_t limit,
                                            ByteSink& sink) {
  if (!family.extract_to) return unexpected(cannot_extract(payload_id));
  return family.extract_to(file, payload_id, limit, sink);
}

const FamilyReader* claimed_by(const std::vector<FamilyReader>& registry,
                               std::string_view payload_id) {
  for (const FamilyReader& family : registry) {
    if (!family.id_prefix.empty() && payload_id.starts_with(family.id_prefix)) return &family;
  }
  return nullptr;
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

const StubProbe& stub_probe_of(const FamilyFile& file) {
  if (!file.stub_probe) {
    const PeDetails& details =
        file.details ? *file.details
                     : file.read_details.emplace(read_pe_details(file.source, *file.image));
    file.stub_probe.emplace(new_stub_probe(file.source, *file.image, details));
  }
  return *file.stub_probe;
}

std::optional<IdentifiedFamily> identify_family(const std::vector<FamilyReader>& registry,
                                                const FamilyFile& file) {
  for (const FamilyReader& family : registry) {
    if (family.input != file.file_class) continue;
    auto evidence = family.probe(file);
    if (!evidence) continue;
    if (!family.analyse) return std::nullopt;  // a stop
    return IdentifiedFamily{&family, std::move(*evidence)};
  }
  return std::nullopt;
}

bool analyse_with_family(const std::vector<FamilyReader>& registry, const FamilyFile& file,
                         Report& report) {
  const auto found = identify_family(registry, file);
  if (!found) return false;
  const FamilyReader& family = *found->family;
  if (auto done = family.analyse(file, found->evidence, report); !done) {
    Note note;
    note.level = NoteLevel::Limit;
    note.title = fmt::format("{} data could not be fully read",
                             family.shown_as.empty() ? family.name : family.shown_as);
    note.detail = done.error();
    report.notes.push_back(std::move(note));
  }
  return true;
}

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

// The batch wrappers nest, outermost first, when one payload is asked for in
// memory and its family reads several at once:
//
//   extract_payload          BytesSink                    the bytes, kept
//   extract_payload_to       SingleSinkBatch(sink)        one payload, its end kept
//   extract_payloads_to      KeptBatch(outer, ids)        every id closed once, refusals kept
//   family.extract_many      SubBatch(batch, others)      the family's list, by outer index
//
// A family without extract_many gets one sink at a time from the KeptBatch.
void extract_payloads_to(const std::string& path, std::span<const std::string> ids, uint64_t limit,
                         ByteSinkBatch& outer, const std::vector<FamilyReader>& registry) {
  KeptBatch batch(outer, ids.size());
  // Ids a family claims by their prefix are read by it from the path, one by one.
  std::vector<size_t> others;
  const MemorySource unopened{Bytes{}};
  for (size_t i = 0; i < ids.size(); ++i) {
    const FamilyReader* family = claimed_by(registry, ids[i]);
    if (!family) {
      others.push_back(i);
      continue;
    }
    const FamilyFile file{path, unopened};
    batch.one(i, [&](ByteSink& sink) { return extract_one(*family, file, ids[i], limit, sink); });
  }
  if (others.empty()) return;
  auto source = open_file_source(path);
  if (!source) {
    const std::string why = source.error().text();
    return batch.close_rest([&](size_t) { return why; });
  }
  FamilyFile file{path, *source, classify_source(*source)};
  std::optional<PeImage> image;
  if (file.file_class == FileClass::Mz) {
    auto parsed = parse_pe_headers(*source);
    if (!parsed) {
      const std::string why = parsed.error().text();
      return batch.close_rest([&](size_t) { return why; });
    }
    image = std::move(*parsed);
    file.image = &*image;
  }
  const auto found = identify_family(registry, file);
  // A family that claims ids by prefix is given no others.
  if (found && found->family->id_prefix.empty()) {
    const FamilyReader& family = *found->family;
    if (family.extract_many) {
      std::vector<std::string> wanted;
      for (size_t i : others) wanted.push_back(ids[i]);
      SubBatch sub(batch, others);
      family.extract_many(file, wanted, limit, sub);
    } else {
      for (size_t i : others) {
        batch.one(i,
                  [&](ByteSink& sink) { return extract_one(family, file, ids[i], limit, sink); });
      }
    }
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
