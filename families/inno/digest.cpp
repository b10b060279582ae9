/*
 * Runs a file's bytes through the one algorithm its data entry names and compares the result with
 * the recorded value. The constructor chooses the state from the kind: a running 32-bit sum, or a
 * StreamedDigest for the three hashes. The bytes may reach update in pieces of any size but must
 * come in file order, with verify after the last piece.
 */
#include "families/inno/digest.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <optional>

#include "codecs/digest.h"

namespace tarnsight::inno {

namespace {

using Kind = DataChecksum::Kind;

std::string_view digest_name(Kind kind) {
  switch (kind) {
    case Kind::Adler32:
      return "Adler-32";
    case Kind::Crc32:
      return "CRC32";
    case Kind::Md5:
      return "MD5";
    case Kind::Sha1:
      return "SHA-1";
    case Kind::Sha256:
      return "SHA-256";
  }
  return "digest";
}

// The two sums give nullopt, which leaves hash_ null; verify relies on that to tell sums from
// hashes.
std::optional<DigestKind> digest_kind(Kind kind) {
  switch (kind) {
    case Kind::Md5:
      return DigestKind::Md5;
    case Kind::Sha1:
      return DigestKind::Sha1;
    case Kind::Sha256:
      return DigestKind::Sha256;
    default:
      return std::nullopt;
  }
}

}  // namespace

ExtractedDigest::ExtractedDigest(const DataChecksum& checksum) : checksum_(checksum) {
  // Adler-32 starts from 1; CRC-32 starts from the 0 that sum_ already holds.
  if (checksum.kind == Kind::Adler32) sum_ = 1;
  if (const auto kind = digest_kind(checksum.kind)) hash_ = std::make_unique<StreamedDigest>(*kind);
}

// Defined here because the header only forward-declares StreamedDigest, and unique_ptr needs the
// full type to delete it.
ExtractedDigest::~ExtractedDigest() = default;

void ExtractedDigest::update(std::span<const uint8_t> bytes) {
  constexpr size_t kStep = 1u << 30;  // zlib counts in 32 bits
  for (size_t at = 0; at < bytes.size(); at += kStep) {
    const size_t n = std::min(kStep, bytes.size() - at);
    const uInt count = static_cast<uInt>(n);
    switch (checksum_.kind) {
      case Kind::Adler32:
        sum_ = static_cast<uint32_t>(adler32(sum_, bytes.data() + at, count));
        break;
      case Kind::Crc32:
        sum_ = static_cast<uint32_t>(crc32(sum_, bytes.data() + at, count));
        break;
      default:
        hash_->update(bytes.subspan(at, n));
        break;
    }
  }
}

Expected<void, std::string> ExtractedDigest::verify() {
  const bool ok = hash_ ? hash_->matches(checksum_.digest) : sum_ == checksum_.value;
  if (ok) return {};
  return unexpected(fmt::format("{} of the extracted data does not match the installer's record",
                                digest_name(checksum_.kind)));
}

}  // namespace tarnsight::inno
