/*
 * Wraps an OpenSSL digest context whose failures are remembered in one flag, ok. The constructor
 * sets it, update and matches work only while it holds, and matches clears it, so errors surface
 * as a mismatch at the end.
 */
#include "codecs/digest.h"

#include <openssl/evp.h>

#include <algorithm>

namespace tarnsight {

namespace {

const EVP_MD* method_of(DigestKind kind) {
  switch (kind) {
    case DigestKind::Md5:
      return EVP_md5();
    case DigestKind::Sha1:
      return EVP_sha1();
    case DigestKind::Sha256:
      return EVP_sha256();
    case DigestKind::Sha512:
      return EVP_sha512();
  }
  // Reached only by a value outside the enumerators.
  return EVP_sha512();
}

}  // namespace

struct StreamedDigest::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool ok = false;
  // Freeing a null context does nothing, so a failed allocation needs no check.
  ~State() { EVP_MD_CTX_free(context); }
};

StreamedDigest::StreamedDigest(DigestKind kind) : state_(std::make_unique<State>()) {
  state_->ok = state_->context && EVP_DigestInit_ex(state_->context, method_of(kind), nullptr) == 1;
}

StreamedDigest::~StreamedDigest() = default;

void StreamedDigest::update(std::span<const uint8_t> bytes) {
  if (state_->ok) state_->ok = EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) == 1;
}

bool StreamedDigest::matches(std::span<const uint8_t> recorded) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The length is compared before the bytes, so a recorded digest longer than out is never read
  // against it.
  const bool ok = state_->ok && EVP_DigestFinal_ex(state_->context, out, &len) == 1 &&
                  len == recorded.size() && std::equal(recorded.begin(), recorded.end(), out);
  state_->ok = false;
  return ok;
}

}  // namespace tarnsight
