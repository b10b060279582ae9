// Identity placeholders: a report's own version numbers and codes, replaced by
// fixed tokens so two versions of one installer compare alike.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/report.h"

namespace tarnsight {

struct IdentityPlaceholder {
  std::string text;   // lower-cased
  std::string token;  // "{version}", "{product-code}", ...
  bool operator==(const IdentityPlaceholder&) const = default;
};

// The report's placeholders, longest text first, then by bytes.
std::vector<IdentityPlaceholder> identity_placeholders(const Report& report);

// The texts that stand for a version: a dotted number and its shorter
// prefixes down to two parts, else the text itself; each at least 4 bytes.
// A text longer than 1,024 bytes gives only itself.
std::vector<std::string> version_variants(std::string_view text);

// The text lower-cased, with every occurrence of a placeholder's text that
// stands on token edges replaced by its token.
std::string apply_placeholders(std::string_view text,
                               const std::vector<IdentityPlaceholder>& placeholders);

// Every run of digits, "," and "." that starts at a digit becomes "#".
std::string mask_numbers(std::string_view text);

}  // namespace tarnsight
