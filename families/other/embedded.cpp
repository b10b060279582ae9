/*
 * Reports on EXEs that carry their installer in PE resources, either one wrapped around an MSI or
 * a custom program with several payloads. Both functions set the installer kind, list the payload
 * resources once, turn that list into changes with evidence, add a note, and then hand the same
 * list to the shared payload reporter. One 7z budget lives as long as a report and is turned into
 * a note at the end. The custom path also decodes text resources to find driver packages.
 */
#include "families/other/embedded.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

#include "base/text.h"
#include "base/utf16.h"
#include "families/other/resource_payloads.h"
#include "families/other/seven_z_budget.h"
#include "families/shared/resource_payloads.h"
#include "formats/pe/pe.h"
#include "formats/pe/resource_path.h"
#include "model/build.h"
#include "model/report_kit.h"
#include "model/report_words.h"

namespace tarnsight {

namespace {

// In bytes; a larger resource is skipped before anything is read.
constexpr uint64_t kDriverListLargest = 65'535;

// The article belongs to the answer because the caller puts it straight after "Unpacks". A kind
// not named here gets the general wording at the end.
std::string_view payload_description(std::string_view kind) {
  if (kind == "7z") return "a 7z archive";
  if (kind == "zip") return "a zip archive";
  if (kind == "cab") return "a cabinet archive";
  if (kind == "msi" || kind == "msp" || kind == "mst") return "a Windows Installer file";
  return "an embedded program or installer";
}

// Each blank ends a piece, so two in a row leave an empty piece between them, and an empty line
// gives one empty piece. The pieces are views into line.
std::vector<std::string_view> split_blanks(std::string_view line) {
  std::vector<std::string_view> pieces;
  size_t from = 0;
  while (true) {
    const size_t at = line.find(' ', from);
    if (at == std::string_view::npos) {
      pieces.push_back(line.substr(from));
      return pieces;
    }
    pieces.push_back(line.substr(from, at - from));
    from = at + 1;
  }
}

// Text resources that list driver packages, one "DRIVER "name" …" line each.
void report_driver_lists(const StubProbe& probe, Report& report) {
  for (const PeResource& resource : probe.resources) {
    if (!resource.file_offset || resource.size < 1 || resource.size > kDriverListLargest) continue;
    auto data = probe.source.read_vec_at(*resource.file_offset, resource.size, 65'536);
    // A failed read skips this resource; the others are still tried.
    if (!data) continue;
    std::span<const uint8_t> bytes(*data);
    if (bytes.size() < 2) continue;
    // UTF-16LE is accepted with its FF FE mark, which is dropped, or without it when the second
    // byte is zero, as in 44 00 for "D". Other resources are left alone, and so is a two-byte one
    // without the mark.
    if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
      bytes = bytes.subspan(2);
    } else if (!(bytes.size() > 2 && bytes[1] == 0)) {
      continue;
    }
    const std::string text = utf16le_to_string(bytes);
    // These are views into the decoded text, which has to stay alive until the changes are pushed.
    std::vector<std::string_view> lines;
    for (std::string_view line : text_lines(text)) {
      if (trim_text(line).starts_with("DRIVER \"")) lines.push_back(trim_text(line));
    }
    if (lines.empty()) continue;
    const std::string path = resource_path(resource);
    // The lines of a resource share this range, the whole resource; their evidence differs in the
    // raw line.
    const Evidence list_evidence = evidence_at(fmt::format("driver list in resource {}", path),
                                               *resource.file_offset, resource.size);
    for (std::string_view line : lines) {
      const auto pieces = split_blanks(line);
      // DRIVER "abc" x.inf gives the name abc and the rest x.inf. Without a third piece the rest
      // is empty, and the change is still reported.
      const std::string_view name = pieces.size() > 1 ? trim_quotes(pieces[1]) : "";
      const std::string_view rest = pieces.size() > 2 ? pieces[2] : "";
      Evidence evidence = list_evidence;
      evidence.raw = std::string(line);
      report_push_change(report,
                         change_with_evidence(
                             change_new(ChangeCategory::Driver, Certainty::Likely,
                                        fmt::format("Installs driver package {} ({})", name, rest)),
                             std::move(evidence)));
    }
    Tab tab = tab_new(fmt::format("drivers-{}", path), "Driver list");
    tab.blocks.push_back(
        BlockText{fmt::format("Resource {}", path), std::string(trim_text(text)), true});
    report_push_tab(report, std::move(tab));
  }
}

}  // namespace

Expected<void, std::string> report_msi_wrapper(const StubProbe& probe,
                                               const Evidence& identification, Report& report) {
  set_installer_kind(report, words::kind::kMsiWrapper, "EXE wrapping an MSI",
                     "custom EXE bootstrapper around a Windows Installer package",
                     Certainty::Certain, identification);
  SevenZipBudget budget;
  const std::vector<ResourcePayload> resources = list_resource_payloads(probe);
  for (const ResourcePayload& resource : resources) {
    // An msp or mst gets no run change here, but it still reaches the payload reporter with the
    // full list.
    if (resource.kind != "msi") continue;
    report_push_change(
        report, change_with_evidence(
                    change_with_context(
                        change_new(ChangeCategory::RunsCode, Certainty::Likely,
                                   fmt::format("Runs Windows Installer on the MSI in resource {}",
                                               resource.path)),
                        "step into the MSI to see what it changes"),
                    evidence_at(fmt::format("resource {}", resource.path), resource.offset,
                                resource.size)));
  }
  report_push_note(
      report,
      note_with_evidence(
          note_with_detail(note_new(NoteLevel::Info, "The changes are in the embedded MSI"),
                           "This EXE unpacks an MSI and hands it to Windows Installer. Open the "
                           "MSI payload to see its files, registry, services and custom actions."),
          identification));
  static constexpr std::array<uint8_t, 7> kMsiexec = {'m', 's', 'i', 'e', 'x', 'e', 'c'};
  // The search ends at image_end or at the end of the file, whichever comes first, so the word in
  // data behind the image doesn't count as the stub's own.
  const uint64_t image_part = std::min(probe.source.len(), probe.image.image_end);
  auto hit = find_in_source(probe.source, kMsiexec, 0, image_part);
  // The outer test drops a failed search, the inner one a search without a match; neither stops
  // the report.
  if (hit && *hit) {
    report_push_fact(report, likely_fact("Launches", "msiexec (named in the stub's code)",
                                         evidence_at("string 'msiexec'", **hit, 7)));
  }
  report_resource_payloads(probe.source, resources, report, budget);
  // Has to follow the payload reporter, since the budget is still fresh before that call.
  add_seven_z_budget_note(report, budget);
  return {};
}

Expected<void, std::string> report_custom_installer(const StubProbe& probe,
                                                    const Evidence& identification,
                                                    Report& report) {
  set_installer_kind(report, words::kind::kCustomInstaller,
                     "Custom installer (payloads in resources)", std::nullopt, Certainty::Likely,
                     identification);
  SevenZipBudget budget;
  const std::vector<ResourcePayload> resources = list_resource_payloads(probe);
  for (const ResourcePayload& resource : resources) {
    report_push_change(
        report,
        change_with_evidence(change_new(ChangeCategory::Files, Certainty::Likely,
                                        fmt::format("Unpacks {} from resource {} ({})",
                                                    payload_description(resource.kind),
                                                    resource.path, format_size(resource.size))),
                             evidence_at(fmt::format("resource {}", resource.path), resource.offset,
                                         resource.size)));
  }
  report_push_note(
      report,
      note_with_evidence(
          note_with_detail(note_new(NoteLevel::Limit, "This installer's own logic isn't readable"),
                           "It is a custom program. What it does with these payloads is decided "
                           "by its code; the payloads themselves can be opened and inspected."),
          identification));
  report_resource_payloads(probe.source, resources, report, budget);
  // A separate pass over the probe's resources; it doesn't use the payload list.
  report_driver_lists(probe, report);
  add_seven_z_budget_note(report, budget);
  return {};
}

}  // namespace tarnsight
