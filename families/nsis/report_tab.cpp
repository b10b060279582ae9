// The "NSIS" tab: sections with their default selection and code, the
// command-line switches the script tests, and the functions with why they run.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/case_fold.h"
#include "families/nsis/names.h"
#include "families/nsis/walk.h"
#include "model/build.h"
#include "model/report_words.h"

namespace tarnsight::nsis {

namespace {

// Switches are ASCII: one spelling per switch whatever its case.
std::string_view page_kind_name(uint32_t id) {
  switch (id) {
    case 0:
      return "license";
    case 1:
      return "components";
    case 2:
      return "directory";
    case 3:
      return "install progress";
    case 4:
      return "uninstall confirm";
    case 5:
      return "finish";
    case 6:
      return "custom";
  }
  return "page";
}

// The order of the tests decides: flags 16 without bit 0 is "off", and 17 is "on (required)".
// Sections with no name or a leading "-" are hidden from the components page, so the user cannot
// untick them.
std::string section_default(const ModelSection& s) {
  if (s.flags & 6) return "group";  // a section group begins or ends here
  if (!(s.flags & 1)) return "off";
  if ((s.flags & 16) || s.name.empty() || s.name.starts_with('-')) return "on (required)";
  return "on";
}

// NSIS uses the same opcode for push, pop and exchange; only a push has both other words zero.
bool is_plain_push(const ScriptEntry& x) {
  return x.opcode == op::Push && x.params[1] == 0 && x.params[2] == 0;
}

std::string ref_words(const FunctionRef& r) {
  switch (r.kind) {
    case FunctionRef::Kind::Called:
      return "Call";
    case FunctionRef::Kind::Page:
      return fmt::format("page {} ({}) {}", r.page_index, page_kind_name(r.page_type), r.which);
    case FunctionRef::Kind::Callback:
      return fmt::format("callback {}", r.callback);
  }
  // Reached only if kind holds none of the three values above.
  return {};
}

}  // namespace

// The sections and functions tables are returned even when they have no rows; the switches table
// is not.
std::vector<Table> nsis_tab_tables(const ProgramModel& m) {
  const NsisHeader& h = m.header;
  std::vector<Table> tables;

  Table sections = table_new(
      words::nsis::kTableSections, "Sections",
      {number_column("#"), text_column(words::nsis::kColumnName),
       text_column(words::nsis::kColumnDefault), text_column("Size"), text_column("Code")});
  for (const ModelSection& s : m.sections) {
    // A section's end is exclusive: start 10 and end 15 show as "entries 10–14". The start >= end
    // test also keeps end - 1 from being taken for an empty section. The size is compared as
    // signed, so zero and values with the top bit set leave the cell blank.
    table_push_row(
        sections,
        {std::to_string(s.index), s.name.empty() ? "(hidden)" : s.name, section_default(s),
         static_cast<int32_t>(s.size_kb) >= 1 ? fmt::format("{} KB", s.size_kb) : "",
         s.start >= s.end ? "none" : fmt::format("entries {}\u2013{}", s.start, s.end - 1)});
  }
  tables.push_back(std::move(sections));

  Table switches =
      table_new(words::nsis::kTableSwitches, "Command-line switches the script reads",
                {mono_column(words::nsis::kColumnSwitch), text_column(words::nsis::kColumnReadIn)});
  std::set<std::string> seen;  // a script can push hundreds of thousands of switches
  // Looks for three entries in a row: push of the text to search, push of the switch, then a call.
  // Starting at 1 and stopping before the last entry keeps both neighbours in range, and i + 1 <
  // size also holds for an empty list.
  for (uint64_t i = 1; i + 1 < h.entries.size(); i++) {
    const ScriptEntry& x = h.entries[i];
    if (!is_plain_push(x) || h.entries[i + 1].opcode != op::Call) continue;
    if (!is_plain_push(h.entries[i - 1])) continue;
    const std::string searched = render_nsis_string(h, h.entries[i - 1].params[0]);
    // The searched text must start with a variable, which rules out calls that merely take two
    // fixed strings.
    if (!searched.starts_with('$')) continue;
    std::string text = render_nsis_string(h, x.params[0]);
    if (!looks_like_switch(text)) continue;
    std::string key = ascii_lower_copy(text);
    if (seen.count(key)) continue;
    const EntryOwner o = entry_owner(m, i);
    // A switch is marked as seen only after this test, so an occurrence in unreached code does not
    // hide a later one that runs. The row names the first reached owner.
    if (!o.found || o.reach_class == ReachClass::Unreached) continue;
    seen.insert(std::move(key));
    table_push_row(switches, {std::move(text), m.owner_labels[o.reach]});
  }
  if (!switches.rows.empty()) tables.push_back(std::move(switches));

  Table functions = table_new(
      "nsis-functions", "Functions",
      {mono_column("Name"), text_column("Called as"), text_column("Runs"), number_column("Entry")});
  for (const auto& [start, f] : m.functions) {
    std::string called;
    // A function without references keeps an empty "Called as" cell.
    for (const FunctionRef& r : f.refs) {
      if (!called.empty()) called += ", ";
      called += ref_words(r);
    }
    table_push_row(functions,
                   {f.name, std::move(called), std::string(reach_class_word(m.classes[f.reach])),
                    std::to_string(f.entry)});
  }
  tables.push_back(std::move(functions));
  return tables;
}

}  // namespace tarnsight::nsis
