// Throw-away keys and certificates built in test code, for chains and names
// that the fixture CA does not make.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace tarnsight::testing {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using CertPtr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// A small EC key (fast to make).
KeyPtr make_key();

struct CertSpec {
  std::vector<std::pair<std::string, std::string>> subject;  // (field, UTF-8 value) in order
  // "critical,CA:TRUE,pathlen:0", "codeSigning", … as openssl config values; empty = none.
  std::string basic_constraints;
  std::string extended_key_usage;
  std::string subject_alt_name;
  bool unknown_critical_extension = false;
  long not_before = -3600;  // seconds from now
  long not_after = 86400;
};

// Issued by (issuer, issuer_key), or self-signed when issuer is null.
CertPtr make_cert(const CertSpec& spec, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key);

CertPtr load_pem_cert(const std::string& path);
KeyPtr load_pem_key(const std::string& path);

}  // namespace tarnsight::testing
