/*
 * Decides whether a ZIP file is a bundle, a single package or neither, and fills the report
 * accordingly. analyse_zip_package checks the leading bytes, lists the entries once and passes
 * that listing on. A single package goes straight to the msix.h readers; a bundle first gets its
 * own facts, package table and payloads, and then one chosen application package is opened and run
 * through the same readers. Read failures become notes in the report, and findings already added
 * stay there.
 */
#include "families/msix/packaged.h"

#include <fmt/format.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "families/msix/msix.h"
#include "formats/xml/element_list.h"
#include "formats/xml/xml_pull.h"
#include "formats/zip/zip.h"
#include "model/build.h"
#include "model/report_kit.h"
#include "model/report_words.h"

namespace tarnsight {

namespace {

constexpr std::string_view kBundleManifest = "AppxMetadata/AppxBundleManifest.xml";
constexpr std::string_view kManifest = "AppxManifest.xml";
// Equals 512 * 1024 * 1024. It caps the read of a compressed main package, which has to be held in
// memory; a stored one is read in place and needs no cap.
constexpr uint64_t kMainPackageLimit = 536870912;

// Callers stop the current analysis after this.
void could_not_read(Report& report, const std::string& error) {
  report_push_note(
      report,
      note_with_detail(note_new(NoteLevel::Limit, "Package could not be fully read"), error));
}

void plain_zip(Report& report) {
  set_installer_kind(report, "zip", "ZIP archive (not an MSIX/AppX package)", std::nullopt,
                     Certainty::Likely, evidence_at("ZIP local-file signature PK 03 04", 0, 4));
}

// Folds only A-Z, by adding 32, so the result does not depend on the locale and other bytes must
// match exactly. "App.APPX" ends with ".appx"; a string shorter than the suffix never matches.
bool ascii_iends_with(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  s = s.substr(s.size() - suffix.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char a = s[i];
    char b = suffix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

// With equal lengths the suffix is the whole string, so the suffix test becomes an equality test.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_iends_with(a, b);
}

// An application entry as the bundle manifest states it. The file may be absent from the ZIP, so
// look it up before use.
struct AppPackage {
  std::string file_name;
  std::string architecture;
};

void analyse_msix_bundle(const ByteSource& source, uint64_t file_size,
                         const std::vector<ZipEntryInfo>& listing, const std::string& manifest,
                         Report& report) {
  const XmlElementList elements = parse_xml_elements(manifest);
  const Evidence bundle_evidence = evidence_from(kBundleManifest);

  const XmlPathElement* identity = nullptr;
  for (size_t i = 0; i < elements.size(); ++i) {
    // Skips an Identity below a Package element, so that the facts describe the bundle itself.
    if (elements[i].name == "Identity" && !path_contains(xml_path(elements, i), "Package")) {
      identity = &elements[i];
      break;
    }
  }
  // Has to precede the msix_analyze call below, which fills in the kind only while it is
  // "unknown".
  set_installer_kind(report, words::kind::kMsix, "MSIX bundle", std::string("MSIX / AppX bundle"),
                     Certainty::Certain, bundle_evidence);
  if (identity) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kFacts = {
        {{"Name", words::kFactBundleName},
         {"Publisher", words::kFactPublisher},
         {"Version", words::kFactBundleVersion}}};
    for (const auto& [attribute, label] : kFacts) {
      if (auto value = attr(identity->attributes, attribute)) {
        report_push_fact(report, fact_with_evidence(label, *value, bundle_evidence));
      }
    }
  }

  Table table = table_new("msix-bundle-packages", "Packages in the bundle",
                          {path_column("File"), text_column("Type"), text_column("Architecture"),
                           number_column("Size")});
  std::vector<AppPackage> apps;
  for (size_t i = 0; i < elements.size(); ++i) {
    const XmlPathElement& e = elements[i];
    if (e.name != "Package" || !path_contains(xml_path(elements, i), "Packages")) continue;
    std::string file = attr(e.attributes, "FileName").value_or("");
    std::string type = attr(e.attributes, "Type").value_or("");
    std::string arch = attr(e.attributes, "Architecture").value_or("neutral");
    std::string size = attr(e.attributes, "Size").value_or("");
    // Copies file and arch before the row takes them by move; swapping the two statements would
    // store moved-from strings. Packages of other types, such as resources, appear in the table
    // but are not candidates for analysis.
    if (ascii_iequal(type, "application")) apps.push_back({file, arch});
    table_push_row_capped(table,
                          {std::move(file), std::move(type), std::move(arch), std::move(size)});
  }
  Tab tab = tab_new("msix-bundle", "Bundle");
  tab.blocks.push_back(std::move(table));
  tab.blocks.push_back(BlockText{std::string(kBundleManifest), manifest, true});
  report_push_tab(report, std::move(tab));

  const ZipPartIndex parts(listing);
  PayloadTally tally;
  for (const AppPackage& app : apps) {
    const ZipEntryInfo* entry = parts.find(app.file_name);
    // The manifest may name a file that the ZIP does not hold; there is nothing to offer then.
    if (!entry) continue;
    // Once the report has no room, further packages are only counted, so that the cap note can
    // take them into account.
    if (!payload_room(report)) {
      ++tally.offered;
      continue;
    }
    Payload p;
    p.id = fmt::format("zip:{}", entry->name);
    p.name = entry->name;
    p.kind = ascii_iends_with(entry->name, ".appx") ? "appx" : "msix";
    p.size = entry->size;
    // Only a stored entry lies in the file byte for byte, so only then does an offset lead to the
    // package itself. A compressed one has to be extracted by name.
    if (entry->stored) p.offset = entry->data_offset;
    p.location = fmt::format("application package ({}) in the bundle", app.architecture);
    p.inspectable = true;
    offer_payload(report, tally, std::move(p));
  }
  push_payload_cap_note(report, tally, "application packages in the bundle");

  // The signature check follows unless reading the main package failed.
  const bool read_ok = [&] {
    // Returns true because a bundle without applications was still read properly, and its
    // signature check should follow.
    if (apps.empty()) {
      report_push_note(report, note_with_detail(note_new(NoteLevel::Limit,
                                                         "No application package in the bundle"),
                                                "The bundle lists only resource packages."));
      return true;
    }
    // Prefers the first x64 package and otherwise keeps the first listed: arm64, x86, x64 selects
    // the third, arm64, x86 the first.
    const AppPackage* main = &apps.front();
    for (const AppPackage& app : apps) {
      if (app.architecture == "x64") {
        main = &app;
        break;
      }
    }
    const ZipEntryInfo* entry = parts.find(main->file_name);
    // A main package missing from the ZIP does not count as a read failure, so the signature check
    // still runs.
    if (!entry) return true;

    std::unique_ptr<ByteSource> package;
    if (entry->stored) {
      // Clamps the window to the file, testing the offset first because the unsigned subtraction
      // would wrap. With file_size 1000, offset 900 and size 300 the length is 100; with offset
      // 1200 it is 0.
      const uint64_t length = entry->data_offset >= file_size
                                  ? 0
                                  : std::min(entry->size, file_size - entry->data_offset);
      package = std::make_unique<SourceWindow>(source, entry->data_offset, length);
    } else {
      auto bytes = read_zip_entry(source, entry->name, kMainPackageLimit);
      if (!bytes) {
        could_not_read(report, bytes.error());
        return false;
      }
      package = std::make_unique<MemorySource>(std::move(*bytes));
    }
    auto inner = list_zip_entries(*package);
    if (!inner) {
      could_not_read(report, inner.error());
      return false;
    }
    auto text = read_zip_text(*package, kManifest);
    if (!text) {
      could_not_read(report, text.error());
      return false;
    }
    msix_analyze(*text, evidence_from(fmt::format("{} inside {}", kManifest, main->file_name)),
                 fmt::format("{} package: ", main->architecture), report);
    // The trailing space separates the file name from the table title; msix_file_table trims it
    // for the tab title.
    msix_file_table(*inner, *text, fmt::format("{} ", main->file_name), report);
    report.kind.label = "MSIX bundle";
    return true;
  }();

  // Uses the outer listing, so the finding is about the bundle's signature, not that of the inner
  // package.
  if (read_ok) msix_signature_facts(listing, report);
}

}  // namespace

void analyse_zip_package(const ByteSource& source, uint64_t file_size, Report& report) {
  std::array<uint8_t, 4> head{};
  // Avoids asking for more bytes than the file has. A 3-byte file yields *got == 3 and ends as a
  // plain ZIP report.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(file_size, 4));
  auto got = source.read_at(0, std::span<uint8_t>(head.data(), want));
  if (!got || *got != 4 || head != std::array<uint8_t, 4>{0x50, 0x4B, 0x03, 0x04}) {
    plain_zip(report);
    return;
  }
  // One listing serves the package test and the analysis.
  auto listing = list_zip_entries(source);
  // The listing is tested before it is dereferenced. A ZIP that cannot be listed is treated like
  // one that holds neither manifest.
  if (!listing ||
      (!find_zip_entry(*listing, kBundleManifest) && !find_zip_entry(*listing, kManifest))) {
    plain_zip(report);
    return;
  }
  // The bundle manifest is looked for first, so a file holding both manifests is handled as a
  // bundle.
  if (const ZipEntryInfo* bundle = find_zip_entry(*listing, kBundleManifest)) {
    auto text = read_zip_text(source, bundle->name);
    if (!text) {
      could_not_read(report, text.error());
      return;
    }
    analyse_msix_bundle(source, file_size, *listing, *text, report);
    return;
  }
  auto text = read_zip_text(source, kManifest);
  if (!text) {
    could_not_read(report, text.error());
    return;
  }
  const Evidence evidence = evidence_from(kManifest);
  // The empty prefix and suffix leave the labels bare and give the tab the id "msix" and the title
  // "Package".
  msix_analyze(*text, evidence, "", report);
  msix_file_table(*listing, *text, "", report);
  msix_signature_facts(*listing, report);
}

}  // namespace tarnsight
