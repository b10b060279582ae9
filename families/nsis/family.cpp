// The NSIS entry of the installer-family registry.
#include "families/nsis/family.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/number_text.h"
#include "base/text.h"
#include "codecs/byte_stream.h"
#include "families/nsis/analyze.h"
#include "families/nsis/archive.h"
#include "families/nsis/header.h"
#include "families/nsis/program.h"
#include "families/nsis/script.h"
#include "formats/pe/pe.h"
#include "model/build.h"
#include "model/report.h"
#include "model/report_kit.h"
#include "model/report_words.h"

namespace tarnsight {

namespace {

using nsis::NsisArchive;

constexpr uint64_t kSniffWindow = 16777200;
constexpr size_t kHead = 16;

// The kinds worth naming for an unnamed file: programs, packages and archives.
std::optional<std::string> kind_of_head(const Bytes& b) {
  const std::string_view kind = payload_kind(b);
  for (std::string_view wanted : {"exe", "msi", "7z", "zip", "cab"}) {
    if (kind == wanted) return std::string(kind);
  }
  return std::nullopt;
}

// Up to `count` bytes from the stream's position; a failure ends them early.
Bytes first_bytes(ByteStream& stream, size_t count) {
  Bytes out;
  LimitedStream head(stream, count);
  static_cast<void>(append_capped(head, out, count));
  return out;
}

// The first bytes of the files whose names give no kind: one decoder pass over
// the start of a solid stream, or each item of a non-solid archive.
nsis::SniffedKinds sniff_kinds(const ByteSource& source, const NsisArchive& a,
                               const std::vector<uint64_t>& candidates) {
  std::map<uint64_t, Bytes> heads;
  if (candidates.empty()) return {};
  if (a.compression.solid) {
    std::vector<std::pair<uint64_t, uint64_t>> pairs;
    for (uint64_t offset : candidates) {
      const uint64_t position = offset + a.first.header_length + 8;
      if (position <= kSniffWindow) pairs.emplace_back(position, offset);
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    std::optional<uint64_t> output;
    if (!pairs.empty()) output = pairs.back().first + kHead;
    const uint64_t length = a.archive_end > a.data_start ? a.archive_end - a.data_start : 0;
    auto stream = nsis::open_item_decoder(a.compression.method, a.compression.lzma_flag, source,
                                          a.data_start, length, output);
    if (stream) {
      uint64_t current = 0;
      for (auto [position, offset] : pairs) {
        if (position < current) continue;
        if (!skip(*stream, position - current)) break;
        const Bytes head = first_bytes(*stream, kHead);
        const size_t got = head.size();
        if (got > 0) heads[offset] = head;
        if (got < kHead) break;
        current = position + kHead;
      }
    }
  } else {
    for (uint64_t offset : candidates) {
      auto item = nsis::open_item(a.compression.method, a.compression.lzma_flag, source,
                                  a.header_block_end + offset, std::nullopt);
      if (!item) continue;
      Bytes head = first_bytes(item->stream, kHead);
      if (!head.empty()) heads[offset] = std::move(head);
    }
  }
  nsis::SniffedKinds kinds;
  for (const auto& [offset, head] : heads) {
    if (auto kind = kind_of_head(head)) kinds[offset] = *kind;
  }
  return kinds;
}

// One row of the uninstaller table for the opcodes it reports, else none.
std::optional<std::pair<std::string, std::string>> uninstaller_row(const nsis::ProgramModel& m,
                                                                   const nsis::RenderContext& c,
                                                                   const nsis::ScriptEntry& e) {
  const nsis::NsisHeader& h = m.header;
  const auto& p = e.params;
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
      const std::string f = text(1);
      if (f.size() >= 3 && f.starts_with("Dll")) return std::pair(f, path(0));
      return std::pair(std::string("Plugin call"),
                       fmt::format("{}::{}", after_last_backslash(path(0)), f));
    }
    case nsis::op::DeleteReg:
      if (p[4] == 0) {
        return std::pair(std::string("Delete registry value"),
                         fmt::format("{}\\{} [{}]", root(1), text(2), text(3)));
      }
      return std::pair(std::string("Delete registry key"), fmt::format("{}\\{}", root(1), text(2)));
    case nsis::op::WriteReg:
      return std::pair(std::string("Write registry value"),
                       fmt::format("{}\\{} [{}]", root(0), text(1), text(2)));
  }
  return std::nullopt;
}

// The uninstaller the script writes: its payload row, then its table and script.
void read_uninstaller(const ByteSource& source, const NsisArchive& a,
                      const nsis::ProgramModel& model, Report& report) {
  const auto& entries = model.header.entries;
  std::optional<uint64_t> at;
  for (uint64_t i = 0; i < entries.size(); i++) {
    if (entries[i].opcode == nsis::op::WriteUninstaller && !nsis::owners_of(model, i).empty()) {
      at = i;
      break;
    }
  }
  if (!at) return;
  const nsis::ScriptEntry& w = entries[*at];
  auto data = nsis::find_uninstaller_data(source, a, w.params[1], w.params[2]);
  if (!data) {
    report_push_note(
        report,
        note_with_detail(note_new(NoteLevel::Limit, "The uninstaller's script could not be read"),
                         data.error()));
    return;
  }
  Payload p;
  p.id = fmt::format("nsis:uninstaller:{}", *at);
  std::string evidence;
  nsis::NsisHeader header;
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

  const nsis::ProgramModel um = nsis::build_program_model(std::move(header), model.is_64bit);
  const nsis::RenderContext context = nsis::make_render_context(um, std::nullopt);
  Table table = table_new("nsis-uninstaller", "What the uninstaller removes or changes",
                          {text_column("Action"), mono_column("Target"), text_column("Runs")});
  for (uint64_t i = 0; i < um.header.entries.size(); i++) {
    const nsis::EntryOwner o = nsis::entry_owner(um, i);
    if (!o.found) continue;
    auto row = uninstaller_row(um, context, um.header.entries[i]);
    if (!row) continue;
    table_push_row(table, {std::move(row->first), std::move(row->second),
                           std::string(nsis::reach_class_word(o.reach_class))});
  }
  cap_rows(table, kReportRowCap);
  table.note = fmt::format(
      "Decoded from the {} ({} instructions). It runs only when the program is uninstalled.",
      evidence, um.header.entries.size());
  Tab tab = tab_new("nsis-uninstaller", "Uninstaller");
  tab.blocks.emplace_back(std::move(table));
  tab.blocks.emplace_back(BlockText{"Uninstaller script", nsis::write_script_listing(um), true});
  report_push_tab(report, std::move(tab));
}

// The file position of the first header after the image, if there is one.
std::optional<uint64_t> first_header_offset(const ByteSource& source, const PeImage& image) {
  const uint64_t start = image.overlay.present ? image.overlay.start : image.image_end;
  auto found = nsis::find_first_header(source, start);
  if (!found || !*found) return std::nullopt;
  return (*found)->offset;
}

std::string probe_text(uint64_t first_header) {
  return fmt::format("NSIS FirstHeader ('NullsoftInst') at 0x{:X}", first_header);
}

Expected<void, std::string> analyze_archive(const ByteSource& source, const PeImage& image,
                                            Expected<NsisArchive, std::string> archive,
                                            Report& report) {
  if (!archive) {
    if (auto probe = nsis_probe(source, image)) {
      set_installer_kind(report, words::kind::kNsis,
                         "NSIS installer (Nullsoft Scriptable Install System)", std::nullopt,
                         Certainty::Certain, evidence_from(*probe));
      report_push_note(report,
                       note_with_detail(note_new(NoteLevel::Limit,
                                                 "The NSIS script could not be read, so what "
                                                 "this installer does can't be told"),
                                        archive.error()));
    }
    return unexpected(archive.error());
  }
  NsisArchive& a = *archive;
  const bool is_64bit = image.machine == 0x8664 || image.machine == 0xAA64;
  nsis::ProgramModel model = nsis::build_program_model(std::move(a.header), is_64bit);

  if (!a.compression.solid) {
    for (const nsis::InstalledFile& f : model.installed_files) {
      if (!f.data_offset) continue;
      auto word = source.read_vec_upto(a.header_block_end + *f.data_offset, 4);
      if (!word || word->size() < 4) continue;
      const uint32_t w = le_u32_at(*word, 0);
      a.item_sizes[*f.data_offset] = nsis::ItemSize{w & 0x7FFFFFFF, (w & 0x80000000u) != 0};
    }
  }

  std::vector<uint64_t> candidates;
  for (const nsis::InstalledFile& f : model.installed_files) {
    if (f.data_offset && nsis::has_no_file_kind(f.display_path))
      candidates.push_back(*f.data_offset);
  }
  const nsis::SniffedKinds sniffed = sniff_kinds(source, a, candidates);

  nsis::build_nsis_report(report, a, model, source.len(), sniffed);
  read_uninstaller(source, a, model, report);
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
  return evidence_at(probe_text(*at), *at, 28);
}

Expected<void, std::string> nsis_analyze(const ByteSource& source, const PeImage& image,
                                         Report& report) {
  return analyze_archive(source, image, nsis::open_nsis_archive(source, image), report);
}

Expected<void, std::string> nsis_analyze_found(const ByteSource& source, const PeImage& image,
                                               const Evidence& found, Report& report) {
  if (!found.offset) return nsis_analyze(source, image, report);
  return analyze_archive(source, image, nsis::open_nsis_archive_found(source, image, *found.offset),
                         report);
}

Expected<Bytes, std::string> nsis_extract(const ByteSource& source, const PeImage& image,
                                          std::string_view payload_id, uint64_t limit) {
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
    const uint64_t size = bytes.size();
    if (!sink.take(std::move(bytes))) return unexpected(std::string(kSinkRefused));
    return size;
  };
  auto archive = nsis::open_nsis_archive(source, image);
  if (!archive) return unexpected(archive.error());
  const NsisArchive& a = *archive;
  if (payload_id == "nsis:header") {
    if (a.header.bytes.size() > limit) {
      return unexpected(fmt::format("header is {} bytes (limit {})", a.header.bytes.size(), limit));
    }
    return hand_over(a.header.bytes);
  }
  std::vector<std::string_view> pieces;
  size_t from = 0;
  for (;;) {
    const size_t colon = payload_id.find(':', from);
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
  if (*number >= entries.size()) {
    return unexpected(fmt::format("payload {}: no such script entry", payload_id));
  }
  const nsis::ScriptEntry& e = entries[static_cast<size_t>(*number)];
  if (pieces[1] == "uninstaller" && e.opcode == nsis::op::WriteUninstaller) {
    auto u = nsis::find_uninstaller_data(source, a, e.params[1], e.params[2]);
    if (!u) return unexpected(u.error());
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
    if (e.params[2] < 0)
      return unexpected(fmt::format("payload {}: negative data offset", payload_id));
    auto item = nsis::copy_data_item(a, source, static_cast<uint64_t>(e.params[2]), limit, sink);
    if (!item) return unexpected(fmt::format("extracting {}: {}", payload_id, item.error().text()));
    return *item;
  }
  return unexpected(fmt::format("payload {} does not point at a file instruction", payload_id));
}

}  // namespace tarnsight
