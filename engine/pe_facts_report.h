// The PE facts report: what the headers, version resource, manifest, sections,
// resources and imports of a PE image say, added to a report.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/pe/pe.h"
#include "model/report.h"

namespace tarnsight {

// What the scan driver reads beyond the headers, for the facts report.
struct PeDetails {
  std::vector<PeResource> resources;  // empty when there are none or the walk failed
  std::vector<ImportedDll> imports;
  std::optional<VersionInfo> version;
  std::optional<std::string> manifest;
  bool operator==(const PeDetails&) const = default;
};

// Evidence with only the source "PE version resource: {key}".
Evidence version_resource_evidence(std::string_view key);

// Adds what the image itself says: identity facts from the version resource
// (when no reader named the product), the elevation the manifest asks for, a
// note on bytes after the signature, and the "pe" tab. Reads nothing from the
// file, changes nothing else and never fails.
void pe_facts_report(const PeImage& image, const PeDetails& details, Report& report);

}  // namespace tarnsight
