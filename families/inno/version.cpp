/*
 * Finds the loader's offset table and decodes the version text of the setup data.
 * find_loader_table tries two places and hands each candidate offset to decode_table, which picks
 * a layout by signature and reads the offsets at that layout's positions. parse_setup_version is
 * independent of this and turns an identification text into a packed number that compares in
 * version order, which dotted_version prints again. Input that is short or doesn't match gives an
 * empty optional, whereas a failed checksum or unknown revision is recorded in the table.
 */
#include "families/inno/version.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "base/byte_cursor.h"
#include "base/number_text.h"
#include "base/text.h"
#include "base/utf8.h"
#include "families/inno/reader.h"
#include "formats/pe/pe.h"

namespace tarnsight::inno {

namespace {

// Where one signature keeps its fields. The positions are byte offsets from the start of the
// table, signature included, and setup-0 and setup-1 are u32 values there.
struct TableLayout {
  std::array<uint8_t, 12> signature;
  std::string_view name;
  uint32_t setup0_at;
  uint32_t setup1_at;
  bool has_crc;       // follows setup-1 and covers every byte before it
  bool has_revision;  // a u32 revision follows the signature
};

constexpr std::array<TableLayout, 6> kLayouts{{
    {{0x72, 0x44, 0x6C, 0x50, 0x74, 0x53, 0x30, 0x32, 0x87, 0x65, 0x56, 0x78},
     "rDlPtS02 (1.2.10+)",
     36,
     40,
     false,
     false},
    {{0x72, 0x44, 0x6C, 0x50, 0x74, 0x53, 0x30, 0x34, 0x87, 0x65, 0x56, 0x78},
     "rDlPtS04 (4.0.0+)",
     32,
     36,
     false,
     false},
    {{0x72, 0x44, 0x6C, 0x50, 0x74, 0x53, 0x30, 0x35, 0x87, 0x65, 0x56, 0x78},
     "rDlPtS05 (4.0.3+)",
     32,
     36,
     false,
     false},
    {{0x72, 0x44, 0x6C, 0x50, 0x74, 0x53, 0x30, 0x36, 0x87, 0x65, 0x56, 0x78},
     "rDlPtS06 (4.0.10+)",
     32,
     36,
     true,
     false},
    {{0x72, 0x44, 0x6C, 0x50, 0x74, 0x53, 0x30, 0x37, 0x87, 0x65, 0x56, 0x78},
     "rDlPtS07 (4.1.6+)",
     28,
     32,
     true,
     false},
    {{0x72, 0x44, 0x6C, 0x50, 0x74, 0x53, 0xCD, 0xE6, 0xD7, 0x7B, 0x0B, 0x2A},
     "rDlPtS (5.1.5+)",
     32,
     36,
     true,
     true},
}};

// Revision 2 of the last signature: 64-bit sizes and offsets.
//   +16 total size, +24 setup program offset (u64), +32 its size, +36 its CRC,
//   +40 setup-0 (u64), +48 setup-1 (u64), +56 reserved, +60 CRC-32 of 0-59.
constexpr uint32_t kRevision2Setup0 = 40;
constexpr uint32_t kRevision2Setup1 = 48;
constexpr uint32_t kRevision2Crc = 60;
// Enough for the longest layout, revision 2, whose CRC at 60 ends at byte 64.
constexpr size_t kTableReadSize = 64;

// The stored CRC sits directly after the bytes it covers, so one number gives both the length and
// the position. The caller must have checked that b holds covered + 4 bytes.
bool crc_matches(const Bytes& b, uint32_t covered) {
  return static_cast<uint32_t>(::crc32(0L, b.data(), covered)) == le_u32_at(b, covered);
}

constexpr std::string_view kResourceLocation = "RCDATA resource #11111";
constexpr std::string_view kPointerLocation = "pointer at offset 0x30";

std::optional<LoaderTable> decode_table(const ByteSource& source, uint64_t offset,
                                        std::string_view location) {
  auto bytes = source.read_vec_upto(offset, kTableReadSize);
  // A table near the end of the source may come back shorter than 64 bytes. The minimum of 36
  // covers the signature and the revision field; each layout checks its own full length below.
  if (!bytes || bytes->size() < 36) return std::nullopt;
  const Bytes& b = *bytes;
  for (const TableLayout& layout : kLayouts) {
    if (!std::equal(layout.signature.begin(), layout.signature.end(), b.begin())) continue;
    LoaderTable table;
    table.kind = layout.name;
    table.location = location;
    table.table_offset = offset;
    if (layout.has_revision) table.revision = le_u32_at(b, 12);
    // Revision stays 0 for signatures that don't store one, so this branch is reached only through
    // the last layout. It has to come before the u32 reads, because revision 2 has its offsets
    // elsewhere and in 64 bits.
    if (table.revision == 2) {
      if (b.size() < kRevision2Crc + 4) return std::nullopt;
      table.setup0_offset = le_u64_at(b, kRevision2Setup0);
      table.setup1_offset = le_u64_at(b, kRevision2Setup1);
      table.checksum_ok = crc_matches(b, kRevision2Crc);
      return table;
    }
    // The table is still returned, so callers can tell an unknown revision from a missing table.
    if (layout.has_revision && table.revision != 1) {
      table.unknown_revision = true;
      return table;
    }
    // For rDlPtS07 this is 32 + 4 + 4 = 40 bytes; for rDlPtS02, which has no CRC, 40 + 4 = 44.
    size_t needed = layout.setup1_at + 4 + (layout.has_crc ? 4 : 0);
    if (b.size() < needed) return std::nullopt;
    table.setup0_offset = le_u32_at(b, layout.setup0_at);
    table.setup1_offset = le_u32_at(b, layout.setup1_at);
    // Without a CRC field checksum_ok stays empty, which differs from false. A mismatch doesn't
    // reject the table.
    if (layout.has_crc) table.checksum_ok = crc_matches(b, layout.setup1_at + 4);
    return table;
  }
  return std::nullopt;
}

constexpr uint16_t kResourceTypeRcdata = 10;
constexpr uint16_t kLoaderResourceName = 11111;

}  // namespace

std::optional<LoaderTable> find_loader_table(const ByteSource& source, const PeImage& image) {
  if (auto offset =
          find_numbered_resource(image, source, kResourceTypeRcdata, kLoaderResourceName)) {
    // A resource that doesn't decode is not final: the search goes on to the pointer record.
    if (auto table = decode_table(source, *offset, kResourceLocation)) return table;
  }
  auto record = source.read_vec_upto(0x30, 12);
  if (!record || record->size() != 12) return std::nullopt;
  const Bytes& r = *record;
  if (std::memcmp(r.data(), "Inno", 4) != 0) return std::nullopt;
  uint32_t offset = le_u32_at(r, 4);
  // The record holds the offset and then its bitwise complement, so the two must XOR to all ones.
  // Offset 0x00012000 needs 0xFFFEDFFF beside it.
  if ((offset ^ le_u32_at(r, 8)) != 0xFFFFFFFFu) return std::nullopt;
  return decode_table(source, offset, kPointerLocation);
}

std::optional<SetupVersion> parse_setup_version(std::span<const uint8_t> bytes) {
  // The text ends at the first zero byte, or at the end of the span when there is none.
  auto zero = std::find(bytes.begin(), bytes.end(), uint8_t{0});
  std::string text = utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<size_t>(zero - bytes.begin())));
  constexpr std::string_view prefix = "Inno Setup Setup Data (";
  if (text.size() < 23 || !text.starts_with(prefix)) return std::nullopt;
  size_t open = text.find('(');
  size_t close = text.find(')', open + 1);
  if (close == std::string::npos) return std::nullopt;
  std::string_view inner = std::string_view(text).substr(open + 1, close - open - 1);
  std::vector<uint32_t> numbers;
  while (true) {
    size_t dot = inner.find('.');
    // For the last number dot is npos, and substr then takes the whole rest.
    const std::optional<uint32_t> n = parse_decimal_u32(trim_text(inner.substr(0, dot)));
    if (!n) return std::nullopt;
    numbers.push_back(*n);
    if (numbers.size() > 4) return std::nullopt;
    if (dot == std::string_view::npos) break;
    inner.remove_prefix(dot + 1);
  }
  if (numbers.size() < 3) return std::nullopt;
  // Each number gets one byte of the packed version, so 256 would spill into its neighbour.
  for (uint32_t n : numbers) {
    if (n > 255) return std::nullopt;
  }
  SetupVersion out;
  out.version =
      pack_version(numbers[0], numbers[1], numbers[2], numbers.size() == 4 ? numbers[3] : 0);
  // From 6.3.0 on the data counts as Unicode without a mark. "Inno Setup Setup Data (5.5.7) (u)"
  // gives 0x05050700 and unicode through its mark.
  out.unicode = text.find("(u)") != std::string::npos || text.find("(U)") != std::string::npos ||
                out.version >= pack_version(6, 3, 0);
  // Moved last, because inner is a view into text and the searches above read it.
  out.text = std::move(text);
  return out;
}

std::string unknown_revision_text(const LoaderTable& table) {
  return fmt::format("loader table revision {} is not supported", table.revision);
}

std::string dotted_version(uint32_t version) {
  std::string out =
      fmt::format("{}.{}.{}", version >> 24, (version >> 16) & 0xFF, (version >> 8) & 0xFF);
  if (version & 0xFF) out += fmt::format(".{}", version & 0xFF);
  return out;
}

}  // namespace tarnsight::inno
