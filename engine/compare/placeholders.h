// Identity placeholders: a report's own version numbers and codes, and the
// names its decompiled script was given, replaced by fixed tokens so two
// versions of one installer compare alike.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/report.h"

namespace tarnsight {

struct IdentityPlaceholder {
  std::string text;   // lower-cased
  std::string token;  // "{version}", "{product-code}", ...
  // Set on the one entry, with empty text and token, that stands for the names
  // an NSIS script's decompiling made up: variables $_N_, labels label_N and
  // section_N, functions func_N. Their numbers follow the build, not the
  // script, so they become "$_{variable}_", "{label}" and "{function}".
  bool generated_names = false;
  bool operator==(const IdentityPlaceholder&) const = default;
};

// The report's placeholders, longest text first, then by bytes; an NSIS
// report's list ends with its generated-names entry.
std::vector<IdentityPlaceholder> identity_placeholders(const Report& report);

// The texts that stand for a version: a dotted number and its shorter
// prefixes down to two parts, else the text itself; each at least 4 bytes.
// A text longer than 1,024 bytes gives only itself.
std::vector<std::string> version_variants(std::string_view text);

// The text lower-cased, with every occurrence of a placeholder's text that
// stands on token edges replaced by its token, and the generated names
// replaced when the list holds the generated-names entry.
std::string apply_placeholders(std::string_view text,
                               const std::vector<IdentityPlaceholder>& placeholders);

// The lower-cased text with its generated NSIS names replaced by their tokens.
std::string mask_generated_names(std::string_view text);

// Every run of digits, "," and "." that starts at a digit becomes "#".
std::string mask_numbers(std::string_view text);

}  // namespace tarnsight
