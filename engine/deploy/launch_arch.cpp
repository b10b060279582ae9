#include "engine/deploy/launch_arch.h"

#include "base/text.h"
#include "engine/deploy/ascii_text.h"

namespace tarnsight {

namespace {

constexpr std::string_view kVersionNt64 = "VersionNT64";
constexpr int kMaxParentheses = 8;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the "(" at the front of the text closes only at its last character.
bool enclosed(std::string_view text) {
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') return false;
  size_t depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(') ++depth;
    if (text[i] == ')' && --depth == 0) return i + 1 == text.size();
  }
  return false;
}

// The text without blanks around it and without parentheses that enclose all
// of it.
std::string_view unwrapped(std::string_view text) {
  text = trim_text(text);
  for (int i = 0; i < kMaxParentheses && enclosed(text); ++i) {
    text = trim_text(text.substr(1, text.size() - 2));
  }
  return text;
}

}  // namespace

WordSizeLimit launch_condition_word_size(std::string_view condition) {
  const std::string_view text = unwrapped(condition);
  if (text == kVersionNt64) return WordSizeLimit::Only64Bit;
  if (deploy::ascii_istarts_with(text, "not") && text.size() > 3 &&
      (is_blank(text[3]) || text[3] == '(')) {
    if (unwrapped(text.substr(3)) == kVersionNt64) return WordSizeLimit::Only32Bit;
  }
  if (text.starts_with(kVersionNt64)) {
    std::string_view rest = trim_text(text.substr(kVersionNt64.size()));
    if (rest.starts_with('=') && trim_text(rest.substr(1)) == "\"\"") {
      return WordSizeLimit::Only32Bit;
    }
  }
  return WordSizeLimit::None;
}

}  // namespace tarnsight
