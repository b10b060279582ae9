/*
 * Walks the file records of a setup stream and gives back the contents they point at. The reader
 * turns each record into a StreamFile with its name, key bytes, flags and data range; the
 * functions after it need only that and the same source. Full extraction and the quick content
 * check take the same path: read the stored bytes, decode them, then inflate when the record says
 * so, as zlib first and raw deflate second. Decoding must come first because the encoding lies
 * over the compressed bytes.
 */
#include "families/installshield/streams.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "base/byte_cursor.h"
#include "base/case_fold.h"
#include "base/utf16.h"
#include "base/utf8.h"
#include "codecs/deflate.h"

namespace tarnsight {

namespace {

constexpr uint32_t kMaxFiles = 4096;
constexpr uint32_t kMaxStreamType = 4;
constexpr uint32_t kMaxNameBytes = 520;
constexpr uint64_t kOlderHeader = 312;
constexpr uint64_t kOlderName = 260;
constexpr uint64_t kCheckRead = 4096;
constexpr size_t kCheckInflate = 16;
constexpr std::array<uint8_t, 4> kStreamKey = {0x13, 0x35, 0x86, 0x07};

bool same_bytes(std::span<const uint8_t> b, std::string_view text) {
  return b.size() == text.size() && std::equal(text.begin(), text.end(), b.begin());
}

bool has_control_character(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const char32_t c = utf8_next(text, i);
    // Covers U+0000 to U+001F, DEL and U+0080 to U+009F. The reader drops the whole list when one
    // name holds such a character, a NUL inside the name included.
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

uint8_t swap_nibbles(uint8_t b) { return static_cast<uint8_t>((b << 4) | (b >> 4)); }

// The first bytes an inflate of `input` gives, at most `want`; none on error.
IoResult<Bytes> inflate_some(std::span<const uint8_t> input, DeflateWrap wrap, size_t want) {
  SpanStream in(input);
  InflateStream inflate(in, wrap);
  Bytes out(want);
  // A single read, so the result can be shorter than `want` even without an error; the buffer is
  // cut to what came.
  auto got = inflate.read(out);
  if (!got) return unexpected(got.error());
  out.resize(*got);
  return out;
}

std::string inflate_reason(const IoError& error) {
  if (error.kind == IoError::Kind::UnexpectedEof) return "incomplete deflate stream";
  if (error.kind == IoError::Kind::InvalidData) return "corrupt deflate stream";
  return error.text();
}

}  // namespace

// All or nothing: one bad record makes the whole list none, since each record's position follows
// from the lengths in the one before it.
std::optional<LauncherStreams> read_installshield_streams(const ByteSource& source,
                                                          uint64_t offset) {
  auto head = source.read_vec_upto(offset, kStreamHeaderSize);
  if (!head) return std::nullopt;
  ByteCursor header(*head);
  const auto magic = header.bytes(14);
  const uint16_t count = header.u16();
  LauncherStreams streams;
  streams.stream_type = header.u32();
  header.skip(kStreamHeaderSize - 20);
  if (!header.ok()) return std::nullopt;
  streams.header_offset = offset;
  // The length is given because the text ends in a NUL that belongs to the 14 compared bytes;
  // without it the view would stop at 13 and never match.
  if (same_bytes(magic, std::string_view("ISSetupStream\0", 14))) {
    streams.current_layout = true;
  } else if (same_bytes(magic, std::string_view("InstallShield\0", 14))) {
    streams.current_layout = false;
  } else {
    return std::nullopt;
  }
  if (count < 1 || count > kMaxFiles || streams.stream_type > kMaxStreamType) return std::nullopt;
  const uint64_t size = source.len();
  uint64_t pos = offset + kStreamHeaderSize;
  for (uint16_t i = 0; i < count; ++i) {
    StreamFile file;
    file.current_layout = streams.current_layout;
    if (streams.current_layout) {
      auto bytes = source.read_vec_upto(pos, 24);
      if (!bytes) return std::nullopt;
      ByteCursor record(*bytes);
      const uint32_t name_length = record.u32();
      file.flags = record.u32();
      record.skip(2);
      file.data_length = record.u32();
      record.skip(8);
      file.compressed = record.u16() != 0;
      if (!record.ok()) return std::nullopt;
      if (name_length == 0 || name_length % 2 != 0 || name_length > kMaxNameBytes)
        return std::nullopt;
      // The fixed part read above is 24 bytes (4+4+2+4+8+2). In type 4 streams the name starts 24
      // bytes later still, so a record at 46 has its name at 94 instead of 70.
      const uint64_t name_at = pos + (streams.stream_type == 4 ? 48 : 24);
      auto name_bytes = source.read_vec_at(name_at, name_length, kMaxNameBytes);
      if (!name_bytes) return std::nullopt;
      auto name = decode_utf16(*name_bytes, Utf16Order::LittleEndian, Utf16Policy::Strict);
      if (!name) return std::nullopt;
      while (!name->empty() && name->back() == '\0') name->pop_back();
      file.name = std::move(*name);
      // Taken after the trailing NULs are gone, because the key's length sets where it repeats. A
      // name of NULs alone leaves an empty key, and decode_stream_bytes then changes nothing.
      file.key_bytes.assign(file.name.begin(), file.name.end());
      file.data_offset = name_at + name_length;
    } else {
      auto bytes = source.read_vec_upto(pos, kOlderHeader);
      if (!bytes) return std::nullopt;
      ByteCursor record(*bytes);
      const auto name_field = record.bytes(kOlderName);
      file.flags = record.u32();
      record.skip(4);
      file.data_length = record.u32();
      record.skip(8);
      file.compressed = record.u16() != 0;
      // The fields so far take 260+4+4+4+8+2 = 282 bytes; skipping the last 30 makes ok() also
      // prove that the full 312-byte header was there.
      record.skip(kOlderHeader - 282);
      if (!record.ok()) return std::nullopt;
      const auto name_end = std::find(name_field.begin(), name_field.end(), uint8_t{0});
      if (name_end == name_field.begin()) return std::nullopt;
      file.key_bytes.assign(name_field.begin(), name_end);
      file.name = latin1_to_string(file.key_bytes);
      file.data_offset = pos + kOlderHeader;
    }
    if (has_control_character(file.name)) return std::nullopt;
    // The offset is tested first so that the subtraction can't wrap. It also keeps `pos` within
    // the source for the next record.
    if (file.data_offset > size || file.data_length > size - file.data_offset) return std::nullopt;
    pos = file.data_offset + file.data_length;
    streams.files.push_back(std::move(file));
  }
  return streams;
}

void decode_stream_bytes(const StreamFile& file, std::span<uint8_t> bytes) {
  if (file.key_bytes.empty()) return;
  const bool per_block = (file.flags & 4) != 0;
  // Flag 4 wins when both are set, and flag 2 alone means nothing in the current layout, whose
  // bytes then stay as they are.
  const bool whole = !per_block && (file.flags & 2) != 0 && !file.current_layout;
  if (!per_block && !whole) return;
  Bytes key(file.key_bytes.size());
  for (size_t j = 0; j < key.size(); ++j) key[j] = file.key_bytes[j] ^ kStreamKey[j % 4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Per block, the key starts over every 1,024 bytes: with a 9-byte key, byte 1030 uses key[6],
    // but key[4] when encoded whole. The position counts from the file's first byte, so a leading
    // part decodes correctly by itself.
    const size_t k = per_block ? (i % 1024) % key.size() : i % key.size();
    // For a name starting with "S", key[0] is 0x53 ^ 0x13 = 0x40; a stored 0x12 becomes 0x21, then
    // 0x61, then 0x9E.
    bytes[i] = static_cast<uint8_t>(~(swap_nibbles(bytes[i]) ^ key[k]));
  }
}

Expected<Bytes, std::string> extract_stream_file(const ByteSource& source, const StreamFile& file,
                                                 uint64_t limit) {
  if (file.data_length > limit)
    return unexpected(fmt::format("{} is {} bytes (limit {})", file.name, file.data_length, limit));
  auto data = source.read_vec_at(file.data_offset, file.data_length, limit);
  if (!data) return unexpected(data.error().text());
  decode_stream_bytes(file, *data);
  if (!file.compressed) return std::move(*data);
  // One byte above the limit is let through so that output of exactly `limit` bytes can be told
  // from longer output. The largest limit is kept as it is, since adding 1 would wrap to 0.
  const uint64_t keep = limit == UINT64_MAX ? limit : limit + 1;
  auto inflated = [&](DeflateWrap wrap) -> IoResult<Bytes> {
    SpanStream in(*data);
    InflateStream inflate(in, wrap);
    LimitedStream capped(inflate, keep);
    return read_capped(capped, keep);
  };
  auto out = inflated(DeflateWrap::Zlib);
  if (!out || out->empty()) {
    out = inflated(DeflateWrap::Raw);
    if (!out)
      return unexpected(
          fmt::format("{}: can't inflate: {}", file.name, inflate_reason(out.error())));
  }
  if (out->size() > limit)
    return unexpected(fmt::format("{}: more than {} bytes", file.name, limit));
  return std::move(*out);
}

bool stream_file_content_matches(const ByteSource& source, const StreamFile& file) {
  const uint64_t length = std::min(file.data_length, kCheckRead);
  auto head = source.read_vec_at(file.data_offset, length, kCheckRead);
  if (!head) return false;
  decode_stream_bytes(file, *head);
  Bytes bytes = std::move(*head);
  if (file.compressed) {
    // The input may be cut off at 4,096 bytes, so only 16 bytes of output are asked for; the
    // longest signature below needs 8.
    auto out = inflate_some(bytes, DeflateWrap::Zlib, kCheckInflate);
    if (!out || out->empty()) {
      out = inflate_some(bytes, DeflateWrap::Raw, kCheckInflate);
      if (!out) return false;
    }
    bytes = std::move(*out);
  }
  const std::string name = ascii_lower_copy(file.name);
  // The suffixes tested below are four characters long, so a shorter name can't have one and
  // passes like any unlisted extension.
  if (name.size() < 4) return true;
  auto ends = [&](std::string_view suffix) { return name.ends_with(suffix); };
  auto head_is = [&](std::initializer_list<uint8_t> sig) {
    return bytes.size() >= sig.size() && std::equal(sig.begin(), sig.end(), bytes.begin());
  };
  if (ends(".msi") || ends(".msp") || ends(".mst"))
    return head_is({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1});
  if (ends(".cab")) return head_is({'M', 'S', 'C', 'F'}) || head_is({'I', 'S', 'c', '('});
  if (ends(".exe") || ends(".dll")) return head_is({'M', 'Z'});
  if (ends(".ini")) {
    if (head_is({0xFF, 0xFE})) return true;
    if (bytes.empty()) return false;
    const uint8_t b = bytes[0];
    return (b >= 0x21 && b <= 0x7E) || b == '\t' || b == '\n' || b == '\f' || b == '\r' || b == ' ';
  }
  return true;
}

}  // namespace tarnsight
