// The Burn engine's version literal: next to one of three strings the engine
// always carries, else the one dotted version literal of its bytes.
#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "base/utf8.h"
#include "families/burn/section.h"

namespace tarnsight::burn {

namespace {

constexpr uint64_t kScanLimit = 16777216;
constexpr size_t kWindow = 48;
// The engine is searched for its anchors in pieces of this size, each after
// the last bytes of the piece before, which an anchor may straddle.
constexpr size_t kPiece = 65536;
constexpr size_t kCarry = 64;         // more than the longest anchor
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

namespace {

// The version after the anchor `k` found at `at`, the anchor's bytes and the
// 48 after them read alone.
std::optional<EngineVersion> version_at_anchor(const ByteSource& source, uint64_t n, size_t k,
                                               uint64_t at) {
  const uint64_t end = at + kAnchors[k].bytes.size();
  auto after = source.read_vec_upto(end, std::min<uint64_t>(kWindow, n - end));
  if (!after) return std::nullopt;
  auto v = version_after(*after, 0, kAnchors[k].source);
  if (v) v->offset += end;
  return v;
}

}  // namespace

namespace {

enum class PiecesEnd { Ended, Stopped, Failed };

// The engine read piece by piece, each piece after the last bytes of the one
// before, and handed with its file offset to `look` until it answers true.
template <typename Look>
PiecesEnd read_pieces(const ByteSource& source, uint64_t n, Look&& look) {
  Bytes buffer(static_cast<size_t>(std::min<uint64_t>(n, kCarry + kPiece)));
  uint64_t start = 0;  // file offset of buffer[0]
  size_t kept = 0;     // bytes carried over from the piece before
  while (start + kept < n) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(n - start - kept, kPiece));
    auto got = source.read_at(start + kept, std::span<uint8_t>(buffer.data() + kept, want));
    if (!got) return PiecesEnd::Failed;
    const size_t filled = kept + *got;
    if (look(start, std::span<const uint8_t>(buffer.data(), filled))) return PiecesEnd::Stopped;
    if (*got < want) break;
    kept = std::min(filled, kCarry);
    std::memmove(buffer.data(), buffer.data() + filled - kept, kept);
    start += filled - kept;
  }
  return PiecesEnd::Ended;
}

std::optional<uint64_t> find_anchor(size_t k, uint64_t start, std::span<const uint8_t> bytes) {
  const std::string_view needle = kAnchors[k].bytes;
  const void* at = memmem(bytes.data(), bytes.size(), needle.data(), needle.size());
  if (!at) return std::nullopt;
  return start + static_cast<uint64_t>(static_cast<const uint8_t*>(at) - bytes.data());
}

}  // namespace

std::optional<EngineVersion> find_engine_version(const ByteSource& source, const PeImage& image) {
  const uint64_t n = std::min({image.image_end, source.len(), kScanLimit});
  // The first anchor's first occurrence wins when its version reads, so the
  // engine is searched for it alone first; only without that answer is it
  // read again for the first occurrences of the others.
  std::optional<EngineVersion> first;
  const PiecesEnd end = read_pieces(source, n, [&](uint64_t start, auto bytes) {
    const auto at = find_anchor(0, start, bytes);
    if (at) first = version_at_anchor(source, n, 0, *at);
    return at.has_value();
  });
  if (first) return first;
  if (end == PiecesEnd::Failed) return std::nullopt;
  std::array<std::optional<uint64_t>, kAnchors.size()> found;
  if (read_pieces(source, n, [&](uint64_t start, auto bytes) {
        for (size_t k = 1; k < kAnchors.size(); ++k) {
          if (!found[k]) found[k] = find_anchor(k, start, bytes);
        }
        return false;
      }) == PiecesEnd::Failed) {
    return std::nullopt;
  }
  for (size_t k = 1; k < kAnchors.size(); ++k) {
    if (!found[k]) continue;
    if (auto v = version_at_anchor(source, n, k, *found[k])) return v;
  }
  // No anchor holds a version: the whole engine is looked through.
  auto read = source.read_vec_upto(0, n);
  if (!read) return std::nullopt;
  return only_literal(*read);
}

}  // namespace tarnsight::burn
