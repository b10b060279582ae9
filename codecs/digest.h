// A digest taken over bytes as they pass, compared at the end with the one a
// file records.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace tarnsight {

enum class DigestKind { Md5, Sha1, Sha256, Sha512 };

class StreamedDigest {
 public:
  explicit StreamedDigest(DigestKind kind);
  StreamedDigest(const StreamedDigest&) = delete;
  StreamedDigest& operator=(const StreamedDigest&) = delete;
  ~StreamedDigest();

  void update(std::span<const uint8_t> bytes);
  // Whether the bytes given so far have the digest `recorded`. Ends the
  // digest: a later call answers false, as does one after the library failed.
  bool matches(std::span<const uint8_t> recorded);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarnsight
