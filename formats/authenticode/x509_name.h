// Display names of certificates, as Windows shows them for a signer: the
// first of common name, organisational unit, organisation and e-mail address.
#pragma once

#include <openssl/x509.h>

#include <optional>
#include <string>

namespace tarnsight {

// The simple display name of `cert`'s subject, or of its issuer when `issuer`
// is set: the first commonName, else organizationalUnitName, else
// organizationName, else emailAddress of the name (first occurrence in encoded
// order); else the first e-mail address of the subject (issuer) alternative
// name; else the name's first attribute. At most 511 UTF-16 units, never
// splitting a surrogate pair. Absent when empty.
std::optional<std::string> simple_display_name(X509* cert, bool issuer);

// A name on one line, most specific part first, as Windows shows a
// certificate's subject: "CN=Example Root, O=Example Ltd, C=GB". Control
// characters are escaped; at most 511 UTF-16 units. Empty for an empty name.
std::string name_line(const X509_NAME* name);

}  // namespace tarnsight
