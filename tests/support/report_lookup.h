// Finding a report's tables, changes and notes by their id, summary or title.
#pragma once

#include <string_view>
#include <variant>

#include "model/report.h"

namespace tarnsight::testing {

// Searches a report front to back for an exact match and returns the first hit, or null when there
// is none. The results point into the report passed in, so it must outlive them and stay unchanged
// while they are used.
inline const Table* find_table(const Report& report, std::string_view id) {
  for (const Tab& tab : report.tabs) {
    for (const Block& block : tab.blocks) {
      if (const auto* table = std::get_if<Table>(&block); table && table->id == id) return table;
    }
  }
  return nullptr;
}

inline const Change* find_change(const Report& report, std::string_view summary) {
  for (const Change& change : report.changes) {
    if (change.summary == summary) return &change;
  }
  return nullptr;
}

inline const Note* find_note(const Report& report, std::string_view title) {
  for (const Note& note : report.notes) {
    if (note.title == title) return &note;
  }
  return nullptr;
}

}  // namespace tarnsight::testing
