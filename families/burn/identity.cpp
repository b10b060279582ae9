// The bundle's identity facts and the container size cross-check.
#include <fmt/format.h>

#include "base/number_text.h"
#include "families/burn/analyze.h"
#include "model/build.h"
#include "model/report_words.h"

namespace tarnsight::burn {

namespace {

constexpr std::string_view kV4Marker = "wixtoolset.org/schemas/v4";
constexpr std::string_view kV3Namespace = "schemas.microsoft.com/wix/2008/Burn";

void push(Report& report, std::string_view label, std::string value, std::string_view cited) {
  report_push_fact(
      report, fact_from_strings(std::string(label), std::move(value), manifest_evidence(cited)));
}

std::string install_scope(const BundleContext& c) {
  if (c.per_machine == true) return "Per-machine bundle (asks for administrator rights)";
  const uint64_t machine = count_per_machine_packages(c.chain_packages);
  if (machine > 0) {
    return fmt::format(
        "Per-user bundle; {} of {} packages are per-machine (they ask for administrator rights "
        "if chosen)",
        machine, c.chain_packages.size());
  }
  return "Per-user bundle (no administrator rights needed)";
}

}  // namespace

Evidence manifest_evidence(std::string_view text) {
  return evidence_from_owned(fmt::format("Burn manifest (file '0' in the UX container): {}", text));
}

void report_push_payload(Report& report, Payload payload) {
  report.payloads.push_back(std::move(payload));
}

void push_identity_facts(Report& report, const BundleContext& c, const BurnSection& section,
                         const std::optional<EngineVersion>& version) {
  if (c.bundle_name) push(report, words::kFactBundleName, *c.bundle_name, "<Arp DisplayName>");
  if (c.registration) {
    if (auto v = nonblank_attr(c.registration->attributes, "Version")) {
      push(report, words::kFactBundleVersion, std::move(*v), "<Registration Version>");
    }
  }
  if (c.arp) {
    if (auto v = nonblank_attr(c.arp->attributes, "Publisher")) {
      push(report, words::kFactPublisher, std::move(*v), "<Arp Publisher>");
    }
  }
  report_push_fact(report, fact_bundle_code(section.bundle_code, section_evidence(section)));
  if (c.manifest_bundle_code &&
      normalize_guid_text(*c.manifest_bundle_code) != normalize_guid_text(section.bundle_code)) {
    Note note = note_new(NoteLevel::Warn,
                         "The bundle code differs between the Burn section and the manifest");
    note = note_with_detail(
        std::move(note),
        fmt::format("Section: {}. Manifest: {}. Burn uses the section's value to find its own "
                    "registration.",
                    section.bundle_code, *c.manifest_bundle_code));
    note = note_with_evidence(std::move(note), section_evidence(section));
    note = note_with_evidence(std::move(note), manifest_evidence("<Registration Id>"));
    report_push_note(report, std::move(note));
  }
  const std::vector<std::string> upgrades = upgrade_related_bundles(*c.root);
  if (!upgrades.empty()) {
    push(report, words::kFactUpgradeCode, upgrades.front(), "<RelatedBundle Action=\"Upgrade\">");
  }
  if (c.registration) {
    if (auto v = nonblank_attr(c.registration->attributes, "ProviderKey")) {
      push(report, "Dependency provider key", std::move(*v), "<Registration ProviderKey>");
    }
  }
  push(report, words::kFactInstallScope, install_scope(c),
       "<Registration PerMachine> and each package's PerMachine");
  if (c.primary_ux_payload) {
    const std::optional<std::string> path = attr(c.primary_ux_payload->attributes, "FilePath");
    const std::string shown = path.value_or("?");
    push(report, "Bootstrapper application",
         fmt::format("{} ({})", bootstrapper_application_kind(path.value_or("")), shown),
         "<UX> primary payload");
  }
  if (version) report_push_fact(report, fact_engine_version(*version));
  push(report, words::burn::kFactManifestSchema,
       c.v4_schema ? fmt::format("WiX v4 or later ({})", kV4Marker)
                   : fmt::format("WiX v3 ({})", kV3Namespace),
       "BurnManifest xmlns");
}

void push_container_size_notes(Report& report, const BundleContext& c, const BurnSection& section) {
  // Document order of the elements the index keeps (for a repeated Id, the last).
  for (const XmlElement& e : c.root->children) {
    if (e.name != "Container") continue;
    const std::optional<std::string> id = attr(e.attributes, "Id");
    if (!id) continue;
    const auto kept = c.container_index.find(*id);
    if (kept == c.container_index.end() || kept->second != &e) continue;
    const std::optional<uint64_t> index =
        parse_decimal_u64(attr(e.attributes, "AttachedIndex").value_or(""));
    const std::optional<uint64_t> size =
        parse_decimal_u64(attr(e.attributes, "FileSize").value_or(""));
    if (!index || !size || *index >= section.container_sizes.size()) continue;
    const uint64_t section_size = section.container_sizes[static_cast<size_t>(*index)];
    if (*size == section_size) continue;
    Note note =
        note_new(NoteLevel::Warn,
                 fmt::format("Container {}: the manifest and the Burn section disagree on its size",
                             *index));
    note = note_with_detail(
        std::move(note), fmt::format("Manifest {} bytes, section {} bytes.", *size, section_size));
    note = note_with_evidence(std::move(note), section_evidence(section));
    note = note_with_evidence(std::move(note), manifest_evidence("<Container FileSize>"));
    report_push_note(report, std::move(note));
  }
}

}  // namespace tarnsight::burn
