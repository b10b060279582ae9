// The Hash the bundle manifest records for an embedded payload, checked over
// the payload's bytes as they are extracted.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/byte_sink.h"
#include "base/expected.h"
#include "codecs/digest.h"
#include "formats/xml/tree.h"

namespace tarnsight::burn {

struct PayloadHash {
  std::string algorithm;  // "SHA-1", "SHA-256" or "SHA-512", by the digest's length
  Bytes digest;
  std::string payload;  // "{FilePath} (payload {Id})", for the refusal
};

// The hash of the payload stored as `stored` in container `container` (0: the
// UX container), from the first manifest Payload that names it; none when the
// manifest names none, or its Hash is not 40, 64 or 128 hexadecimal digits.
std::optional<PayloadHash> manifest_payload_hash(const XmlElement& manifest, uint64_t container,
                                                 std::string_view stored);

// The same for many payloads: the manifest's embedded payloads are indexed
// once by where they are stored.
class ManifestHashes {
 public:
  explicit ManifestHashes(const XmlElement& manifest);
  std::optional<PayloadHash> of(uint64_t container, std::string_view stored) const;
  // "{FilePath} (payload {Id})" of the first Payload that names the file, with
  // or without a Hash; none when no Payload names it.
  std::optional<std::string> payload_text(uint64_t container, std::string_view stored) const;

 private:
  std::map<std::pair<uint64_t, std::string>, const XmlElement*> by_stored_;
};

// The bytes handed on to another sink, hashed as they pass.
class HashCheckedSink final : public ByteSink {
 public:
  HashCheckedSink(ByteSink& inner, PayloadHash hash);
  bool expect(uint64_t size) override { return inner_.expect(size); }
  bool write(std::span<const uint8_t> bytes) override;
  // Success, or "{algorithm} of {payload} does not match the bundle manifest's record".
  Expected<void, std::string> verify();

 private:
  ByteSink& inner_;
  PayloadHash hash_;
  StreamedDigest digest_;
};

// Every payload that has a hash handed on through a HashCheckedSink and
// refused at its close when the bytes differ (hashes[i] is payload i's).
class HashCheckedBatch final : public ByteSinkBatch {
 public:
  HashCheckedBatch(ByteSinkBatch& outer, std::vector<std::optional<PayloadHash>> hashes)
      : outer_(outer), hashes_(std::move(hashes)) {}
  ByteSink* open(size_t index) override;
  void close(size_t index, Expected<uint64_t, std::string> result) override;

 private:
  ByteSinkBatch& outer_;
  std::vector<std::optional<PayloadHash>> hashes_;
  std::unique_ptr<HashCheckedSink> open_;  // the payload being read
  size_t open_index_ = 0;
};

}  // namespace tarnsight::burn
