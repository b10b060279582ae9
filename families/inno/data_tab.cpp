/*
 * Builds the report's "Data" tab from parsed setup data and picks the installed files to list as
 * payloads. File entries are first grouped by the data entry they install from, and both halves
 * draw on that map: the table for its "Used by" column, the payloads for names and notes. Nothing
 * is decompressed here; each payload carries an "inno:file:{n}" id that the extraction code parses
 * back into an entry index. Rows and payloads are capped, while the counts shown beside them cover
 * the whole setup.
 */
#include "families/inno/data_tab.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "base/case_fold.h"
#include "base/text.h"
#include "families/inno/data.h"
#include "families/inno/report.h"
#include "model/build.h"
#include "model/text.h"

namespace tarnsight::inno {

namespace {

constexpr size_t kDataRowLimit = 5000;
constexpr size_t kPayloadLimit = 1000;
constexpr size_t kUsedByChars = 200;
constexpr uint32_t kExternalData = 0xFFFFFFFF;

std::string checksum_text(const DataChecksum& c) {
  switch (c.kind) {
    case DataChecksum::Kind::Adler32:
      return fmt::format("Adler-32 {:08X}", c.value);
    case DataChecksum::Kind::Crc32:
      return fmt::format("CRC32 {:08X}", c.value);
    case DataChecksum::Kind::Md5:
      return "MD5 " + hex_string(c.digest);
    case DataChecksum::Kind::Sha1:
      return "SHA-1 " + hex_string(c.digest);
    case DataChecksum::Kind::Sha256:
      return "SHA-256 " + hex_string(c.digest);
  }
  return {};
}

// Only SHA-1 and SHA-256 are passed on as a declared hash; the other kinds appear in the table
// alone.
std::optional<std::string> declared_hash(const DataChecksum& c) {
  if (c.kind == DataChecksum::Kind::Sha1) return "sha1:" + hex_string(c.digest);
  if (c.kind == DataChecksum::Kind::Sha256) return "sha256:" + hex_string(c.digest);
  return std::nullopt;
}

// Joins method and flags, as in "lzma2, encrypted, x86 call filter". Without a header the method
// of a compressed chunk is left blank.
std::string stored_as(const DataEntry& d, const SetupHeader* h) {
  std::string out = d.flags.has(DataFlag::ChunkCompressed) ? (h ? h->compression : std::string())
                                                           : std::string("stored");
  if (d.flags.has(DataFlag::ChunkEncrypted)) out += ", encrypted";
  if (d.flags.has(DataFlag::CallInstructionOptimized)) out += ", x86 call filter";
  return out;
}

// 0 installer packages, 1 programs and drivers, 2 scripts; nothing for the rest.
std::optional<int> payload_group(std::string_view ext) {
  // The lists hold lower-case extensions without a dot, so the caller must lower-case `ext` first.
  static constexpr std::array<std::string_view, 5> kPackages = {"msi", "msp", "msix", "appx",
                                                                "msixbundle"};
  static constexpr std::array<std::string_view, 10> kPrograms = {"exe", "dll", "sys", "ocx", "cpl",
                                                                 "scr", "efi", "drv", "com", "ax"};
  static constexpr std::array<std::string_view, 8> kScripts = {"js",  "ps1", "psm1", "bat",
                                                               "cmd", "vbs", "inf",  "reg"};
  auto in = [ext](const auto& list) {
    return std::find(list.begin(), list.end(), ext) != list.end();
  };
  if (in(kPackages)) return 0;
  if (in(kPrograms)) return 1;
  if (in(kScripts)) return 2;
  return std::nullopt;
}

// The group is needed just for sorting; the report receives the payload alone.
struct Candidate {
  int group = 0;
  Payload payload;
};

}  // namespace

void push_data_section(const SetupData& s, const ReportShared& sh, Report& report) {
  if (s.data_entries.empty()) return;
  const uint64_t setup1 = s.loader_table.setup1_offset;
  const SetupHeader* header = s.header ? &*s.header : nullptr;

  // One data entry can be installed to several places, so each index keeps a list. The map's order
  // by index is also the order in which payloads are gathered.
  std::map<uint64_t, std::vector<std::string>> installs_to;
  for (const FileEntry& f : s.files) {
    if (f.data_index == kExternalData || f.file_type == 1) continue;
    installs_to[f.data_index].push_back(expand_inno_constants(f.destination, sh.context));
  }

  Table table =
      table_new("inno-data", "File data (setup-1)",
                {number_column("#"), mono_column("Chunk at"), number_column("Size"),
                 text_column("Stored as"), mono_column("Checksum"), path_column("Used by")});
  std::vector<std::optional<uint64_t>> offsets;
  std::set<uint64_t> chunks;
  uint64_t encrypted = 0;
  for (size_t i = 0; i < s.data_entries.size(); ++i) {
    const DataEntry& d = s.data_entries[i];
    if (d.flags.has(DataFlag::ChunkEncrypted)) ++encrypted;
    const uint64_t chunk = chunk_file_offset(setup1, d);
    // Files of a solid chunk share its offset, so the set counts chunks rather than files. With
    // external data there is no offset in the installer to count.
    if (setup1 != 0) chunks.insert(chunk);
    // Goes on rather than stopping, so that the encrypted and chunk counts still cover entries
    // past the row limit.
    if (table.rows.size() >= kDataRowLimit) continue;
    std::string used_by;
    if (auto it = installs_to.find(i); it != installs_to.end()) {
      for (const std::string& dest : it->second) {
        if (!used_by.empty()) used_by += ", ";
        used_by += last_path_part(dest);
      }
    } else if (d.flags.has(DataFlag::IsUninstallerExe)) {
      used_by = "(uninstaller)";
    }
    table_push_row(table, {std::to_string(i),
                           setup1 != 0 ? fmt::format("0x{:X}", chunk) : std::string("external"),
                           std::to_string(d.file_size), stored_as(d, header),
                           checksum_text(d.checksum), truncate_chars(used_by, kUsedByChars)});
    // Pushed together with its row, so offsets[i] belongs to row i. External data has no place in
    // the installer to point at.
    offsets.push_back(setup1 != 0 ? std::optional<uint64_t>(chunk) : std::nullopt);
  }
  table.row_offsets = std::move(offsets);
  // Set only when rows were left out: 6000 entries give 5000 rows and a total of 6000.
  if (s.data_entries.size() > table.rows.size()) table.total_rows = s.data_entries.size();
  table.note = fmt::format(
      "{} chunk{}; files inside one chunk are compressed together (solid), so extracting a late "
      "file decompresses everything before it.",
      chunks.size(), chunks.size() == 1 ? "" : "s");
  Tab tab = tab_new("data", "Data");
  tab.blocks.push_back(std::move(table));
  report_push_tab(report, std::move(tab));

  if (encrypted != 0) {
    report_push_note(
        report, note_with_detail(
                    note_new(NoteLevel::Limit, fmt::format("{} file(s) are encrypted", encrypted)),
                    "Their contents can't be extracted or inspected without the setup "
                    "password."));
  }

  std::vector<Candidate> candidates;
  for (const auto& [index, dests] : installs_to) {
    // File entries carry their own index, which may lie past the end of the data entries; such a
    // file has no size or chunk to show.
    if (index >= s.data_entries.size()) continue;
    const DataEntry& d = s.data_entries[index];
    // The first destination names the payload, and its extension decides the group even if other
    // destinations end differently.
    const std::string_view name = last_path_part(dests.front());
    const size_t dot = name.rfind('.');
    const std::string ext =
        ascii_lower_copy(dot == std::string_view::npos ? name : name.substr(dot + 1));
    // A name ending in a dot has no extension and is left out, while "Setup.EXE" becomes "exe".
    if (ext.empty()) continue;
    auto group = payload_group(ext);
    if (!group) continue;
    const uint64_t chunk = chunk_file_offset(setup1, d);
    Payload p;
    p.id = fmt::format("inno:file:{}", index);
    p.name = std::string(name);
    p.kind = ext;
    p.size = d.file_size;
    p.location = setup1 != 0 ? fmt::format(
                                   "setup-1 chunk at 0x{:X}, byte {} of the decompressed "
                                   "chunk",
                                   chunk, d.file_offset)
                             : std::string("external setup-1 data file");
    // Scripts (group 2) are listed but not inspectable. Packages and programs are, provided their
    // data lies inside the installer and isn't encrypted.
    p.inspectable = *group <= 1 && setup1 != 0 && !d.flags.has(DataFlag::ChunkEncrypted);
    // A list exists only once a destination was pushed, so it is never empty and the subtraction
    // can't wrap. Three destinations read "installs to X and 2 other places".
    const size_t others = dests.size() - 1;
    p.note = others == 0 ? fmt::format("installs to {}", dests.front())
                         : fmt::format("installs to {} and {} other place{}", dests.front(), others,
                                       others == 1 ? "" : "s");
    p.declared_hash = declared_hash(d.checksum);
    candidates.push_back(Candidate{*group, std::move(p)});
  }
  // Sorting before the cut puts packages and programs ahead of scripts when there are more than
  // 1000. Being stable, it keeps index order within a group.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.group < b.group; });
  for (size_t i = 0; i < candidates.size() && i < kPayloadLimit; ++i) {
    report.payloads.push_back(std::move(candidates[i].payload));
  }
  // The payloads were moved out, but the vector keeps its size, so this still gives the full
  // number found.
  if (candidates.size() > kPayloadLimit) {
    report_push_note(
        report,
        note_new(NoteLevel::Info, fmt::format("{} executable/script files inside; the first {} are "
                                              "listed as payloads",
                                              candidates.size(), kPayloadLimit)));
  }
}

}  // namespace tarnsight::inno
