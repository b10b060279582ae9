/*
 * Answers whether an Inno Setup architecture expression allows a given processor, and reads
 * Windows version numbers such as "10.0.17763". The expression is trimmed, lowercased and split
 * into words, which a small recursive parser evaluates directly to true or false for the one
 * architecture asked about. An unknown name, a missing bracket or leftover words make the whole
 * answer Unreadable rather than No.
 */
#include "engine/deploy/inno_arch.h"

#include <string>
#include <vector>

#include "base/number_text.h"
#include "base/text.h"
#include "base/utf8.h"
#include "engine/deploy/ascii_text.h"

namespace tarnsight {

namespace {

constexpr int kMaxNesting = 64;

// The words are views into `storage`, so it must outlive them and stay unchanged. Brackets are
// padded with spaces first: "not(x64)" gives "not", "(", "x64", ")".
std::vector<std::string_view> split_words(std::string_view text, std::string& storage) {
  storage.clear();
  for (char c : text) {
    if (c == '(' || c == ')') {
      storage += ' ';
      storage += c;
      storage += ' ';
    } else {
      storage += c;
    }
  }
  std::vector<std::string_view> words;
  const std::string_view all = storage;
  size_t i = 0;
  size_t word_start = std::string_view::npos;
  while (i < all.size()) {
    const size_t at = i;
    const char32_t c = utf8_next(all, i);
    if (is_unicode_white_space(c)) {
      if (word_start != std::string_view::npos)
        words.push_back(all.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  if (word_start != std::string_view::npos) words.push_back(all.substr(word_start));
  return words;
}

// nullopt means an unknown name, which makes the whole expression unreadable, while false is a
// known name that excludes `arch`.
std::optional<bool> name_allows(std::string_view name, InnoArch arch) {
  const bool x86 = arch == InnoArch::X86, x64 = arch == InnoArch::X64,
             arm64 = arch == InnoArch::Arm64;
  if (name == "x86" || name == "x86os") return x86;
  if (name == "x64" || name == "x64os" || name == "amd64") return x64;
  if (name == "arm64" || name == "arm32compatible") return arm64;
  if (name == "win64" || name == "x64compatible") return x64 || arm64;
  if (name == "x86compatible") return true;
  if (name == "ia64") return false;
  return std::nullopt;
}

// Recursive descent with a nesting limit; `bad` set once makes every caller
// give up.
class Parser {
 public:
  Parser(std::vector<std::string_view> words, InnoArch arch)
      : words_(std::move(words)), arch_(arch) {}

  ArchAnswer run() {
    const bool value = or_expression(0);
    if (bad_ || pos_ != words_.size()) return ArchAnswer::Unreadable;
    return value ? ArchAnswer::Yes : ArchAnswer::No;
  }

 private:
  bool at(std::string_view w) const { return pos_ < words_.size() && words_[pos_] == w; }

  // Words with no operator between them count as "or", so "x86 x64" allows both. The right side is
  // parsed before `value` is tested; the other way round, short-circuiting would skip its words
  // and leave `pos_` behind.
  bool or_expression(int depth) {
    bool value = and_expression(depth);
    while (!bad_ && pos_ < words_.size() && !at(")")) {
      if (at("or")) ++pos_;
      value = and_expression(depth) || value;
    }
    return value;
  }

  bool and_expression(int depth) {
    bool value = atom(depth);
    while (!bad_ && at("and")) {
      ++pos_;
      value = atom(depth) && value;
    }
    return value;
  }

  // "not" binds to the next atom only: "not x64 and arm64" means (not x64) and arm64. Each "not"
  // or bracket adds one level, and the 65th nested level fails, which bounds the recursion.
  bool atom(int depth) {
    if (bad_) return false;
    if (pos_ >= words_.size()) return fail();
    if (at("not") || at("(")) {
      if (depth >= kMaxNesting) return fail();
      if (at("not")) {
        ++pos_;
        return !atom(depth + 1);
      }
      ++pos_;
      const bool value = or_expression(depth + 1);
      if (bad_ || !at(")")) return fail();
      ++pos_;
      return value;
    }
    const auto value = name_allows(words_[pos_], arch_);
    if (!value) return fail();
    ++pos_;
    return *value;
  }

  bool fail() {
    bad_ = true;
    return false;
  }

  std::vector<std::string_view> words_;
  InnoArch arch_;
  size_t pos_ = 0;
  bool bad_ = false;
};

}  // namespace

ArchAnswer inno_architecture_allowed(std::string_view expression, InnoArch arch) {
  const std::string text = ascii_lower_copy(trim_text(expression));
  if (text.empty() || text == "any") return ArchAnswer::Yes;
  if (text.size() > 3 && text.starts_with("none")) return ArchAnswer::No;
  std::string storage;
  return Parser(split_words(text, storage), arch).run();
}

std::optional<NtVersion> parse_nt_version(std::string_view text) {
  text = trim_text(text);
  std::vector<uint32_t> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    const auto part =
        parse_decimal_u32(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (!part || parts.size() == 3) return std::nullopt;
    parts.push_back(*part);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 2) return std::nullopt;
  return NtVersion{parts[0], parts[1], parts.size() == 3 ? parts[2] : 0};
}

}  // namespace tarnsight
