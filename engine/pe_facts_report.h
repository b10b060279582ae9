// The PE facts report: what the headers, version resource, manifest, sections,
// resources and imports of a PE image say, added to a report.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/pe/pe.h"
#include "formats/pe/pe_details.h"
#include "model/report.h"

namespace tarnsight {

// Evidence with only the source "PE version resource: {key}".
Evidence version_resource_evidence(std::string_view key);

// Adds what the image itself says: identity facts from the version resource
// (when no reader named the product), the elevation the manifest asks for, a
// note on bytes after the signature, and the "pe" tab. Reads nothing from the
// file, changes nothing else and never fails.
void pe_facts_report(const PeImage& image, const PeDetails& details, Report& report);

}  // namespace tarnsight
