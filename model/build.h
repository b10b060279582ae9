// Builders every producer of a report uses: constructors with the records'
// defaults, setters that take a record and hand it back changed (so calls
// chain), appenders, a fact lookup, and the structure-map insertion.
//
// A text given as std::string_view is copied; one given as std::string (like
// every record and list given by value) is taken over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/report.h"

namespace tarnsight {

// Constructors.
Tab tab_new(std::string_view id, std::string_view title);
Note note_new(NoteLevel level, std::string_view title);
Table table_new(std::string_view id, std::string_view title, std::vector<Column> columns);
Table table_from_strs(std::string_view id, std::string_view title, std::vector<Column> columns);
// A table with the defaults of table_new; converts to a Block of type "table".
Table new_table_block(std::string id, std::string_view title, std::vector<Column> columns);
Change change_new(ChangeCategory category, Certainty certainty, std::string_view summary);
Change reboot_change(Certainty certainty, std::string_view summary);
Evidence evidence_at(std::string_view source, uint64_t offset, uint64_t length);
Evidence evidence_from(std::string_view source);
Evidence evidence_from_owned(std::string source);
// Facts with certainty "certain" and exactly the one given evidence.
Fact fact_with_evidence(std::string_view label, std::string value, Evidence evidence);
Fact fact_from_strings(std::string label, std::string value, Evidence evidence);
Fact fact_from_strs(std::string_view label, std::string_view value, Evidence evidence);
Column text_column(std::string_view name);
Column mono_column(std::string_view name);
Column number_column(std::string_view name);
Column path_column(std::string_view name);
// The report of a file that nothing recognises: kind "unknown", schema 1,
// every list empty, no signature, no deployment facts.
Report unknown_report(FileFacts file);

// Setters: a replaced member is discarded first, so the last call wins.
Note note_with_detail(Note note, std::string_view detail);
Note note_with_evidence(Note note, Evidence evidence);  // appends
Change change_with_context(Change change, std::string_view context);
Change dll_register_context(Change change);
Change change_with_evidence(Change change, Evidence evidence);  // appends
Evidence evidence_with_table_row(Evidence evidence, std::string_view table, std::string row);

// Appenders.
void table_push_row(Table& table, std::vector<std::string> row);
void report_push_tab(Report& report, Tab tab);
void report_push_fact(Report& report, Fact fact);
void report_push_note(Report& report, Note note);
void report_push_change(Report& report, Change change);
void insert_block_first(std::vector<Block>& blocks, Block block);
// Replaces the whole kind, its evidence included, by the given one.
void set_installer_kind(Report& report, std::string_view id, std::string_view label,
                        std::optional<std::string> built_with, Certainty certainty,
                        Evidence evidence);

// The value of the first fact whose label equals `label` byte for byte.
std::optional<std::string_view> fact_value_by_label(const std::vector<Fact>& facts,
                                                    std::string_view label);
std::optional<std::string_view> fact_value_by_label(const std::vector<Fact>&& facts,
                                                    std::string_view label) = delete;

// Structure map. Places one region in the tree: under the first element (in
// list order, descending) whose range holds it without being the very same
// range, else among the current list after every element starting at or
// before it. Ends saturate at 2^64 - 1 rather than wrapping. Regions already
// in the tree are never moved under the new one, so containers go first.
void region_insert(std::vector<Region>& tree, Region region);

// Stable order: start ascending, then length descending, so a container comes
// before what it contains and equal ranges keep their order.
void sort_regions(std::vector<Region>& regions);

// Sorts the flat list with sort_regions and moves each region, in that order,
// into the tree with region_insert.
void insert_sorted_regions(std::vector<Region>& tree, std::vector<Region> regions);

}  // namespace tarnsight
