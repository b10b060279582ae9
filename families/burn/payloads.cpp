#include "families/burn/payloads.h"

#include <fmt/format.h>

#include "base/number_text.h"
#include "base/text.h"
#include "model/build.h"
#include "model/report_kit.h"

namespace tarnsight::burn {

namespace {

std::string attr_or_empty(const XmlElement& e, std::string_view name) {
  return attr(e.attributes, name).value_or("");
}

bool is_code_kind(std::string_view kind) { return kind == "exe" || kind == "dll"; }

// The display name of a package payload, tied to the package that uses it.
std::string payload_display_name(const XmlElement& payload, const std::string& file_path,
                                 const BundleContext& c, const PayloadOwners& owners, bool* owned) {
  const auto owner = owners.find(attr(payload.attributes, "Id").value_or("?"));
  *owned = owner != owners.end();
  if (!*owned) return file_path;
  const XmlElement& package = *owner->second.package;
  const XmlElement* primary = primary_payload(package, c.payload_index);
  const std::string fallback = primary ? attr_or_empty(*primary, "FilePath") : std::string();
  const std::string name = package_display_name(package, c.package_names, fallback);
  const std::string id = attr(package.attributes, "Id").value_or("?");
  if (owner->second.primary) return fmt::format("{} · {} [{}]", file_path, name, id);
  // The worker's payload job splits names at this separator.
  return fmt::format("{} (supporting file of '{}' [{}])", file_path, name, id);
}

}  // namespace

std::string_view payload_kind_from_name(std::string_view name) {
  std::string lower(name);
  for (char& ch : lower) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  }
  const size_t dot = lower.rfind('.');
  const std::string last = dot == std::string::npos ? lower : lower.substr(dot + 1);
  if (last.size() != 3) return "file";
  static constexpr std::pair<std::string_view, std::string_view> kKinds[] = {
      {"msi", "msi"},   {"msp", "msp"},   {"msu", "msu"},   {"exe", "exe"},
      {"dll", "dll"},   {"cab", "cab"},   {"xml", "xml"},   {"thm", "xml"},
      {"wxl", "xml"},   {"png", "image"}, {"bmp", "image"}, {"ico", "image"},
      {"jpg", "image"}, {"rtf", "text"},  {"txt", "text"},  {"zip", "zip"}};
  for (const auto& [extension, kind] : kKinds) {
    if (extension == last) return kind;
  }
  return "file";
}

std::optional<std::string> declared_hash_text(const XmlElement& payload) {
  const std::optional<std::string> hash = nonblank_attr(payload.attributes, "Hash");
  if (!hash) return std::nullopt;
  const std::string_view algorithm = hash->size() == 40    ? "sha1"
                                     : hash->size() == 64  ? "sha256"
                                     : hash->size() == 128 ? "sha512"
                                                           : "hash";
  std::string lower = *hash;
  for (char& ch : lower) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  }
  return fmt::format("{}:{}", algorithm, lower);
}

std::string download_folder(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t after = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t slash = url.rfind('/');
  if (slash == std::string_view::npos || slash < after ||
      (scheme == std::string_view::npos && slash == 0)) {
    return std::string(url);
  }
  return std::string(url.substr(0, slash + 1));
}

PayloadStep read_payloads(const BundleContext& c, const std::vector<ContainerLocation>& locations,
                          const PayloadOwners& owners, uint64_t manifest_text_length,
                          Report& report) {
  PayloadStep step;
  // The manifest's record and one per cabinet found always come; the
  // package payloads and the UX files share what is left of the room.
  size_t reserved = report.payloads.size() + 1;
  for (const ContainerLocation& l : locations) reserved += l.offset ? 1 : 0;
  size_t room = kReportPayloadCap > reserved ? kReportPayloadCap - reserved : 0;
  PayloadTally tally;
  auto offer = [&](Payload record) {
    ++tally.offered;
    if (room == 0) return;
    --room;
    ++tally.listed;
    report_push_payload(report, std::move(record));
  };
  step.payloads =
      table_new("burn-payloads", "Payloads",
                {mono_column("Id"), mono_column("File"), number_column("Size"),
                 text_column("Packaging"), text_column("Container"), mono_column("Stored as"),
                 mono_column("Download URL"), mono_column("Hash")});
  for (const XmlElement* p : c.manifest_payloads) {
    const std::string id = attr(p->attributes, "Id").value_or("?");
    const std::string path = attr_or_empty(*p, "FilePath");
    const std::optional<std::string> size_text = attr(p->attributes, "FileSize");
    const uint64_t size = size_text ? parse_decimal_u64(*size_text).value_or(0) : 0;
    const std::string stored = attr_or_empty(*p, "SourcePath");
    const std::optional<std::string> url = nonblank_attr(p->attributes, "DownloadUrl");
    const bool embedded = payload_is_embedded(*p);
    const std::optional<uint64_t> k = attached_container_index(*p, c.container_index);
    const std::optional<std::string> packaging = attr(p->attributes, "Packaging");
    table_push_row_capped(step.payloads, {id, path, size_text.value_or(""),
                                          packaging.value_or(embedded ? "embedded" : "external"),
                                          k ? std::to_string(*k) : std::string(), stored,
                                          url.value_or(""), attr_or_empty(*p, "Hash")});

    bool owned = false;
    Payload record;
    record.name = payload_display_name(*p, path, c, owners, &owned);
    record.kind = std::string(payload_kind_from_name(path));
    record.size = size;
    record.declared_hash = declared_hash_text(*p);
    if (!embedded) {
      if (url) {
        std::string folder = download_folder(*url);
        auto kept = step.download_groups.find(folder);
        if (kept == step.download_groups.end() &&
            step.download_groups.size() < kDownloadFoldersKept) {
          kept = step.download_groups.emplace(std::move(folder), DownloadGroup{}).first;
        }
        DownloadGroup& group =
            kept == step.download_groups.end() ? step.other_downloads : kept->second;
        ++group.count;
        group.bytes = size > UINT64_MAX - group.bytes ? UINT64_MAX : group.bytes + size;
        if (group.first.size() < kDownloadItemsKept) group.first.push_back({id, size, path});
        record.note = fmt::format(
            "Downloaded at install time from {} (only if the package installs and the file is not "
            "next to the installer)",
            *url);
      } else {
        if (step.external_without_url_count++ < kNoteListKept) {
          step.external_without_url.push_back(fmt::format("{} ({})", id, path));
        }
        record.note = "Must be next to the installer when it runs; no download URL is declared";
      }
      record.id = fmt::format("burn:external:{}", id);
      record.location = "Not in this file";
      offer(std::move(record));
      continue;
    }
    if (!k) continue;  // embedded, but in no attached container: the table row only
    const size_t index = static_cast<size_t>(std::min<uint64_t>(*k, SIZE_MAX));
    const bool in_sizes = index < c.cabinet_sizes.size() && c.cabinet_sizes[index].contains(stored);
    if (in_sizes && size != 0 && c.cabinet_sizes[index].at(stored) != size &&
        step.size_mismatches.size() < kNoteListKept) {
      step.size_mismatches.push_back(
          fmt::format("{}: manifest {}, cabinet {}", id, size, c.cabinet_sizes[index].at(stored)));
    }
    // Container 0 is the UX container, which attached payloads never name:
    // such a file is offered, but never as extractable.
    const bool listed = *k != 0 && index < locations.size() && locations[index].offset && in_sizes;
    record.id = fmt::format("burn:c{}:{}", *k, stored);
    record.location = fmt::format("Burn attached container {}, stored as '{}'", *k, stored);
    record.inspectable =
        listed && (record.kind == "msi" || record.kind == "msp" || is_code_kind(record.kind));
    if (!listed) {
      const std::string reason = *k == 0 ? "attached containers are numbered from 1"
                                 : index < locations.size() ? locations[index].note
                                                            : "no such container";
      record.note =
          fmt::format("Not extractable from this file: container {} is missing ({})", *k, reason);
    } else if (!owned) {
      record.note = "Not referenced by any chained package";
    }
    offer(std::move(record));
  }

  step.ux_payloads = table_new("burn-ux-payloads", "Bootstrapper application files (UX container)",
                               {mono_column("Id"), mono_column("File"), number_column("Size"),
                                mono_column("Stored as"), mono_column("Hash")});
  const bool ux_found = !locations.empty() && locations[0].offset.has_value();
  for (const XmlElement* p : c.ux_payloads) {
    const std::string path = attr_or_empty(*p, "FilePath");
    const std::string stored = attr_or_empty(*p, "SourcePath");
    std::optional<uint64_t> size;
    if (auto text = attr(p->attributes, "FileSize")) size = parse_decimal_u64(*text);
    if (!size && !c.cabinet_sizes.empty()) {
      if (const auto found = c.cabinet_sizes[0].find(stored); found != c.cabinet_sizes[0].end()) {
        size = found->second;
      }
    }
    table_push_row_capped(step.ux_payloads, {attr_or_empty(*p, "Id"), path,
                                             size ? std::to_string(*size) : std::string(), stored,
                                             attr_or_empty(*p, "Hash")});
    const std::string_view kind = payload_kind_from_name(path);
    if (is_code_kind(kind)) step.ux_code_files.push_back(path);
    Payload record;
    record.id = fmt::format("burn:ux:{}", stored);
    record.name = fmt::format("{} (bootstrapper application)", path);
    record.kind = std::string(kind);
    record.size = size;
    record.location = fmt::format("Burn UX container, stored as '{}'", stored);
    record.inspectable = is_code_kind(kind) && ux_found;
    offer(std::move(record));
  }
  push_payload_cap_note(report, tally, "payloads in the manifest");

  Payload manifest;
  manifest.id = "burn:ux:0";
  manifest.name = "Burn manifest (manifest.xml)";
  manifest.kind = "xml";
  manifest.size = manifest_text_length;
  manifest.location = "Burn UX container, stored as '0'";
  report_push_payload(report, std::move(manifest));

  for (const ContainerLocation& l : locations) {
    if (!l.offset) continue;
    Payload cab;
    cab.id = fmt::format("burn:cab:{}", l.index);
    cab.name = l.index == 0 ? std::string("UX container (cabinet)")
                            : fmt::format("Attached container {} (cabinet)", l.index);
    cab.kind = "cab";
    cab.size = l.size;
    cab.offset = l.offset;
    cab.location = fmt::format("File offset 0x{:X}", *l.offset);
    report_push_payload(report, std::move(cab));
  }
  return step;
}

void push_payload_size_note(Report& report, const PayloadStep& step) {
  if (step.size_mismatches.empty()) return;
  Note note = note_new(NoteLevel::Warn, "Payload sizes in the manifest do not match the cabinet");
  note = note_with_detail(
      std::move(note),
      truncate_chars(fmt::format("{}", fmt::join(step.size_mismatches, "; ")), 600));
  report_push_note(report,
                   note_with_evidence(std::move(note), manifest_evidence("<Payload FileSize>")));
}

}  // namespace tarnsight::burn
