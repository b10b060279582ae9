// The name tests of updater detection: which texts look like an updater, which
// files are updater programs, and which names a declared change carries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "model/report.h"

namespace tarnsight {

// Whether a name, command or table cell looks like an updater (full Unicode
// lower-casing; "Windows Update" and a few look-alikes never do).
bool looks_like_updater(std::string_view text);

// The file name without directories, cut before its first ".".
std::string_view file_stem_of_path(std::string_view text);

struct UpdaterProgram {
  std::string text;  // as found: a path or a payload name
  std::optional<bool> on_by_default;
};

// The programs found so far, unique ignoring ASCII case.
struct UpdaterPrograms {
  std::vector<UpdaterProgram> list;
  std::unordered_set<std::string> seen;  // ASCII-lower-cased texts
};

// Appends the program when its file name shows it to be an updater.
void add_updater_program(UpdaterPrograms& programs, std::string_view text,
                         std::optional<bool> on_by_default);

// The names a change carries, in order: the pieces of its summary between
// apostrophes, the last path part of its target's first token, and the task
// name after "/tn " (added even when empty).
std::vector<std::string> change_candidate_names(const Change& change);

// "task", "format", "service", "startup", "download": parts that run on their own.
bool is_updater_kind_word(std::string_view kind);
// "program", "feed": parts the app runs.
bool is_program_or_feed(std::string_view kind);

}  // namespace tarnsight
