/*
 * Assembles the report for a parsed setup: its kind, the notes on what could not be read or relied
 * on, the facts, and then the sections built by other modules. build_inno_report fills one
 * ReportShared in steps: evidence, the context for expanding constants, the install folder and the
 * default setup type. The facts and sections take their input from it, so a field must be filled
 * before the call that uses it. Setup data without a readable header ends early in
 * fallback_inno_report, which can also serve a caller that has no loader table.
 */
#include "families/inno/report.h"

#include <fmt/format.h>

#include "base/number_text.h"
#include "base/text.h"
#include "families/inno/code_section.h"
#include "families/inno/data_tab.h"
#include "families/inno/files_tab.h"
#include "families/inno/registry_section.h"
#include "families/inno/report_shared.h"
#include "families/inno/run_section.h"
#include "families/inno/setup_tab.h"
#include "families/inno/shortcuts_section.h"
#include "families/inno/version.h"
#include "model/build.h"
#include "model/report_words.h"

namespace tarnsight::inno {

namespace {

// Packed one byte per part, so this is 6.3.0. From here on the architecture settings are taken
// from text fields, before it from flag sets.
constexpr uint32_t kVersion630 = 0x06030000;
// Layouts are known through every 7.0.x release.
constexpr uint32_t kFirstUnchecked = 0x07010000;

std::string loader_source(const LoaderTable& t) {
  return fmt::format("Inno Setup loader offset table ({}, {})", t.kind, t.location);
}

// Matches the stored word exactly; a word not listed here gives "Unknown".
std::string_view privileges_text(std::string_view p) {
  if (p == "admin") return "Administrator rights required (asks via UAC); installs for all users";
  if (p == "lowest") return "No administrator rights; installs for the current user";
  if (p == "none" || p == "poweruser") {
    return "Asks for administrator rights if the user is an administrator; otherwise installs for "
           "the current user";
  }
  return "Unknown";
}

// Names the Windows release behind an NT version: "6.1.7601" gives "Windows 7 (NT 6.1.7601)", and
// a pair not listed, such as "6.4", gives "NT 6.4".
std::string windows_name(std::string_view min_version) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    size_t dot = min_version.find('.', start);
    // Without another dot the length is npos, which takes the rest of the text as the last piece.
    pieces.push_back(min_version.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // A part that is missing or not a number counts as 0, which leads to the plain NT form unless
  // the pair is listed.
  uint32_t major = pieces.size() > 0 ? parse_decimal_u32(pieces[0]).value_or(0) : 0;
  uint32_t minor = pieces.size() > 1 ? parse_decimal_u32(pieces[1]).value_or(0) : 0;
  std::optional<uint32_t> build = pieces.size() > 2 ? parse_decimal_u32(pieces[2]) : std::nullopt;
  std::string_view name;
  // Windows 10 and 11 share 10.0, so the build decides: 22000 and up is Windows 11, while a lower
  // or absent build is Windows 10.
  if (major == 5 && minor == 0)
    name = "Windows 2000";
  else if (major == 5 && minor == 1)
    name = "Windows XP";
  else if (major == 5 && minor == 2)
    name = "Windows XP x64 / Server 2003";
  else if (major == 6 && minor == 0)
    name = "Windows Vista";
  else if (major == 6 && minor == 1)
    name = "Windows 7";
  else if (major == 6 && minor == 2)
    name = "Windows 8";
  else if (major == 6 && minor == 3)
    name = "Windows 8.1";
  else if (major == 10 && minor == 0)
    name = build && *build >= 22000 ? "Windows 11" : "Windows 10";
  if (name.empty()) return fmt::format("NT {}", min_version);
  return fmt::format("{} (NT {})", name, min_version);
}

using Shared = ReportShared;

void push_note(Report& report, NoteLevel level, std::string_view title, std::string_view detail,
               Evidence evidence) {
  report_push_note(report,
                   note_with_evidence(note_with_detail(note_new(level, title), detail), evidence));
}

// Needs a parsed header, and sh with its context, install_folder and header evidence filled in.
void push_facts(const SetupData& s, const Shared& sh, Report& report) {
  const SetupHeader& h = *s.header;
  const Evidence& e = sh.header;
  // Shows the text with custom messages expanded and passes the stored form beside it.
  auto push_text = [&](std::string_view label, const std::string& stored) {
    push_inno_fact(e, report, label, expand_custom_messages(stored, sh.context), stored);
  };
  push_text(words::kFactProduct, h.app_name);
  // Falls back to the name that includes the version when no separate version is stored.
  push_text(words::kFactVersion, h.app_version.empty() ? h.app_versioned_name : h.app_version);
  push_text(words::kFactPublisher, h.app_publisher);
  // "{{" is Inno Setup's escape for one brace, so it is undone for display and the stored form
  // goes along.
  push_inno_fact(e, report, words::inno::kFactAppId, replace_all(h.app_id, "{{", "{"), h.app_id);
  push_inno_fact(e, report, words::inno::kFactInstallFolder, sh.install_folder, h.default_dir_name);
  // "(Default)" is a placeholder and not a folder name, so it gives no fact.
  if (!h.default_group_name.empty() && h.default_group_name != "(Default)") {
    push_text("Start menu folder", h.default_group_name);
  }
  push_inno_fact(e, report, "Privileges", privileges_text(h.privileges_required),
                 fmt::format("PrivilegesRequired={}", h.privileges_required));
  if (!h.privileges_required_overrides_allowed.empty()) {
    push_inno_fact(
        e, report, "Install-mode override",
        fmt::format("Allowed via {}", join_flags(h.privileges_required_overrides_allowed, " and ")),
        "PrivilegesRequiredOverridesAllowed");
  }
  std::string allowed;
  std::string in64;
  // Both branches fill the same two texts. Empty settings read "allowed: any; 64-bit mode on: none
  // (32-bit install mode)".
  if (s.version.version >= kVersion630) {
    allowed = h.architectures_allowed.empty() ? "any" : h.architectures_allowed;
    in64 = h.architectures_install_in_64bit_mode.empty() ? "none (32-bit install mode)"
                                                         : h.architectures_install_in_64bit_mode;
  } else {
    allowed = h.architectures_allowed_flags.empty()
                  ? "any"
                  : join_flags(h.architectures_allowed_flags, ", ");
    in64 = h.architectures_64bit_flags.empty() ? "none (32-bit install mode)"
                                               : join_flags(h.architectures_64bit_flags, ", ");
  }
  push_inno_fact(e, report, words::inno::kFactArchitectures,
                 fmt::format("allowed: {}; 64-bit mode on: {}", allowed, in64));
  if (!h.min_version.empty()) {
    push_inno_fact(e, report, words::inno::kFactMinimumWindows, windows_name(h.min_version),
                   h.min_version);
  }
  push_inno_fact(e, report, "Compression", h.compression);
  push_inno_fact(e, report, "Publisher URL", h.app_publisher_url);
  push_inno_fact(e, report, "Support URL", h.app_support_url);
  push_inno_fact(e, report, "Updates URL", h.app_updates_url);
}

}  // namespace

// The range is that of the whole compressed block, since a record inside it has no file offset of
// its own; only the wording names the part.
Evidence header_block_evidence(const SetupData& s, std::string_view part) {
  return evidence_at(fmt::format("setup-0 {} (compressed header block)", part),
                     s.header_block.offset, s.header_block.block_size);
}

// Trailing backslashes go first, so "C:\Tools\App\" gives "App". The result is a view into path
// and must not outlive its text.
std::string_view last_path_part(std::string_view path) {
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  size_t sep = path.find_last_of("\\/");
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

void push_loader_checksum_note(const LoaderTable& table, Report& report) {
  // No note when the checksum matches or when the table has no checksum result at all.
  if (!table.checksum_ok || *table.checksum_ok) return;
  push_note(report, NoteLevel::Warn, "The loader offset table's checksum does not match",
            "The table that locates the setup data failed its own CRC32 check. The file may be "
            "damaged or modified after it was built.",
            evidence_at(loader_source(table), table.table_offset, 12));
}

// Reports the installer kind and one Limit note. A loader table makes the kind Certain; without
// one it is Likely and has no evidence.
void fallback_inno_report(const std::optional<LoaderTable>& table, std::string_view message,
                          Report& report) {
  std::vector<Evidence> evidence;
  if (table) evidence.push_back(evidence_at(loader_source(*table), table->table_offset, 12));
  // Copies the evidence, which the note below then takes by move, so the kind has to be set first.
  report.kind = InstallerKind{std::string(words::kind::kInno), "Inno Setup installer", std::nullopt,
                              table ? Certainty::Certain : Certainty::Likely, evidence};
  Note note = note_with_detail(
      note_new(NoteLevel::Limit, "Inno Setup data could not be read"),
      fmt::format("{}. What this installer will change can't be told from its data; watching "
                  "the install would show it.",
                  message));
  note.evidence = std::move(evidence);
  report_push_note(report, std::move(note));
}

void build_inno_report(const SetupData& s, Report& report) {
  Shared sh;
  const LoaderTable& t = s.loader_table;
  sh.loader = evidence_at(loader_source(t), t.table_offset, 12);
  sh.version = evidence_at("setup-0 data version string", s.setup0_offset, 64);
  sh.version.raw = s.version.text;

  // Set ahead of the header test, together with the two notes below, which thus also appear when
  // the header can't be read.
  report.kind =
      InstallerKind{std::string(words::kind::kInno),
                    "Inno Setup installer",
                    fmt::format("Inno Setup (setup data {} ({}))", dotted_version(s.layout_version),
                                s.version.unicode ? "Unicode" : "ANSI"),
                    Certainty::Certain,
                    {sh.loader, sh.version}};
  push_loader_checksum_note(t, report);
  // The threshold is 7.1.0, so the whole 7.0 range passes without a note.
  if (s.version.version >= kFirstUnchecked) {
    push_note(report, NoteLevel::Limit,
              fmt::format("Setup data {} is newer than this reader has been checked against",
                          s.version.text),
              "Field layouts change between Inno Setup releases. Everything below parsed without "
              "errors, but newer fields may be missing.",
              sh.version);
  }
  // The code and the sections below use the header without testing it again, so the report has to
  // end here.
  if (!s.header) {
    fallback_inno_report(t, s.note.value_or("setup-0 headers unreadable"), report);
    return;
  }
  const SetupHeader& h = *s.header;
  // With a header present, a note means that reading stopped or failed further on, so the rest is
  // reported with this warning.
  if (s.note) {
    push_note(report, NoteLevel::Limit, "Part of the Inno Setup data could not be read",
              fmt::format("{}. Results below may be incomplete.", *s.note),
              header_block_evidence(s, "block"));
  }
  if (s.extra_file_flags != 0) {
    push_note(report, NoteLevel::Warn, "Built with a modified Inno Setup compiler",
              fmt::format("The [Files] records hold {} more option bit(s) than the public Inno "
                          "Setup {} source defines. They were read with that extra field; its "
                          "meaning is not documented, so it is shown as 'UndocumentedOption'.",
                          s.extra_file_flags, s.version.text),
              header_block_evidence(s, "[Files] entries"));
  }
  sh.context.app_dir = h.default_dir_name;
  sh.context.group_name = h.default_group_name;
  // Every setting but "lowest" counts as all users, which also makes HKA and the uninstall entry
  // show as HKLM.
  sh.context.all_users = h.privileges_required != "lowest";
  // Text is trimmed first, so a blank setting means 32-bit install mode, as an empty flag set does
  // for older data.
  sh.context.in_64bit_mode = s.version.version >= kVersion630
                                 ? !trim_text(h.architectures_install_in_64bit_mode).empty()
                                 : !h.architectures_64bit_flags.empty();
  for (const CustomMessage& m : s.custom_messages) {
    // Takes messages with language index -1 or 0 and skips the other languages, so texts are
    // expanded in one language.
    if (m.language == -1 || m.language == 0) set_custom_message(sh.context, m.name, m.value);
  }
  // Expanded from the context, so app_dir, the install mode and the custom messages must be in
  // place by now.
  sh.install_folder = expand_inno_constants("{app}", sh.context);
  // Must come before push_facts, which attaches it to the facts.
  sh.header = header_block_evidence(s, "[Setup] header");

  push_facts(s, sh, report);
  push_note(report, NoteLevel::Info,
            sh.context.all_users
                ? "Paths are shown for the administrative (all users) install mode"
                : "Paths are shown for the per-user (non-administrative) install mode",
            fmt::format("{}. {} {}", privileges_text(h.privileges_required),
                        sh.context.in_64bit_mode
                            ? "64-bit install mode: {pf} is Program Files and HKLM\\Software uses "
                              "the 64-bit view."
                            : "32-bit install mode: {pf} is Program Files (x86) and HKLM\\Software "
                              "is redirected to WOW6432Node.",
                        has_runtime_constant(h.default_dir_name)
                            ? "The install folder is chosen by the setup's [Code] at run time."
                            : ""),
            sh.header);
  // Either sign brings the note, but encryption decides the wording: a password alone blocks the
  // install, not the reading of file data.
  if (h.has_password || h.encryption_used) {
    push_note(report, NoteLevel::Limit, "Password-protected setup",
              h.encryption_used
                  ? "The file data is encrypted. File contents can't be extracted or checked "
                    "without the password; the file list and settings below are still readable."
                  : "The setup asks for a password before installing.",
              sh.header);
  }
  // An offset of 0 means that the file data is not embedded.
  if (t.setup1_offset == 0) {
    push_note(report, NoteLevel::Limit, "File data is outside the installer",
              "This setup keeps its files in separate setup-1*.bin files next to it. The file "
              "list is known, the contents are not inside this file.",
              sh.loader);
  }
  // The first type serves as the default, with A to Z lower-cased. Without types the field keeps
  // its initial value.
  if (!s.types.empty()) {
    std::string name = s.types.front().name;
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    sh.default_setup_type = std::move(name);
  }
  // From here sh is complete and is only handed on. The order of these calls is the order in which
  // the sections add to the report.
  push_files_tab(s, sh, report);
  push_registry_section(s, sh, report);
  push_shortcuts_section(s, sh, report);
  push_delete_and_run_section(s, sh, report);
  push_setup_tab(s, sh, report);
  push_code_section(s, sh, report);
  push_data_section(s, sh, report);
}

}  // namespace tarnsight::inno
