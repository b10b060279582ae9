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

// The payloads downloaded from one folder: how many and their bytes in all
// (stopping at 2^64 - 1), and the first few, which the change cites.
struct DownloadGroup {
  uint64_t count = 0;
  uint64_t bytes = 0;
  std::vector<DownloadItem> first;
};
inline constexpr size_t kDownloadItemsKept = 25;

// Download folders with a group of their own; payloads from further folders
// are counted together.
inline constexpr size_t kDownloadFoldersKept = 200;

// Lists whose texts end up in one note are kept to this many entries, far
// more than the note's 600 characters show; their counts stay whole.
inline constexpr size_t kNoteListKept = 200;

struct PayloadStep {
  Table payloads;
  Table ux_payloads;
  std::map<std::string, DownloadGroup> download_groups;  // by download folder, the first ones
  DownloadGroup other_downloads;                         // from the folders past those
  uint64_t external_without_url_count = 0;
  std::vector<std::string> external_without_url;  // "{Id} ({FilePath})", the first ones
  std::vector<std::string> size_mismatches;       // the first ones
  std::vector<std::string> ux_code_files;
};

// Appends the Payload records to the report: package payloads in manifest
// order, then the UX files, the manifest and the cabinets found. The package
// payloads and the UX files stop where the report's payload room ends (the
// manifest and the cabinets always come), with a note on what was left out;
// each table stops at the report's row limit with its full count.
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
