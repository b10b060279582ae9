/*
 * Decodes setup data by moving a SetupReader's position forward, with failures returned as error
 * texts. The bounds check and the advance both sit in read_bytes, which the integer, string, flag
 * and condition readers build on. The data holds no field markers, so calls must follow the stored
 * order: one read too many or too few shifts what follows.
 */
#include "families/inno/reader.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/code_page.h"
#include "base/text.h"
#include "base/utf16.h"
#include "formats/pe/pe.h"

namespace tarnsight::inno {

Read<std::span<const uint8_t>> read_bytes(SetupReader& r, uint64_t n) {
  // Comparing with the bytes left, instead of adding n to position, can't overflow. A failed read
  // leaves position unchanged.
  if (n > r.remaining()) {
    return unexpected(fmt::format("header data ends early (wanted {} bytes at {})", n, r.position));
  }
  auto out = r.data.subspan(static_cast<size_t>(r.position), static_cast<size_t>(n));
  r.position += n;
  return out;
}

namespace {

template <typename T>
Read<T> read_le(SetupReader& r) {
  auto b = read_bytes(r, sizeof(T));
  if (!b) return unexpected(std::move(b).error());
  uint64_t v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<uint64_t>((*b)[i]) << (8 * i);
  return static_cast<T>(v);
}

}  // namespace

Read<uint8_t> read_u8(SetupReader& r) { return read_le<uint8_t>(r); }
Read<uint16_t> read_u16(SetupReader& r) { return read_le<uint16_t>(r); }
Read<uint32_t> read_u32(SetupReader& r) { return read_le<uint32_t>(r); }
Read<uint64_t> read_u64(SetupReader& r) { return read_le<uint64_t>(r); }

Read<std::span<const uint8_t>> read_raw_string(SetupReader& r) {
  auto len = read_u32(r);
  if (!len) return unexpected(std::move(len).error());
  // Checked ahead of read_bytes so that the error can speak of a string; position is already past
  // the length, hence the - 4.
  if (*len > r.remaining()) {
    return unexpected(
        fmt::format("string of {} bytes at {} runs past the header data", *len, r.position - 4));
  }
  return read_bytes(r, *len);
}

std::string decode_setup_text(std::span<const uint8_t> bytes, bool unicode, uint32_t code_page) {
  return unicode ? utf16le_to_string(bytes) : decode_code_page(bytes, code_page);
}

Read<std::string> read_text(SetupReader& r) {
  auto raw = read_raw_string(r);
  if (!raw) return unexpected(std::move(raw).error());
  return decode_setup_text(*raw, r.unicode, r.code_page);
}

Read<uint32_t> check_entry_count(const SetupReader& r, std::string_view name, uint32_t count) {
  // Counts at least one byte per entry: with 10 bytes left, 10 passes and 11 fails.
  if (r.remaining() < count) {
    return unexpected(fmt::format("{} count {} exceeds the header data", name, count));
  }
  return count;
}

Read<uint64_t> read_flag_bits(SetupReader& r, size_t n) {
  size_t bytes = (n + 7) / 8;
  uint64_t bits = 0;
  for (size_t i = 0; i < bytes; ++i) {
    auto b = read_u8(r);
    if (!b) return unexpected(std::move(b).error());
    // Bytes past the eighth are consumed but not kept, since a shift by 64 or more is undefined.
    if (i < 8) bits |= static_cast<uint64_t>(*b) << (8 * i);
  }
  // A three-byte set takes up four: 20 flags need 3 bytes, one more is skipped, and the mask below
  // keeps 20 bits.
  if (bytes == 3) {
    auto pad = read_u8(r);
    if (!pad) return unexpected(std::move(pad).error());
  }
  if (n < 64) bits &= (uint64_t{1} << n) - 1;
  return bits;
}

Read<std::string> read_version_range(SetupReader& r) {
  auto b = read_bytes(r, 20);
  if (!b) return unexpected(std::move(b).error());
  const auto& v = *b;
  // Little-endian: bytes 4 to 7 of B1 1D 01 06 give "6.1.7601".
  uint16_t build = static_cast<uint16_t>(v[4] | (v[5] << 8));
  uint8_t minor = v[6];
  uint8_t major = v[7];
  if (major == 0 && minor == 0) return std::string();
  if (build == 0) return fmt::format("{}.{}", major, minor);
  return fmt::format("{}.{}.{}", major, minor, build);
}

Read<EntryConditions> read_entry_conditions(SetupReader& r, uint32_t version) {
  EntryConditions c;
  TRY_ASSIGN(c.components, read_text(r));
  TRY_ASSIGN(c.tasks, read_text(r));
  // Data before this version has no such field; it stays empty and nothing is consumed.
  if (version >= pack_version(4, 0, 1)) {
    TRY_ASSIGN(c.languages, read_text(r));
  }
  TRY_ASSIGN(c.check, read_text(r));
  if (version >= pack_version(4, 1, 0)) {
    TRY_ASSIGN(c.after_install, read_text(r));
    TRY_ASSIGN(c.before_install, read_text(r));
  }
  return c;
}

}  // namespace tarnsight::inno
