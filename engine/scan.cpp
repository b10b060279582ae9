#include "engine/scan.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <tuple>

#include "engine/deploy.h"
#include "families/msi/analyse.h"
#include "families/msix/packaged.h"
#include "engine/pe_facts_report.h"
#include "engine/plain.h"
#include "engine/regions.h"
#include "engine/sig.h"
#include "families/sevenz/archive_report.h"
#include "model/build.h"
#include "formats/pe/pe.h"
#include "base/utf8.h"

namespace tarnsight {

void (*analysis_fault_hook)() = nullptr;

namespace {

std::string file_name_of(const std::string& path, const ScanRequest& request) {
  if (request.display_name) return *request.display_name;
  return utf8_lossy(std::filesystem::path(path).filename().native());
}

void compound_file_route(const std::string& path, const ScanRequest& request, Report& report) {
  if (auto done = analyse_msi(path, report, request.properties, request.transforms); !done) {
    set_installer_kind(
        report, "cfb", "Compound file (not readable as a Windows Installer database)", std::nullopt,
        Certainty::Likely, evidence_at("Compound File Binary signature D0 CF 11 E0", 0, 8));
    report_push_note(
        report,
        note_with_detail(note_new(NoteLevel::Limit, "Windows Installer could not open this file"),
                         done.error()));
  }
  region_insert(report.regions, cfb_header_region(report.file.size));
}

void pe_route(const FileSource& source, const std::vector<FamilyReader>& registry, Report& report) {
  auto image = parse_pe_headers(source);
  if (!image) {
    set_installer_kind(report, "unknown",
                       "Starts like a Windows program, but the headers are invalid", std::nullopt,
                       Certainty::Certain, evidence_at("MZ header", 0, 2));
    report_push_note(report, note_with_detail(note_new(NoteLevel::Limit, "Invalid PE headers"),
                                              image.error().text()));
    return;
  }
  PeDetails details;
  if (auto resources = list_resources(*image, source)) details.resources = std::move(*resources);
  details.version = read_version_info(source, details.resources);
  details.manifest = read_manifest(source, details.resources);
  details.imports = read_imports(source, *image);

  if (!analyse_with_family(registry, source, *image, report)) {
    describe_plain_program(*image, details.imports, report);
  }
  pe_facts_report(*image, details, report);
  report.regions = pe_regions(*image, source.len());
}

void other_route(Report& report) {
  if (report.file.size == 0) {
    report_push_note(report, note_with_detail(note_new(NoteLevel::Limit, "The file is empty"),
                                              "It has 0 bytes, so there is nothing in it to read."));
    return;
  }
  report_push_note(
      report,
      note_with_evidence(
          note_with_detail(note_new(NoteLevel::Limit, "Not an installer format Tarnsight reads"),
                           "The file is not an MSI/MSP/MSM, MSIX/AppX package or Windows program."),
          evidence_at("First bytes of the file", 0, 8)));
}

}  // namespace

FileClass classify_source(const ByteSource& source) {
  const uint64_t size = source.len();
  if (size == 0) return FileClass::Other;
  std::array<uint8_t, 8> head{};
  const size_t want = static_cast<size_t>(std::min<uint64_t>(size, 8));
  auto got = source.read_at(0, std::span<uint8_t>(head.data(), want));
  if (!got) return FileClass::Other;
  const size_t n = *got;
  static constexpr std::array<uint8_t, 8> kCfb = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (n == 8 && head == kCfb) return FileClass::CompoundFile;
  if (n >= 4 && head[0] == 0x50 && head[1] == 0x4B && head[2] == 0x03 && head[3] == 0x04) {
    return FileClass::Zip;
  }
  if (n >= 2 && head[0] == 0x4D && head[1] == 0x5A) return FileClass::Mz;
  static constexpr std::array<uint8_t, 6> kSevenZip = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
  if (n >= 6 && std::equal(kSevenZip.begin(), kSevenZip.end(), head.begin())) return FileClass::SevenZip;
  return FileClass::Other;
}

void remove_duplicate_changes(Report& report) {
  using Key = std::tuple<ChangeCategory, std::string, std::optional<std::string>,
                         std::optional<std::string>>;
  std::set<Key> seen;
  std::vector<Change> kept;
  kept.reserve(report.changes.size());
  for (Change& c : report.changes) {
    if (seen.emplace(c.category, c.summary, c.target, c.condition).second) {
      kept.push_back(std::move(c));
    }
  }
  report.changes = std::move(kept);
}

void order_notes(Report& report) {
  auto rank = [](NoteLevel l) {
    switch (l) {
      case NoteLevel::Warn:
        return 0;
      case NoteLevel::Limit:
        return 1;
      default:
        return 2;
    }
  };
  std::stable_sort(report.notes.begin(), report.notes.end(),
                   [&](const Note& a, const Note& b) { return rank(a.level) < rank(b.level); });
}

void order_changes(Report& report) {
  std::stable_sort(report.changes.begin(), report.changes.end(),
                   [](const Change& a, const Change& b) { return a.category < b.category; });
}

void set_tab_badges(Report& report) {
  for (Tab& tab : report.tabs) {
    if (tab.count) continue;
    if (std::find(uncounted_tab_ids.begin(), uncounted_tab_ids.end(), tab.id) !=
        uncounted_tab_ids.end()) {
      continue;
    }
    for (const Block& block : tab.blocks) {
      if (const auto* table = std::get_if<Table>(&block.base())) {
        tab.count = table->total_rows ? *table->total_rows : table->rows.size();
        break;
      }
    }
  }
}

Report analyse_file(const std::string& path, const ScanRequest& request) {
  return analyse_file(path, request, reader_registry());
}

Report analyse_file(const std::string& path, const ScanRequest& request,
                    const std::vector<FamilyReader>& registry) {
  if (analysis_fault_hook) analysis_fault_hook();
  const std::string name = file_name_of(path, request);
  auto source = open_file_source(path);
  if (!source) {
    Report report = unknown_report(FileFacts{name, path, 0});
    report_push_note(report, note_with_detail(note_new(NoteLevel::Limit, "Could not open the file"),
                                              source.error().text()));
    return report;
  }
  Report report = unknown_report(FileFacts{name, path, source->len()});

  const FileClass file_class = classify_source(*source);
  std::optional<SignatureCheck> signature;
  if (!request.skip_signature && file_class != FileClass::Other) signature.emplace(path);
  switch (file_class) {
    case FileClass::CompoundFile:
      compound_file_route(path, request, report);
      break;
    case FileClass::Zip:
      analyse_zip_package(*source, source->len(), report);
      break;
    case FileClass::Mz:
      pe_route(*source, registry, report);
      break;
    case FileClass::SevenZip:
      analyse_7z_archive(*source, report);
      break;
    case FileClass::Other:
      other_route(report);
      break;
  }

  if (signature) signature->record(report);
  content_regions(report);
  remove_duplicate_changes(report);
  order_notes(report);
  order_changes(report);
  set_tab_badges(report);
  if (!request.display_name) report.commands = silent_commands(report, report.file.name);
  build_deploy(report);
  if (!request.no_updater_rescan && report.kind.id == "msi" && report.deploy &&
      report.deploy->updater) {
    Updater updater = *report.deploy->updater;
    confirm_msi_updater_switches(path, report, updater, request.transforms);
    if (report.deploy) report.deploy->updater = std::move(updater);
  }
  return report;
}

}  // namespace tarnsight
