#include "families/inno/digest.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>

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

const EVP_MD* digest_method(Kind kind) {
  switch (kind) {
    case Kind::Md5:
      return EVP_md5();
    case Kind::Sha1:
      return EVP_sha1();
    case Kind::Sha256:
      return EVP_sha256();
    default:
      return nullptr;
  }
}

}  // namespace

struct ExtractedDigest::Hash {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool ok = false;
  ~Hash() { EVP_MD_CTX_free(context); }
};

ExtractedDigest::ExtractedDigest(const DataChecksum& checksum) : checksum_(checksum) {
  if (checksum.kind == Kind::Adler32) sum_ = 1;
  if (const EVP_MD* md = digest_method(checksum.kind)) {
    hash_ = std::make_unique<Hash>();
    hash_->ok = hash_->context && EVP_DigestInit_ex(hash_->context, md, nullptr) == 1;
  }
}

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
        if (hash_->ok) hash_->ok = EVP_DigestUpdate(hash_->context, bytes.data() + at, n) == 1;
        break;
    }
  }
}

Expected<void, std::string> ExtractedDigest::verify() {
  bool ok = false;
  if (hash_) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    ok = hash_->ok && EVP_DigestFinal_ex(hash_->context, out, &len) == 1 &&
         checksum_.digest.size() == len &&
         std::equal(checksum_.digest.begin(), checksum_.digest.end(), out);
    hash_->ok = false;
  } else {
    ok = sum_ == checksum_.value;
  }
  if (ok) return {};
  return unexpected(fmt::format("{} of the extracted data does not match the installer's record",
                                digest_name(checksum_.kind)));
}

}  // namespace tarnsight::inno
