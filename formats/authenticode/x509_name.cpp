#include "formats/authenticode/x509_name.h"

#include <openssl/bio.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>
#include <string>

namespace tarnsight {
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

// The printed name is kept only as far as a line can show: a hostile name of
// megabytes costs no more than this.
constexpr size_t kMaxLineBytes = 4 * kMaxUtf16Units;

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// A BIO that appends to the std::string it is given and drops what would pass
// kMaxLineBytes, answering every write as whole.
const BIO_METHOD* bounded_text_sink() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "bounded text");
    if (m == nullptr) return m;
    BIO_meth_set_write(m, [](BIO* bio, const char* data, int len) -> int {
      auto* text = static_cast<std::string*>(BIO_get_data(bio));
      if (text == nullptr || len < 0) return -1;
      size_t room = kMaxLineBytes - std::min(text->size(), kMaxLineBytes);
      text->append(data, std::min(room, static_cast<size_t>(len)));
      return len;
    });
    return m;
  }();
  return method;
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

std::string name_line(const X509_NAME* name) {
  if (name == nullptr) return {};
  std::string text;
  BioPtr out(BIO_new(bounded_text_sink()), BIO_free);
  if (!out) return {};
  BIO_set_data(out.get(), &text);
  BIO_set_init(out.get(), 1);
  // RFC 2253 order and escaping, but UTF-8 kept as it is and ", " between parts.
  constexpr unsigned long kFlags = (ASN1_STRFLGS_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) |
                                   XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_DN_REV | XN_FLAG_FN_SN |
                                   XN_FLAG_DUMP_UNKNOWN_FIELDS;
  if (X509_NAME_print_ex(out.get(), name, 0, kFlags) < 0) return {};
  return clip_to_utf16_units(text);
}

}  // namespace tarnsight
