/*
 * Searches the bytes of a compiled script for three kinds of trace, without following the
 * structure of the script. Each walk goes over the whole span on its own and fills its own field
 * of the shared result, so their order does not matter. Matches rest on byte patterns alone and
 * can be chance hits. Bytes that do not fit a pattern are stepped over, so damaged or cut-off
 * input gives fewer results and no error.
 */
#include "families/inno/pascal.h"

#include <array>
#include <optional>
#include <string_view>
#include <tuple>

#include "base/byte_cursor.h"
#include "base/code_page.h"
#include "base/source.h"
#include "base/utf8.h"

namespace tarnsight::inno {

namespace {

// Counted from the "d" of the mark, so the text after "dll:" can have at most 1019 bytes before
// its zero.
constexpr size_t kDllTextWindow = 1024;
constexpr size_t kFunctionWindow = 256;
// Counted in characters: a run takes at least 6 bytes in ASCII and 12 in UTF-16.
constexpr size_t kMinStringChars = 6;

bool printable(uint8_t b) { return b >= 0x20 && b <= 0x7E; }

bool name_char(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_'; }

// Length-prefixed upper-case names followed by a small 32-bit value.
void scan_import_names(std::span<const uint8_t> code, CodeScan& out) {
  // A record is the byte 0x03, a length byte, the name and a 4-byte little-endian value. EXEC thus
  // takes 10 bytes: 03 04, four letters and the value.
  const size_t n = code.size();
  size_t i = 0;
  while (i + 2 < n) {
    if (code[i] != 0x03) {
      ++i;
      continue;
    }
    const size_t k = code[i + 1];
    // The second test covers the name and the value together, so the reads below need no further
    // bounds checks.
    if (k < 3 || i + 2 + k + 4 > n) {
      ++i;
      continue;
    }
    bool ok = code[i + 2] >= 'A' && code[i + 2] <= 'Z';
    for (size_t j = 0; ok && j < k; ++j) ok = name_char(code[i + 2 + j]);
    // The limit on the value weeds out chance matches. After any mismatch the walk moves on by one
    // byte only, so a real record that starts inside a false one is still found.
    if (!ok || le_u32_at(code, i + 2 + k) >= 0x1000) {
      ++i;
      continue;
    }
    out.import_names.emplace(reinterpret_cast<const char*>(code.data() + i + 2), k);
    // Steps over the name but not over the value, whose bytes are searched for the next mark as
    // well.
    i += 2 + k;
  }
}

// Looks at no more than `count` bytes, the one at `from` included. A start at or past the end
// gives no result.
std::optional<size_t> zero_within(std::span<const uint8_t> code, size_t from, size_t count) {
  for (size_t j = from; j < code.size() && j - from < count; ++j) {
    if (code[j] == 0) return j;
  }
  return std::nullopt;
}

// "@" is allowed for decorated names such as _Run@4. An empty name is refused, which drops records
// that consist of a DLL text alone.
bool function_name_ok(std::string_view f) {
  if (f.empty()) return false;
  for (char c : f) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '@';
    if (!ok) return false;
  }
  return true;
}

std::string_view bytes_text(std::span<const uint8_t> code, size_t from, size_t to) {
  return std::string_view(reinterpret_cast<const char*>(code.data() + from), to - from);
}

// "dll:" records: the DLL text (with its prefixes) and the function name,
// each ended by a zero byte.
void scan_dll_imports(std::span<const uint8_t> code, std::optional<uint32_t> code_page,
                      CodeScan& out) {
  static constexpr std::array<uint8_t, 4> kMark = {'d', 'l', 'l', ':'};
  std::set<std::tuple<std::string, std::string, std::string, bool>> seen;
  size_t start = 0;
  while (start < code.size()) {
    const auto found = find_subslice(code.subspan(start), kMark);
    if (!found) break;
    const size_t p = start + *found;
    const auto z1 = zero_within(code, p, kDllTextWindow);
    if (!z1) {
      start = p + 4;
      continue;
    }
    // The search resumes at the zero after the DLL text and not after the function name, so a mark
    // inside a false function name is not lost. The zero lies beyond the mark, so the loop always
    // advances.
    start = *z1;
    const auto z2 = zero_within(code, *z1 + 1, kFunctionWindow);
    if (!z2) continue;
    std::string_view dll = bytes_text(code, p + 4, *z1);
    const std::string_view function = bytes_text(code, *z1 + 1, *z2);
    DllImport d;
    // The phase prefix is taken off before "files:", so "uninstall:files:helper.dll" gives all
    // three parts, while in the reverse order the phase would remain in the DLL name.
    if (dll.starts_with("setup:")) {
      d.phase = "setup";
      dll.remove_prefix(6);
    } else if (dll.starts_with("uninstall:")) {
      d.phase = "uninstall";
      dll.remove_prefix(10);
    }
    if (dll.starts_with("files:")) {
      d.from_setup_files = true;
      dll.remove_prefix(6);
    }
    if (!function_name_ok(function)) continue;
    // Removing prefixes leaves the end of the text at the zero, so its start is found by counting
    // back. With the mark at 100 and "files:a.dll", the zero is at 115 and the name starts at 110.
    d.dll = code_page ? decode_code_page(code.subspan(*z1 - dll.size(), dll.size()), *code_page)
                      : utf8_lossy(dll);
    d.function = std::string(function);
    if (seen.emplace(d.phase, d.dll, d.function, d.from_setup_files).second) {
      out.dll_imports.push_back(std::move(d));
    }
  }
}

// Runs of at least six printable bytes, in offset order.
class AsciiRuns {
 public:
  explicit AsciiRuns(std::span<const uint8_t> code) : code_(code) {}
  // The next run at or after the cursor; false at the end.
  bool next(uint64_t& offset, std::string& text) {
    const size_t n = code_.size();
    while (i_ < n) {
      if (!printable(code_[i_])) {
        ++i_;
        continue;
      }
      size_t j = i_;
      while (j < n && printable(code_[j])) ++j;
      const size_t from = i_;
      // The cursor moves past the run before its length is tested, so a short run is not looked at
      // again.
      i_ = j;
      if (j - from >= kMinStringChars) {
        offset = from;
        text.assign(bytes_text(code_, from, j));
        return true;
      }
    }
    return false;
  }

 private:
  std::span<const uint8_t> code_;
  size_t i_ = 0;
};

// Runs of at least six UTF-16LE characters from 0x20 to 0x7E, in offset order.
class Utf16Runs {
 public:
  explicit Utf16Runs(std::span<const uint8_t> code) : code_(code) {}
  bool next(uint64_t& offset, std::string& text) {
    const size_t n = code_.size();
    while (i_ + 1 < n) {
      if (!printable(code_[i_]) || code_[i_ + 1] != 0) {
        // Moves by one byte and not two, because a text may start at an odd offset.
        ++i_;
        continue;
      }
      const size_t from = i_;
      // The caller's text doubles as the working buffer, so it can be changed even when the result
      // is false; the offset is set only on success.
      text.clear();
      size_t j = i_;
      while (j + 1 < n && printable(code_[j]) && code_[j + 1] == 0) {
        text.push_back(static_cast<char>(code_[j]));
        j += 2;
      }
      i_ = j;
      if (text.size() >= kMinStringChars) {
        offset = from;
        return true;
      }
    }
    return false;
  }

 private:
  std::span<const uint8_t> code_;
  size_t i_ = 0;
};

// Expects text already in lower case. The first two lists must match at the start, the third
// anywhere.
bool is_notable(std::string_view lower) {
  static constexpr std::array<std::string_view, 2> kPrefixes = {"software\\", "system\\"};
  static constexpr std::array<std::string_view, 2> kAddressPrefixes = {"http://", "https://"};
  static constexpr std::array<std::string_view, 17> kContains = {"\\currentversion\\run",
                                                                 "\\shell\\",
                                                                 "\\shellex\\",
                                                                 "schtasks",
                                                                 "sc create",
                                                                 "sc.exe",
                                                                 "netsh",
                                                                 "regsvr32",
                                                                 "certutil",
                                                                 "msiexec",
                                                                 "powershell",
                                                                 "add-mppreference",
                                                                 "environment",
                                                                 "schedule.service",
                                                                 "hnetcfg.fw",
                                                                 ".exe\" ",
                                                                 "\\drivers\\"};
  for (std::string_view p : kPrefixes) {
    if (lower.starts_with(p)) return true;
  }
  for (std::string_view p : kAddressPrefixes) {
    if (lower.starts_with(p)) return true;
  }
  for (std::string_view c : kContains) {
    if (lower.find(c) != std::string_view::npos) return true;
  }
  return false;
}

// Both kinds of runs merged by offset (the ASCII one first on a tie), each
// tested as it comes; no list of candidates is kept.
void scan_notable_strings(std::span<const uint8_t> code, CodeScan& out) {
  AsciiRuns ascii(code);
  Utf16Runs wide(code);
  uint64_t a_offset = 0, w_offset = 0;
  std::string a_text, w_text, lower;
  bool have_a = ascii.next(a_offset, a_text);
  bool have_w = wide.next(w_offset, w_text);
  std::set<std::string, std::less<>> seen;
  while ((have_a || have_w) && out.notable_strings.size() < kNotableStringLimit) {
    // Only the side that was taken is refilled at the end of the loop; the other run stays
    // pending. That keeps the offsets ascending.
    const bool take_a = have_a && (!have_w || a_offset <= w_offset);
    const uint64_t offset = take_a ? a_offset : w_offset;
    std::string& text = take_a ? a_text : w_text;
    lower.assign(text);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Matching ignores case, but duplicates are compared in the original spelling, so two
    // spellings of one path are both kept.
    if (is_notable(lower) && !seen.contains(text)) {
      seen.insert(text);
      out.notable_strings.push_back(NotableString{offset, text});
    }
    if (take_a) {
      have_a = ascii.next(a_offset, a_text);
    } else {
      have_w = wide.next(w_offset, w_text);
    }
  }
}

}  // namespace

CodeScan scan_compiled_code(std::span<const uint8_t> code, std::optional<uint32_t> ansi_code_page) {
  CodeScan out;
  out.code_length = code.size();
  // Only recorded: the walks below run on data without this mark too.
  out.is_ifps =
      code.size() >= 4 && code[0] == 'I' && code[1] == 'F' && code[2] == 'P' && code[3] == 'S';
  scan_import_names(code, out);
  scan_dll_imports(code, ansi_code_page, out);
  scan_notable_strings(code, out);
  return out;
}

}  // namespace tarnsight::inno
