// The overview facts and the embedded files that differ between two reports.
#pragma once

#include <string>
#include <vector>

#include "engine/compare/placeholders.h"
#include "model/report.h"

namespace tarnsight {

std::vector<FactDiff> diff_facts(const std::vector<Fact>& old_facts,
                                 const std::vector<Fact>& new_facts);

std::vector<PayloadDiff> diff_payloads(const std::vector<Payload>& old_payloads,
                                       const std::vector<Payload>& new_payloads,
                                       const std::vector<IdentityPlaceholder>& old_placeholders,
                                       const std::vector<IdentityPlaceholder>& new_placeholders);

// The declared hash (ASCII lower-cased), U+0002, the kind, U+0001, the name
// with placeholders; none without a declared hash.
std::optional<std::string> payload_hash_key(const Payload& p,
                                            const std::vector<IdentityPlaceholder>& placeholders);
// The kind, U+0001, the name and U+0003 and the note, with placeholders.
std::string payload_name_key(const Payload& p,
                             const std::vector<IdentityPlaceholder>& placeholders);

}  // namespace tarnsight
