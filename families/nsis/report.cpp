// The NSIS report: kind, overview facts, frame notes, the entry walk, tabs and
// payload rows.
#include "families/nsis/report.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/text.h"
#include "base/utf8.h"
#include "families/nsis/names.h"
#include "families/nsis/script.h"
#include "families/nsis/walk.h"
#include "model/build.h"
#include "model/report_kit.h"
#include "model/report_words.h"
#include "model/table_access.h"

namespace tarnsight::nsis {

namespace {

// Turns a parsed archive and its program model into a filled report of facts, notes, tables and
// payload rows. The helpers render single values or push one group of rows, and build_nsis_report
// calls them in a fixed order. It first states what the headers alone say, then walks the entries
// in ascending order, letting each fill the shared ReportWork tables and findings. The registry
// changes and the collected notes are pushed after that walk, because they depend on what it
// gathered. Tables are capped and moved into tabs last, so nothing may read them from ReportWork
// afterwards.
constexpr std::string_view kBranding = "Nullsoft Install System v";
// Counts rows written, not files seen: repeats and files without a data item do not use it up.
constexpr size_t kMaxFilePayloads = 5000;
// Limits only the shown Files table; when it cuts rows, the full list has already been read into
// deploy_reading.
constexpr size_t kFileRowCap = 20000;
// The entry walk stops after rendering this much text: every entry can name
// strings of 64 Ki characters, and a header can hold two million entries.
constexpr uint64_t kWalkRenderBudget = uint64_t{64} << 20;

// "v3.08" from the default branding text "Nullsoft Install System v3.08".
std::optional<std::string> version_token(const NsisHeader& h) {
  // String 0 is the branding text. A script that sets its own branding does not contain kBranding,
  // so the version stays unknown and built_with falls back to the string style.
  auto parts = language_string(h, 0);
  if (!parts) return std::nullopt;
  const std::string text = render_string_parts(h, *parts, nullptr, 0);
  const size_t at = text.find(kBranding);
  if (at == std::string::npos) return std::nullopt;
  // The search text ends in 'v' and the token keeps that letter, hence the - 1. With the match at
  // 0 the search text is 25 bytes long, so the token starts at 24 and "v3.08" comes out whole.
  const size_t start = at + kBranding.size() - 1;
  size_t i = start, end = text.size();
  while (i < text.size()) {
    // utf8_next moves i past the character it reads, so the position before the call is kept: that
    // is where the token must end. If no white space follows, end stays at the end of the text.
    const size_t here = i;
    if (is_unicode_white_space(utf8_next(text, i))) {
      end = here;
      break;
    }
  }
  return text.substr(start, end - start);
}

// Drops the whole run of leading c, so "v3.08" becomes "3.08". The result is a view into the
// caller's text and must not outlive it.
std::string_view without_leading(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  return text;
}

// Shared by the kind, the compression fact and the notes drawn from the archive header, so they
// all point at the same 28 bytes.
Evidence firstheader_evidence(const NsisArchive& a) {
  return evidence_at("NSIS FirstHeader ('NullsoftInst')", a.first.offset, 28);
}

std::string built_with(const NsisHeader& h, const std::optional<std::string>& token) {
  // This string style settles the answer alone, so it is tested before the branding token, which a
  // script could have worded freely.
  if (h.string_style == StringCodeStyle::Nsis2Unicode) return "NSIS 2.46 (Unicode, Quorlin build)";
  const char* charset = h.utf16 ? "Unicode" : "ANSI";
  // The token carries its own 'v', which is dropped here: "v3.08" in an ANSI header gives "NSIS
  // 3.08 (ANSI)". Without a token only the major version is told, from the string style.
  if (token) return fmt::format("NSIS {} ({})", without_leading(*token, 'v'), charset);
  return fmt::format("{} ({})", h.string_style == StringCodeStyle::Nsis2 ? "NSIS 2.x" : "NSIS 3.x",
                     charset);
}

std::string compression_text(const NsisArchive& a) {
  const char* mode = a.compression.solid ? "solid" : "per-file";
  // Only LZMA has a dictionary size and a filter flag worth telling; other methods are told by
  // mode and name alone.
  if (a.compression.method == CompressionMethod::Lzma) {
    return fmt::format("{} LZMA, {} dictionary{}", mode, format_size(a.compression.dictionary_size),
                       a.compression.lzma_flag == 1 ? ", x86 BCJ filter" : "");
  }
  return fmt::format("{} {}", mode, method_name(a.compression.method));
}

void push_overview_facts(Report& r, const NsisArchive& a, const ProgramModel& m,
                         const std::optional<std::string>& token, const std::string& storage_text) {
  const NsisHeader& h = m.header;
  if (auto name = language_string(h, 2)) {
    const std::string text = render_string_parts(h, *name, nullptr);
    // A name built from variables or language strings would be told half resolved, so each part
    // must be plain text. all_of is also true for an empty list, which is why the rendered text is
    // tested for emptiness too.
    const bool literal = std::all_of(name->begin(), name->end(), [](const StringPart& p) {
      return p.kind == StringPart::Kind::Text;
    });
    if (!text.empty() && literal) {
      report_push_fact(r, fact_from(words::kFactProductName, clean_display_text(text),
                                    "NSIS language string ^Name"));
    }
  }
  if (auto caption = language_string(h, 1)) {
    const std::string text = render_string_parts(h, *caption, nullptr);
    // Looser than the product name test: a caption may hold parts that are not plain text as long
    // as the rendered result has no '$'. A literal dollar sign drops the caption as well.
    if (!text.empty() && text.find('$') == std::string::npos) {
      report_push_fact(r, fact_from("Setup caption", clean_display_text(text),
                                    "NSIS language string ^SetupCaption"));
    }
  }
  if (token) {
    report_push_fact(r, fact_from("NSIS version", *token,
                                  "Default branding text 'Nullsoft Install System \u2026'"));
  }
  // Needs both the raw text, kept as evidence, and a displayable form. If either is missing, the
  // next branch still reports a folder set at run time; if that does not apply either, no folder
  // fact is pushed.
  if (!m.install_dir_text.empty() && m.install_dir_display) {
    std::string value = *m.install_dir_display;
    if (m.instdir_set_at_run_time) {
      value += " (the script sets $INSTDIR at run time, so the real folder may differ)";
    }
    Evidence e = evidence_from("NSIS header InstallDir");
    e.raw = m.install_dir_text;
    report_push_fact(r, fact_with_evidence(words::kFactDefaultInstallFolder, std::move(value), e));
  } else if (m.instdir_set_at_run_time) {
    Fact f = fact_from(words::kFactDefaultInstallFolder, "chosen at run time by the script",
                       "StrCpy / ReadReg into $INSTDIR in the script");
    // The script is known to set the folder, but its value is not known, so the fact must not read
    // as a finding about a real path.
    f.certainty = Certainty::CantTell;
    report_push_fact(r, std::move(f));
  }
  report_push_fact(
      r, fact_with_evidence("NSIS compression", compression_text(a), firstheader_evidence(a)));
  uint64_t temporary = 0;
  // Each file counts as either temporary or to install, so the subtraction below cannot go under
  // zero. When the file list was cut at the text budget, both numbers cover only the files before
  // the cut.
  for (const InstalledFile& f : m.installed_files) temporary += f.temporary ? 1 : 0;
  report_push_fact(
      r, fact_with_evidence(
             "Script",
             fmt::format("{} sections, {} functions, {} instructions; {} files to install, {} "
                         "temporary",
                         h.sections.size(), m.functions.size(), h.entries.size(),
                         m.installed_files.size() - temporary, temporary),
             evidence_from_owned(
                 fmt::format("NSIS header ({} bytes, {})", h.bytes.size(), storage_text))));
}

bool is_inspectable_kind(std::string_view kind) {
  // Matching is exact and the names are lower case, so a kind has to arrive in this spelling to
  // count. The views point at string literals, which live as long as the program.
  static const std::set<std::string_view> kInspectable = {"7z",  "msix", "appx", "exe", "dll",
                                                          "msi", "msp",  "sys",  "zip", "cab"};
  return kInspectable.count(kind) > 0;
}

void push_payloads(Report& r, const NsisArchive& a, const ProgramModel& m,
                   const SniffedKinds& sniffed) {
  // The key is the path and the data offset together. "$INSTDIR\App.exe" and "$INSTDIR\app.exe" at
  // offset 100 make one row; the same path at offset 200 makes another, since a script may install
  // different data under one name on different branches.
  std::set<std::pair<std::string, uint64_t>> seen;
  size_t written = 0;
  for (const InstalledFile& f : m.installed_files) {
    // A file without a data item has nothing to extract.
    if (!f.data_offset) continue;
    const uint64_t offset = *f.data_offset;
    std::string lower = f.display_path;
    for (char& c : lower) {
      // Lowers ASCII letters only, in a copy used just for the key; the row keeps the path as
      // displayed.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Duplicates are dropped before the cap is tested, so a repeat of a listed file neither uses a
    // row nor triggers the note.
    if (!seen.emplace(std::move(lower), offset).second) continue;
    // Reached only when a further distinct file turns up: exactly 5000 files give no note, the
    // 5001st gives the note and ends the loop.
    if (written == kMaxFilePayloads) {
      report_push_note(
          r, note_new(NoteLevel::Info,
                      fmt::format("Payload list capped at {} files; all files are listed in the "
                                  "Files tab",
                                  kMaxFilePayloads)));
      break;
    }
    const std::string name = file_name_of(f.display_path);
    Payload p;
    // The id uses the entry index, not the name, because two rows may share a file name. Of
    // several duplicates, the first entry in the list gives the id.
    p.id = fmt::format("nsis:file:{}", f.entry);
    p.name = f.temporary ? fmt::format("{} (temporary)", name) : name;
    // The name decides first, then the kind sniffed from the data at this offset, and "file" when
    // neither knows.
    if (auto kind = file_kind_of_name(name)) {
      p.kind = *kind;
    } else if (auto s = sniffed.find(offset); s != sniffed.end()) {
      p.kind = s->second;
    } else {
      p.kind = "file";
    }
    // Size and position are given only for an item stored uncompressed, whose bytes can be read
    // straight from the file. Data offsets count from header_block_end: with that at 1000, an item
    // at offset 200 gets file offset 1204. Other rows leave both fields unset.
    if (auto size = a.item_sizes.find(offset);
        size != a.item_sizes.end() && !size->second.compressed) {
      p.size = size->second.size;
      p.offset = a.header_block_end + offset + 4;
    }
    p.location = fmt::format("NSIS data item @{}", offset);
    // In a solid archive the data offset is a position in the unpacked stream, not in the file, so
    // the location has to name the stream.
    if (a.compression.solid) {
      p.location += fmt::format(" in the {} solid stream", method_name(a.compression.method));
    }
    p.inspectable = is_inspectable_kind(p.kind);
    p.note = f.display_path;
    r.payloads.push_back(std::move(p));
    written++;
  }
  // The script header is pushed after the files and outside the cap, so it is present even when no
  // file has a data item or the list was cut.
  Payload header;
  header.id = "nsis:header";
  header.name = "Installer script (decompressed NSIS header)";
  header.kind = "nsis-header";
  header.size = m.header.bytes.size();
  header.location = "NSIS header block";
  r.payloads.push_back(std::move(header));
}

}  // namespace

// Expects a model already built from the same archive: the sniffed kinds, item sizes and installed
// files are joined by data offset. The report is only added to, and the order of the pushes is the
// order in which facts, notes and tabs are added.
void build_nsis_report(Report& r, const NsisArchive& a, const ProgramModel& m, uint64_t file_size,
                       const SniffedKinds& sniffed) {
  const NsisHeader& h = m.header;
  const std::string_view method = method_name(a.compression.method);
  std::string storage_text = a.compression.solid ? fmt::format("{} solid stream", method)
                                                 : fmt::format("{} blocks", method);
  const auto token = version_token(h);

  // Bit 0 of the first header's flags. It picks the wording of the kind here and adds a note
  // further down; the rest of the report is built the same way for both.
  const bool uninstaller = (a.first.flags & 1) != 0;
  set_installer_kind(r, words::kind::kNsis,
                     uninstaller ? "NSIS uninstaller (Nullsoft Scriptable Install System)"
                                 : "NSIS installer (Nullsoft Scriptable Install System)",
                     built_with(h, token), Certainty::Certain, firstheader_evidence(a));

  push_overview_facts(r, a, m, token, storage_text);

  // Either mark is enough: bit 1 in the first header or the bit of value 8 in the decompressed
  // header.
  if ((a.first.flags & 2) || (h.flags & 8)) {
    report_push_note(
        r,
        note_with_evidence(
            note_with_detail(
                note_new(NoteLevel::Warn, "Runs silently: this installer shows no setup windows"),
                "The NSIS header is compiled with SilentInstall silent, so nothing is asked "
                "before it makes its changes."),
            firstheader_evidence(a)));
  }

  // The key is a string reference, read as signed: zero or a negative value means no usable
  // literal key, so no fact is made. Root and value default to 0 if their fields are absent.
  if (auto key = header_field(h, HeaderField::InstallDirRegKeyKey);
      key && static_cast<int32_t>(*key) > 0) {
    const uint32_t root = header_field(h, HeaderField::InstallDirRegKeyRoot).value_or(0);
    const uint32_t value = header_field(h, HeaderField::InstallDirRegKeyValue).value_or(0);
    report_push_fact(r, fact_from("Reads previous install folder from",
                                  fmt::format("{}\\{} [{}]", registry_root_name(root),
                                              render_nsis_string(h, static_cast<int32_t>(*key)),
                                              render_nsis_string(h, static_cast<int32_t>(value))),
                                  "NSIS header InstallDirRegKey"));
  }

  // With both contexts set in the script no single answer holds, so a note about the limit takes
  // the place of the fact.
  if (m.mixed_shell_context) {
    report_push_note(
        r, note_with_detail(
               note_new(NoteLevel::Limit, "Per-user or all-users folders are chosen at run time"),
               "The script sets SetShellVarContext both ways; shortcut and SHCTX registry "
               "locations below assume the default it starts with."));
  } else {
    Fact f = fact_from("Shell folders / SHCTX",
                       m.all_users ? "All users (HKLM, Public / ProgramData folders)"
                                   : "Current user (HKCU, user profile folders)",
                       "SetShellVarContext in the script (default: current user)");
    // The context is read from the script as a whole, not followed along a path, so even a single
    // setting is told as likely.
    f.certainty = Certainty::Likely;
    report_push_fact(r, std::move(f));
  }

  if (m.installed_files_cut_at) {
    report_push_note(
        r, note_with_detail(
               note_new(NoteLevel::Limit, "Only part of the NSIS script's files are listed"),
               fmt::format("The paths of the files to install are too large to list in full: the "
                           "list stops at entry {} of {}.",
                           *m.installed_files_cut_at, h.entries.size())));
  }
  // One ReportWork carries the tables, the findings and the rendered byte count through the walk.
  // It also takes the report, so handlers push changes straight into it while the tables stay here
  // until the tabs are built.
  ReportWork work = make_report_work(r, a, m, storage_text);
  add_installed_files(work);
  for (uint64_t i = 0; i < h.entries.size(); i++) {
    const EntryOwner o = entry_owner(m, i);
    // Entries that no section or function holds get no rows. The test must come first, because
    // o.reach indexes owner_labels below and means nothing when no owner was found.
    if (!o.found) continue;
    // Tested before an entry is handled, so one entry can overrun the budget of 67,108,864 bytes,
    // but the next owned one stops the walk. The note names the first entry left out. If the last
    // owned entry passes the limit, nothing was cut and no note appears.
    if (work.rendered_bytes > kWalkRenderBudget) {
      report_push_note(
          r, note_with_detail(
                 note_new(NoteLevel::Limit, "Only part of the NSIS script is shown in the tables"),
                 fmt::format("The script's strings are too large to list in full: the tables and "
                             "changes stop at entry {} of {}.",
                             i, h.entries.size())));
      break;
    }
    walk_entry(work, WalkEntry{i, h.entries[i], o, reach_class_word(o.reach_class),
                               m.owner_labels[o.reach]});
  }
  // Comes after the loop even if the budget ended it early, so what was gathered up to that point
  // is still reported.
  push_registry_changes(work);
  push_walk_notes(work);

  // A pass of its own over the whole list, because the walk above may have stopped at its budget.
  // It renders no text, so it needs no limit, and one match settles the note.
  for (uint64_t i = 0; i < h.entries.size(); i++) {
    const ScriptEntry& e = h.entries[i];
    // SectionSetFlags: the value in p1, p2 = -3 (SectionGetFlags reads with p2 = 2).
    if (e.opcode == op::SectionSet && e.params[2] == -3 && !owners_of(m, i).empty()) {
      report_push_note(
          r, note_with_detail(
                 note_new(NoteLevel::Limit,
                          "The script changes which sections are selected at run time"),
                 "SectionSetFlags runs before installing, so 'selected by default' above reflects "
                 "the compiled defaults, not every machine."));
      break;
    }
  }
  // Jumps are recorded per reach and calls once for the model; either one makes the reachable code
  // incomplete, so they share a note.
  const bool dynamic_jump = std::any_of(m.reaches.begin(), m.reaches.end(),
                                        [](const CodeReach& c) { return c.dynamic_jump; });
  if (m.dynamic_call || dynamic_jump) {
    report_push_note(
        r, note_with_detail(note_new(NoteLevel::Limit, "Some control flow is computed at run time"),
                            "The script jumps or calls through variables, so some code paths "
                            "can't be followed statically."));
  }
  if (a.compression.method == CompressionMethod::Bzip2) {
    report_push_note(
        r, note_with_evidence(
               note_new(NoteLevel::Limit, "bzip2-compressed NSIS data is not decoded yet"),
               firstheader_evidence(a)));
  }
  if (uninstaller) {
    report_push_note(
        r, note_with_evidence(
               note_with_detail(note_new(NoteLevel::Info, "This file is an NSIS uninstaller"),
                                "Its FirstHeader carries the uninstall flag: running it removes a "
                                "program. The changes below are what it does when run."),
               firstheader_evidence(a)));
  }

  const OpcodeNumbering numbering = h.numbering;
  // Stays empty for the plain NSIS 3 numbering, which is the expected case and gets no fact.
  std::optional<std::string> opcode_set;
  switch (numbering.kind) {
    case NumberingKind::Nsis3Plain:
      break;
    case NumberingKind::Nsis3WithLog:
      opcode_set = "standard + log";
      break;
    case NumberingKind::Nsis2Plain:
    case NumberingKind::Nsis2WithLog:
      opcode_set = fmt::format("Quorlin Unicode ({} font opcodes{})", numbering.font_opcodes,
                               numbering.kind == NumberingKind::Nsis2WithLog ? ", log" : "");
      break;
  }
  if (opcode_set) {
    Fact f = fact_from("NSIS opcode set", *opcode_set,
                       "chosen by checking which numbering decodes to valid registry roots, calls "
                       "and strings");
    f.certainty = Certainty::Likely;
    report_push_fact(r, std::move(f));
  }

  // A section record is 24 bytes of fixed fields and a name buffer. In UTF-16, 2072 bytes give
  // (2072 - 24) / 2 = 1024 characters, the usual length, so nothing is told; 16408 bytes give
  // 8192, a large-strings build. The lower bound keeps the unsigned subtraction from wrapping.
  if (const uint64_t size = h.section_record_size; size >= 24) {
    const uint64_t n = h.utf16 ? (size - 24) / 2 : size - 24;
    if (n == 4096 || n == 8192) {
      report_push_fact(
          r, fact_with_evidence(
                 "NSIS build", fmt::format("large-strings build ({}-character NSIS_MAX_STRLEN)", n),
                 evidence_from_owned(fmt::format("section record size {} bytes", size))));
    } else if (n != 1024) {
      report_push_fact(
          r, fact_from("NSIS build",
                       fmt::format("non-standard build (section records of {} bytes)", size),
                       "NSIS header section block"));
    }
  }

  // With the header at 1000, a length of 5000 and a file of 5500 bytes, the archive should end at
  // 6000 and the file ends 500 bytes early. Data after the archive is not reported, since only
  // claimed > file_size counts.
  const uint64_t claimed = a.first.offset + a.first.archive_length;
  if (claimed > file_size) {
    report_push_note(
        r, note_with_evidence(
               note_with_detail(note_new(NoteLevel::Warn, "The NSIS data is truncated"),
                                fmt::format("The FirstHeader says the archive is {} bytes, but "
                                            "the file ends {} bytes early.",
                                            a.first.archive_length, claimed - file_size)),
               firstheader_evidence(a)));
  }

  Tab nsis_tab = tab_new("nsis", "NSIS");
  for (Table& t : nsis_tab_tables(m)) nsis_tab.blocks.emplace_back(std::move(t));
  report_push_tab(r, std::move(nsis_tab));

  Tab files = tab_new("nsis-files", "Files");
  // The full table must be read before cap_rows trims it and the move empties it. Columns are
  // found by their heading, so a renamed column has to be changed in words::nsis, not here.
  if (work.files.rows.size() > kFileRowCap) {
    const Table& t = work.files;
    r.deploy_reading.all_files = setup_files_of(t, column_index(t, words::nsis::kColumnInstalledTo),
                                                column_index(t, words::nsis::kColumnRuns),
                                                column_index(t, words::nsis::kColumnWhereInScript));
  }
  cap_rows(work.files, kFileRowCap);
  files.blocks.emplace_back(std::move(work.files));
  // Rows of the second table are optional, and an empty table would only add a blank block to the
  // tab.
  if (!work.other.rows.empty()) {
    cap_rows(work.other, kReportRowCap);
    files.blocks.emplace_back(std::move(work.other));
  }
  report_push_tab(r, std::move(files));
  cap_rows(work.registry, 10000);
  push_table_tab(r, "nsis-registry", "Registry", std::move(work.registry));
  push_table_tab(r, "nsis-shortcuts", "Shortcuts", std::move(work.shortcuts));
  cap_rows(work.commands, kReportRowCap);
  push_table_tab(r, "nsis-commands", "Commands", std::move(work.commands));

  r.deploy_reading.registry_view_64 = calls_set_reg_view_64(m.header);
  Tab script = tab_new("nsis-script", "Script");
  // The listing is written from the model, not from the walk's tables, so the walk's render budget
  // and the row caps do not shorten it.
  script.blocks.emplace_back(
      BlockText{"Decompiled script (NSIS syntax)", write_script_listing(m), true});
  report_push_tab(r, std::move(script));

  // Works from the model's file list, which the table caps above do not touch, so rows cut from
  // the Files tab can still be payloads.
  push_payloads(r, a, m, sniffed);
}

}  // namespace tarnsight::nsis
