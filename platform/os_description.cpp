/*
 * Reads the os-release file, takes the first PRETTY_NAME line out of it and joins its unquoted
 * value with the kernel release from uname. The parsing works on text alone and needs no file.
 */
#include "platform/os_description.h"

#include <sys/utsname.h>

#include <fstream>
#include <sstream>

namespace tarnsight::platform {

namespace {

std::optional<std::string> read_small_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char buf[4096];
  // The last, short read fails but still leaves bytes to append.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<size_t>(in.gcount()));
    // The check follows the append, so at most 69632 bytes are kept: seventeen blocks of 4096.
    if (text.size() > (64u << 10)) break;
  }
  return text;
}

std::string unquote(std::string_view v) {
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r'))
    v.remove_suffix(1);
  std::string out;
  char quote = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (quote == 0 && (c == '"' || c == '\'')) {
      quote = c;
    } else if (quote != 0 && c == quote) {
      quote = 0;
    } else if (c == '\\' && quote != '\'' && i + 1 < v.size()) {
      // The escaped character is copied without being tested as a quote, so "a\"b" gives a"b.
      out.push_back(v[++i]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> os_release_pretty_name(std::string_view text) {
  size_t pos = 0;
  // With <= an empty last line is looked at too; pos then passes the size and ends the loop.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    constexpr std::string_view kKey = "PRETTY_NAME=";
    if (line.substr(0, kKey.size()) == kKey) return unquote(line.substr(kKey.size()));
    pos = end + 1;
  }
  return std::nullopt;
}

std::string os_description() {
  auto text = read_small_file("/etc/os-release");
  if (!text) text = read_small_file("/usr/lib/os-release");
  if (!text) return "linux";
  const std::string name = os_release_pretty_name(*text).value_or("Linux");
  struct utsname u {};
  const std::string release = ::uname(&u) == 0 ? std::string(u.release) : std::string();
  return name + " (kernel " + release + ")";
}

}  // namespace tarnsight::platform
