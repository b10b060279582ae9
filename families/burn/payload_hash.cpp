#include "families/burn/payload_hash.h"

#include <fmt/format.h>

#include "base/number_text.h"
#include "codecs/digest.h"
#include "families/burn/analyze.h"
#include "families/burn/chain.h"

namespace tarnsight::burn {

namespace {

DigestKind kind_of(std::string_view algorithm) {
  if (algorithm == "SHA-1") return DigestKind::Sha1;
  if (algorithm == "SHA-256") return DigestKind::Sha256;
  return DigestKind::Sha512;
}

std::string payload_text_of(const XmlElement& payload) {
  return fmt::format("{} (payload {})", attr(payload.attributes, "FilePath").value_or(""),
                     attr(payload.attributes, "Id").value_or("?"));
}

}  // namespace

ManifestHashes::ManifestHashes(const XmlElement& manifest) {
  const XmlElement* ux = child(manifest.children, "UX");
  for (const XmlElement* p : ux_payload_elements(ux).value_or(ElementList{})) {
    if (auto stored = attr(p->attributes, "SourcePath")) by_stored_.try_emplace({0, *stored}, p);
  }
  ElementIndex containers;
  for (const XmlElement* e : children_named(manifest.children, "Container")) {
    if (auto id = attr(e->attributes, "Id")) containers.emplace(*id, e);
  }
  for (const XmlElement& p : manifest.children) {
    if (p.name != "Payload" || !payload_is_embedded(p)) continue;
    const std::optional<uint64_t> k = attached_container_index(p, containers);
    if (!k || *k == 0) continue;
    if (auto stored = attr(p.attributes, "SourcePath")) by_stored_.try_emplace({*k, *stored}, &p);
  }
}

std::optional<std::string> ManifestHashes::payload_text(uint64_t container,
                                                        std::string_view stored) const {
  const auto it = by_stored_.find({container, std::string(stored)});
  if (it == by_stored_.end()) return std::nullopt;
  return payload_text_of(*it->second);
}

std::optional<PayloadHash> ManifestHashes::of(uint64_t container, std::string_view stored) const {
  const auto it = by_stored_.find({container, std::string(stored)});
  if (it == by_stored_.end()) return std::nullopt;
  const XmlElement* found = it->second;
  const std::optional<std::string> text = attr(found->attributes, "Hash");
  if (!text) return std::nullopt;
  std::optional<Bytes> digest = hex_bytes(*text);
  if (!digest) return std::nullopt;
  const std::string_view algorithm = digest->size() == 20   ? "SHA-1"
                                     : digest->size() == 32 ? "SHA-256"
                                     : digest->size() == 64 ? "SHA-512"
                                                            : "";
  if (algorithm.empty()) return std::nullopt;
  return PayloadHash{std::string(algorithm), std::move(*digest), payload_text_of(*found)};
}

std::optional<PayloadHash> manifest_payload_hash(const XmlElement& manifest, uint64_t container,
                                                 std::string_view stored) {
  return ManifestHashes(manifest).of(container, stored);
}

HashCheckedSink::HashCheckedSink(ByteSink& inner, PayloadHash hash)
    : inner_(inner), hash_(std::move(hash)), digest_(kind_of(hash_.algorithm)) {}

bool HashCheckedSink::write(std::span<const uint8_t> bytes) {
  digest_.update(bytes);
  return inner_.write(bytes);
}

Expected<void, std::string> HashCheckedSink::verify() {
  if (digest_.matches(hash_.digest)) return {};
  return unexpected(fmt::format("{} of {} does not match the bundle manifest's record",
                                hash_.algorithm, hash_.payload));
}

ByteSink* HashCheckedBatch::open(size_t index) {
  ByteSink* sink = outer_.open(index);
  open_.reset();
  if (!sink || index >= hashes_.size() || !hashes_[index]) return sink;
  open_ = std::make_unique<HashCheckedSink>(*sink, *hashes_[index]);
  open_index_ = index;
  return open_.get();
}

void HashCheckedBatch::close(size_t index, Expected<uint64_t, std::string> result) {
  if (open_ && open_index_ == index) {
    if (result) {
      if (auto verified = open_->verify(); !verified)
        result = unexpected(std::move(verified).error());
    }
    open_.reset();
  }
  outer_.close(index, std::move(result));
}

}  // namespace tarnsight::burn
