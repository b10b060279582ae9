#include "formats/authenticode/x509_name.h"

#include <openssl/x509v3.h>

namespace tarnsight::platform {
namespace {

constexpr size_t kMaxUtf16Units = 511;

std::optional<std::string> utf8_of(const ASN1_STRING* s) {
  if (s == nullptr) return std::nullopt;
  unsigned char* out = nullptr;
  int n = ASN1_STRING_to_UTF8(&out, s);
  if (n < 0) return std::nullopt;
  std::string text(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  OPENSSL_free(out);
  return text;
}

// Cuts `text` (UTF-8) after at most kMaxUtf16Units UTF-16 units, keeping whole
// characters: a character beyond U+FFFF takes two units.
std::string clip_to_utf16_units(const std::string& text) {
  size_t units = 0;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    size_t need = len == 4 ? 2 : 1;
    if (units + need > kMaxUtf16Units) break;
    units += need;
    i += len;
  }
  return text.substr(0, std::min(i, text.size()));
}

std::optional<std::string> first_email_in_alt_name(X509* cert, bool issuer) {
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(
      cert, issuer ? NID_issuer_alt_name : NID_subject_alt_name, nullptr, nullptr));
  if (names == nullptr) return std::nullopt;
  std::optional<std::string> found;
  for (int i = 0; i < sk_GENERAL_NAME_num(names) && !found; ++i) {
    const GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
    if (gn->type == GEN_EMAIL) found = utf8_of(gn->d.rfc822Name);
  }
  GENERAL_NAMES_free(names);
  return found;
}

}  // namespace

std::optional<std::string> simple_display_name(X509* cert, bool issuer) {
  if (cert == nullptr) return std::nullopt;
  const X509_NAME* name = issuer ? X509_get_issuer_name(cert) : X509_get_subject_name(cert);
  std::optional<std::string> text;
  for (int nid :
       {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
    int at = X509_NAME_get_index_by_NID(name, nid, -1);
    if (at >= 0) {
      text = utf8_of(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
      break;
    }
  }
  if (!text) text = first_email_in_alt_name(cert, issuer);
  if (!text && X509_NAME_entry_count(name) > 0) {
    text = utf8_of(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, 0)));
  }
  if (!text) return std::nullopt;
  std::string clipped = clip_to_utf16_units(*text);
  if (clipped.empty()) return std::nullopt;
  return clipped;
}

}  // namespace tarnsight::platform
