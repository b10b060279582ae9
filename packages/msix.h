// MSIX/AppX package readers used by the packaged-app route.
#pragma once

#include <string_view>
#include <vector>

#include "packages/zip.h"

namespace tarnsight {

struct Evidence;
struct Report;

// Reads an AppxManifest.xml into the report (kind, identity facts,
// capabilities, applications, findings), attaching `evidence`; fact labels
// begin with `label_prefix`.
void msix_analyze(std::string_view manifest, const Evidence& evidence,
                  std::string_view label_prefix, Report& report);

// The package's file table and manifest tab; names begin with `name_prefix`.
void msix_file_table(const std::vector<ZipEntryInfo>& listing, std::string_view manifest,
                     std::string_view name_prefix, Report& report);

// The "Package signature" fact, or the note that the package has no signature file.
void msix_signature_facts(const std::vector<ZipEntryInfo>& listing, Report& report);

}  // namespace tarnsight
