/*
 * Sorts texts into updater and not, and pulls the names worth testing out of a declared change.
 * The tests work on lower-cased copies, and the exclusions are checked before the matches, so an
 * excluded word wins. add_updater_program is stricter: it judges the file name alone and records a
 * hit in the caller's UpdaterPrograms. change_candidate_names only splits strings; a caller such
 * as updater_name then runs looks_like_updater on each result.
 */
#include "engine/updater/names.h"

#include <array>

#include "base/case_fold.h"
#include "base/text.h"
#include "base/utf8.h"
#include "engine/deploy/ascii_text.h"
#include "model/report_words.h"

namespace tarnsight {

namespace {

using deploy::contains;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view last_path_part(std::string_view text) {
  const size_t cut = text.find_last_of("\\/");
  return cut == std::string_view::npos ? text : text.substr(cut + 1);
}

// The text without leading Unicode white space.
std::string_view trim_start(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // next runs ahead so that i stays on the first character that isn't white space.
    size_t next = i;
    if (!is_unicode_white_space(utf8_next(text, next))) break;
    i = next;
  }
  return text.substr(i);
}

}  // namespace

bool looks_like_updater(std::string_view text) {
  const std::string lower = unicode_lower(text);
  constexpr std::string_view windows_update = "windows update";
  // An occurrence refuses the text unless an ASCII letter follows it: "windows update service" and
  // a text ending in the phrase are refused at once, while "windows updater" goes on to the tests
  // below.
  for (size_t at = lower.find(windows_update); at != std::string::npos;
       at = lower.find(windows_update, at + 1)) {
    const size_t end = at + windows_update.size();
    if (end >= lower.size() || !is_ascii_letter(lower[end])) return false;
  }
  constexpr std::array<std::string_view, 8> exclusions = {
      "wuauserv",   "firmware",         "driver update", "update-grammar",
      "updateprop", "arpurlupdateinfo", "updatedb",      "update-abi"};
  for (const auto word : exclusions) {
    if (contains(lower, word)) return false;
  }
  if (contains(lower, "updat")) return true;
  constexpr std::array<std::string_view, 4> services = {"maintenanceservice", "maintenance service",
                                                        "jusched", "adobearm"};
  for (const auto word : services) {
    if (contains(lower, word)) return true;
  }
  // The whole stem has to match here: "C:\Apps\GUP.exe -v" gives "gup", while "regup.exe" gives
  // "regup" and is refused.
  return file_stem_of_path(lower) == "gup";
}

std::string_view file_stem_of_path(std::string_view text) {
  // "gup.exe.config" gives "gup", and a name without a dot stays whole. The result is a view into
  // text, so it must not outlive it.
  const std::string_view name = last_path_part(text);
  return name.substr(0, name.find('.'));
}

void add_updater_program(UpdaterPrograms& programs, std::string_view text,
                         std::optional<bool> on_by_default) {
  const std::string lower = unicode_lower(text);
  std::string_view name = last_path_part(lower);
  // A remark after the name goes first, or "updater.exe (x64)" would fail the ".exe" test.
  name = trim_text(name.substr(0, name.find(" (")));
  if (!name.ends_with(".exe")) return;
  if (contains(name, "uninst") || contains(name, "firmware") || contains(name, "driver")) return;
  const std::string_view stem = file_stem_of_path(name);
  // "updater" may stand anywhere in the stem but "update" must be all of it: "myupdater.exe" and
  // "update.exe" pass, "updatehelper.exe" doesn't.
  const bool accepted = contains(stem, "updater") || contains(stem, "autoupdate") ||
                        stem == "gup" || stem == "update" ||
                        stem.starts_with("maintenanceservice") || stem == "googleupdate" ||
                        stem == "microsoftedgeupdate" || stem == "adobearm" || stem == "jusched";
  if (!accepted) return;
  // The key is the whole text, not the file name, so one program in two folders is listed twice. A
  // repeat is dropped and the first entry keeps its on_by_default.
  if (!programs.seen.insert(ascii_lower_copy(text)).second) return;
  programs.list.push_back(UpdaterProgram{std::string(text), on_by_default});
}

std::vector<std::string> change_candidate_names(const Change& change) {
  std::vector<std::string> names;
  const std::string_view summary = change.summary;
  size_t piece = 0, start = 0;
  while (true) {
    const size_t quote = summary.find('\'', start);
    const std::string_view part = summary.substr(
        start, quote == std::string_view::npos ? std::string_view::npos : quote - start);
    // "Adds 'A' and 'B'" splits into pieces 0 to 4, and the odd ones, 1 and 3, are the names.
    // After an unclosed apostrophe the rest of the summary counts as a name.
    if (piece % 2 == 1) names.emplace_back(part);
    if (quote == std::string_view::npos) break;
    start = quote + 1;
    ++piece;
  }
  if (!change.target) return names;
  std::string_view target = *change.target;
  std::string_view first = target;
  while (!first.empty() && first.front() == '"') first.remove_prefix(1);
  first = first.substr(0, first.find_first_of("\" "));
  if (!first.empty()) names.emplace_back(last_path_part(first));
  const std::string lower = ascii_lower_copy(target);
  const size_t tn = lower.find("/tn ");
  if (tn != std::string::npos) {
    // ASCII lowering keeps byte positions, so the offset found in lower also fits target; the 4
    // steps over "/tn ".
    const std::string_view rest = trim_start(target.substr(tn + 4));
    if (!rest.empty() && rest.front() == '"') {
      const std::string_view quoted = rest.substr(1);
      names.emplace_back(quoted.substr(0, quoted.find('"')));
    } else {
      names.emplace_back(rest.substr(0, rest.find(' ')));
    }
  }
  return names;
}

bool is_updater_kind_word(std::string_view kind) {
  return kind == words::updater_part::kTask || kind == words::updater_part::kFormat ||
         kind == words::updater_part::kService || kind == words::updater_part::kStartup ||
         kind == words::updater_part::kDownload;
}

bool is_program_or_feed(std::string_view kind) {
  return kind == words::updater_part::kProgram || kind == words::updater_part::kFeed;
}

}  // namespace tarnsight
