/*
 * Turns "burn:" payload ids into bytes written through a batch, where an id's position in the
 * input is its slot. Ids are parsed and checked against the located containers, then grouped by
 * container so that the files of one cabinet are extracted in one call. The manifest is read in
 * between, as its hashes and labels go into that call. An id that can't be served is refused with
 * a reason while the rest go on. The single-payload functions wrap one sink as a batch and take
 * the same path.
 */
#include "families/burn/extract.h"

#include <fmt/format.h>

#include <map>

#include "base/number_text.h"
#include "families/burn/analyze.h"
#include "families/burn/cab.h"
#include "families/burn/family.h"
#include "families/burn/payload_hash.h"

namespace tarnsight::burn {

namespace {

// A payload id read as far as the file's containers: the whole cabinet of a
// container, or a file stored in one.
struct Request {
  size_t slot;
  uint64_t container;
  bool whole = false;
  std::string name;  // the stored name of a file
};

// The request for `payload_id`, or why it can't be served.
Expected<Request, std::string> request_of(size_t slot, std::string_view payload_id,
                                          const std::vector<ContainerLocation>& locations,
                                          uint64_t limit) {
  // Drops "burn:", which the caller has already checked; a shorter id would make substr throw. For
  // "burn:c2:a:b.txt" the kind is "c2" and the argument "a:b.txt", since only the first remaining
  // colon splits.
  const std::string_view rest = payload_id.substr(5);
  const size_t colon = rest.find(':');
  // Refusing a colon at position 0 also guarantees a nonempty kind, which kind.front() below
  // relies on.
  if (colon == std::string_view::npos || colon == 0) {
    return unexpected(fmt::format("malformed payload id: {}", payload_id));
  }
  const std::string_view kind = rest.substr(0, colon);
  const std::string_view argument = rest.substr(colon + 1);
  auto malformed_index = [&] {
    return unexpected(fmt::format("malformed container index in {}", payload_id));
  };
  Request request{slot, 0, false, std::string(argument)};
  // Has to be tested before the 'c' prefix, or "cab" would be read as an attached container with
  // the bad index "ab".
  if (kind == "cab") {
    const std::optional<uint64_t> n = parse_decimal_u64(argument);
    if (!n) return malformed_index();
    auto location = located_container(locations, *n);
    if (!location) return unexpected(std::move(location).error());
    // A whole cabinet's size is known already, so it is refused before anything is copied. For
    // single files the limit is handed on to the extraction.
    if ((*location)->size > limit) {
      return unexpected(fmt::format("container {} is {} bytes, over the {}-byte limit", *n,
                                    (*location)->size, limit));
    }
    request.container = *n;
    request.whole = true;
    return request;
  }
  if (kind == "ux") {
    auto location = located_container(locations, 0);
    if (!location) return unexpected(std::move(location).error());
    return request;
  }
  if (kind.front() == 'c') {
    const std::optional<uint64_t> k = parse_decimal_u64(kind.substr(1));
    if (!k) return malformed_index();
    // Container 0 is the UX container, whose files are requested with "ux".
    if (*k == 0) return unexpected(std::string("attached containers are numbered from 1"));
    auto location = located_container(locations, *k);
    if (!location) return unexpected(std::move(location).error());
    request.container = *k;
    return request;
  }
  return unexpected(fmt::format("malformed payload id: {}", payload_id));
}

// The bundle manifest's tree, for the payloads' hashes; none when it can't be read.
std::optional<XmlDocument> manifest_root(const ByteSource& source,
                                         const std::vector<ContainerLocation>& locations) {
  std::optional<XmlDocument> root =
      parse_optional_xml(decode_optional_xml(read_ux_file(source, locations, "0")));
  // Without a usable manifest, files are still extracted, but with no hash to check and with their
  // stored names as labels.
  if (!root || root->name != "BurnManifest") return std::nullopt;
  return root;
}

}  // namespace

// The pointer leads into the given vector, which must outlive it and not be resized. A successful
// result has an offset, so callers may dereference it.
Expected<const ContainerLocation*, std::string> located_container(
    const std::vector<ContainerLocation>& locations, uint64_t n) {
  if (n >= locations.size()) return unexpected(fmt::format("the bundle has no container {}", n));
  const ContainerLocation& location = locations[static_cast<size_t>(n)];
  if (!location.offset) {
    return unexpected(fmt::format("container {} is not in this file: {}", n, location.note));
  }
  return &location;
}

}  // namespace tarnsight::burn

namespace tarnsight {

void burn_extract_many(const ByteSource& source, const PeImage& image,
                       std::span<const std::string> ids, uint64_t limit, ByteSinkBatch& batch) {
  using namespace burn;
  static constexpr std::string_view kPrefix = "burn:";
  std::vector<size_t> burn_ids;
  for (size_t slot = 0; slot < ids.size(); ++slot) {
    if (ids[slot].starts_with(kPrefix)) {
      burn_ids.push_back(slot);
    } else {
      refuse_payload(batch, slot, fmt::format("not a Burn payload id: {}", ids[slot]));
    }
  }
  if (burn_ids.empty()) return;
  auto section = parse_burn_section(source, image.sections);
  // Two failures are told apart: an error while parsing the section, and a parse that found none.
  // Either one refuses all the remaining slots with the same text.
  if (!section || !*section) {
    const std::string why = section ? std::string("no .wixburn section") : section.error().text();
    for (size_t slot : burn_ids) refuse_payload(batch, slot, why);
    return;
  }
  const std::vector<ContainerLocation> locations = find_container_cabinet(**section, source, image);

  // Files by container, containers in order; the manifest is read once for
  // the hashes of them all.
  std::map<uint64_t, std::vector<Request>> containers;
  bool named_files = false;
  for (size_t slot : burn_ids) {
    auto request = request_of(slot, ids[slot], locations, limit);
    if (!request) {
      refuse_payload(batch, slot, std::move(request).error());
      continue;
    }
    // Noted before the request is moved away. If only whole cabinets are asked for, this stays
    // false and the manifest is not read.
    named_files = named_files || !request->whole;
    containers[request->container].push_back(std::move(*request));
  }
  const std::optional<XmlDocument> manifest =
      named_files ? manifest_root(source, locations) : std::nullopt;
  const std::optional<ManifestHashes> manifest_hashes =
      manifest ? std::optional<ManifestHashes>(std::in_place, *manifest) : std::nullopt;

  for (const auto& [n, requests] : containers) {
    // request_of accepted this number through located_container, so the index is in range and the
    // offset is set.
    const ContainerLocation& location = locations[static_cast<size_t>(n)];
    std::vector<size_t> slots;
    std::vector<std::string> names;
    std::vector<std::string> labels;  // how a refusal names each file
    std::vector<std::optional<PayloadHash>> hashes;
    for (const Request& r : requests) {
      if (r.whole) {
        // A slot for which the batch gives no sink is skipped without copying.
        if (ByteSink* sink = batch.open(r.slot)) {
          batch.close(r.slot,
                      copy_source_range(source, *location.offset, location.size, limit, *sink));
        }
        continue;
      }
      // The four lists grow together, so one index stands for the same file in its slot, name,
      // label and hash. An entry left out of one would pair files with the wrong hashes or slots.
      slots.push_back(r.slot);
      names.push_back(r.name);
      std::optional<std::string> text =
          manifest_hashes ? manifest_hashes->payload_text(n, r.name) : std::nullopt;
      labels.push_back(text ? std::move(*text) : fmt::format("'{}'", r.name));
      // The manifest itself ("0") has no hash of its own.
      hashes.push_back(manifest_hashes && !(n == 0 && r.name == "0")
                           ? manifest_hashes->of(n, r.name)
                           : std::nullopt);
    }
    // Nothing is left to extract when the container was requested only as a whole.
    if (names.empty()) continue;
    SubBatch files(batch, std::move(slots));
    // Wraps files, which in turn wraps the caller's batch, so extracted data meets the hash check
    // before it reaches the original slots.
    HashCheckedBatch checked(files, std::move(hashes));
    extract_cab_files(source, *location.offset, location.size, names, limit, checked, labels);
  }
}

Expected<uint64_t, std::string> burn_extract_to(const ByteSource& source, const PeImage& image,
                                                std::string_view payload_id, uint64_t limit,
                                                ByteSink& sink) {
  SingleSinkBatch batch(sink);
  // The one id takes slot 0, and the outcome of that slot is then taken from the batch.
  const std::string ids[] = {std::string(payload_id)};
  burn_extract_many(source, image, ids, limit, batch);
  return std::move(batch).result();
}

Expected<Bytes, std::string> burn_extract(const ByteSource& source, const PeImage& image,
                                          std::string_view payload_id, uint64_t limit) {
  BytesSink sink;
  auto got = burn_extract_to(source, image, payload_id, limit, sink);
  // On failure the sink goes out of scope with whatever was written, so the caller gets the error
  // and no partial bytes.
  if (!got) return unexpected(std::move(got).error());
  return std::move(sink.bytes());
}

}  // namespace tarnsight
