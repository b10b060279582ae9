// The NSIS entry of the installer-family registry.
#include "families/nsis/family.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/number_text.h"
#include "base/text.h"
#include "codecs/byte_stream.h"
#include "families/nsis/archive.h"
#include "families/nsis/header.h"
#include "families/nsis/integrity.h"
#include "families/nsis/names.h"
#include "families/nsis/program.h"
#include "families/nsis/report.h"
#include "families/nsis/script.h"
#include "formats/pe/pe.h"
#include "model/build.h"
#include "model/report.h"
#include "model/report_kit.h"
#include "model/report_words.h"

namespace tarnsight {

namespace {

using nsis::NsisArchive;

// A head may begin no later than this. With the 16 bytes of kHead added, the last byte read from a
// solid stream lies within its first 16777216 bytes, which bounds how much is decoded just to name
// files.
constexpr uint64_t kSniffWindow = 16777200;
// Fewer bytes than this from a solid stream count as its end: sniff_on stops there.
constexpr size_t kHead = 16;
// A report checks the installer's integrity when that reads at most this
// much more of the file.
constexpr uint64_t kCheapCheck = 16777216;

// The kinds worth naming for an unnamed file: programs, packages and archives.
std::optional<std::string> kind_of_head(const Bytes& b) {
  const std::string_view kind = payload_kind(b);
  // Kinds outside this list give none, so the file simply gets no entry in the sniffed kinds.
  for (std::string_view wanted : {"exe", "msi", "7z", "zip", "cab"}) {
    if (kind == wanted) return std::string(kind);
  }
  return std::nullopt;
}

// Up to `count` bytes from the stream's position; a failure ends them early.
Bytes first_bytes(ByteStream& stream, size_t count) {
  Bytes out;
  // The limit stops the read inside the stream as well, so a solid stream is left right behind the
  // head and the next skip can be counted from there.
  LimitedStream head(stream, count);
  // The result is dropped on purpose: what was read before a failure stays in `out`, and callers
  // judge by its size. An empty head is not stored.
  static_cast<void>(append_capped(head, out, count));
  return out;
}

// Where a sniffed file's first bytes lie in a solid stream (behind its size
// word), paired with its data offset: in stream order, each once, inside the
// window.
struct SniffStop {
  uint64_t position = 0;
  uint64_t offset = 0;
  // The default comparison goes by member order, position first and offset second. The sort, the
  // removal of duplicates and the lower_bound in analyse_archive rely on that, so the two members
  // must not be swapped.
  auto operator<=>(const SniffStop&) const = default;
};

std::vector<SniffStop> sniff_stops(const NsisArchive& a, const std::vector<uint64_t>& candidates) {
  std::vector<SniffStop> stops;
  for (uint64_t offset : candidates) {
    // Positions count from the start of the decoded stream: four bytes, the header, then the data
    // area, where an item opens with a four-byte size word. With a header of 1000 bytes and a data
    // offset of 50, the size word is at 1054 and the first content byte at 1058.
    const uint64_t position = offset + a.first.header_length + 8;
    if (position <= kSniffWindow) stops.push_back({position, offset});
  }
  std::sort(stops.begin(), stops.end());
  // Several files can share one data offset. Equal stops lie side by side after the sort, which is
  // what `unique` needs to remove them.
  stops.erase(std::unique(stops.begin(), stops.end()), stops.end());
  return stops;
}

// The heads of the stops a solid stream has not passed yet, read on from its
// position. A head cut short ends the sniffing: the answer is false then.
bool sniff_on(ByteStream& stream, uint64_t& position, std::span<const SniffStop> stops,
              std::map<uint64_t, Bytes>& heads) {
  for (const SniffStop& stop : stops) {
    // The stream only moves forward, so a stop behind the position is left out rather than treated
    // as an error. This also happens to small neighbours: a head read at 100 leaves the position
    // at 116, so an item whose content starts at 106 gets no head.
    if (stop.position < position) continue;
    // The position is raised only after the whole skip succeeded. On a failure it still holds the
    // earlier value, and the false answer tells the caller to read no further heads.
    if (!skip(stream, stop.position - position)) return false;
    position = stop.position;
    const Bytes head = first_bytes(stream, kHead);
    // The count of bytes really read is added, not kHead, so the position stays right after a
    // short head.
    position += head.size();
    // A short head is still kept before the next line ends the pass, since a few bytes can be
    // enough to tell the kind.
    if (!head.empty()) heads[stop.offset] = head;
    if (head.size() < kHead) return false;
  }
  return true;
}

nsis::SniffedKinds kinds_of_heads(const std::map<uint64_t, Bytes>& heads) {
  nsis::SniffedKinds kinds;
  for (const auto& [offset, head] : heads) {
    // An offset whose head matches no wanted kind is left out of the map, so a missing key means
    // "not known".
    if (auto kind = kind_of_head(head)) kinds[offset] = *kind;
  }
  return kinds;
}

// The first bytes of the files whose names give no kind, each read on its
// own: one decoder pass over the start of a solid stream that could not be
// kept open, or each item of a non-solid archive.
nsis::SniffedKinds sniff_kinds(const ByteSource& source, const NsisArchive& a,
                               const std::vector<uint64_t>& candidates) {
  std::map<uint64_t, Bytes> heads;
  // Without candidates nothing is opened or decoded.
  if (candidates.empty()) return {};
  if (a.compression.solid) {
    const std::vector<SniffStop> stops = sniff_stops(a, candidates);
    std::optional<uint64_t> output;
    // The stops are sorted, so the last one decides how much output is needed: a last stop at 1058
    // asks for 1074 bytes.
    if (!stops.empty()) output = stops.back().position + kHead;
    // An end at or before the start gives a length of zero; a plain subtraction would wrap round
    // to a huge unsigned number.
    const uint64_t length = a.archive_end > a.data_start ? a.archive_end - a.data_start : 0;
    auto stream = nsis::open_item_decoder(a.compression.method, a.compression.lzma_flag, source,
                                          a.data_start, length, output);
    // This decoder is newly opened at the start of the data, so counting begins at zero, unlike
    // the kept pass in analyse_archive, which asks the pass for its position.
    uint64_t position = 0;
    // The answer is not needed here, because nothing is read from this stream afterwards; the
    // heads gathered so far count either way.
    if (stream) sniff_on(*stream, position, stops, heads);
  } else {
    for (uint64_t offset : candidates) {
      // In a non-solid archive data offsets count from the end of the header block and each item
      // has its own decoder. No order or window applies, and an item that does not open costs only
      // its own kind.
      auto item = nsis::open_item(a.compression.method, a.compression.lzma_flag, source,
                                  a.header_block_end + offset, std::nullopt);
      if (!item) continue;
      Bytes head = first_bytes(item->stream, kHead);
      if (!head.empty()) heads[offset] = std::move(head);
    }
  }
  return kinds_of_heads(heads);
}

// One row of the uninstaller table for the opcodes it reports, else none.
std::optional<std::pair<std::string, std::string>> uninstaller_row(const nsis::ProgramModel& m,
                                                                   const nsis::RenderContext& c,
                                                                   const nsis::ScriptEntry& e) {
  const nsis::NsisHeader& h = m.header;
  const auto& p = e.params;
  // `path` renders with the context and `text` without it. Every row below takes its parameter
  // positions from the opcode, so an index is right only within its own case.
  auto path = [&](unsigned i) {
    return nsis::render_string_parts(h, nsis::decode_nsis_string(h, p[i]), &c);
  };
  auto text = [&](unsigned i) { return nsis::render_nsis_string(h, p[i]); };
  auto root = [&](unsigned i) { return nsis::registry_root_name(static_cast<uint32_t>(p[i])); };
  switch (e.opcode) {
    case nsis::op::Delete:
      return std::pair(std::string("Delete file"), path(0));
    case nsis::op::RMDir:
      // Every RMDir carries value 1; value 2 marks the recursive form.
      return std::pair(std::string((p[1] & 2) ? "Remove folder (recursive)" : "Remove folder"),
                       path(0));
    case nsis::op::ExecShell:
      return std::pair(std::string("Shell-execute"), fmt::format("{} {}", path(1), path(2)));
    case nsis::op::Exec:
      return std::pair(std::string(p[2] != 0 ? "Run and wait" : "Run"), path(0));
    case nsis::op::RegDLL: {
      // A function name beginning with "Dll", such as DllRegisterServer, becomes the action itself
      // with the library as target. Other names are shown as plugin calls: a path ending in
      // \System.dll with the function Call gives "System.dll::Call".
      const std::string f = text(1);
      if (f.size() >= 3 && f.starts_with("Dll")) return std::pair(f, path(0));
      return std::pair(std::string("Plugin call"),
                       fmt::format("{}::{}", after_last_backslash(path(0)), f));
    }
    case nsis::op::DeleteReg:
      // Parameter 4 tells the two forms apart: zero deletes one value, shown in brackets behind
      // its key, and anything else deletes the key.
      if (p[4] == 0) {
        return std::pair(std::string("Delete registry value"),
                         fmt::format("{}\\{} [{}]", root(1), text(2), text(3)));
      }
      return std::pair(std::string("Delete registry key"), fmt::format("{}\\{}", root(1), text(2)));
    // The root is parameter 0 here but parameter 1 for DeleteReg, so key and value name also sit
    // one place lower.
    case nsis::op::WriteReg:
      return std::pair(std::string("Write registry value"),
                       fmt::format("{}\\{} [{}]", root(0), text(1), text(2)));
  }
  // An opcode without a case gives no row. The caller passes over it in the table, while the
  // script listing is still written from the whole model.
  return std::nullopt;
}

// The WriteUninstaller entry whose uninstaller the report reads: the first one
// in a function or section.
std::optional<uint64_t> written_uninstaller(const nsis::ProgramModel& model) {
  const auto& entries = model.header.entries;
  for (uint64_t i = 0; i < entries.size(); i++) {
    // An entry that no function or section owns is passed over, even if it comes earlier in the
    // script.
    if (entries[i].opcode == nsis::op::WriteUninstaller && !nsis::owners_of(model, i).empty()) {
      return i;
    }
  }
  return std::nullopt;
}

using FoundUninstaller = Expected<nsis::UninstallerData, std::string>;

// The uninstaller the script writes at entry `at`: its payload row, then its
// table and script.
void report_uninstaller(FoundUninstaller data, uint64_t at_entry, const nsis::ProgramModel& model,
                        Report& report) {
  // A failed read costs only this part: the report gains a note with the reason, but no payload
  // row and no tab.
  if (!data) {
    report_push_note(
        report,
        note_with_detail(note_new(NoteLevel::Limit, "The uninstaller's script could not be read"),
                         data.error()));
    return;
  }
  Payload p;
  // The id carries the entry index, and nsis_extract_to takes it apart again:
  // "nsis:uninstaller:57" leads back to script entry 57. A change of this form has to be made in
  // both places.
  p.id = fmt::format("nsis:uninstaller:{}", at_entry);
  std::string evidence;
  nsis::NsisHeader header;
  // The data comes in two forms, a whole EXE or a bare archive. Both branches fill the payload row
  // and move the script header out, so the code below can treat them alike. Size and `inspectable`
  // are set only for the whole EXE.
  if (auto* pre = std::get_if<nsis::PrebuiltUninstaller>(&*data)) {
    evidence = fmt::format("pre-built uninstaller EXE stored as data item @{}", pre->icon_offset);
    p.name = "Uninstaller (pre-built EXE)";
    p.kind = "exe";
    p.size = pre->exe_length;
    p.location = fmt::format("NSIS data item @{}", pre->icon_offset);
    p.inspectable = true;
    p.note =
        "NSIS 3.08+ !uninstfinalize: the uninstaller was built and stored whole (it can carry its "
        "own signature)";
    header = std::move(pre->archive.header);
  } else {
    auto& u = std::get<nsis::UninstallerArchive>(*data);
    evidence = fmt::format("uninstaller archive stored as data item @{}", u.item_offset);
    p.name = "Uninstaller data (NSIS archive, no PE stub)";
    p.kind = "nsis-archive";
    p.location = fmt::format("NSIS data item @{}", u.item_offset);
    p.note = "Setup builds the uninstaller EXE at install time from its own stub plus this data";
    header = std::move(u.header);
  }
  report.payloads.push_back(std::move(p));

  // The uninstaller has a script of its own and so gets its own model. Its header says nothing of
  // the word size here, so the setup's value is passed on.
  const nsis::ProgramModel um = nsis::build_program_model(std::move(header), model.is_64bit);
  const nsis::RenderContext context = nsis::make_render_context(um, std::nullopt);
  Table table = table_new("nsis-uninstaller", "What the uninstaller removes or changes",
                          {text_column("Action"), mono_column("Target"), text_column("Runs")});
  for (uint64_t i = 0; i < um.header.entries.size(); i++) {
    const nsis::EntryOwner o = nsis::entry_owner(um, i);
    // Entries that no function or section owns are left out of the table.
    if (!o.found) continue;
    auto row = uninstaller_row(um, context, um.header.entries[i]);
    if (!row) continue;
    table_push_row(table, {std::move(row->first), std::move(row->second),
                           std::string(nsis::reach_class_word(o.reach_class))});
  }
  // The cap is applied once the rows are gathered. The note below counts the script's
  // instructions, not the rows, so its number can be far larger than the table.
  cap_rows(table, kReportRowCap);
  table.note = fmt::format(
      "Decoded from the {} ({} instructions). It runs only when the program is uninstalled.",
      evidence, um.header.entries.size());
  Tab tab = tab_new("nsis-uninstaller", "Uninstaller");
  tab.blocks.emplace_back(std::move(table));
  tab.blocks.emplace_back(BlockText{"Uninstaller script", nsis::write_script_listing(um), true});
  report_push_tab(report, std::move(tab));
}

// The integrity check's fact, and a note when it fails. A report that did not
// read the whole range says the check runs when a file is extracted.
void report_integrity(Report& report, const NsisArchive& a,
                      const std::optional<nsis::IntegrityRange>& range, const nsis::CrcTap& tap) {
  constexpr std::string_view kLabel = "NSIS integrity check";
  // No range means the installer carries no check. The evidence then points at the flags in the
  // FirstHeader, as there is no stored CRC to point at.
  if (!range) {
    report_push_fact(report,
                     fact_with_evidence(kLabel,
                                        "none: the installer was built without its CRC check "
                                        "(CRCCheck off), so damaged data would not be noticed",
                                        evidence_at("NSIS FirstHeader flags", a.first.offset, 4)));
    return;
  }
  // The stored CRC-32 takes the four bytes right behind the range it covers.
  const Evidence evidence = evidence_at("NSIS CRC-32 after the installer's data", range->end, 4);
  // The tap is not started for a non-solid archive above 16777216 bytes. For a solid one, what
  // counts is the part not read yet: of 100 MiB with 90 MiB already read, the remaining 10 MiB are
  // still worth reading, but with 50 MiB read the check is put off.
  if (!tap.started() || tap.left() > kCheapCheck) {
    report_push_fact(report, fact_with_evidence(kLabel,
                                                "not checked here (the installer's data is "
                                                "large): it runs when a file is extracted",
                                                evidence));
    return;
  }
  auto checked = tap.finish();
  // A read error is no verdict on the data, so it gives a fact with the reason but no warning.
  if (!checked) {
    report_push_fact(
        report,
        fact_with_evidence(kLabel, fmt::format("could not be checked: {}", checked.error().text()),
                           evidence));
    return;
  }
  if (*checked == nsis::Integrity::Passes) {
    report_push_fact(report, fact_with_evidence(kLabel,
                                                "passes: the CRC-32 stored after the "
                                                "installer's data matches it",
                                                evidence));
    return;
  }
  report_push_fact(report, fact_with_evidence(kLabel,
                                              "fails: the CRC-32 stored after the installer's "
                                              "data does not match it",
                                              evidence));
  // A mismatch is stated twice: as the fact above and as a warning that also explains why
  // extraction is refused.
  report_push_note(
      report,
      note_with_evidence(
          note_with_detail(note_new(NoteLevel::Warn, std::string(nsis::kIntegrityFailedText)),
                           "The CRC-32 the installer stores after its data does not match the "
                           "data, so Windows would refuse to run it (\"Installer integrity check "
                           "has failed\"). Its files are not extracted."),
          evidence));
}

// The check an extraction passes before it answers.
Expected<void, std::string> check_integrity(const std::optional<nsis::IntegrityRange>& range,
                                            const nsis::CrcTap& tap) {
  // An installer built without a check has nothing to compare, so extraction goes on.
  if (!range) return {};
  // Unlike the report, this sets no bound on what is left to read: a small item of a large
  // installer still costs a read of the whole range.
  auto checked = tap.finish();
  if (!checked)
    return unexpected(fmt::format("reading the file failed: {}", checked.error().text()));
  if (*checked == nsis::Integrity::Fails)
    return unexpected(std::string(nsis::kIntegrityFailedText));
  return {};
}

// The file position of the first header after the image, if there is one.
std::optional<uint64_t> first_header_offset(const ByteSource& source, const PeImage& image) {
  // The search starts at the data appended behind the image, or at the image's end when no overlay
  // was found.
  const uint64_t start = image.overlay.present ? image.overlay.start : image.image_end;
  auto found = nsis::find_first_header(source, start);
  // A failed search and a search without a hit both become none, so the probes answer "not NSIS"
  // for either.
  if (!found || !*found) return std::nullopt;
  return (*found)->offset;
}

// The probe and its evidence share this wording. The position is in upper-case hex: 120832 gives
// 0x1D800.
std::string probe_text(uint64_t first_header) {
  return fmt::format("NSIS FirstHeader ('NullsoftInst') at 0x{:X}", first_header);
}

// The report of the archive whose FirstHeader a probe found at `first_header`
// (looked for when none is given).
Expected<void, std::string> analyse_archive(const ByteSource& source, const PeImage& image,
                                            std::optional<uint64_t> first_header, Report& report) {
  // The check is folded into the reads of a solid stream, which the report
  // decodes anyway, and of any archive small enough to read whole.
  nsis::CrcTap tap(source);
  // Set by the callback below while the archive is being opened, and read by report_integrity at
  // the end.
  std::optional<nsis::IntegrityRange> range;
  // The range is known only once the FirstHeader has been parsed, yet the tap has to be started
  // before the data is read if those reads are to count. Hence the callback in the middle of
  // opening.
  auto opened = nsis::open_nsis_archive_reading_on(
      tap, image,
      [&](const NsisArchive& a) {
        range = nsis::integrity_range(a.first);
        // A non-solid range of exactly 16777216 bytes is still checked; one byte more leaves the
        // tap unstarted.
        if (range && (a.compression.solid || range->size() <= kCheapCheck)) tap.start(*range);
      },
      first_header);
  if (!opened) {
    // The probe separates a file that is not NSIS from an NSIS installer whose script can't be
    // read. Only the second sets the kind and adds the note; the error is returned in both cases.
    if (auto probe = nsis_probe(source, image)) {
      set_installer_kind(report, words::kind::kNsis,
                         "NSIS installer (Nullsoft Scriptable Install System)", std::nullopt,
                         Certainty::Certain, evidence_from(*probe));
      report_push_note(report,
                       note_with_detail(note_new(NoteLevel::Limit,
                                                 "The NSIS script could not be read, so what "
                                                 "this installer does can't be told"),
                                        opened.error()));
    }
    return unexpected(opened.error());
  }
  NsisArchive& a = opened->archive;
  // The PE machine values for x64 and ARM64.
  const bool is_64bit = image.machine == 0x8664 || image.machine == 0xAA64;
  // The header moves into the model here. From this line on the script entries are read through
  // `model.header`, while `a` still serves for the layout and the compression.
  nsis::ProgramModel model = nsis::build_program_model(std::move(a.header), is_64bit);

  // In a non-solid archive the size word in front of an item can be read straight from the file,
  // so sizes are known without decoding. In a solid one those words are inside the compressed
  // stream.
  if (!a.compression.solid) {
    for (const nsis::InstalledFile& f : model.installed_files) {
      if (!f.data_offset) continue;
      auto word = tap.read_vec_upto(a.header_block_end + *f.data_offset, 4);
      // A failed or short read leaves the item without a size and goes on with the next file.
      if (!word || word->size() < 4) continue;
      const uint32_t w = le_u32_at(*word, 0);
      // The low 31 bits are the size and the top bit is a flag: the word 0x80000400 gives 1024 and
      // true.
      a.item_sizes[*f.data_offset] = nsis::ItemSize{w & 0x7FFFFFFF, (w & 0x80000000u) != 0};
    }
  }

  std::vector<uint64_t> candidates;
  for (const nsis::InstalledFile& f : model.installed_files) {
    if (f.data_offset && nsis::has_no_file_kind(f.display_path))
      candidates.push_back(*f.data_offset);
  }
  const std::optional<uint64_t> uninstaller = written_uninstaller(model);
  // Call this only when `uninstaller` holds an entry, as it is used unchecked. The pass is null
  // when no solid stream was kept open.
  auto find_uninstaller = [&](nsis::SolidPass* pass) -> FoundUninstaller {
    const nsis::ScriptEntry& w = model.header.entries[*uninstaller];
    return nsis::find_uninstaller_data(tap, a, w.params[1], w.params[2], pass);
  };
  // Two layers: none when the script writes no uninstaller, and an error inside when it writes one
  // that could not be read.
  std::optional<FoundUninstaller> found;
  nsis::SniffedKinds sniffed;
  if (opened->solid) {
    // One pass of the one stream: the heads in front of the uninstaller, the
    // uninstaller's items, then any heads behind them.
    nsis::SolidPass& pass = *opened->solid;
    const std::vector<SniffStop> stops = sniff_stops(a, candidates);
    // Without an uninstaller this stays at the end, so the first sniff_on call covers all the
    // stops and the second gets an empty span.
    auto behind = stops.end();
    if (uninstaller) {
      const int32_t icon = model.header.entries[*uninstaller].params[1];
      // This is the position of the uninstaller item's size word, four bytes before a sniff stop
      // for the same offset: with a header of 1000 bytes and an offset of 50 it is 1054, not 1058.
      // A stop for that very item therefore falls behind the split. A negative offset gives 0,
      // which puts all the stops behind.
      const uint64_t at = icon < 0 ? 0 : uint64_t(icon) + a.first.header_length + 4;
      behind = std::lower_bound(stops.begin(), stops.end(), SniffStop{at, 0});
    }
    std::map<uint64_t, Bytes> heads;
    // Opening the archive has already used up part of the stream, so counting starts from where
    // the pass stands.
    uint64_t position = pass.position();
    bool sniffing = sniff_on(pass, position, std::span(stops.begin(), behind), heads);
    if (uninstaller) found = find_uninstaller(&pass);
    // Finding the uninstaller moves the pass by an amount not known here. The position has to be
    // fetched again, or the next skip would be counted from the wrong place.
    position = pass.position();
    // If a head in front was cut short, the stream has ended or failed, and the heads behind are
    // not tried.
    if (sniffing) sniff_on(pass, position, std::span(behind, stops.end()), heads);
    sniffed = kinds_of_heads(heads);
  } else {
    // Reading goes through the tap, so the bytes fetched for the heads can count towards the
    // integrity check as well.
    sniffed = sniff_kinds(tap, a, candidates);
    if (uninstaller) found = find_uninstaller(nullptr);
  }

  nsis::build_nsis_report(report, a, model, source.len(), sniffed);
  if (found) report_uninstaller(std::move(*found), *uninstaller, model, report);
  // This comes last so that the reads above have already been folded into the check; the sooner it
  // ran, the more of the range would still be left to read.
  report_integrity(report, a, range, tap);
  return {};
}

}  // namespace

std::optional<std::string> nsis_probe(const ByteSource& source, const PeImage& image) {
  auto at = first_header_offset(source, image);
  if (!at) return std::nullopt;
  return probe_text(*at);
}

std::optional<Evidence> nsis_probe_evidence(const ByteSource& source, const PeImage& image) {
  auto at = first_header_offset(source, image);
  if (!at) return std::nullopt;
  // The evidence keeps the position itself, not just the text, so nsis_analyse_found can start
  // there without a second search.
  return evidence_at(probe_text(*at), *at, 28);
}

Expected<void, std::string> nsis_analyze(const ByteSource& source, const PeImage& image,
                                         Report& report) {
  // With no position given, opening the archive looks for the FirstHeader itself.
  return analyse_archive(source, image, std::nullopt, report);
}

Expected<void, std::string> nsis_analyse_found(const ByteSource& source, const PeImage& image,
                                               const Evidence& found, Report& report) {
  // The offset is taken as the FirstHeader's position, so `found` must be what nsis_probe_evidence
  // returned for this same file.
  return analyse_archive(source, image, found.offset, report);
}

Expected<Bytes, std::string> nsis_extract(const ByteSource& source, const PeImage& image,
                                          std::string_view payload_id, uint64_t limit) {
  // Collects the payload in memory by way of nsis_extract_to. On an error the partly filled sink
  // goes out of scope here, so no unchecked bytes reach the caller.
  BytesSink sink;
  auto got = nsis_extract_to(source, image, payload_id, limit, sink);
  if (!got) return unexpected(std::move(got).error());
  return std::move(sink.bytes());
}

Expected<uint64_t, std::string> nsis_extract_to(const ByteSource& source, const PeImage& image,
                                                std::string_view payload_id, uint64_t limit,
                                                ByteSink& sink) {
  // Payloads decoded whole (the header, the uninstaller) are handed over at once.
  auto hand_over = [&sink](Bytes bytes) -> Expected<uint64_t, std::string> {
    // Taken before the bytes are moved into the sink.
    const uint64_t size = bytes.size();
    if (!sink.take(std::move(bytes))) return unexpected(std::string(kSinkRefused));
    return size;
  };
  // Every read below folds into the installer's own check, which must pass
  // before anything is answered: the item's bytes go to the sink first, and a
  // caller drops what it wrote when the answer is an error.
  nsis::CrcTap tap(source);
  std::optional<nsis::IntegrityRange> range;
  auto opened = nsis::open_nsis_archive_reading_on(tap, image, [&](const NsisArchive& a) {
    range = nsis::integrity_range(a.first);
    // Started for any size, unlike in the report, because an extraction may not answer without the
    // verdict.
    if (range) tap.start(*range);
  });
  if (!opened) return unexpected(opened.error());
  const NsisArchive& a = opened->archive;
  // This id has two pieces and the others have three, so it is compared whole before the splitting
  // below would reject it.
  if (payload_id == "nsis:header") {
    // The limit comes first, since check_integrity may have to read the rest of a large file.
    if (a.header.bytes.size() > limit) {
      return unexpected(fmt::format("header is {} bytes (limit {})", a.header.bytes.size(), limit));
    }
    if (auto checked = check_integrity(range, tap); !checked) return unexpected(checked.error());
    return hand_over(a.header.bytes);
  }
  std::vector<std::string_view> pieces;
  size_t from = 0;
  for (;;) {
    const size_t colon = payload_id.find(':', from);
    // "nsis:file:12" becomes "nsis", "file" and "12". Behind the last colon the count is npos,
    // which takes everything that is left.
    pieces.push_back(
        payload_id.substr(from, colon == std::string_view::npos ? colon : colon - from));
    if (colon == std::string_view::npos) break;
    from = colon + 1;
  }
  if (pieces.size() != 3 || pieces[0] != "nsis" ||
      (pieces[1] != "file" && pieces[1] != "uninstaller")) {
    return unexpected(fmt::format("unknown NSIS payload id {}", payload_id));
  }
  auto number = parse_decimal_u64(pieces[2]);
  if (!number) return unexpected(fmt::format("bad payload id {}", payload_id));
  const auto& entries = a.header.entries;
  // Compared as a 64-bit number before the cast to size_t, so a huge index can't be cut down to a
  // valid one.
  if (*number >= entries.size()) {
    return unexpected(fmt::format("payload {}: no such script entry", payload_id));
  }
  const nsis::ScriptEntry& e = entries[static_cast<size_t>(*number)];
  // The word in the id must agree with the opcode. An uninstaller id that points at a File entry,
  // or the reverse, falls through to the last error.
  if (pieces[1] == "uninstaller" && e.opcode == nsis::op::WriteUninstaller) {
    auto u = nsis::find_uninstaller_data(tap, a, e.params[1], e.params[2],
                                         opened->solid ? &*opened->solid : nullptr);
    // The check comes after the search, whose reads count towards it, but its error is reported
    // first: in a damaged installer the failed check explains more than a decoding error that may
    // follow from it.
    if (auto checked = check_integrity(range, tap); !checked) return unexpected(checked.error());
    if (!u) return unexpected(u.error());
    // Either form gives up its bytes by move: the whole EXE, or the archive item as it is without
    // a stub.
    Bytes bytes = std::visit(
        [](auto& d) -> Bytes {
          if constexpr (std::is_same_v<std::decay_t<decltype(d)>, nsis::PrebuiltUninstaller>) {
            return std::move(d.exe);
          } else {
            return std::move(d.item);
          }
        },
        *u);
    if (bytes.size() > limit) {
      return unexpected(fmt::format("extracting {}: item is {} bytes (limit {})", payload_id,
                                    bytes.size(), limit));
    }
    return hand_over(std::move(bytes));
  }
  if (pieces[1] == "file" && e.opcode == nsis::op::File) {
    // Script parameters are signed. Cast to unsigned, a negative offset would become a huge
    // position, so it is refused here.
    if (e.params[2] < 0)
      return unexpected(fmt::format("payload {}: negative data offset", payload_id));
    // The bytes reach the sink while they are decoded, before the verdict is known. The count is
    // returned only when both the check and the copy succeeded, in that order of reporting.
    auto item = nsis::copy_data_item(*opened, tap, static_cast<uint64_t>(e.params[2]), limit, sink);
    if (auto checked = check_integrity(range, tap); !checked) return unexpected(checked.error());
    if (!item) return unexpected(fmt::format("extracting {}: {}", payload_id, item.error().text()));
    return *item;
  }
  return unexpected(fmt::format("payload {} does not point at a file instruction", payload_id));
}

}  // namespace tarnsight
