/*
 * Checks the 32 bytes before the overlay end and turns their size field into the place of the data
 * block, then cuts tagged elements out of configuration text by plain string search. The text
 * lookup builds on the span lookup and strips the tags from its slice. No function keeps state,
 * and a failed check or search gives an empty optional.
 */
#include "families/other/qtifw_trailer.h"

#include <array>

#include "base/text.h"

namespace tarnsight {

namespace {

constexpr uint64_t kFirstMarker = 0x12023233;
constexpr uint64_t kLastMarker = 0x12023236;

uint64_t u64_at(const std::array<uint8_t, 32>& b, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v |= static_cast<uint64_t>(b[at + i]) << (8 * i);
  return v;
}

}  // namespace

std::optional<QtIfwTrailer> find_qtifw_trailer(const StubProbe& probe) {
  const PeOverlay& overlay = probe.image.overlay;
  const uint64_t end = overlay.present ? overlay.start + overlay.length : probe.source.len();
  // Guards the unsigned subtraction below, which would wrap for a source shorter than the trailer.
  if (end < 32) return std::nullopt;
  std::array<uint8_t, 32> tail{};
  if (!probe.source.read_exact_at(end - 32, tail)) return std::nullopt;
  const uint64_t size = u64_at(tail, 8);
  const uint64_t marker = u64_at(tail, 16);
  if (u64_at(tail, 24) != kQtIfwCookie) return std::nullopt;
  if (marker < kFirstMarker || marker > kLastMarker) return std::nullopt;
  if (size < 1 || size > end) return std::nullopt;
  // The size counts back from the end of the trailer, so the data block includes it: with end 1000
  // and size 600, data starts at 400 and the trailer at 968.
  return QtIfwTrailer{end - size, size, marker, end - 32};
}

std::string_view qtifw_marker_kind(uint64_t marker) {
  switch (marker) {
    case 0x12023233:
      return "installer";
    case 0x12023234:
      return "uninstaller";
    case 0x12023235:
      return "updater";
    // Covers 0x12023236, the one other value the trailer search lets through.
    default:
      return "package manager";
  }
}

std::optional<std::pair<size_t, std::string_view>> xml_element_span(std::string_view text,
                                                                    std::string_view name) {
  const std::string open = "<" + std::string(name) + ">";
  const std::string close = "</" + std::string(name) + ">";
  const size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const size_t end = text.find(close, start + open.size());
  if (end == std::string_view::npos) return std::nullopt;
  return std::make_pair(start, text.substr(start, end + close.size() - start));
}

std::optional<std::string> xml_element_text(std::string_view text, std::string_view name) {
  const auto span = xml_element_span(text, name);
  if (!span) return std::nullopt;
  // "<" and ">" add two characters to the name, "</" and ">" three. For "<Name> A </Name>", 16 - 6
  // - 7 leaves " A ", trimmed to "A".
  const size_t open = name.size() + 2;
  const size_t close = name.size() + 3;
  const std::string_view inner =
      trim_text(span->second.substr(open, span->second.size() - open - close));
  if (inner.empty()) return std::nullopt;
  return std::string(inner);
}

}  // namespace tarnsight
