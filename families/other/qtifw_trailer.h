// The 32-byte trailer that ends a Qt Installer Framework installer and
// locates its data block, and the two element lookups its reader uses on
// configuration texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "formats/pe/stub_probe.h"

namespace tarnsight {

inline constexpr uint64_t kQtIfwCookie = 0xC2630A1C99D668F8ull;

struct QtIfwTrailer {
  uint64_t data_start = 0;
  uint64_t data_size = 0;
  uint64_t marker = 0;  // 0x12023233 installer … 0x12023236 package manager
  uint64_t trailer_offset = 0;
};

// The trailer in the last 32 bytes before the overlay end (the file end
// without an overlay), or none.
std::optional<QtIfwTrailer> find_qtifw_trailer(const StubProbe& probe);

// "installer", "uninstaller", "updater" or "package manager" for the marker.
std::string_view qtifw_marker_kind(uint64_t marker);

// The trimmed text between the first "<name>" and the next "</name>"; none
// when either is missing or the text is empty. Tags are matched literally.
std::optional<std::string> xml_element_text(std::string_view text, std::string_view name);

// The offset of the first "<name>" and the slice from it through the end of
// the next "</name>", or none.
std::optional<std::pair<size_t, std::string_view>> xml_element_span(std::string_view text,
                                                                    std::string_view name);

}  // namespace tarnsight
