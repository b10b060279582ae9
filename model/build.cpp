/*
 * Builds the records of a report and places regions in its structure map. The constructors funnel
 * into a few base functions that fill the fields, and the setters take a record by value and
 * return it, so calls can be nested with std::move and no shared state. The append functions
 * change the report, table or list they are given. Region insertion relies on order: siblings must
 * ascend by start, and containers must arrive before their contents, which the sorted bulk insert
 * arranges for the regions of its own batch.
 */
#include "model/build.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace tarnsight {
namespace {

Column column(std::string_view name, ColumnKind kind) { return Column{std::string(name), kind}; }

// Exclusive end of a range, held at the maximum instead of wrapping. With start 2^64 - 10 and
// length 20 only 9 is left below the maximum, so the maximum is returned.
uint64_t range_end(uint64_t start, uint64_t length) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  return length > kMax - start ? kMax : start + length;
}

}  // namespace

Tab tab_new(std::string_view id, std::string_view title) {
  Tab tab;
  tab.id = id;
  tab.title = title;
  return tab;
}

Note note_new(NoteLevel level, std::string_view title) {
  Note note;
  note.level = level;
  note.title = title;
  return note;
}

Table table_new(std::string_view id, std::string_view title, std::vector<Column> columns) {
  return new_table_block(std::string(id), title, std::move(columns));
}

Table table_from_strs(std::string_view id, std::string_view title, std::vector<Column> columns) {
  return new_table_block(std::string(id), title, std::move(columns));
}

Table new_table_block(std::string id, std::string_view title, std::vector<Column> columns) {
  Table table;
  table.id = std::move(id);
  table.title = title;
  table.columns = std::move(columns);
  return table;
}

Change change_new(ChangeCategory category, Certainty certainty, std::string_view summary) {
  Change change;
  change.category = category;
  change.certainty = certainty;
  change.summary = summary;
  return change;
}

Change reboot_change(Certainty certainty, std::string_view summary) {
  return change_new(ChangeCategory::Reboot, certainty, summary);
}

// Adds the byte range to a source-only evidence; the table and row stay at their defaults.
Evidence evidence_at(std::string_view source, uint64_t offset, uint64_t length) {
  Evidence evidence = evidence_from(source);
  evidence.offset = offset;
  evidence.length = length;
  return evidence;
}

Evidence evidence_from(std::string_view source) { return evidence_from_owned(std::string(source)); }

Evidence evidence_from_owned(std::string source) {
  Evidence evidence;
  evidence.source = std::move(source);
  return evidence;
}

Fact fact_with_evidence(std::string_view label, std::string value, Evidence evidence) {
  return fact_from_strings(std::string(label), std::move(value), std::move(evidence));
}

// The other two fact builders end here, so the certainty and the single evidence are set in one
// place.
Fact fact_from_strings(std::string label, std::string value, Evidence evidence) {
  Fact fact;
  fact.label = std::move(label);
  fact.value = std::move(value);
  fact.certainty = Certainty::Certain;
  fact.evidence.push_back(std::move(evidence));
  return fact;
}

Fact fact_from_strs(std::string_view label, std::string_view value, Evidence evidence) {
  return fact_from_strings(std::string(label), std::string(value), std::move(evidence));
}

Column text_column(std::string_view name) { return column(name, ColumnKind::Text); }
Column mono_column(std::string_view name) { return column(name, ColumnKind::Mono); }
Column number_column(std::string_view name) { return column(name, ColumnKind::Number); }
Column path_column(std::string_view name) { return column(name, ColumnKind::Path); }

// A starting point: set_installer_kind can later replace the kind while the file facts stay.
Report unknown_report(FileFacts file) {
  Report report;
  report.schema = 1;
  report.file = std::move(file);
  report.kind.id = "unknown";
  report.kind.label = "Unrecognised file";
  report.kind.built_with.reset();
  report.kind.certainty = Certainty::CantTell;
  return report;
}

Note note_with_detail(Note note, std::string_view detail) {
  note.detail = std::string(detail);
  return note;
}

Note note_with_evidence(Note note, Evidence evidence) {
  note.evidence.push_back(std::move(evidence));
  return note;
}

Change change_with_context(Change change, std::string_view context) {
  change.context = std::string(context);
  return change;
}

// Overwrites a context set earlier, as it goes through change_with_context.
Change dll_register_context(Change change) {
  return change_with_context(std::move(change), "calls DllRegisterServer: runs code from that DLL");
}

Change change_with_evidence(Change change, Evidence evidence) {
  change.evidence.push_back(std::move(evidence));
  return change;
}

// Leaves source, offset and length alone, so it can be applied on top of evidence_at.
Evidence evidence_with_table_row(Evidence evidence, std::string_view table, std::string row) {
  evidence.table = std::string(table);
  evidence.row = std::move(row);
  return evidence;
}

void table_push_row(Table& table, std::vector<std::string> row) {
  table.rows.push_back(std::move(row));
}

void report_push_tab(Report& report, Tab tab) { report.tabs.push_back(std::move(tab)); }
void report_push_fact(Report& report, Fact fact) { report.facts.push_back(std::move(fact)); }
void report_push_note(Report& report, Note note) { report.notes.push_back(std::move(note)); }
void report_push_change(Report& report, Change change) {
  report.changes.push_back(std::move(change));
}

// Repeated calls reverse the order: inserting A and then B leaves B in front of A.
void insert_block_first(std::vector<Block>& blocks, Block block) {
  blocks.insert(blocks.begin(), std::move(block));
}

// Fills a fresh kind and assigns it whole, so nothing of the former one lingers and the evidence
// list holds exactly one item.
void set_installer_kind(Report& report, std::string_view id, std::string_view label,
                        std::optional<std::string> built_with, Certainty certainty,
                        Evidence evidence) {
  InstallerKind kind;
  kind.id = id;
  kind.label = label;
  kind.built_with = std::move(built_with);
  kind.certainty = certainty;
  kind.evidence.push_back(std::move(evidence));
  report.kind = std::move(kind);
}

// The view points into the matching fact's value, so it is good only while that fact stays in
// place and unchanged. A fact with an empty value still gives a view, unlike a missing label,
// which gives nullopt.
std::optional<std::string_view> fact_value_by_label(const std::vector<Fact>& facts,
                                                    std::string_view label) {
  for (const Fact& fact : facts) {
    if (fact.label == label) return std::string_view(fact.value);
  }
  return std::nullopt;
}

void region_insert(std::vector<Region>& tree, Region region) {
  const uint64_t s = region.start;
  const uint64_t l = region.length;
  const uint64_t end = range_end(s, l);
  std::vector<Region>* list = &tree;
  for (;;) {
    // An identical range does not count as a container, or duplicates would nest in each other. An
    // empty region on a boundary fits both neighbours and goes to the earlier one: length 0 at 100
    // lands under 0..100, not under 100..150.
    auto container = std::find_if(list->begin(), list->end(), [&](const Region& r) {
      return r.start <= s && end <= range_end(r.start, r.length) &&
             !(r.start == s && r.length == l);
    });
    if (container == list->end()) break;
    // The pointer stays valid because nothing is inserted until the descent is over.
    list = &container->children;
  }
  // Binary search for the position after every element starting at or before s,
  // taking the list to ascend by start.
  size_t base = 0;
  size_t size = list->size();
  // The search below reads element base even when its loop does not run, so an empty list is
  // handled first.
  if (size == 0) {
    list->push_back(std::move(region));
    return;
  }
  // Narrows to the last element starting at or before s, if there is one. For starts 0, 10, 10, 30
  // and s = 10, mid 2 moves base to 2, mid 3 is too large, and the region goes in at 3, after its
  // equals.
  while (size > 1) {
    const size_t half = size / 2;
    const size_t mid = base + half;
    if ((*list)[mid].start <= s) base = mid;
    size -= half;
  }
  // Base is still 0 when even the first element starts after s; the region then goes to the front.
  const size_t position = (*list)[base].start <= s ? base + 1 : base;
  list->insert(list->begin() + static_cast<std::ptrdiff_t>(position), std::move(region));
}

void sort_regions(std::vector<Region>& regions) {
  std::stable_sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) {
    return a.start < b.start || (a.start == b.start && a.length > b.length);
  });
}

// Only the new regions are sorted. One that encloses a region already in the tree ends up beside
// it, not above it.
void insert_sorted_regions(std::vector<Region>& tree, std::vector<Region> regions) {
  sort_regions(regions);
  for (Region& region : regions) region_insert(tree, std::move(region));
}

}  // namespace tarnsight
