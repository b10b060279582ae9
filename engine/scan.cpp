/*
 * Turns one path into a finished report. The opened file is classed, then the route for its class
 * fills the report: Windows programs pass through header parsing and the family registry, compound
 * files and archives go straight to the registry, and the rest get a note. Shared finishing steps
 * then tidy and sort what the route left, and install commands and deployment facts are added
 * last. The steps work on the same Report, so their order matters.
 */
#include "engine/scan.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <tuple>

#include "base/utf8.h"
#include "engine/deploy.h"
#include "engine/pe_facts_report.h"
#include "engine/plain.h"
#include "engine/regions.h"
#include "engine/sig.h"
#include "formats/pe/pe.h"
#include "model/build.h"
#include "model/report_words.h"

namespace tarnsight {

void (*analysis_fault_hook)() = nullptr;

namespace {

std::string file_name_of(const std::string& path, const ScanRequest& request) {
  if (request.display_name) return *request.display_name;
  return utf8_lossy(std::filesystem::path(path).filename().native());
}

void program_route(const std::string& path, const FileSource& source, const ScanRequest& request,
                   const std::vector<FamilyReader>& registry, Report& report) {
  // The headers and details are read once here and lent to the family readers through FamilyFile,
  // which points at them, so both must outlive it. PE facts and regions are added whether or not a
  // family answered.
  auto image = parse_pe_headers(source);
  if (!image) {
    // Without valid headers there is no image to probe, so no family is asked and no PE facts or
    // regions follow.
    set_installer_kind(report, "unknown",
                       "Starts like a Windows program, but the headers are invalid", std::nullopt,
                       Certainty::Certain, evidence_at("MZ header", 0, 2));
    report_push_note(report, note_with_detail(note_new(NoteLevel::Limit, "Invalid PE headers"),
                                              image.error().text()));
    return;
  }
  const PeDetails details = read_pe_details(source, *image);
  const FamilyFile file{path, source, FileClass::Mz, &*image, &request, &details};
  if (!analyse_with_family(registry, file, report)) {
    describe_plain_program(*image, details.imports, report);
  }
  pe_facts_report(*image, details, report);
  report.regions = pe_regions(*image, source.len());
}

void other_route(Report& report) {
  if (report.file.size == 0) {
    report_push_note(report,
                     note_with_detail(note_new(NoteLevel::Limit, "The file is empty"),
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

void remove_duplicate_changes(Report& report) {
  using Key = std::tuple<ChangeCategory, std::string, std::optional<std::string>,
                         std::optional<std::string>>;
  std::set<Key> seen;
  std::vector<Change> kept;
  kept.reserve(report.changes.size());
  for (Change& c : report.changes) {
    // emplace copies the key's strings, so c can still be moved from afterwards. The first of
    // equal changes stays in place: A, B, A becomes A, B. The same change under two different
    // conditions is kept twice.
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
  // Stable, so notes of one rank keep the order they were added in: Limit a, Warn b, Limit c
  // becomes b, a, c.
  std::stable_sort(report.notes.begin(), report.notes.end(),
                   [&](const Note& a, const Note& b) { return rank(a.level) < rank(b.level); });
}

void order_changes(Report& report) {
  // Compares the enumerators' values, so reordering ChangeCategory would reorder the changes in
  // the report.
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
        // A stated total wins over the rows held: total_rows 500 with 100 rows present gives 500.
        // Only the tab's first table is counted.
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
    // This report returns before the finishing steps, so it gets no commands or deployment facts.
    Report report = unknown_report(FileFacts{name, path, 0});
    report_push_note(report, note_with_detail(note_new(NoteLevel::Limit, "Could not open the file"),
                                              source.error().text()));
    return report;
  }
  Report report = unknown_report(FileFacts{name, path, source->len()});

  const FileClass file_class = classify_source(*source);
  std::optional<SignatureCheck> signature;
  // Created before the route but recorded after it, once the route has filled the report. Class
  // Other gets no signature check.
  if (!request.skip_signature && file_class != FileClass::Other) signature.emplace(path);
  switch (file_class) {
    case FileClass::Mz:
      program_route(path, *source, request, registry, report);
      break;
    case FileClass::Other:
      other_route(report);
      break;
    // When no family answers, the report keeps the kind that unknown_report gave it.
    default:
      // A compound file, a ZIP or a 7z archive: its class's family reads it.
      analyse_with_family(registry, FamilyFile{path, *source, file_class, nullptr, &request},
                          report);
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
  if (!request.no_updater_rescan && report.kind.id == words::kind::kMsi && report.deploy &&
      report.deploy->updater) {
    // Worked on as a copy because the report is handed over beside it. The copy goes back only if
    // the report still has a deployment part after the call.
    Updater updater = *report.deploy->updater;
    confirm_msi_updater_switches(path, report, updater, request.transforms);
    if (report.deploy) report.deploy->updater = std::move(updater);
  }
  return report;
}

}  // namespace tarnsight
