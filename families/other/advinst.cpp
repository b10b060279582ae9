/*
 * Turns an Advanced Installer bootstrapper into report content. read_advinst_bootstrapper reads
 * the footer table before it touches the report, then takes facts and the extraction folder from
 * the options file. One pass over the payload entries fills the table, offers payloads, lists 7z
 * archives and gathers MSI candidates, which become changes once the pass is over. Entries stored
 * inverted are read through an InvertedWindow both for the options file and for the archives.
 */
#include "families/other/advinst.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "base/case_fold.h"
#include "base/text.h"
#include "base/utf16.h"
#include "base/utf8.h"
#include "families/other/seven_z_budget.h"
#include "families/shared/advinst_footer.h"
#include "families/shared/seven_z_report.h"
#include "formats/pe/pe.h"
#include "model/build.h"
#include "model/report_kit.h"
#include "model/report_words.h"

namespace tarnsight {

namespace {

// Used twice: an options file must be smaller than this to be chosen, and the read is capped at
// the same value.
constexpr uint64_t kOptionsFileLimit = 1'048'576;
// The "first 512 bytes" texts in the payload table and the payload note are written out by hand,
// so they have to change together with this value.
constexpr uint64_t kInvertedHead = 512;

// where holds the name of the 7z entry that contains the package, or "payload table" when the
// package is an entry of its own.
struct MsiCandidate {
  std::string name;
  std::string where;
};

std::string decode_options(const Bytes& data) {
  // The size test comes first so that an empty or one-byte file is not indexed. A leading FF FE
  // selects UTF-16LE and is dropped before decoding; other data is decoded as UTF-8.
  if (data.size() >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    return utf16le_to_string(std::span<const uint8_t>(data).subspan(2));
  }
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// The first of several equal keys wins, and case matters. The pointer refers into the vector, so
// it holds only while options is alive and unchanged.
const BootstrapperOption* first_option(const std::vector<BootstrapperOption>& options,
                                       std::string_view key) {
  for (const BootstrapperOption& o : options) {
    if (o.key == key) return &o;
  }
  return nullptr;
}

uint64_t window_length(const ByteSource& source, uint64_t offset, uint64_t size) {
  const uint64_t len = source.len();
  // An offset at or past the end must give 0 before the subtraction, which would otherwise wrap.
  // With a source of 1000 bytes, offset 900 and size 300 give 100.
  return offset >= len ? 0 : std::min(size, len - offset);
}

// The options file: its tab, its facts and the extraction folder. Answers
// whether it named the extraction folder.
bool report_options_file(const StubProbe& probe, const AdvinstFooter& footer, Report& report) {
  const AdvinstEntry* entry = nullptr;
  for (const AdvinstEntry& e : footer.entries) {
    // Takes the first match in table order. An .ini entry that is too large is passed over and the
    // search goes on.
    if (ascii_lower_copy(e.name).ends_with(".ini") && e.size < kOptionsFileLimit) {
      entry = &e;
      break;
    }
  }
  if (!entry) return false;
  // An options file stored inverted is read restored, like every payload.
  const InvertedWindow window(probe.source, entry->offset,
                              window_length(probe.source, entry->offset, entry->size),
                              entry->inverted ? kInvertedHead : 0);
  auto data = window.read_vec_at(0, entry->size, kOptionsFileLimit);
  // Nothing has been added to the report yet, so an unreadable options file leaves no empty tab
  // behind.
  if (!data) return false;
  const std::string text = decode_options(*data);
  std::vector<BootstrapperOption> options;
  for (std::string_view line : text_lines(text)) {
    if (auto option = parse_option_line(line)) options.push_back(std::move(*option));
  }
  Tab tab = tab_new("ai-ini", "Bootstrapper options");
  tab.blocks.push_back(BlockText{entry->name, std::string(trim_text(text)), true});
  report_push_tab(report, std::move(tab));

  const Evidence evidence =
      evidence_at(fmt::format("payload table entry '{}'", entry->name), entry->offset, entry->size);
  static constexpr std::pair<std::string_view, std::string_view> kFacts[] = {
      {"DefaultProdCode", words::kFactProductCode},
      {"UpgradeCode", words::kFactUpgradeCode},
      {"PackageCode", words::kFactPackageCode},
      {"MinWIVer", "Minimum Windows Installer"},
  };
  for (const auto& [key, label] : kFacts) {
    if (const BootstrapperOption* o = first_option(options, key)) {
      report_push_fact(report, certain_fact(label, o->value, evidence));
    }
  }
  const BootstrapperOption* folder = first_option(options, "ExtractionFolder");
  // The tab and the facts are already in the report here; false speaks only of the folder.
  if (!folder) return false;
  static constexpr std::pair<std::string_view, std::string_view> kFolders[] = {
      {"[AppDataFolder]", "%AppData%\\"},
      {"[LocalAppDataFolder]", "%LocalAppData%\\"},
      {"[TempFolder]", "%Temp%\\"},
      {"[CommonAppDataFolder]", "C:\\ProgramData\\"},
  };
  // The replacements end in a backslash, so both "[TempFolder]Setup" and "[TempFolder]\Setup" have
  // to work. The second first becomes "%Temp%\\Setup", and folding double backslashes makes it
  // "%Temp%\Setup". A property not in the list stays as written.
  std::string path = folder->value;
  for (const auto& [property, replacement] : kFolders)
    path = replace_all(path, property, replacement);
  path = replace_all(path, "\\\\", "\\");
  Change change = change_new(ChangeCategory::Files, Certainty::Certain,
                             fmt::format("Extracts its setup files to {}", path));
  change.target = path;
  change = change_with_context(std::move(change),
                               "Advanced Installer often keeps this copy for repair and uninstall");
  // The evidence keeps the value as the options file has it, because the path in the summary has
  // been rewritten.
  Evidence raw = evidence;
  raw.raw = fmt::format("ExtractionFolder={}", folder->value);
  report_push_change(report, change_with_evidence(std::move(change), std::move(raw)));
  return true;
}

// A "1.dll", "22.dll.dll" or ".dll": helper libraries of the bootstrapper.
bool numbered_dll(std::string_view lower_name) {
  // Expects a lower-case name. "22.dll.dll" loses both suffixes and leaves "22", which passes,
  // while "a1.dll" leaves "a1" and fails. A bare ".dll" leaves an empty text, and all_of is true
  // for an empty range.
  if (!lower_name.ends_with(".dll")) return false;
  while (lower_name.ends_with(".dll")) lower_name.remove_suffix(4);
  return std::all_of(lower_name.begin(), lower_name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

std::string base_name(const std::string& name) {
  // Only the backslash separates folders here; a name without one is returned whole.
  const size_t slash = name.rfind('\\');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Compares case-sensitively, so callers pass a name already in lower case.
bool msi_family_name(std::string_view lower) {
  return lower.ends_with(".msi") || lower.ends_with(".mst") || lower.ends_with(".msp");
}

}  // namespace

std::optional<BootstrapperOption> parse_option_line(std::string_view line) {
  line = trim_text(line);
  // Trimming comes first, so an indented comment or section line is recognised too.
  if (line.empty() || line.front() == ';' || line.front() == '[') return std::nullopt;
  // Splits at the first "=", so a value may hold more of them: "A = b=c" gives the key "A" and the
  // value "b=c".
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return BootstrapperOption{std::string(trim_text(line.substr(0, equals))),
                            std::string(trim_text(line.substr(equals + 1)))};
}

Expected<void, std::string> read_advinst_bootstrapper(const StubProbe& probe,
                                                      const Evidence& identification,
                                                      Report& report) {
  const PeOverlay& overlay = probe.image.overlay;
  // This check and the footer check must stay ahead of set_installer_kind, the first call that
  // changes the report.
  if (!overlay.present) return unexpected(std::string("no overlay"));
  const auto footer = read_advinst_footer(probe.source, overlay.start + overlay.length);
  if (!footer) return unexpected(std::string("Advanced Installer table not readable"));
  set_installer_kind(report, words::kind::kAdvancedInstaller, "Advanced Installer bootstrapper",
                     "Advanced Installer EXE bootstrapper", Certainty::Certain, identification);
  const bool folder_stated = report_options_file(probe, *footer, report);

  Tab tab = tab_new("ai-payloads", "Payloads");
  Table table = table_from_strs("ai-table", "Advanced Installer payload table",
                                {path_column("Name"), text_column("Content"), number_column("Size"),
                                 mono_column("Offset"), text_column("Encoding")});
  std::vector<std::optional<uint64_t>> row_offsets;
  std::vector<MsiCandidate> candidates;
  // One budget serves the archives of the whole table, so what an early one uses up is no longer
  // there for later ones. It is declared outside the loop for that reason and reported at the end.
  SevenZipBudget budget;
  PayloadTally tally;
  uint64_t total = 0;
  for (size_t k = 0; k < footer->entries.size(); ++k) {
    const AdvinstEntry& entry = footer->entries[k];
    // Saturates instead of wrapping: if the entry size exceeds the room left above total, the sum
    // becomes UINT64_MAX.
    total = entry.size > UINT64_MAX - total ? UINT64_MAX : total + entry.size;
    table_push_row_capped(table, {entry.name, entry.kind, std::to_string(entry.size),
                                  fmt::format("0x{:X}", entry.offset),
                                  entry.inverted ? "first 512 bytes XOR 0xFF" : "none"});
    // Tested after the capped push, so that offsets are gathered only while total_rows is unset
    // and stay in step with the rows.
    if (!table.total_rows) row_offsets.emplace_back(entry.offset);
    // The id tells how to get the bytes back: offset 4096 and size 2000 give "range:4096:2000",
    // with "|xorff:512" appended when the entry is inverted. Members of a 7z archive are added
    // under the same id.
    const std::string id = entry.inverted ? fmt::format("range:{}:{}|xorff:{}", entry.offset,
                                                        entry.size, kInvertedHead)
                                          : fmt::format("range:{}:{}", entry.offset, entry.size);
    const std::string lower = ascii_lower_copy(entry.name);
    // Numbered helper libraries and text entries still have their table row, but are not offered
    // as payloads.
    if (!numbered_dll(lower) && entry.kind != "text") {
      Payload payload;
      payload.id = id;
      payload.name = base_name(entry.name);
      payload.kind = entry.kind;
      payload.size = entry.size;
      // The stored bytes of an inverted entry differ from its content, so no plain offset is
      // given; the id and the note carry the inversion.
      if (!entry.inverted) payload.offset = entry.offset;
      payload.location = fmt::format("Advanced Installer payload #{}", k);
      payload.inspectable = entry.kind == "msi" || entry.kind == "exe";
      // This case goes first, so an inverted 7z archive with an .msi name gets this note and not
      // the one about the XOR.
      if (lower.ends_with(".msi") && entry.kind == "7z") {
        payload.note = "a 7z archive despite its .msi name; the MSI is inside it";
      } else if (entry.inverted) {
        payload.note = "stored with the first 512 bytes XOR 0xFF";
      }
      offer_payload(report, tally, std::move(payload));
    }
    if (entry.kind == "7z") {
      const InvertedWindow window(probe.source, entry.offset,
                                  window_length(probe.source, entry.offset, entry.size),
                                  entry.inverted ? kInvertedHead : 0);
      // The result has two layers. An empty optional adds nothing here, an error inside it becomes
      // a limit note, and an archive inside it is listed.
      auto opened = open_7z_within_budget(window, budget);
      if (opened && !*opened) {
        report_push_note(
            report, note_with_evidence(
                        note_with_detail(note_new(NoteLevel::Limit,
                                                  fmt::format("Could not list {}", entry.name)),
                                         opened->error()),
                        evidence_at(fmt::format("payload table entry '{}'", entry.name),
                                    entry.offset, entry.size)));
      } else if (opened) {
        const SevenZipArchive& archive = **opened;
        for (const SevenZipFile& file : archive.files) {
          if (!file.is_dir && msi_family_name(ascii_lower_copy(file.name))) {
            candidates.push_back({file.name, entry.name});
          }
        }
        // The entry index k keeps the table ids of several archives apart.
        tab.blocks.push_back(seven_z_file_table(fmt::format("ai-7z-{}", k),
                                                fmt::format("Inside {}", entry.name), archive));
        add_7z_member_payloads(report, archive, id,
                               fmt::format("{} (Advanced Installer payload)", entry.name));
      }
    }
    // Entries of the table are judged by their detected kind, members of an archive by their file
    // extension.
    if (entry.kind == "msi") candidates.push_back({entry.name, "payload table"});
  }
  push_payload_cap_note(report, tally, "Advanced Installer payloads");
  // The offsets must be in the table before it is moved into the tab. It is inserted at the front
  // because the loop has already pushed the archive listings.
  table.row_offsets = std::move(row_offsets);
  insert_block_first(tab.blocks, std::move(table));
  report_push_tab(report, std::move(tab));

  for (const MsiCandidate& candidate : candidates) {
    const std::string lower = ascii_lower_copy(candidate.name);
    // A candidate of kind "msi" whose name ends in neither .mst nor .msp gets the last wording,
    // whatever its extension.
    const std::string summary =
        lower.ends_with(".mst") ? fmt::format("Applies the transform {} to its MSI", candidate.name)
        : lower.ends_with(".msp") ? fmt::format("Applies the patch {}", candidate.name)
                                  : fmt::format("Runs Windows Installer on {}", candidate.name);
    report_push_change(
        report,
        change_with_evidence(
            change_with_context(
                change_new(ChangeCategory::RunsCode, Certainty::Likely, summary),
                fmt::format("found in {}; step into it to see what it changes", candidate.where)),
            identification));
  }
  if (candidates.empty()) {
    report_push_note(
        report, note_with_detail(note_new(NoteLevel::Limit, "No MSI found in the payload table"),
                                 "What this bootstrapper installs can't be told without its MSI."));
  }
  report_push_fact(report, certain_fact("Payloads",
                                        fmt::format("{} entries, {} total", footer->entries.size(),
                                                    format_size(total)),
                                        identification));
  // Also reached when there was no options file or it could not be read.
  if (!folder_stated) {
    report_push_note(report,
                     note_with_detail(note_new(NoteLevel::Limit, "Extraction folder not stated"),
                                      "The bootstrapper options don't name where the setup files "
                                      "are unpacked."));
  }
  add_seven_z_budget_note(report, budget);
  return {};
}

}  // namespace tarnsight
