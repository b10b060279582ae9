// UTF-8 repair: texts read from files may hold bytes that are not valid UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarnsight {

// The bytes as valid UTF-8: every maximal invalid subpart (the longest prefix
// of a well-formed sequence that cannot be completed, or one lone bad byte)
// becomes one U+FFFD. Valid input comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

// True when the bytes are valid UTF-8 as a whole.
bool utf8_valid(std::string_view bytes);

// Length of the valid UTF-8 sequence starting at bytes[i], or 0 when the
// sequence there is invalid. Sets *bad_len to the length of the maximal invalid
// subpart in that case (at least 1).
size_t utf8_sequence_length(std::string_view bytes, size_t i, size_t* bad_len);

// Every byte as the character with the same code (ISO-8859-1), in UTF-8.
std::string latin1_to_string(std::span<const uint8_t> bytes);

// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// The code point starting at bytes[i], advancing i past it; a maximal invalid
// subpart reads as one U+FFFD.
char32_t utf8_next(std::string_view bytes, size_t& i);

}  // namespace tarnsight
