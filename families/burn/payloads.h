// The bundle's payloads: the "burn-payloads" and "burn-ux-payloads" tables,
// one Payload record per addressable file, and what the later steps need of
// them (download groups, external files without a URL, size mismatches, the
// bootstrapper application's code files).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "families/burn/analyze.h"
#include "families/burn/chain.h"

namespace tarnsight::burn {

struct DownloadItem {
  std::string id;
  uint64_t size = 0;
  std::string file_path;
};

struct PayloadStep {
  Table payloads;
  Table ux_payloads;
  std::map<std::string, std::vector<DownloadItem>> download_groups;  // by download folder
  std::vector<std::string> external_without_url;                     // "{Id} ({FilePath})"
  std::vector<std::string> size_mismatches;
  std::vector<std::string> ux_code_files;
};

// Appends the Payload records to the report: package payloads in manifest
// order, then the UX files, the manifest and the cabinets found.
PayloadStep read_payloads(const BundleContext& context,
                          const std::vector<ContainerLocation>& locations,
                          const PayloadOwners& owners, uint64_t manifest_text_length,
                          Report& report);

// "msi", "msp", "msu", "exe", "dll", "cab", "xml", "image", "text", "zip" or "file".
std::string_view payload_kind_from_name(std::string_view name);

// "sha1:…", "sha256:…", "sha512:…" or "hash:…" from a non-blank Hash.
std::optional<std::string> declared_hash_text(const XmlElement& payload);

// The URL up to and including its last "/" after the "://", else the whole URL.
std::string download_folder(std::string_view url);

// "Payload sizes in the manifest do not match the cabinet", when any differ.
void push_payload_size_note(Report& report, const PayloadStep& step);

}  // namespace tarnsight::burn
