// Setup data built in code for the tests of the report's sections, and the
// report build_inno_report makes of it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "families/inno/report.h"
#include "families/inno/setup_data.h"
#include "model/report.h"
#include "support/report_lookup.h"

namespace tarnsight::inno::test {

// An administrative, 32-bit setup with a readable header and no entries.
inline SetupData section_setup() {
  SetupData s;
  s.version.version = 0x06000000;
  s.version.unicode = true;
  s.version.text = "Inno Setup Setup Data (6.0.0) (u)";
  s.header_block.offset = 100;
  s.header_block.block_size = 50;
  SetupHeader h;
  h.app_name = "App";
  h.app_id = "{{AAAA}";
  h.default_dir_name = "{autopf}\\App";
  h.default_group_name = "App";
  h.privileges_required = "admin";
  s.header = std::move(h);
  return s;
}

inline Report report_of(const SetupData& s) {
  Report r;
  build_inno_report(s, r);
  return r;
}

inline std::vector<const Change*> changes_in(const Report& r, ChangeCategory category) {
  std::vector<const Change*> out;
  for (const Change& c : r.changes) {
    if (c.category == category) out.push_back(&c);
  }
  return out;
}
std::vector<const Change*> changes_in(const Report&& r, ChangeCategory category) = delete;

inline const Tab* find_tab(const Report& r, std::string_view id) {
  for (const Tab& t : r.tabs) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

inline std::vector<std::string> tab_ids(const Report& r) {
  std::vector<std::string> out;
  for (const Tab& t : r.tabs) out.push_back(t.id);
  return out;
}

inline EntryConditions tasks(std::string t) {
  EntryConditions c;
  c.tasks = std::move(t);
  return c;
}

}  // namespace tarnsight::inno::test
