/*
 * Masks the parts of a text that differ between two versions of an installer just because the
 * version does. identity_placeholders collects a report's version texts, the dotted numbers in its
 * file name and its codes; apply_placeholders then lower-cases a text and swaps those for tokens,
 * one placeholder after another in list order. Names made up for an NSIS script are masked last.
 * mask_numbers is separate and coarser, and takes any number.
 */
#include "engine/compare/placeholders.h"

#include <algorithm>

#include "base/case_fold.h"
#include "base/text.h"
#include "model/build.h"
#include "model/report_words.h"

namespace tarnsight {

namespace {

// Bounds the splitting below, where each further part adds one more copy of the text to the
// result.
constexpr size_t kMaxDottedVersion = 1024;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A byte that continues a name in lower-cased text; bytes of other scripts
// count too, so a name inside a longer word is never taken apart.
bool is_name_byte(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// The length of the decimal run at `at`, 0 when there is none.
size_t digits_at(std::string_view t, size_t at) {
  size_t end = at;
  while (end < t.size() && is_digit(t[end])) ++end;
  return end - at;
}

struct GeneratedName {
  std::string_view prefix;
  std::string_view token;
};
// Labels and sections share one token, so a name that went from "section_4" to "label_7" still
// compares equal.
constexpr GeneratedName kGeneratedNames[] = {
    {"label_", "{label}"}, {"section_", "{label}"}, {"func_", "{function}"}};

// Lower-cased because apply_placeholders searches in lower-cased text.
void add_versions(std::vector<IdentityPlaceholder>& out, std::string_view text) {
  for (auto& v : version_variants(text)) out.push_back({unicode_lower(v), "{version}"});
}

}  // namespace

std::vector<std::string> version_variants(std::string_view text) {
  const std::string_view t = trim_text(text);
  std::vector<std::string> out;
  std::vector<std::string_view> parts;
  bool dotted = t.size() <= kMaxDottedVersion;
  if (dotted) {
    size_t start = 0;
    while (true) {
      const size_t dot = t.find('.', start);
      parts.push_back(t.substr(start, dot == std::string_view::npos ? dot : dot - start));
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    // Each part must be a non-empty run of digits, so "v1.2" and "1..2" are not dotted versions.
    dotted = parts.size() >= 2 && std::all_of(parts.begin(), parts.end(), [](std::string_view p) {
               return !p.empty() && std::all_of(p.begin(), p.end(), is_digit);
             });
  }
  if (!dotted) {
    // A short text such as "12" is dropped, as it would match unrelated numbers.
    if (t.size() >= 4) out.emplace_back(t);
    return out;
  }
  for (size_t n = parts.size(); n >= 2; --n) {
    const size_t length = static_cast<size_t>(parts[n - 1].data() + parts[n - 1].size() - t.data());
    if (length >= 4) out.emplace_back(t.substr(0, length));
  }
  return out;
}

std::vector<IdentityPlaceholder> identity_placeholders(const Report& report) {
  std::vector<IdentityPlaceholder> out;
  for (const std::string_view label : words::kVersionFacts) {
    if (const auto value = fact_value_by_label(report.facts, label)) add_versions(out, *value);
  }
  const std::string_view name = report.file.name;
  size_t i = 0;
  while (i < name.size()) {
    if (!is_digit(name[i]) || (i > 0 && is_digit(name[i - 1]))) {
      ++i;
      continue;
    }
    size_t end = i;
    bool has_dot = false;
    while (end < name.size()) {
      if (is_digit(name[end])) {
        ++end;
      } else if (name[end] == '.' && end + 1 < name.size() && is_digit(name[end + 1])) {
        // A dot belongs to the number only when a digit follows: "setup-4.5.1.exe" gives "4.5.1",
        // without the dot before "exe".
        has_dot = true;
        ++end;
      } else {
        break;
      }
    }
    // A number without a dot, as in "app2.exe", is no version here.
    if (has_dot) add_versions(out, name.substr(i, end - i));
    i = end;
  }
  const std::pair<std::string_view, const char*> codes[] = {
      {words::kFactProductCode, "{product-code}"},
      {words::kFactUpgradeCode, "{upgrade-code}"},
      {words::kFactPackageCode, "{package-code}"},
      {words::kFactBundleCode, "{bundle-code}"},
      {words::kFactPatchCode, "{patch-code}"}};
  for (const auto& [label, token] : codes) {
    const auto value = fact_value_by_label(report.facts, label);
    if (!value) continue;
    const std::string_view code = trim_text(*value);
    // Codes under 32 bytes are left out, so a short value never becomes a placeholder.
    if (code.size() >= 32) out.push_back({unicode_lower(code), token});
  }
  // std::unique removes neighbours only, so equal entries must be brought together first. Where
  // two codes have the same text but different tokens, the stable sort keeps the order of the
  // table above and the first token is the one applied.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.text.size() != b.text.size()) return a.text.size() > b.text.size();
    return a.text < b.text;
  });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  if (report.kind.id == words::kind::kNsis) out.push_back({"", "", true});
  return out;
}

std::string mask_generated_names(std::string_view text) {
  if (text.find('_') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '_') {
      const size_t n = digits_at(text, i + 2);
      // The closing underscore is required: "$_12_" becomes "$_{variable}_", while "$_12" stays as
      // it is.
      if (n > 0 && i + 2 + n < text.size() && text[i + 2 + n] == '_') {
        out += "$_{variable}_";
        i += 3 + n;
        continue;
      }
    }
    bool replaced = false;
    // The name must stand alone on both sides: "label_3" is replaced, "mylabel_3" and "label_3x"
    // are not.
    if (i == 0 || !is_name_byte(text[i - 1])) {
      for (const auto& [prefix, token] : kGeneratedNames) {
        if (!text.substr(i).starts_with(prefix)) continue;
        const size_t n = digits_at(text, i + prefix.size());
        const size_t end = i + prefix.size() + n;
        if (n == 0 || (end < text.size() && is_name_byte(text[end]))) continue;
        out += token;
        i = end;
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

std::string apply_placeholders(std::string_view text,
                               const std::vector<IdentityPlaceholder>& placeholders) {
  std::string result = unicode_lower(text);
  bool generated_names = false;
  for (const auto& p : placeholders) {
    generated_names = generated_names || p.generated_names;
    // The generated-names entry has an empty text. It sets the flag above and must not reach the
    // search, which would match the empty text everywhere.
    if (p.text.empty() || result.find(p.text) == std::string::npos) continue;
    std::string rebuilt;
    rebuilt.reserve(result.size());
    size_t from = 0;
    size_t at = result.find(p.text);
    while (at != std::string::npos) {
      const size_t end = at + p.text.size();
      const bool left = at == 0 || (!is_digit(result[at - 1]) && result[at - 1] != '.');
      const bool right =
          end == result.size() ||
          (!is_digit(result[end]) &&
           !(result[end] == '.' && end + 1 < result.size() && is_digit(result[end + 1])));
      rebuilt.append(result, from, at - from);
      if (left && right) {
        rebuilt += p.token;
      } else {
        rebuilt.append(result, at, p.text.size());
      }
      from = end;
      at = result.find(p.text, end);
    }
    rebuilt.append(result, from, std::string::npos);
    result = std::move(rebuilt);
  }
  // Runs on the lower-cased result, which the lower-case prefixes need.
  return generated_names ? mask_generated_names(result) : result;
}

std::string mask_numbers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // A run must start at a digit but may end in a separator: "1,024.5 MB" becomes "# MB", and
    // "3." becomes "#".
    if (!is_digit(text[i])) {
      out += text[i++];
      continue;
    }
    while (i < text.size() && (is_digit(text[i]) || text[i] == ',' || text[i] == '.')) ++i;
    out += '#';
  }
  return out;
}

}  // namespace tarnsight
