/*
 * Lists the payloads found in a program's resources and opens those that are archives. Each
 * resource gets a table row and is offered as a payload; then its kind picks the zip, 7z or
 * cabinet reader, which works on a window over the same source. Zip and 7z members can become
 * payloads of their own, while small text files in cabinets are decoded into text blocks, with
 * .reg files also passed to the registry reader. The readers append their blocks to a shared tab,
 * which is pushed once at the end.
 */
#include "families/other/resource_payloads.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>

#include "base/case_fold.h"
#include "base/utf16.h"
#include "base/utf8.h"
#include "families/other/reg_file.h"
#include "families/shared/seven_z_report.h"
#include "formats/cab/cab_data.h"
#include "formats/pe/pe.h"
#include "formats/zip/zip.h"
#include "model/build.h"
#include "model/report_kit.h"

namespace tarnsight {

namespace {

constexpr uint64_t kTextFileLimit = 262'144;
// Text held for one cabinet's files in all: files that share their bytes
// could otherwise make a small cabinet hold gigabytes of copies.
constexpr uint64_t kCabinetTextLimit = 33'554'432;

std::string upper_hex(uint64_t n) { return fmt::format("0x{:X}", n); }

// Clamps a declared size to what the source holds: offset 900 and size 200 in a source of 1000
// bytes give 100. An offset at or past the end gives 0, which also keeps the subtraction from
// wrapping.
uint64_t window_length(const ByteSource& source, uint64_t offset, uint64_t size) {
  const uint64_t len = source.len();
  return offset >= len ? 0 : std::min(size, len - offset);
}

void look_into_zip(const ByteSource& window, const ResourcePayload& resource,
                   const std::string& payload_id, Tab& tab, Report& report) {
  auto listing = list_zip_entries(window);
  // An unreadable zip adds no table; its row and payload were added by the caller before this
  // call.
  if (!listing) return;
  Table table = table_from_strs(fmt::format("res-zip-{}", resource.path),
                                fmt::format("Inside {}", resource.path),
                                {path_column("Name"), number_column("Size")});
  PayloadTally tally;
  for (const ZipEntryInfo& entry : *listing) {
    if (entry.is_dir) continue;
    table_push_row_capped(table, {entry.name, std::to_string(entry.size)});
    const std::string lower = ascii_lower_copy(entry.name);
    if (!(lower.ends_with(".exe") || lower.ends_with(".msi") || lower.ends_with(".dll"))) continue;
    // "|" separates the parts of a payload id, so a name containing it would make the id
    // ambiguous.
    if (entry.name.find('|') != std::string::npos) continue;
    if (!payload_room(report)) {
      // With no room left, the entry is still counted, so that the cap note below can take it into
      // account.
      ++tally.offered;
      continue;
    }
    Payload payload;
    payload.id = fmt::format("{}|zip:{}", payload_id, entry.name);
    payload.name = entry.name;
    payload.kind = lower.substr(lower.size() - 3);
    payload.size = entry.size;
    // Just a stored entry lies in the source as plain bytes. Its data offset counts from the start
    // of the zip, so the resource's offset is added: 4096 + 60 gives 4156.
    if (entry.stored) payload.offset = resource.offset + entry.data_offset;
    payload.location = fmt::format("zip in resource {}", resource.path);
    payload.inspectable = true;
    offer_payload(report, tally, std::move(payload));
  }
  push_payload_cap_note(report, tally,
                        fmt::format("programs in the zip in resource {}", resource.path));
  tab.blocks.push_back(std::move(table));
}

void look_into_7z(const ByteSource& window, const ResourcePayload& resource,
                  const std::string& payload_id, Tab& tab, Report& report, SevenZipBudget& budget) {
  auto opened = open_7z_within_budget(window, budget);
  // Two layers to check: no value means the budget did not cover the archive, an error means it
  // could not be opened.
  if (!opened || !*opened) return;
  const SevenZipArchive& archive = **opened;
  tab.blocks.push_back(seven_z_file_table(fmt::format("res-7z-{}", resource.path),
                                          fmt::format("Inside {}", resource.path), archive));
  add_7z_member_payloads(report, archive, payload_id,
                         fmt::format("7z in resource {}", resource.path));
}

// The wanted files of one folder receive their bytes in one pass over it.
struct WantedText {
  size_t file = 0;  // index in the directory
  uint64_t offset = 0;
  uint64_t size = 0;
  Bytes bytes;
};

// Copies the wanted ranges out of a folder's unpacked byte stream, which arrives in consecutive
// pieces. Both the list and the remaining room belong to the caller; the room is shared by the
// sinks of all folders of the cabinet.
class TextsSink final : public CabMemberSink {
 public:
  TextsSink(std::vector<WantedText>& wanted, uint64_t& room) : wanted_(wanted), room_(room) {
    for (const WantedText& w : wanted_) end_ = std::max(end_, w.offset + w.size);
  }
  bool take(std::span<const uint8_t> bytes) override {
    const uint64_t from = position_;
    const uint64_t to = position_ + bytes.size();
    for (WantedText& w : wanted_) {
      // Resumes after the bytes already held. A file at offset 100 with size 50 takes 20 bytes
      // from a piece covering 0 to 120, then 30 from one covering 120 to 200. Files with
      // overlapping ranges each get their own copy.
      const uint64_t lo = std::max(from, w.offset + w.bytes.size());
      const uint64_t hi = std::min(to, w.offset + w.size);
      if (lo >= hi) continue;
      const uint64_t n = std::min(hi - lo, room_);
      const auto* first = bytes.data() + (lo - from);
      w.bytes.insert(w.bytes.end(), first, first + n);
      room_ -= n;
      // Returning false signals that no more bytes are wanted, here because the room is used up
      // and below because the last wanted range has passed.
      if (room_ == 0) return false;
    }
    position_ = to;
    return position_ < end_;
  }

 private:
  std::vector<WantedText>& wanted_;
  uint64_t& room_;
  uint64_t position_ = 0;
  uint64_t end_ = 0;
};

bool is_text_file(const CabFile& file) {
  if (file.size > kTextFileLimit) return false;
  const std::string lower = ascii_lower_copy(file.name);
  return lower.size() >= 4 && (lower.ends_with(".reg") || lower.ends_with(".ini") ||
                               lower.ends_with(".inf") || lower.ends_with(".txt"));
}

std::string decode_text(const Bytes& bytes) {
  // FF FE is the UTF-16 little-endian byte order mark, which Registry Editor writes in version 5
  // exports. It is dropped before decoding; text without it is read as UTF-8.
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    return utf16le_to_string(std::span<const uint8_t>(bytes).subspan(2));
  }
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void look_into_cab(const ByteSource& source, uint64_t start, uint64_t length,
                   const ResourcePayload& resource, Tab& tab, Report& report) {
  CabinetStream stream(std::make_unique<SourceWindow>(source, start, length));
  auto directory = read_cab_directory(stream);
  if (!directory) return;
  // Folder by folder; files continued from or into another cabinet last.
  std::vector<std::vector<size_t>> files_of(directory->folders.size() + 1);
  for (size_t i = 0; i < directory->files.size(); ++i) {
    const CabFile& f = directory->files[i];
    const bool placed = f.in_folder && f.folder < directory->folders.size();
    // The extra last list takes files without a valid folder: with two folders, lists 0 and 1 are
    // real and list 2 holds the rest.
    files_of[placed ? f.folder : directory->folders.size()].push_back(i);
  }
  std::vector<size_t> order;
  order.reserve(directory->files.size());
  for (const std::vector<size_t>& files : files_of)
    order.insert(order.end(), files.begin(), files.end());
  Table table = table_from_strs(fmt::format("res-cab-{}", resource.path),
                                fmt::format("Inside {} (cabinet)", resource.path),
                                {path_column("Name"), number_column("Size")});
  for (size_t i : order) {
    table_push_row_capped(table,
                          {directory->files[i].name, std::to_string(directory->files[i].size)});
  }
  tab.blocks.push_back(std::move(table));

  std::vector<std::vector<WantedText>> by_folder(directory->folders.size());
  std::vector<std::pair<size_t, size_t>> texts;  // (folder or npos, index in its list)
  for (size_t i : order) {
    const CabFile& f = directory->files[i];
    if (!is_text_file(f)) continue;
    if (!f.in_folder || f.folder >= by_folder.size()) {
      // For these files the second number is the index in the directory itself, since they have no
      // entry in a folder list.
      texts.emplace_back(SIZE_MAX, i);
      continue;
    }
    // Must run before the push below, while the list's size is still the index the new entry will
    // get.
    texts.emplace_back(f.folder, by_folder[f.folder].size());
    by_folder[f.folder].push_back({i, f.offset, f.size, {}});
  }
  if (texts.empty()) return;
  // Opens a second stream over the same bytes, as the first was used for reading the directory.
  auto opened = open_cabinet_data(
      CabinetStream(std::make_unique<SourceWindow>(source, start, length)), *directory);
  uint64_t room = kCabinetTextLimit;
  for (size_t folder = 0; folder < by_folder.size() && opened && room > 0; ++folder) {
    // Skipped folders leave their files with empty bytes, and those files still get a text block.
    if (by_folder[folder].empty() || !directory->folders[folder].decodable) continue;
    TextsSink sink(by_folder[folder], room);
    // A failed pass keeps what arrived before it failed.
    (void)open_cabinet_member(*opened, static_cast<uint16_t>(folder), sink);
  }
  for (const auto& [folder, at] : texts) {
    const Bytes empty;
    // Undoes the two meanings of the pair: either a directory index with no bytes, or a position
    // in a folder's list.
    const size_t index = folder == SIZE_MAX ? at : by_folder[folder][at].file;
    const Bytes& bytes = folder == SIZE_MAX ? empty : by_folder[folder][at].bytes;
    const std::string& name = directory->files[index].name;
    std::string text = decode_text(bytes);
    if (ascii_lower_copy(name).ends_with(".reg")) {
      report_reg_file(text, fmt::format("{} in resource {}", name, resource.path), report);
    }
    tab.blocks.push_back(
        BlockText{fmt::format("{} (from {})", name, resource.path), std::move(text), true});
  }
}

}  // namespace

void report_resource_payloads(const ByteSource& source,
                              const std::vector<ResourcePayload>& resources, Report& report,
                              SevenZipBudget& budget) {
  Tab tab = tab_new("res-payloads", "Payloads");
  Table table = table_from_strs("res-payload-list", "Payloads in resources",
                                {mono_column("Resource"), text_column("Content"),
                                 number_column("Size"), mono_column("Offset")});
  std::vector<std::optional<uint64_t>> row_offsets;
  PayloadTally tally;
  for (const ResourcePayload& resource : resources) {
    table_push_row_capped(table, {resource.path, resource.kind, std::to_string(resource.size),
                                  upper_hex(resource.offset)});
    // Offsets are matched to table rows by position, so collecting stops once total_rows is set.
    if (!table.total_rows) row_offsets.emplace_back(resource.offset);
    const std::string id = fmt::format("res:{}", resource.path);
    Payload payload;
    payload.id = id;
    payload.name = resource.path;
    // Only the display name loses its slashes; the id and location keep the resource path as it
    // is.
    std::replace(payload.name.begin(), payload.name.end(), '/', '_');
    payload.kind = resource.kind;
    payload.size = resource.size;
    payload.offset = resource.offset;
    payload.location = fmt::format("resource {}", resource.path);
    payload.inspectable =
        resource.kind == "msi" || resource.kind == "msp" || resource.kind == "exe";
    offer_payload(report, tally, std::move(payload));

    const uint64_t length = window_length(source, resource.offset, resource.size);
    const SourceWindow window(source, resource.offset, length);
    if (resource.kind == "zip") {
      look_into_zip(window, resource, id, tab, report);
    } else if (resource.kind == "7z") {
      look_into_7z(window, resource, id, tab, report, budget);
    } else if (resource.kind == "cab") {
      look_into_cab(source, resource.offset, length, resource, tab, report);
    }
  }
  push_payload_cap_note(report, tally, "payloads in resources");
  table.row_offsets = std::move(row_offsets);
  // The readers have already added their blocks during the loop, so the list of resources has to
  // be put in front of them.
  insert_block_first(tab.blocks, std::move(table));
  report_push_tab(report, std::move(tab));
}

}  // namespace tarnsight
