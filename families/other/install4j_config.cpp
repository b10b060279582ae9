/*
 * Reads the configuration in one forward pass: a 24-byte header with the magic and the entry
 * count, then entries of id, text length and text laid end to end. A failed read or a broken limit
 * drops the entries gathered so far, so a caller gets the full list or nothing.
 */
#include "families/other/install4j_config.h"

#include <array>

#include "base/byte_cursor.h"
#include "base/utf8.h"

namespace tarnsight {

namespace {

constexpr uint32_t kMagic = 0xE8E413D5;
constexpr uint32_t kMaxEntries = 10000;
constexpr uint64_t kMaxText = 1048576;
// All texts together: a configuration is a few kilobytes; this keeps a
// hostile record from holding gigabytes.
constexpr uint64_t kMaxTotalText = 64ull << 20;

}  // namespace

std::optional<std::vector<Install4jEntry>> read_install4j_config(const ByteSource& source,
                                                                 uint64_t offset) {
  std::array<uint8_t, 24> header{};
  if (!source.read_exact_at(offset, header)) return std::nullopt;
  if (le32(header.data()) != kMagic) return std::nullopt;
  const uint32_t count = le32(header.data() + 20);
  if (count < 1 || count > kMaxEntries) return std::nullopt;
  std::vector<Install4jEntry> entries;
  uint64_t pos = offset + 24;
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    std::array<uint8_t, 8> head{};
    if (!source.read_exact_at(pos, head)) return std::nullopt;
    const uint64_t length = le32(head.data() + 4);
    if (length > kMaxText) return std::nullopt;
    // total never exceeds the limit, so this subtraction can't wrap.
    if (length > kMaxTotalText - total) return std::nullopt;
    total += length;
    auto text = source.read_vec_at(pos + 8, length, kMaxText);
    if (!text) return std::nullopt;
    entries.push_back({le32(head.data()), latin1_to_string(*text)});
    // Eight bytes of id and length precede the text, so after a first text of 10 bytes pos is
    // offset + 42.
    pos += 8 + length;
  }
  return entries;
}

}  // namespace tarnsight
