/*
 * Formats sizes and GUIDs, decodes code page 1252, and cuts, cleans, trims and splits UTF-8 text.
 * Characters are recognised in two ways: the counting functions merely skip continuation bytes,
 * while cleaning and trimming decode the sequences and so notice malformed ones. Functions that
 * return string_view, alone or in a vector, point into the caller's text, which has to stay alive
 * as long as the result.
 */
#include "base/text.h"

#include <array>
#include <charconv>
#include <system_error>

#include "base/utf8.h"

namespace tarnsight {
namespace {

// Continuation bytes have the form 10xxxxxx, so in valid UTF-8 the number of other bytes is the
// number of characters.
bool is_continuation(char c) { return (static_cast<uint8_t>(c) & 0xC0) == 0x80; }

std::string fixed(double value, int decimals, std::string_view unit) {
  // to_chars ignores the locale, so the separator is a point everywhere. The longest text
  // format_size can need, "17179869184.00", fits easily.
  std::array<char, 64> buf{};
  auto r =
      std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, decimals);
  std::string out(buf.data(), r.ec == std::errc{} ? r.ptr : buf.data());
  out += unit;
  return out;
}

// Code points of bytes 0x80 to 0x9F; the five bytes the code page leaves
// undefined map to the C1 control of the same value.
constexpr std::array<uint16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

}  // namespace

std::string format_size(uint64_t n) {
  constexpr uint64_t kKb = 1024, kMb = kKb * 1024, kGb = kMb * 1024;
  const double d = static_cast<double>(n);
  // The unit is chosen before rounding, so 1048575 is still below the MB limit and prints as
  // "1024.0 KB".
  if (n < kKb) return std::to_string(n) + " B";
  if (n < kMb) return fixed(d * 0x1p-10, 1, " KB");
  if (n < kGb) return fixed(d * 0x1p-20, 1, " MB");
  return fixed(d * 0x1p-30, 2, " GB");
}

std::string take_chars(std::string_view text, size_t n) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    // This is the first byte of character n + 1, so the last kept character has all its
    // continuation bytes.
    if (seen == n) return std::string(text.substr(0, i));
    ++seen;
  }
  return std::string(text);
}

std::string truncate_chars(std::string_view text, size_t n) {
  size_t count = 0;
  for (char c : text) count += is_continuation(c) ? 0 : 1;
  if (count <= n) return std::string(text);
  // The ellipsis comes on top of the n characters, so a shortened text has n + 1.
  return take_chars(text, n) + "\xE2\x80\xA6";
}

std::string format_guid(std::span<const uint8_t, 16> b) {
  constexpr char kHex[] = "0123456789ABCDEF";
  // Byte order of the printed digits: Data1, Data2, Data3 little-endian.
  constexpr std::array<int, 16> kOrder = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string out = "{";
  for (size_t i = 0; i < kOrder.size(); ++i) {
    // Dashes go before printed bytes 4, 6, 8 and 10, giving groups of 8, 4, 4, 4 and 12 digits.
    // Stored bytes 78 56 34 12 open the text as 12345678.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    const uint8_t v = b[kOrder[i]];
    out.push_back(kHex[v >> 4]);
    out.push_back(kHex[v & 0xF]);
  }
  out.push_back('}');
  return out;
}

std::string decode_windows_1252(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (uint8_t b : bytes) {
    // Outside 0x80 to 0x9F the byte equals its code point. Byte 0x80 becomes U+20AC, three bytes
    // in UTF-8, so the output can outgrow the reserved size.
    append_utf8(out, b >= 0x80 && b <= 0x9F ? kCp1252High[b - 0x80] : b);
  }
  return out;
}

std::string clean_display_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t bad = 0;
    const size_t len = utf8_sequence_length(text, i, &bad);
    if (len == 0) {
      // Not a character at all: keep the output valid UTF-8.
      out.append("\xEF\xBF\xBD");
      // One replacement character stands for all the bytes skipped here.
      i += bad;
      continue;
    }
    const auto b0 = static_cast<uint8_t>(text[i]);
    if (len == 1) {
      if (b0 == '\t' || b0 == '\n' || b0 == '\r') {
        out.push_back(' ');
      } else if (b0 < 0x20 || b0 == 0x7F) {
        out.append("\xEF\xBF\xBD");
      } else {
        out.push_back(static_cast<char>(b0));
      }
    } else if (len == 2 && b0 == 0xC2 && static_cast<uint8_t>(text[i + 1]) < 0xA0) {
      out.append("\xEF\xBF\xBD");  // C1 control, U+0080 to U+009F
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string_view after_last_backslash(std::string_view text) {
  const size_t pos = text.rfind('\\');
  return pos == std::string_view::npos ? text : text.substr(pos + 1);
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_text(std::string_view text) {
  // Every white-space character is one to three bytes of valid UTF-8; anything
  // else (a bad byte included) ends the trim.
  auto space_at = [&](size_t i, size_t* len) {
    size_t next = i;
    const char32_t cp = utf8_next(text, next);
    *len = next - i;
    return is_unicode_white_space(cp);  // U+FFFD for a bad byte is not white space
  };
  size_t begin = 0;
  size_t len = 0;
  while (begin < text.size() && space_at(begin, &len)) begin += len;
  size_t end = text.size();
  while (end > begin) {
    // Walks back over at most three continuation bytes to where the last character may start,
    // without passing begin.
    size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    // The decoded character must end exactly at end. In a space followed by a stray 0x80, the walk
    // back reaches the space, whose length of 1 stops short of end, so both bytes are kept.
    if (!space_at(start, &len) || start + len != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace tarnsight

namespace tarnsight {

// The two ends are trimmed independently, so unpaired quotes go too, and a text of nothing but
// quotes becomes empty.
std::string_view trim_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // An empty pattern would match at i again and again without moving it, and the loop would not
  // end.
  if (from.empty()) return std::string(text);
  std::string out;
  size_t i = 0;
  for (size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, i)) {
    out.append(text.substr(i, at - i));
    out.append(to);
    // Resumes behind the match, so replacing "aa" by "b" in "aaa" gives "ba".
    i = at + from.size();
  }
  out.append(text.substr(i));
  return out;
}

std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(from, end - from);
    // Without a final LF this lands past the end and stops the loop. Empty lines inside the text
    // are kept: "a\r\n\nb" gives "a", "" and "b".
    from = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

}  // namespace tarnsight
