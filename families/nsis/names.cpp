/*
 * Sorts and trims short texts by their characters alone, without asking the file system or the
 * registry.
 */
#include "families/nsis/names.h"

#include <algorithm>
#include <set>

#include "base/case_fold.h"
#include "base/text.h"
#include "families/nsis/header.h"

namespace tarnsight::nsis {

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// After one prefix and at most one closing "=" are removed, 1 to 40 characters must remain and
// begin with a letter. "/D=" leaves "D" and passes, while "-1" and a bare "--" fail.
bool looks_like_switch(std::string_view t) {
  if (t.size() >= 2 && t.starts_with("--")) {
    t.remove_prefix(2);
  } else if (!t.empty() && (t.front() == '-' || t.front() == '/')) {
    t.remove_prefix(1);
  } else {
    return false;
  }
  if (!t.empty() && t.back() == '=') t.remove_suffix(1);
  if (t.empty() || t.size() > 40 || !is_ascii_letter(t.front())) return false;
  return std::all_of(t.begin() + 1, t.end(), [](char c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '.' || c == '_';
  });
}

bool is_system_plugin(std::string_view name) {
  return name.size() == 6 && ascii_lower_copy(name) == "system";
}

std::string file_name_of(std::string_view path) {
  const size_t at = path.find_last_of("\\/");
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

std::string file_stem_of(std::string_view path) {
  std::string name = file_name_of(path);
  const size_t dot = name.rfind('.');
  // A dot in front belongs to the name, so ".ini" stays whole, and only the last ending goes:
  // "a.tar.gz" becomes "a.tar".
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  return name;
}

// Only a backslash separates here, unlike in file_name_of. A path without one comes back whole,
// not empty.
std::string parent_dir_of(std::string_view path) {
  const size_t at = path.rfind('\\');
  return std::string(at == std::string_view::npos ? path : path.substr(0, at));
}

std::optional<std::string> file_kind_of_name(std::string_view name) {
  static const std::set<std::string, std::less<>> kKinds = {
      "7z",  "js",  "exe", "dll", "msi",  "msp",  "sys",  "zip", "cab", "ocx",
      "cpl", "xml", "ini", "txt", "bmp",  "ico",  "png",  "inf", "cat", "ps1",
      "bat", "cmd", "vbs", "reg", "msix", "appx", "json", "nsis"};
  const std::string l = ascii_lower_copy(name);
  const size_t dot = l.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string ext = l.substr(dot + 1);
  // An ending with "$" in it, as in "setup.$1", is treated like a missing one. Other endings
  // outside the set, even the empty one of "name.", give "file".
  if (ext.find('$') != std::string::npos) return std::nullopt;
  if (kKinds.count(ext)) return ext;
  return "file";
}

bool has_no_file_kind(std::string_view name) { return !file_kind_of_name(name); }

std::string registry_root_text(int32_t root, bool all_users) {
  const std::string_view name = registry_root_name(static_cast<uint32_t>(root));
  if (name == "SHCTX") return all_users ? "HKLM" : "HKCU";
  return std::string(name);
}

}  // namespace tarnsight::nsis
