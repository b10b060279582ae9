/*
 * Fills a Report for stubs whose real content is elsewhere or cannot be opened. The Office,
 * InstallBuilder and PAR::Packer reports take the evidence that identified the file and set a
 * certain kind, then add fixed statements, with Office also searching the file's head for two
 * telling strings. The generic download stub has no such evidence: it gathers its signals again,
 * marks its kind only as likely, and derives hosts, a URL table and capability lines from the
 * file's strings. Statements about run-time behaviour are marked likely, since they are inferred
 * and not observed.
 */
#include "families/other/stubs_report.h"

#include <fmt/format.h>

#include <array>
#include <set>

#include "base/extracted_strings.h"
#include "base/text.h"
#include "base/utf8.h"
#include "families/other/download_stub.h"
#include "model/build.h"
#include "model/report_words.h"

namespace tarnsight {

namespace {

// 32 MiB: the range of the head searches, and also the largest file that capability_changes will
// read.
constexpr uint64_t kHeadSearch = 33'554'432;
constexpr size_t kUrlCell = 300;
constexpr size_t kShownSource = 120;
// Equal to the length of the shortest capability words, "Squirrel" and "schtasks". A higher
// minimum would drop strings that consist of just that word, and a shorter word added to the table
// would need a lower one.
constexpr size_t kMinCapabilityText = 8;

Note note_of(NoteLevel level, std::string_view title, std::string_view detail,
             const Evidence& evidence) {
  return note_with_evidence(note_with_detail(note_new(level, title), detail), evidence);
}

// Encodes UTF-8 text as UTF-16LE without a byte order mark or terminator, so the result can be
// found in the middle of a longer string.
Bytes utf16le_of(std::string_view text) {
  Bytes out;
  size_t i = 0;
  while (i < text.size()) {
    // utf8_next moves i forward itself; the loop has no other step.
    char32_t cp = utf8_next(text, i);
    auto unit = [&](uint32_t u) {
      out.push_back(static_cast<uint8_t>(u & 0xFF));
      out.push_back(static_cast<uint8_t>(u >> 8));
    };
    // Code points above the 16-bit range become a surrogate pair. U+1F600 leaves 0xF600 after the
    // subtraction, which gives 0xD83D and 0xDE00, stored as 3D D8 00 DE.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

// One table row: the case-sensitive word to look for, the category of the resulting change, and
// the phrase that completes "Its code ...".
struct Capability {
  std::string_view word;
  ChangeCategory category;
  std::string_view text;
};

constexpr std::array<Capability, 3> kCapabilities = {{
    {"Add-AppxPackage", ChangeCategory::RunsCode, "installs an MSIX package (Add-AppxPackage)"},
    {"Squirrel", ChangeCategory::Files, "can install or remove a Squirrel (per-user) copy"},
    {"schtasks", ChangeCategory::ScheduledTask, "runs schtasks"},
}};

// Cuts a URL down to its host by dropping the scheme, then everything from the first slash,
// question mark or colon. If "host:8080/a" follows the scheme, the result is "host"; text without
// a scheme is cut the same way from its start.
std::string host_of(std::string_view url) {
  const size_t scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  const size_t end = rest.find_first_of("/?:");
  return std::string(end == std::string_view::npos ? rest : rest.substr(0, end));
}

// What a download stub's code can do, by words in its strings.
void capability_changes(const StubProbe& probe, Report& report) {
  // A larger file is skipped whole, not searched in part, so the absence of capability lines
  // proves nothing about it.
  if (probe.source.len() > kHeadSearch) return;
  auto bytes = probe.source.read_vec_at(0, probe.source.len(), kHeadSearch);
  if (!bytes) return;
  // ASCII strings come first in the list, so they supply the evidence even where a UTF-16 string
  // with the same word lies earlier in the file.
  std::vector<ExtractedString> strings = ascii_strings(*bytes, kMinCapabilityText);
  for (ExtractedString& s : utf16_strings(*bytes, kMinCapabilityText))
    strings.push_back(std::move(s));
  for (const Capability& capability : kCapabilities) {
    for (const ExtractedString& s : strings) {
      if (s.text.find(capability.word) == std::string::npos) continue;
      report_push_change(
          report,
          change_with_evidence(
              change_new(capability.category, Certainty::Likely,
                         fmt::format("Its code {}", capability.text)),
              evidence_at(fmt::format("string: {}",
                                      truncate_chars(clean_display_text(s.text), kShownSource)),
                          s.offset, s.text.size())));
      // One string is enough: each capability adds at most one change, however often its word
      // occurs.
      break;
    }
  }
}

}  // namespace

// The UTF-16 form is searched only after the plain form has missed. When both occur, the plain
// offset is returned even if it is the later one.
std::optional<uint64_t> find_text_in_head(const ByteSource& source, std::string_view text) {
  const uint64_t end = std::min(source.len(), kHeadSearch);
  const auto plain = find_in_source(
      source, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0, end);
  if (plain && *plain) return **plain;
  const Bytes wide = utf16le_of(text);
  const auto utf16 = find_in_source(source, wide, 0, end);
  if (utf16 && *utf16) return **utf16;
  return std::nullopt;
}

Expected<void, std::string> report_office_c2r(const StubProbe& probe, const Evidence& identified,
                                              Report& report) {
  set_installer_kind(report, words::kind::kDownloadStub, "Download stub (Office Click-to-Run)",
                     std::string("Microsoft Office Click-to-Run bootstrapper"), Certainty::Certain,
                     identified);
  report_push_change(
      report, change_with_evidence(
                  change_new(ChangeCategory::Downloads, Certainty::Likely,
                             "Downloads Microsoft 365 / Office from Microsoft's content network"),
                  identified));
  // A missing string and a failed read look alike here: the report just goes without the service
  // line.
  if (auto at = find_text_in_head(probe.source, "C2RServiceCommandLine")) {
    report_push_change(
        report,
        change_with_evidence(change_new(ChangeCategory::Service, Certainty::Likely,
                                        "Installs Office through the Click-to-Run service"),
                             evidence_at("C2R service code (C2RServiceCommandLine)", *at, 21)));
  }
  if (auto at = find_text_in_head(probe.source, "configuration.xml")) {
    report_push_note(
        report, note_with_evidence(
                    note_new(NoteLevel::Info,
                             "Reads an Office Deployment configuration.xml when one is supplied"),
                    evidence_at("configuration.xml string", *at, 17)));
  }
  report_push_note(report,
                   note_of(NoteLevel::Warn, "Downloads the real installer",
                           "Office is streamed from Microsoft at run time; which apps, languages "
                           "and updates get installed can't be told from this file.",
                           identified));
  return {};
}

// Reads nothing from the file, hence the unnamed probe parameter; the kind and the note both rest
// on the evidence passed in.
Expected<void, std::string> report_install_builder(const StubProbe&, const Evidence& identified,
                                                   Report& report) {
  set_installer_kind(report, words::kind::kInstallBuilder, "InstallBuilder installer",
                     std::string("InstallBuilder (BitRock)"), Certainty::Certain, identified);
  report_push_note(
      report, note_of(NoteLevel::Limit, "InstallBuilder payloads are not unpacked",
                      "The files, and the script that decides where they go, are packed after "
                      "the launcher in InstallBuilder's own archive. What it installs can't be "
                      "listed from the file; a test install shows it.",
                      identified));
  return {};
}

Expected<void, std::string> report_par_packer(const StubProbe&, const Evidence& identified,
                                              Report& report) {
  set_installer_kind(report, "par-packer",
                     "Packed Perl application (PAR::Packer), not an installer",
                     std::string("PAR::Packer"), Certainty::Certain, identified);
  // The kind is certain because the trailer was found, but unpacking is only likely: it follows
  // from how PAR::Packer is documented to work, not from anything read in this file.
  report_push_change(
      report,
      change_with_evidence(
          change_with_context(
              change_new(ChangeCategory::Files, Certainty::Likely,
                         "Unpacks its Perl modules to a cache folder under %Temp% (par-<user>) "
                         "when run"),
              "PAR::Packer's documented behaviour; the folder is reused on later runs"),
          identified));
  report_push_note(
      report, note_of(NoteLevel::Info, "This is a self-contained program, not an installer",
                      "It installs nothing by itself; it runs a bundled Perl script.", identified));
  return {};
}

Expected<void, std::string> report_download_stub(const StubProbe& probe, Report& report) {
  // The signals are computed anew and checked before the first write to the report, so a failure
  // leaves the report as it was.
  auto found = download_stub_signals(probe);
  if (!found) return unexpected(std::string("not a download stub"));
  report.kind.id = words::kind::kDownloadStub;
  report.kind.label = "Likely a download stub";
  // No build tool was recognised, so any earlier value is cleared instead of being left beside the
  // new label.
  report.kind.built_with = std::nullopt;
  report.kind.certainty = Certainty::Likely;
  // Copied, not moved, because the payload note below still reads the second signal.
  report.kind.evidence = found->signals;

  Table urls =
      table_new("stub-urls", "URLs in the file", {mono_column("URL"), mono_column("Offset")});
  // row_offsets is optional and must be created before the loop appends to it. Each row gets
  // exactly one offset, which keeps the two lists in step.
  urls.row_offsets.emplace();
  std::vector<std::string> hosts;
  std::set<std::string> seen;
  for (const UrlHit& hit : found->urls) {
    table_push_row(urls, {truncate_chars(hit.url, kUrlCell), fmt::format("0x{:X}", hit.offset)});
    urls.row_offsets->push_back(hit.offset);
    std::string host = host_of(hit.url);
    // The set only detects repeats, while the vector keeps the order of first appearance: hosts b,
    // a, b are listed as "b, a".
    if (seen.insert(host).second) hosts.push_back(std::move(host));
  }
  std::string host_list;
  for (const std::string& h : hosts) host_list += (host_list.empty() ? "" : ", ") + h;
  // Relies on download_stub_signals giving at least one URL whenever it succeeds; front() on an
  // empty list is undefined. The note below likewise needs at least two signals.
  const UrlHit& first = found->urls.front();
  report_push_change(
      report,
      change_with_evidence(
          change_new(
              ChangeCategory::Downloads, Certainty::Likely,
              fmt::format("Probably downloads the real installer (hosts named in the file: {})",
                          host_list)),
          evidence_at(fmt::format("URL string: {}", truncate_chars(first.url, kShownSource)),
                      first.offset, first.url.size())));
  report_push_note(report,
                   note_of(NoteLevel::Limit, "Carries no installer payload",
                           "Nothing in this file is an installer or archive; it most likely "
                           "downloads one when run. What gets installed can't be told from "
                           "this file.",
                           found->signals[1]));
  capability_changes(probe, report);
  Tab tab = tab_new("stub", "Download stub");
  // The table is moved into the tab, so rows have to be added before this point.
  tab.blocks.push_back(std::move(urls));
  report_push_tab(report, std::move(tab));
  return {};
}

}  // namespace tarnsight
