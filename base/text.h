// Small text functions shared by every reader, so that sizes, GUIDs, shortened
// and decoded texts read the same way everywhere in a report. All are pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnsight {

// "512 B", "1.5 KB", "3.0 MB", "1.00 GB": units of 1,024, picked by n itself.
std::string format_size(uint64_t n);

// The first n characters (code points) of the text, fewer when it is shorter.
// Never cuts inside a character.
std::string take_chars(std::string_view text, size_t n);

// The text unchanged when it has at most n characters, else its first n
// characters followed by "…".
std::string truncate_chars(std::string_view text, size_t n);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" from the 16-byte stored form
// (Data1 to Data3 little-endian, Data4 in stored order), upper-case digits.
std::string format_guid(std::span<const uint8_t, 16> bytes);

// Windows ANSI code page 1252 to UTF-8; every byte gives one character.
std::string decode_windows_1252(std::span<const uint8_t> bytes);

// The text fit to show on one line: TAB, LF and CR become a space, every other
// control character becomes U+FFFD; the character count stays the same.
std::string clean_display_text(std::string_view text);

// Characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// The text without leading and trailing Unicode white space, as a view of it.
std::string_view trim_text(std::string_view text);

// Every occurrence of `from` (not empty) in `text` replaced by `to`, left to
// right; replaced text is not searched again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// The lines of a text, split at LF with a CR before it dropped; a final LF
// ends the last line rather than starting an empty one. Views into `text`.
std::vector<std::string_view> text_lines(std::string_view text);

// The text without every double quote at its start and at its end.
std::string_view trim_quotes(std::string_view text);

// The part after the last "\" (a view into the argument); the whole text when
// it holds none, the empty text when it ends with one.
std::string_view after_last_backslash(std::string_view text);

// The text after the last "\" (all of it when it holds none).
inline std::string_view file_name_of(std::string_view path) {
  const size_t cut = path.rfind('\\');
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace tarnsight
