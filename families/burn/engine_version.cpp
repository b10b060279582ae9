// The Burn engine's version literal: next to one of three strings the engine
// always carries, else the one dotted version literal of its bytes.
#include <algorithm>
#include <array>
#include <span>

#include "base/utf8.h"
#include "families/burn/section.h"

namespace tarnsight::burn {

namespace {

constexpr uint64_t kScanLimit = 16777216;
constexpr size_t kWindow = 48;
constexpr size_t kLiteralReach = 24;  // the terminating zero lies within this many bytes

struct Anchor {
  std::string_view bytes;
  std::string_view source;
};

using namespace std::string_view_literals;

constexpr std::array<Anchor, 3> kAnchors{{
    {"Failed to get OS info.\0"sv,
     "version literal next to the engine's 'Failed to get OS info.' message"},
    {"Failed to initialize core.\0"sv,
     "version literal next to the engine's 'Failed to initialize core.' message"},
    {"W\0i\0X\0 \0B\0u\0r\0n\0\0\0"sv, "version literal next to the engine's 'WiX Burn' name"},
}};

std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string_view as_text(std::span<const uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// The version in the 48 bytes after an anchor ending at `end`, if any.
std::optional<EngineVersion> version_after(std::span<const uint8_t> bytes, size_t end,
                                           std::string_view source) {
  const size_t stop = std::min(bytes.size(), end + kWindow);
  size_t i = end;
  while (i < stop && (bytes[i] == 0xCC || bytes[i] == 0x00)) ++i;
  if (i >= stop) return std::nullopt;
  size_t j = i;
  while (j < stop && bytes[j] != 0) ++j;
  const std::string_view text = as_text(bytes.subspan(i, j - i));
  if (!utf8_valid(text) || !is_dotted_version(text)) return std::nullopt;
  return EngineVersion{std::string(text), i, source};
}

// The only distinct dotted version literal (zero byte before and after).
std::optional<EngineVersion> only_literal(std::span<const uint8_t> bytes) {
  std::optional<EngineVersion> found;
  size_t p = 1;
  while (p < bytes.size()) {
    if (!is_digit(bytes[p]) || bytes[p - 1] != 0) {
      ++p;
      continue;
    }
    const size_t reach = std::min(bytes.size(), p + kLiteralReach);
    size_t z = p;
    while (z < reach && bytes[z] != 0) ++z;
    if (z >= reach) {
      ++p;
      continue;
    }
    const std::string_view text = as_text(bytes.subspan(p, z - p));
    if (utf8_valid(text) && is_dotted_version(text)) {
      if (!found) {
        found =
            EngineVersion{std::string(text), p, "the only dotted version literal in the engine"};
      } else if (found->text != text) {
        return std::nullopt;
      }
    }
    p = z + 1;
  }
  return found;
}

}  // namespace

bool is_dotted_version(std::string_view text) {
  size_t parts = 0;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || part.size() > 5) return false;
    if (!std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

std::optional<EngineVersion> find_engine_version(const ByteSource& source, const PeImage& image) {
  const uint64_t n = std::min({image.image_end, source.len(), kScanLimit});
  auto read = source.read_vec_upto(0, n);
  if (!read) return std::nullopt;
  const std::span<const uint8_t> bytes(*read);
  for (const Anchor& anchor : kAnchors) {
    const auto at = find_subslice(bytes, as_bytes(anchor.bytes));
    if (!at) continue;
    if (auto v = version_after(bytes, *at + anchor.bytes.size(), anchor.source)) return v;
  }
  return only_literal(bytes);
}

}  // namespace tarnsight::burn
