// The container-independent half of the Authenticode check: the PKCS#7
// SignedData holding an SpcIndirectDataContent, its signer, timestamp,
// certificate chain and key usage, answered as Windows' trust result codes.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "formats/authenticode/authenticode.h"

namespace tarnsight {

namespace trust {
constexpr uint32_t kOk = 0x00000000;
constexpr uint32_t kFail = 0x80004005;
constexpr uint32_t kFileNotFound = 0x80070002;
constexpr uint32_t kAccessDenied = 0x80070005;
constexpr uint32_t kBadAlgorithm = 0x80090008;      // NTE_BAD_ALGID
constexpr uint32_t kNoSignerCert = 0x80096002;      // TRUST_E_NO_SIGNER_CERT
constexpr uint32_t kCertSignature = 0x80096004;     // TRUST_E_CERT_SIGNATURE
constexpr uint32_t kTimeStamp = 0x80096005;         // TRUST_E_TIME_STAMP
constexpr uint32_t kBadDigest = 0x80096010;         // TRUST_E_BAD_DIGEST
constexpr uint32_t kBasicConstraints = 0x80096019;  // TRUST_E_BASIC_CONSTRAINTS
constexpr uint32_t kSubjectFormUnknown = 0x800B0003;
constexpr uint32_t kMalformed = 0x800B0004;  // TRUST_E_SUBJECT_NOT_TRUSTED
constexpr uint32_t kNoSignature = 0x800B0100;
constexpr uint32_t kExpired = 0x800B0101;
constexpr uint32_t kCriticalExtension = 0x800B0105;
constexpr uint32_t kUntrustedRoot = 0x800B0109;
constexpr uint32_t kChaining = 0x800B010A;
constexpr uint32_t kWrongUsage = 0x800B0110;
constexpr uint32_t kExplicitDistrust = 0x800B0111;
}  // namespace trust

// Compares the file with the digest value the signature carries. `md` is the
// digest algorithm the signed content names. Answers trust::kOk on a match,
// else the result code (usually trust::kBadDigest).
using ContentDigestCheck =
    std::function<uint32_t(const EVP_MD* md, std::span<const uint8_t> signed_value)>;

struct SignatureExpectations {
  // When set, the SpcIndirectDataContent's data type must be this dotted OID.
  const char* data_type = nullptr;
};

// Checks a DER PKCS#7 Authenticode signature whose file digest `check`
// compares. Never fails: every outcome is a result code.
TrustOutcome verify_signature_blob(std::span<const uint8_t> der, const ContentDigestCheck& check,
                                   const SignatureExpectations& expect = {});

// Verifies `leaf` up to a trusted root using `untrusted` as intermediates, at
// `at` (UTC seconds) or now. Answers trust::kOk or the mapped result code.
uint32_t verify_chain(X509_STORE* store, X509* leaf, STACK_OF(X509) * untrusted,
                      std::optional<int64_t> at);

struct ChainCheck {
  uint32_t code = trust::kOk;  // as verify_chain answers
  // Set when the chain's only fault is that it ends at a root the store does
  // not hold: that root's subject name on one line. The root is either a
  // self-signed certificate the signature carries, or the issuer of the last
  // certificate it carries when that one is a CA certificate itself.
  std::optional<std::string> missing_root;
};

// verify_chain, telling a root missing from the store apart from other faults.
// The code is the one verify_chain answers.
ChainCheck check_chain(X509_STORE* store, X509* leaf, STACK_OF(X509) * untrusted,
                       std::optional<int64_t> at);

// The result code for an OpenSSL certificate verification error.
uint32_t chain_error_code(int verify_error);

}  // namespace tarnsight
