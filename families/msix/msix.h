// MSIX/AppX package readers: the manifest findings, the package tab with the
// file table, and the signature file check.
#pragma once

#include <string_view>
#include <vector>

#include "formats/zip/zip.h"

namespace tarnsight {

struct Evidence;
struct Report;

// Reads an AppxManifest.xml into the report: the kind (only while it is
// "unknown"), identity and property facts, capability notes, one change per
// declared extension and the install-location change. Every finding carries a
// copy of `evidence`; fact labels begin with `label_prefix`. Never fails.
void msix_analyze(std::string_view manifest, const Evidence& evidence,
                  std::string_view label_prefix, Report& report);

// Appends the tab "msix{suffix}": the manifest text and the table of files.
void msix_file_table(const std::vector<ZipEntryInfo>& listing, std::string_view manifest,
                     std::string_view suffix, Report& report);

// The "Package signature" fact, or the note that the package has no signature file.
void msix_signature_facts(const std::vector<ZipEntryInfo>& listing, Report& report);

}  // namespace tarnsight
