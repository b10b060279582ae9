/*
 * Turns the decompressed header block into an NsisHeader that later code can read without knowing
 * the layout. Data flows from the block descriptors to script entries and sections, then to the
 * string table, and the order of the last steps is fixed: the table's bounds are needed to test
 * its encoding, the encoding to find the special-code style, and the style to pick the opcode
 * numberings worth trying. A damaged entry or section table ends the decoding with an error, while
 * unusable language tables are just left out.
 */
#include "families/nsis/header.h"

#include <fmt/format.h>

#include <algorithm>

#include "families/nsis/archive.h"

namespace tarnsight::nsis {

namespace {

// The count limits are tested before a vector is sized from a count in the file, so a damaged
// count ends in an error, or in an empty list for language tables, and not in a huge allocation.
constexpr uint32_t kMaxEntries = 2000000;
constexpr uint32_t kMaxSections = 100000;
constexpr uint32_t kMaxLanguageTables = 512;
constexpr size_t kUtf16TestWindow = 8192;

// End of the block that starts at `offset`: the next block start, cut to the
// header length, or the header length when no block follows.
uint32_t block_end(const NsisHeader& h, uint32_t offset) {
  const uint32_t length = static_cast<uint32_t>(h.bytes.size());
  auto next = next_block_start(h.blocks, offset);
  return next ? std::min(*next, length) : length;
}

// The tables do not store their record size, so it comes from a division: 2 records between
// offsets 300 and 2396 are 1048 bytes each. The count must not be 0. An end at or before the start
// gives 0, which both callers turn down as too small.
uint32_t record_size(uint32_t offset, uint32_t end, uint32_t count) {
  return (end > offset ? end - offset : 0) / count;
}

}  // namespace

Expected<NsisHeader, std::string> read_header_blocks(Bytes bytes, bool is_64bit) {
  const uint64_t length = bytes.size();
  // The flags take 4 bytes and each of the eight descriptors 8, or 12 with a 64-bit offset: 4 + 8
  // * 8 = 68 and 4 + 8 * 12 = 100.
  const uint64_t minimum = is_64bit ? 100 : 68;
  if (length < minimum) return unexpected(fmt::format("header is only {} bytes", length));
  NsisHeader h;
  h.is_64bit = is_64bit;
  ByteCursor fields(bytes);
  h.flags = fields.u32();
  for (unsigned i = 0; i < 8; i++) {
    const uint64_t offset = is_64bit ? fields.u64() : fields.u32();
    const uint32_t count = fields.u32();
    // Tested on the full 64-bit value, before the cast below narrows it. An offset equal to the
    // length still passes.
    if (offset > length) {
      return unexpected(fmt::format("block {} offset 0x{:X} is past the header end", i, offset));
    }
    h.blocks[i] = {static_cast<uint32_t>(offset), count};
  }
  h.first_block_offset = length;
  for (const BlockDescriptor& b : h.blocks) {
    // Offset 0 does not count as a block start. If no descriptor has another offset, the header
    // length stays as the result.
    if (b.offset != 0) h.first_block_offset = std::min<uint64_t>(h.first_block_offset, b.offset);
  }

  const BlockDescriptor eb = h.blocks[kEntries];
  if (eb.count > kMaxEntries) {
    return unexpected(fmt::format("{} script entries (limit {})", eb.count, kMaxEntries));
  }
  if (uint64_t(eb.offset) + 28ull * eb.count > length) {
    return unexpected(std::string("entry table runs past the header end"));
  }
  h.entries.resize(eb.count);
  ByteCursor entries(bytes, eb.offset);
  for (ScriptEntry& e : h.entries) {
    e.raw_opcode = entries.u32();
    e.opcode = e.raw_opcode;
    for (int32_t& param : e.params) param = static_cast<int32_t>(entries.u32());
  }

  // The cursors above read through `bytes`, so the move has to wait until the entries are decoded.
  // From here on the data is in h.bytes.
  h.bytes = std::move(bytes);
  const BlockDescriptor sb = h.blocks[kSections];
  if (sb.count > kMaxSections) {
    return unexpected(fmt::format("{} sections (limit {})", sb.count, kMaxSections));
  }
  if (sb.count > 0) {
    auto next = next_block_start(h.blocks, sb.offset);
    const uint32_t end = next ? *next : static_cast<uint32_t>(length);
    const uint32_t size = record_size(sb.offset, end, sb.count);
    if (size < 24) return unexpected(fmt::format("section records of {} bytes", size));
    h.sections.reserve(sb.count);
    for (uint32_t k = 0; k < sb.count; k++) {
      // Only the first 24 bytes of a record are decoded, but the step is the whole record size, so
      // whatever follows them is passed over.
      const uint64_t p = uint64_t(sb.offset) + uint64_t(k) * size;
      if (p + 24 > length) return unexpected(std::string("section table runs past the header end"));
      ByteCursor record(h.bytes, p);
      SectionRecord s;
      s.name = record.u32();
      s.word1 = record.u32();
      s.flags = record.u32();
      s.first_entry = record.u32();
      s.entry_count = record.u32();
      s.size_kb = record.u32();
      h.sections.push_back(s);
    }
    h.section_record_size = size;
  }

  const uint32_t st_end = block_end(h, h.blocks[kStrings].offset);
  h.string_table_end = st_end;
  // Cut to the end so that string_table() never subtracts a larger start from a smaller end.
  h.string_table_start = std::min(h.blocks[kStrings].offset, st_end);
  h.utf16 = is_utf16_string_table(h.string_table());
  h.string_style = string_code_style(h);
  h.language_tables = read_language_tables(h);
  h.numbering = choose_opcode_numbering(h);
  const std::vector<uint32_t> table =
      opcode_numbering_table(h.numbering.kind, h.numbering.font_opcodes);
  for (ScriptEntry& e : h.entries) {
    // A raw number past the end of the chosen table becomes kNoOpcode; raw_opcode keeps the number
    // as stored.
    e.opcode = e.raw_opcode < table.size() ? table[e.raw_opcode] : kNoOpcode;
  }
  return h;
}

// Requires a zero first unit, then counts zero bytes by position, because Latin text in UTF-16LE
// has them at odd indexes. In a full window of 8192 bytes at least 2049 of the 4096 odd bytes must
// be zero, and they must be more than twice the zero bytes at even indexes.
bool is_utf16_string_table(std::span<const uint8_t> b) {
  const size_t n = b.size();
  if (n < 4 || b[0] != 0 || b[1] != 0) return false;
  const size_t m = std::min(n, kUtf16TestWindow);
  size_t odd = 0, even = 0;
  for (size_t i = 0; i < m; i++) {
    if (b[i] != 0) continue;
    if (i & 1) {
      odd++;
    } else {
      even++;
    }
  }
  return odd > m / 4 && odd > 2 * even;
}

StringCodeStyle string_code_style(const NsisHeader& h) {
  std::span<const uint8_t> t = h.string_table();
  if (h.utf16) {
    const size_t n = t.size() / 2;
    if (n < 2) return StringCodeStyle::Nsis3;
    size_t c1 = 0, c2 = 0;
    const uint8_t* b = t.data();
    auto unit = [b](size_t i) { return unsigned(b[2 * i] | b[2 * i + 1] << 8); };
    // Each unit is read once and kept as the next one's predecessor.
    unsigned u = unit(0);
    for (size_t i = 1; i < n; i++) {
      const unsigned v = unit(i);
      // The unsigned subtraction wraps for units below 0xE001, so this one comparison accepts just
      // 0xE001 to 0xE003.
      if (u - 0xE001u <= 2u && v >= 0x8000) c2++;
      if ((u == 1 || u == 3) && (v & 0x8080) == 0x8080) c1++;
      u = v;
    }
    return c1 < c2 ? StringCodeStyle::Nsis2Unicode : StringCodeStyle::Nsis3;
  }
  if (t.size() < 3) return StringCodeStyle::Nsis3;
  // A code is followed by two value bytes with their high bits set. Text in
  // a code page whose letters lie at 252 to 255 (Cyrillic, Central European,
  // the lead bytes of Chinese and Japanese) looks like the NSIS 2 codes, so
  // the codes whose value is below 512, as nearly every variable and
  // language string is, decide first: text rarely has 0x80 to 0x83 there.
  size_t high = 0, low = 0, near_high = 0, near_low = 0;
  for (size_t i = 0; i + 2 < t.size(); i++) {
    const uint8_t x = t[i], y = t[i + 1], z = t[i + 2];
    if (y < 0x80 || z < 0x80) continue;
    // The last byte carries the upper seven bits of the value, so 0x83 allows at most 3 * 128 +
    // 127 = 511.
    const bool near = z <= 0x83;
    if (x >= 252) {
      high++;
      near_high += near;
    }
    if (x >= 1 && x <= 4) {
      low++;
      near_low += near;
    }
  }
  if (near_high + near_low > 0) {
    high = near_high;
    low = near_low;
  }
  return high <= low ? StringCodeStyle::Nsis3 : StringCodeStyle::Nsis2;
}

std::vector<LanguageTable> read_language_tables(const NsisHeader& h) {
  std::vector<LanguageTable> out;
  const BlockDescriptor lb = h.blocks[kLangTables];
  if (lb.count == 0 || lb.count > kMaxLanguageTables) return out;
  auto next = next_block_start(h.blocks, lb.offset);
  const uint32_t end = next ? *next : static_cast<uint32_t>(h.bytes.size());
  const uint32_t size = record_size(lb.offset, end, lb.count);
  if (size < 10) return out;
  // A record is 10 fixed bytes and then 4 per string: 210 bytes hold (210 - 10) / 4 = 50 strings.
  const uint32_t strings = (size - 10) / 4;
  for (uint32_t i = 0; i < lb.count; i++) {
    // A table that runs past the header end is dropped, so a position in the result can differ
    // from the index in the block.
    if (auto t = read_language_table(h.bytes, lb.offset, size, strings, i))
      out.push_back(std::move(*t));
  }
  return out;
}

std::optional<LanguageTable> read_language_table(std::span<const uint8_t> bytes, uint32_t offset,
                                                 uint32_t size, uint32_t strings, uint32_t index) {
  const uint64_t p = uint64_t(offset) + uint64_t(index) * size;
  if (p + size > bytes.size()) return std::nullopt;
  LanguageTable t;
  ByteCursor table(bytes, p);
  t.langid = table.u16();
  table.skip(8);  // the dialog offset and the right-to-left flag
  t.strings.resize(strings);
  for (int32_t& s : t.strings) s = static_cast<int32_t>(table.u32());
  return t;
}

uint64_t header_field_position(const NsisHeader& h, HeaderField field, unsigned index) {
  uint64_t p = 0;
  switch (field) {
    case HeaderField::InstallDirRegKeyRoot:
      p = 68;
      break;
    case HeaderField::InstallDirRegKeyKey:
      p = 72;
      break;
    case HeaderField::InstallDirRegKeyValue:
      p = 76;
      break;
    case HeaderField::Callback:
      p = 108 + 4ull * index;
      break;
    case HeaderField::InstallDir:
      p = 280;
      break;
  }
  // Eight descriptors, each 4 bytes wider, push the later fields back by 32: callback 9 lies at
  // 108 + 36 = 144, or at 176 in the 64-bit layout.
  return h.is_64bit ? p + 32 : p;
}

std::optional<uint32_t> header_field(const NsisHeader& h, HeaderField field, unsigned index) {
  return header_u32_at(h, header_field_position(h, field, index));
}

}  // namespace tarnsight::nsis
