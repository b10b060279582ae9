/*
 * Describes an identified InstallShield launcher in the report. report_installshield reads the
 * stream in the overlay; if there is none it can read, no_stream explains where the payload may be
 * and the work ends. Otherwise one pass over the files builds the table, offers the payloads and
 * collects what the later facts depend on: the Setup.ini text, the first MSI name and whether a
 * compiled script was seen. The project type, package and codes are therefore worked out only
 * after that pass.
 */
#include "families/installshield/report.h"

#include <fmt/format.h>

#include "base/case_fold.h"
#include "base/text.h"
#include "families/installshield/setup_ini.h"
#include "families/installshield/streams.h"
#include "model/build.h"
#include "model/report_kit.h"
#include "model/report_words.h"

namespace tarnsight {

namespace {

// Bounds the search for "[Startup]" to the first 16 MiB of the overlay, so a huge overlay isn't
// scanned whole.
constexpr uint64_t kStartupSearch = 16ull << 20;
// An overlay of at least 64 KiB is taken as a payload in a layout that can't be listed; a smaller
// one is treated like no payload at all.
constexpr uint64_t kUnreadOverlay = 65536;
constexpr uint64_t kSetupIniLimit = 1048576;
constexpr size_t kSetupIniShown = 200000;
constexpr std::string_view kInstallScript =
    "InstallScript (setup logic is a compiled script, setup.inx)";
constexpr std::string_view kIniSource = "Setup.ini, in the launcher's stream";

Note note_of(NoteLevel level, std::string_view title, std::string_view detail,
             const Evidence& evidence) {
  return note_with_evidence(note_with_detail(note_new(level, title), detail), evidence);
}

// Flag 4 takes precedence over flag 2, and flag 2 is named only for the older layout. Compression
// is added to the result: flag 4 on a compressed file gives "encoded, deflated", while no flags
// give just "deflated".
std::string encoding_text(const StreamFile& file) {
  std::string_view base = "stored";
  if (file.flags & 4) {
    base = "encoded";
  } else if ((file.flags & 2) && !file.current_layout) {
    base = "encoded (whole file)";
  }
  if (!file.compressed) return std::string(base);
  return base == "stored" ? "deflated" : fmt::format("{}, deflated", base);
}

// Judges by the text after the last dot, ignoring case: "Setup.INX" gives "inx" and "a.msi.bak"
// gives "data". A name without a dot is compared whole.
std::string payload_kind_of(std::string_view name) {
  const size_t dot = name.rfind('.');
  const std::string ext =
      ascii_lower_copy(dot == std::string_view::npos ? name : name.substr(dot + 1));
  for (std::string_view kind : {"msi", "msp", "mst", "exe", "dll", "cab", "ini", "inx"}) {
    if (ext == kind) return ext;
  }
  return "data";
}

// Used both when the overlay is absent and when its stream can't be read. Exactly one of the two
// closing notes is added, chosen by the overlay's size.
void no_stream(const StubProbe& probe, const Evidence& identified, bool install_script,
               Report& report) {
  if (install_script)
    report_push_fact(
        report, fact_from_strs(words::installshield::kFactProjectType, kInstallScript, identified));
  const PeOverlay& overlay = probe.image.overlay;
  if (overlay.present) {
    static constexpr std::string_view kStartup = "[Startup]";
    const uint64_t end = overlay.start + std::min(overlay.length, kStartupSearch);
    auto hit = find_in_source(
        probe.source, std::span(reinterpret_cast<const uint8_t*>(kStartup.data()), kStartup.size()),
        overlay.start, end);
    // The outer test is whether the search could be carried out, the inner one whether it found
    // the text; **hit is then the offset of the match. The 9 in the evidence is the length of
    // "[Startup]".
    if (hit && *hit) {
      report_push_fact(report,
                       likely_fact("Setup.ini", "a [Startup] section is present in the overlay",
                                   evidence_at("[Startup] text", **hit, 9)));
    }
  }
  if (overlay.present && overlay.length >= kUnreadOverlay) {
    report_push_note(
        report, note_of(NoteLevel::Limit, "This InstallShield format isn't read yet",
                        "The data after the launcher isn't a stream Tarnsight can list (older "
                        "InstallShield versions use other layouts). Run it with /a (Basic MSI) "
                        "to get the MSI, then inspect that.",
                        identified));
  } else {
    report_push_note(report,
                     note_of(NoteLevel::Limit, "The payload is not inside this file",
                             "This launcher carries no payload of its own; InstallShield keeps it "
                             "next to setup.exe (data1.cab, data1.hdr, setup.inx, or an .msi). "
                             "Inspect those files instead.",
                             identified));
  }
}

}  // namespace

Expected<void, std::string> report_installshield(const StubProbe& probe, const Evidence& identified,
                                                 Report& report) {
  set_installer_kind(report, words::kind::kInstallShield, "InstallShield setup launcher",
                     std::string("InstallShield"), Certainty::Certain, identified);
  const auto description = stub_version_value(probe, "FileDescription");
  // First hint of a script project. It stands on its own when there is no stream, and the file
  // names can only add to it later.
  const bool version_flag = description && description->find("InstallScript") != std::string::npos;
  const PeOverlay& overlay = probe.image.overlay;
  std::optional<LauncherStreams> streams;
  if (overlay.present) streams = read_installshield_streams(probe.source, overlay.start);
  if (!streams) {
    no_stream(probe, identified, version_flag, report);
    return {};
  }

  const std::string described = streams->current_layout
                                    ? fmt::format("ISSetupStream, type {}", streams->stream_type)
                                    : std::string("InstallShield stream");
  report_push_fact(report, fact_from_strs("Stream",
                                          fmt::format("{} files in the launcher ({})",
                                                      streams->files.size(), described),
                                          evidence_at("stream header after the last section",
                                                      streams->header_offset, kStreamHeaderSize)));
  Table files = table_new(
      "installshield-files", "Files in the launcher",
      {mono_column("Name"), number_column("Stored"), text_column("Encoding"), text_column("Read")});
  std::vector<std::string> failed;
  PayloadTally tally;
  std::optional<std::string> ini_text;
  std::optional<std::string> msi_name;
  bool install_script = version_flag;
  // The range runs from the stream header to the end of the source. With a header at 5000 in a
  // source of 20000 bytes, the first payload id is "range:5000:15000|is:0".
  const uint64_t range_length = probe.source.len() - streams->header_offset;
  for (size_t i = 0; i < streams->files.size(); ++i) {
    const StreamFile& file = streams->files[i];
    // Tested before the content check, so a script file that doesn't decode still marks the
    // project as InstallScript.
    if (ascii_lower_copy(file.name).ends_with(".inx")) install_script = true;
    const bool passed = stream_file_content_matches(probe.source, file);
    table_push_row(files, {file.name, std::to_string(file.data_length), encoding_text(file),
                           passed ? "yes" : "no: the decoded bytes don't match the name"});
    // A failed file keeps its table row but is skipped for everything below: it is not offered as
    // a payload, read as Setup.ini or taken as the MSI.
    if (!passed) {
      failed.push_back(file.name);
      continue;
    }
    const std::string kind = payload_kind_of(file.name);
    // Only bytes stored as they are have a place in the file to show.
    const bool encoded = (file.flags & 6) != 0;
    Payload payload;
    // i is the position in the stream, counting failed files too, so the id doesn't shift when an
    // earlier file fails. The location text counts from 1 instead.
    payload.id = fmt::format("range:{}:{}|is:{}", streams->header_offset, range_length, i);
    payload.name = file.name;
    payload.kind = kind;
    // For a compressed file only the stored length is known here, so the size stays unset and the
    // note below gives the stored bytes.
    if (!file.compressed) payload.size = file.data_length;
    // Flag 2 or flag 4 withholds the offset just as compression does.
    if (!encoded && !file.compressed) payload.offset = file.data_offset;
    payload.location = fmt::format("InstallShield stream, file {}", i + 1);
    payload.inspectable = kind == "msi" || kind == "msp" || kind == "mst" || kind == "exe";
    if (file.compressed)
      payload.note = fmt::format("stored compressed ({} bytes)", file.data_length);
    offer_payload(report, tally, std::move(payload));
    // The whole name must match, so a Setup.ini with a folder in front is not used. If extraction
    // fails or exceeds the limit, ini_text is empty and the facts drawn from it have no source.
    if (file.name.size() == 9 && ascii_iequals(file.name, "Setup.ini")) {
      auto bytes = extract_stream_file(probe.source, file, kSetupIniLimit);
      ini_text = bytes ? std::optional<std::string>(setup_ini_text(*bytes)) : std::nullopt;
    }
    // The first MSI that passed the check is kept; later ones are still offered as payloads.
    if (kind == "msi" && !msi_name) msi_name = file.name;
  }
  // Has to follow the loop, since the tally is complete only then.
  push_payload_cap_note(report, tally, "files in the launcher");
  Tab tab = tab_new("installshield", "InstallShield");
  tab.blocks.push_back(std::move(files));
  // Only the displayed copy is cut; the lookups below search the full text.
  if (ini_text)
    tab.blocks.push_back(BlockText{"Setup.ini", truncate_chars(*ini_text, kSetupIniShown), true});
  report_push_tab(report, std::move(tab));
  if (!failed.empty()) {
    report_push_note(report,
                     note_of(NoteLevel::Limit, "Some files in the launcher couldn't be read",
                             fmt::format("{} didn't decode to what their names say, so "
                                         "they're not listed as payloads.",
                                         join(failed, ", ")),
                             identified));
  }
  const Evidence ini = evidence_from(kIniSource);
  // The name in Setup.ini wins over the name of the MSI found in the stream.
  std::optional<std::string> package = setup_ini_value(ini_text, "PackageName");
  if (!package) package = msi_name;
  // A script outweighs an MSI, since both can be present. With an MSI alone, "Basic MSI" is
  // claimed only if ScriptDriven is absent or "0"; a value such as "1" leaves the project type
  // out. With neither, nothing is said.
  if (msi_name && install_script) {
    report_push_fact(
        report, fact_from_strs(words::installshield::kFactProjectType, kInstallScript, identified));
  } else if (msi_name) {
    const auto driven = setup_ini_value(ini_text, "ScriptDriven");
    if (!driven || *driven == "0") {
      report_push_fact(report, likely_fact(words::installshield::kFactProjectType,
                                           "Basic MSI: the launcher runs the MSI inside it", ini));
    }
  } else if (install_script) {
    report_push_fact(
        report, fact_from_strs(words::installshield::kFactProjectType, kInstallScript, identified));
  }
  if (package) report_push_fact(report, likely_fact(words::kFactPackage, *package, ini));
  for (const auto& [label, key] :
       {std::pair<std::string_view, std::string_view>{words::kFactProductCode, "ProductCode"},
        {words::kFactUpgradeCode, "UpgradeCode"}}) {
    const auto value = setup_ini_value(ini_text, key);
    // A value that doesn't open with a brace isn't in the form of a GUID code and is left out.
    if (value && value->starts_with('{')) report_push_fact(report, likely_fact(label, *value, ini));
  }
  if (auto command = setup_ini_value(ini_text, "CmdLine"))
    report_push_fact(report, likely_fact("MSI command line", *command, ini));
  if (msi_name) {
    report_push_note(report,
                     note_of(NoteLevel::Info, "The MSI inside this launcher can be opened",
                             fmt::format("{} is listed on the Embedded tab. Open it there to see "
                                         "what it installs: everything in this report about "
                                         "the setup comes from that MSI.",
                                         *msi_name),
                             identified));
  }
  return {};
}

}  // namespace tarnsight
