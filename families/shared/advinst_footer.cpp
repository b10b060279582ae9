/*
 * Reads a payload table backwards from the end of an overlay: the last marker leads to a fixed
 * record before it, and the record leads to the table. Each number is checked before it is used to
 * read further, and one broken rule rejects the whole footer. Once every entry has passed, the
 * first bytes of each payload are read to tell its kind and whether they are stored inverted.
 */
#include "families/shared/advinst_footer.h"

#include <algorithm>
#include <string_view>

#include "base/byte_cursor.h"
#include "base/utf16.h"
#include "base/utf8.h"
#include "formats/pe/pe.h"
#include "model/report_kit.h"

namespace tarnsight {

namespace {

constexpr uint64_t kWindow = 1024;
constexpr uint64_t kFooterBefore = 64;
constexpr uint32_t kMaxEntries = 10000;
constexpr uint64_t kTableLimit = 4194304;
constexpr uint32_t kMaxNameUnits = 1024;
constexpr uint64_t kHeadBytes = 16;
constexpr std::string_view kMarker = "ADVINSTSFX";

bool is_archive_kind(std::string_view kind) {
  return kind == "7z" || kind == "msi" || kind == "exe" || kind == "cab" || kind == "zip";
}

// The entry's kind from its first bytes as stored and as inverted.
void judge_kind(const ByteSource& source, AdvinstEntry& entry) {
  // A payload shorter than the head is judged by its own bytes only.
  auto head = source.read_vec_upto(entry.offset, std::min(kHeadBytes, entry.size));
  // An unreadable head is judged as empty bytes, so it does not reject the footer.
  Bytes plain = head ? std::move(*head) : Bytes{};
  Bytes flipped = plain;
  for (uint8_t& b : flipped) b = static_cast<uint8_t>(~b);
  const std::string_view stored = payload_kind(plain);
  const std::string_view inverted = payload_kind(flipped);
  const bool strong = entry.encoding == 2 && inverted != "text" && inverted != "bin";
  // When the stored bytes name a kind, the inverted reading wins only with encoding 2 and a kind
  // other than "text" or "bin". When they name none, an inverted archive or program kind is enough
  // under any encoding. Stored bytes B2 A5 invert to 4D 5A, the "MZ" of a program.
  const bool use_inverted = stored != "bin" ? strong : (is_archive_kind(inverted) || strong);
  if (use_inverted) {
    entry.kind = std::string(inverted);
    entry.inverted = true;
  } else {
    entry.kind = stored != "bin" ? std::string(stored) : "bin";
    entry.inverted = false;
  }
}

}  // namespace

std::optional<AdvinstFooter> read_advinst_footer(const ByteSource& source, uint64_t end) {
  // An end below 1,024 starts the window at 0, as the subtraction would wrap.
  const uint64_t window_start = end > kWindow ? end - kWindow : 0;
  auto window = source.read_vec_upto(window_start, end - window_start);
  if (!window || window->size() < kMarker.size()) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(window->data()), window->size());
  const size_t at = text.rfind(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  const uint64_t marker = window_start + at;

  // The fixed record of the 64 bytes before the marker.
  const auto before = std::span<const uint8_t>(*window).first(at);
  ByteCursor record(before.last(std::min<size_t>(at, kFooterBefore)));
  AdvinstFooter footer;
  // The fields add up to 4+4+4+8+4+4+32+4 = 64 bytes. With fewer bytes before the marker the
  // cursor runs out, which the single check after the last skip catches.
  record.skip(4);
  footer.first_value = record.u32();
  const uint32_t count = record.u32();
  record.skip(8);
  footer.table_offset = record.u32();
  footer.second_value = record.u32();
  const auto footer_text = record.bytes(32);
  record.skip(4);
  if (!record.ok()) return std::nullopt;
  footer.text = utf8_lossy(
      std::string_view(reinterpret_cast<const char*>(footer_text.data()), footer_text.size()));
  if (count < 1 || count > kMaxEntries) return std::nullopt;
  // The order in the file has to be second_value, then the table, then the marker. This also keeps
  // the subtraction below from wrapping.
  if (footer.table_offset >= marker || footer.second_value >= footer.table_offset)
    return std::nullopt;

  const uint64_t table_size = std::min(marker - footer.table_offset, kTableLimit);
  auto table = source.read_vec_at(footer.table_offset, table_size, kTableLimit);
  if (!table) return std::nullopt;
  ByteCursor entries(*table);
  for (uint32_t i = 0; i < count; ++i) {
    AdvinstEntry entry;
    entry.first_value = entries.u32();
    entry.second_value = entries.u32();
    entry.encoding = entries.u32();
    entry.size = entries.u32();
    entry.offset = entries.u32();
    const uint32_t units = entries.u32();
    // The name's length is capped before it is used to take bytes from the table.
    if (!entries.ok() || units > kMaxNameUnits) return std::nullopt;
    // Both fields are 64 bits wide and filled from 32-bit values, so the sum can't wrap. A payload
    // may end exactly where the table starts.
    if (entry.offset + entry.size > footer.table_offset) return std::nullopt;
    const auto name = entries.bytes(size_t{units} * 2);
    if (!entries.ok()) return std::nullopt;
    entry.name = utf16le_to_string(name);
    footer.entries.push_back(std::move(entry));
  }
  for (AdvinstEntry& entry : footer.entries) judge_kind(source, entry);
  return footer;
}

}  // namespace tarnsight
