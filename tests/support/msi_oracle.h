// msiinfo as a test oracle: its output for a fixture, split into lines.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "support/command_output.h"

namespace tarnsight::testing {

// Quotes one word for a POSIX shell. A single quote cannot be escaped inside single quotes, so
// each one closes the quoting, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
inline std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

// Lines without their CR LF / LF ends.
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack its LF. A final LF adds no empty line, but blank lines in between are
    // kept.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Empty fields are kept so that columns hold their positions: an empty line gives one empty part.
inline std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = line.find('\t', start);
    parts.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

}  // namespace tarnsight::testing
