/*
 * Computes the window's size, the contents of a drop and the no-display message without needing a
 * window, and keeps no state between calls. A drop's text goes line by line through the URI parser
 * to local paths, which are then checked on disk for folders and written as JSON. A line that does
 * not parse is dropped without affecting the others.
 */
#include "app/window_rules.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>

#include "base/number_text.h"
#include "base/text.h"
#include "model/json_write.h"

namespace tarnsight {

WindowSize window_size(double physical_width, double physical_height, double scale) {
  // Negated so that a NaN scale becomes 0.5 too; zero and negative scales never reach the
  // division.
  if (!(scale >= 0.5)) scale = 0.5;
  auto side = [&](double physical, double lo, double hi) {
    // A 3840 by 2160 monitor at scale 2 gives 1728 by 972, which the bounds cut to 1360 by 900.
    const double v = std::max(std::min(physical / scale * 0.9, hi), lo);
    return static_cast<int>(std::lround(v));
  };
  return {side(physical_width, 820, 1360), side(physical_height, 520, 900)};
}

namespace {

// `prefix` must be lower case already, since only `s` is folded.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

std::optional<std::string> path_of_file_uri(std::string_view uri) {
  if (!starts_with_nocase(uri, "file:")) return std::nullopt;
  std::string_view rest = uri.substr(5);
  if (rest.substr(0, 2) == "//") {
    rest = rest.substr(2);
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !starts_with_nocase(host, "localhost")) return std::nullopt;
    // The prefix test alone would let through "localhost.example"; requiring 9 characters makes
    // the match exact.
    if (!host.empty() && host.size() != 9) return std::nullopt;
    rest = rest.substr(slash);
  }
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  // Cut before decoding, so that an escaped %3F or %23 stays in the path as a literal character.
  const size_t cut = rest.find_first_of("?#");
  if (cut != std::string_view::npos) rest = rest.substr(0, cut);
  std::string out;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      out.push_back(rest[i]);
      continue;
    }
    if (i + 2 >= rest.size()) return std::nullopt;
    const int hi = hex_digit(rest[i + 1]);
    const int lo = hex_digit(rest[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%41" gives 4 * 16 + 1 = 65, the letter A.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  // An escaped %00 would cut the path short where it is passed on as a C string.
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : text_lines(text)) {
    if (line.empty() || line.front() == '#') continue;
    if (auto p = path_of_file_uri(line)) out.push_back(std::move(*p));
  }
  return out;
}

std::string drag_payload_json(const std::string& type, std::string_view uri_list) {
  const std::vector<std::string> paths = paths_from_uri_list(uri_list);
  std::vector<std::string> folders;
  if (type == "drop") {
    for (const std::string& p : paths) {
      struct stat st {};
      // A path that stat cannot reach still appears in `paths` and is only left out of `folders`.
      if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.push_back(p);
    }
  }
  std::string out = "{\"type\":" + json_quote(type) + ",\"paths\":";
  json_write_texts(out, paths);
  out += ",\"folders\":";
  json_write_texts(out, folders);
  out += "}";
  return out;
}

std::string no_display_text(const std::string& program, const std::string* launch_file) {
  std::string path = "/path/to/setup.exe";
  if (launch_file) {
    std::error_code ec;
    const auto abs = std::filesystem::absolute(*launch_file, ec);
    path = ec ? *launch_file : abs.lexically_normal().string();
  }
  std::string job = "{\"op\":\"inspect\",\"path\":" + json_quote(path) + ",\"transforms\":[]}";
  std::string quoted;
  // The JSON stands inside single quotes in a shell command, so a quote in it closes the string,
  // adds an escaped quote and reopens it.
  for (char c : job) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return "Tarnsight needs a graphical display and could not open one.\n"
         "To read an installer without a window, run its engine directly, for example:\n"
         "  echo '" +
         quoted + "' | " + program + " --engine-worker\n";
}

}  // namespace tarnsight
