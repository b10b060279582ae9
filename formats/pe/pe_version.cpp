// The version resource (VS_VERSION_INFO with its fixed information and string
// tables) and the application manifest.
#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"
#include "base/utf16.h"
#include "base/utf8.h"
#include "formats/pe/pe.h"

namespace tarnsight {

namespace {

constexpr uint64_t kResourceReadLimit = 1u << 20;
constexpr size_t kMaxKeyUnits = 256;

// Rounds up to a multiple of 4: 38 becomes 40, and 40 stays.
uint64_t align4(uint64_t p) { return (p + 3) & ~uint64_t{3}; }

// One block of the version resource: its header, its key and where its value
// starts. Positions are offsets in the resource data.
struct VersionBlock {
  uint16_t length = 0;
  uint16_t value_length = 0;
  std::string key;
  uint64_t value_start = 0;
};

// Fails only when the 6-byte header does not fit. The block's own length is returned as stored, so
// callers must clamp it to the enclosing block and stop on zero.
std::optional<VersionBlock> read_block(std::span<const uint8_t> data, uint64_t p) {
  if (p + 6 > data.size()) return std::nullopt;
  VersionBlock b;
  ByteCursor c(data, p);
  b.length = c.u16();
  b.value_length = c.u16();
  c.skip(2);  // wType
  size_t key_units = 0;
  uint64_t q = p + 6;
  // Here q counts the terminator and key_units does not. "VS_VERSION_INFO" at position 0 has 15
  // units, so q ends at 6 + 32 = 38 and the value starts at 40. A key that reaches the cap is cut
  // there.
  while (key_units < kMaxKeyUnits && c.remaining() >= 2) {
    q += 2;
    if (c.u16() == 0) break;
    ++key_units;
  }
  b.key = utf16le_to_string(data.subspan(p + 6, 2 * key_units));
  b.value_start = align4(q);
  return b;
}

std::string four_part(uint32_t high, uint32_t low) {
  return fmt::format("{}.{}.{}.{}", high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF);
}

// Walks two nested levels, tables and then their strings, up to e1, the end of the enclosing
// block. Each end is clamped to its parent's, which keeps the spans taken below inside the data.
void read_string_tables(std::span<const uint8_t> data, const VersionBlock& file_info, uint64_t e1,
                        VersionStrings& out) {
  uint64_t q = align4(file_info.value_start);
  while (q + 6 < e1) {
    auto table = read_block(data, q);
    // A zero length would leave the position where it is and the loop would never end.
    if (!table || table->length == 0) break;
    const uint64_t e2 = std::min<uint64_t>(e1, q + table->length);
    uint64_t r = align4(table->value_start);
    while (r + 6 < e2) {
      auto str = read_block(data, r);
      if (!str || str->length == 0) break;
      const uint64_t e3 = std::min<uint64_t>(e2, r + str->length);
      std::string value;
      const uint64_t v = str->value_start;
      if (v < e3) {
        // The value length counts UTF-16 units, hence the doubling. The result is cut to the block
        // and rounded down to whole units: with 7 bytes left and a length of 5, min(7, 10) gives 6
        // bytes.
        uint64_t n = std::min<uint64_t>(e3 - v, 2 * uint64_t{str->value_length}) & ~uint64_t{1};
        uint64_t units = 0;
        ByteCursor text(data.subspan(v, n));
        while (text.remaining() >= 2 && text.u16() != 0) ++units;
        value = std::string(trim_text(utf16le_to_string(data.subspan(v, 2 * units))));
      }
      // Strings of all tables go into one list in file order, duplicates included.
      out.emplace_back(str->key, std::move(value));
      r = align4(e3);
    }
    q = align4(e2);
  }
}

// The pointer refers into the given vector and is null when no resource has this numeric type;
// resource_data accepts that null.
const PeResource* first_of_type(const std::vector<PeResource>& resources, uint16_t id) {
  for (const PeResource& r : resources) {
    if (const auto* t = std::get_if<uint16_t>(&r.type); t && *t == id) return &r;
  }
  return nullptr;
}

std::optional<Bytes> resource_data(const ByteSource& source, const PeResource* r) {
  if (!r || !r->file_offset) return std::nullopt;
  auto data = source.read_vec_at(*r->file_offset, r->size, kResourceReadLimit);
  if (!data) return std::nullopt;
  return std::move(*data);
}

}  // namespace

std::optional<VersionInfo> read_version_info(const ByteSource& source,
                                             const std::vector<PeResource>& resources) {
  auto bytes = resource_data(source, first_of_type(resources, kResourceTypeVersion));
  if (!bytes) return std::nullopt;
  const std::span<const uint8_t> data(*bytes);

  auto root = read_block(data, 0);
  if (!root || root->key != "VS_VERSION_INFO") return std::nullopt;
  const uint64_t end = std::min<uint64_t>(data.size(), root->length);

  VersionInfo info;
  const uint64_t v = root->value_start;
  ByteCursor fixed(data, v);
  // The signature test comes last because it moves the cursor, and the reads below continue from
  // there. If any test fails the two versions stay unset, but the strings are still read.
  if (root->value_length >= 52 && v + 52 <= data.size() && fixed.u32() == 0xFEEF04BD) {
    fixed.skip(4);  // dwStrucVersion
    // The high word is read in its own statement because the order in which call arguments are
    // evaluated is unspecified.
    const uint32_t file_high = fixed.u32();
    info.file_version = four_part(file_high, fixed.u32());
    const uint32_t product_high = fixed.u32();
    info.product_version = four_part(product_high, fixed.u32());
  }

  // Children follow the fixed information, aligned: a value at 40 with 52 bytes puts the first
  // child at 92.
  uint64_t p = align4(root->value_start + root->value_length);
  while (p + 6 < end) {
    auto child = read_block(data, p);
    if (!child || child->length == 0) break;
    const uint64_t child_end = std::min<uint64_t>(end, p + child->length);
    if (child->key == "StringFileInfo") read_string_tables(data, *child, child_end, info.strings);
    p = align4(child_end);
  }
  return info;
}

// Empty values are skipped, so a later table can supply a key that an earlier one left blank.
std::optional<std::string> version_string_value(const VersionStrings& strings,
                                                std::string_view key) {
  const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  for (const auto& [k, value] : strings) {
    if (value.empty() || k.size() != key.size()) continue;
    if (std::equal(k.begin(), k.end(), key.begin(),
                   [&](char a, char b) { return fold(a) == fold(b); })) {
      return value;
    }
  }
  return std::nullopt;
}

std::optional<std::string> read_manifest(const ByteSource& source,
                                         const std::vector<PeResource>& resources) {
  auto bytes = resource_data(source, first_of_type(resources, kResourceTypeManifest));
  if (!bytes) return std::nullopt;
  const Bytes& b = *bytes;
  const auto as_text = [&](size_t from) {
    return utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(b.data()) + from, b.size() - from));
  };
  std::string text;
  // The byte order mark selects the encoding and is dropped from the text; without one the bytes
  // are taken as UTF-8. Trailing NUL padding is removed afterwards.
  if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
    text = utf16le_to_string(std::span<const uint8_t>(b).subspan(2));
  } else if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    text = as_text(3);
  } else {
    text = as_text(0);
  }
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace tarnsight
