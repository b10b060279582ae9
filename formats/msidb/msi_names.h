// Windows Installer stream names and code pages. Table streams are named
// U+4840 followed by the packed table name; other streams (Binary data,
// cabinets) use the same packing without the prefix. This is the one codec
// of the project; the cabinet locator uses it too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnsight {

inline constexpr char16_t kMsiTablePrefix = 0x4840;

// Packs a name: two alphabet characters per unit, a lone last one alone,
// other characters unchanged. `table` adds the U+4840 prefix.
std::u16string msi_encode_stream_name(std::string_view name, bool table);

// Unpacks a raw name unit by unit (a leading U+4840 is kept as it is; strip
// it first for a table name).
std::string msi_decode_stream_name(std::u16string_view raw);

// Text in a Windows code page as UTF-8: 65001 is UTF-8, 0 and 1252 are
// Windows-1252, others go through iconv; invalid bytes become U+FFFD.
std::string msi_decode_codepage(std::string_view bytes, uint32_t codepage);

}  // namespace tarnsight
