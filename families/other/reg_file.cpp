/*
 * Walks registry text line by line, remembering the latest section header as the current key, and
 * tests each value line below it twice: for hiding an uninstall entry, which adds a note at once,
 * and for a classified key, which joins a group. The groups become changes after the last line, so
 * all value names of a key can appear in one change.
 */
#include "families/other/reg_file.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "base/case_fold.h"
#include "base/number_text.h"
#include "base/text.h"
#include "model/build.h"
#include "model/classify.h"

namespace tarnsight {

namespace {

// One future change. The summary comes from the first value that opened the group; later values
// add just their names, repeats included.
struct WriteGroup {
  std::string key;  // short root, backslash, the rest
  ChangeCategory category;
  std::string summary;
  std::vector<std::string> names;
};

// A non-zero 32-bit hexadecimal number: digits only, leading zeros and one
// leading "+" allowed.
bool nonzero_hex_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (hex_digit(c) < 0) return false;
  }
  while (!text.empty() && text.front() == '0') text.remove_prefix(1);
  // Leading zeros are gone by now, so "00000001" passes as "1", while "00000000" is empty and
  // fails.
  return !text.empty() && text.size() <= 8;
}

bool hides_uninstall_entry(std::string_view line, std::optional<std::string_view> name,
                           std::string_view rest) {
  if (!name || !ascii_iequals(*name, "SystemComponent")) return false;
  // The closing backslash demands a subkey, so a value set directly on the Uninstall key does not
  // count.
  if (ascii_lower_copy(rest).find("\\uninstall\\") == std::string::npos) return false;
  const std::string lower = ascii_lower_copy(line);
  const size_t at = lower.find("=dword:");
  if (at == std::string::npos) return false;
  // ASCII lowering keeps every byte in place, so an offset found in the lowered copy also fits the
  // original line. The 7 skips "=dword:".
  return nonzero_hex_u32(trim_text(line.substr(at + 7)));
}

}  // namespace

void report_reg_file(std::string_view text, std::string_view evidence_text, Report& report) {
  std::vector<WriteGroup> groups;
  std::string key;
  bool deleting = false;
  for (std::string_view line : text_lines(text)) {
    line = trim_text(line);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      std::string_view section = line.substr(1, line.size() - 2);
      // A leading "-" marks a key to delete. The flag lasts until the next header, and no value
      // line in between is reported.
      deleting = !section.empty() && section.front() == '-';
      while (!section.empty() && section.front() == '-') section.remove_prefix(1);
      key = std::string(section);
      continue;
    }
    // An empty key means that no usable header has been read, which also drops the version line at
    // the top of the file.
    if (deleting || line.empty() || key.empty() || line.front() == ';') continue;
    std::optional<std::string_view> name;
    if (line.front() == '"') {
      const size_t close = line.find('"', 1);
      if (close != std::string_view::npos) name = line.substr(1, close - 1);
    }
    // "HKEY_CURRENT_USER\Software\X" splits into root "HKEY_CURRENT_USER" and rest "Software\X";
    // without a backslash the whole key is the root.
    const size_t slash = key.find('\\');
    const std::string_view root = std::string_view(key).substr(0, slash);
    const std::string_view rest =
        slash == std::string::npos ? std::string_view() : std::string_view(key).substr(slash + 1);
    if (hides_uninstall_entry(line, name, rest)) {
      Evidence evidence = evidence_from(evidence_text);
      evidence.raw = truncate_chars(line, 200);
      report_push_note(
          report,
          note_with_evidence(
              note_with_detail(
                  note_new(NoteLevel::Warn,
                           "Its uninstall entry is hidden from Add/Remove Programs"),
                  "A .reg file it carries sets SystemComponent=1 on its Uninstall key, which "
                  "hides the product from Settings > Apps."),
              std::move(evidence)));
    }
    const auto classified = classify_registry_key(root, rest, name);
    if (!classified) continue;
    std::string key_text = fmt::format("{}\\{}", registry_root_short_name(root), rest);
    std::string display = name ? std::string(*name) : std::string("(default)");
    WriteGroup* group = nullptr;
    for (WriteGroup& g : groups) {
      // The category is compared too, because classification also sees the value name and may sort
      // values of one key differently.
      if (g.category == classified->first && g.key == key_text) {
        group = &g;
        break;
      }
    }
    if (!group) {
      groups.push_back({std::move(key_text), classified->first, classified->second, {}});
      // Valid just until the next push_back, so the group is looked up anew for every line.
      group = &groups.back();
    }
    group->names.push_back(std::move(display));
  }
  for (const WriteGroup& g : groups) {
    std::string names;
    for (const std::string& n : g.names) {
      if (!names.empty()) names += ", ";
      names += n;
    }
    Change change = change_new(g.category, Certainty::Likely,
                               fmt::format("A .reg file it carries sets {}", g.summary));
    change.target = g.key;
    change = change_with_context(std::move(change),
                                 fmt::format("values: {}", truncate_chars(names, 200)));
    report_push_change(report,
                       change_with_evidence(std::move(change), evidence_from(evidence_text)));
  }
}

}  // namespace tarnsight
