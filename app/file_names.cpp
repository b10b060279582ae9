/*
 * Cleans a name character by character and tests whether a folder path is still unused. The two
 * functions are independent: a caller cleans the name first, then raises the number until a
 * candidate comes back.
 */
#include "app/file_names.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/unicode_class.h"
#include "base/utf8.h"

namespace tarnsight {

namespace {

bool kept(UChar32 c) {
  if (c == ' ' || c == '(' || c == ')' || c == '-' || c == '.' || c == '_') return true;
  return is_unicode_letter_or_number(static_cast<char32_t>(c));
}

}  // namespace

std::string safe_file_name(std::string_view name) {
  const size_t sep = name.find_last_of("\\/");
  const std::string last = utf8_lossy(sep == std::string_view::npos ? name : name.substr(sep + 1));
  std::string out;
  out.reserve(last.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(last.data());
  const auto length = static_cast<int32_t>(last.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t begin = i;
    UChar32 c = 0;
    // U8_NEXT moves `i` past the whole character, so a rejected one gives a single "_" however
    // many bytes it had: "a€b" becomes "a_b".
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && kept(c)) {
      out.append(last, static_cast<size_t>(begin), static_cast<size_t>(i - begin));
    } else {
      out.push_back('_');
    }
  }
  const size_t first = out.find_first_not_of(". ");
  // A path ending in a separator, or just "..", gets the fallback name here.
  if (first == std::string::npos) return "payload.bin";
  const size_t end = out.find_last_not_of(". ");
  return out.substr(first, end - first + 1);
}

std::optional<std::filesystem::path> unique_folder_candidate(const std::filesystem::path& folder,
                                                             std::string_view name, unsigned n) {
  std::filesystem::path candidate =
      n <= 1 ? folder / std::string(name) : folder / fmt::format("{} ({})", name, n);
  struct stat st {};
  // lstat looks at the link itself, so a dangling link also counts as taken.
  if (::lstat(candidate.c_str(), &st) == 0) return std::nullopt;
  return candidate;
}

}  // namespace tarnsight
