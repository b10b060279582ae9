// The JSON forms of the report and its records.
//
// Text form (report_to_json and the json_field_* writers): compact text,
// members in declaration order. Value form (report_to_value, value_map_field_*):
// nlohmann::json objects whose keys print in bytewise order; the *_dump
// writers print that value's text (json_dump_value) straight from the record. Readers accept
// each record as an object or as an array of its members in declaration order,
// at every depth, and refuse with one fragment such as "missing field `facts`".
// Each *_from_value takes the value over, each *_from_value_ref only looks at
// it; both share one implementation.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "model/json_dump.h"
#include "model/json_text.h"
#include "model/json_write.h"
#include "model/records_compare.h"
#include "model/report.h"

namespace tarnsight {

// The report.
std::string report_to_json(const Report& r);
nlohmann::json report_to_value(const Report& r);
void report_dump(JsonDump& d, const Report& r);
Expected<Report, std::string> report_from_value(nlohmann::json&& v);
Expected<Report, std::string> report_from_value_ref(const nlohmann::json& v);
// Straight from text at the reader's position, in the shape report_to_value
// prints; none for any other shape or a fault (read those through the value).
std::optional<Report> report_scan(JsonScan& s);

// A table alone (the answer of the table jobs): a table block without "type".
std::string table_to_json(const Table& t);
nlohmann::json table_to_value(const Table& t);
Expected<Table, std::string> table_from_value(nlohmann::json&& v);
Expected<Table, std::string> table_from_value_ref(const nlohmann::json& v);
std::optional<Table> table_scan(JsonScan& s);

// Members of a folder-scan row and of the extract-all answer, built as values.
void value_map_field_signature_status(nlohmann::json& row, SignatureStatus s);
void value_map_field_notable(nlohmann::json& row, const std::vector<NotableCount>& notable);
void value_map_field_skipped(nlohmann::json& answer, const std::vector<SkippedFiles>& skipped);
Expected<NotableCount, std::string> notable_count_from_value(const nlohmann::json& v);
Expected<SkippedFiles, std::string> skipped_files_from_value(const nlohmann::json& v);

// Tabs, blocks and tables.
void json_field_facts(JsonObjectWriter& w, const std::vector<Fact>& facts);
void json_field_columns(JsonObjectWriter& w, const std::vector<Column>& columns);
void json_field_rows(JsonObjectWriter& w, const std::vector<std::vector<std::string>>& rows);
void json_field_row_offsets(JsonObjectWriter& w,
                            const std::vector<std::optional<uint64_t>>& offsets);
void value_map_field_facts(nlohmann::json& obj, const std::vector<Fact>& facts);
void value_map_field_columns(nlohmann::json& obj, const std::vector<Column>& columns);
void value_map_field_rows(nlohmann::json& obj, const std::vector<std::vector<std::string>>& rows);
void value_map_field_row_offsets(nlohmann::json& obj,
                                 const std::vector<std::optional<uint64_t>>& offsets);
Expected<std::vector<Tab>, std::string> tabs_from_value(nlohmann::json&& v);
Expected<std::vector<Tab>, std::string> tabs_from_value_ref(const nlohmann::json& v);
Expected<Tab, std::string> tab_from_value_ref(const nlohmann::json& v);
Expected<std::vector<Block>, std::string> blocks_from_value(nlohmann::json&& v);
Expected<std::vector<Block>, std::string> blocks_from_value_ref(const nlohmann::json& v);

// A block's tag: 0 "table", 1 "facts", 2 "text"; anything else is refused
// with the unknown-variant fragment.
Expected<size_t, std::string> block_tag_from_str(std::string_view tag);
// A block's members other than its tag: the block object (the tag member is
// skipped like any unknown key), or the array elements after the tag.
struct BlockContent {
  const nlohmann::json* object = nullptr;
  std::span<const nlohmann::json> elements;
};
Expected<Table, std::string> table_from_content(const BlockContent& c);
Expected<Block::Facts, std::string> facts_block_from_content(const BlockContent& c);
Expected<Block::Text, std::string> text_block_from_content(const BlockContent& c);
Expected<ColumnKind, std::string> column_kind_from_str(std::string_view name);

// Deployment facts.
Expected<std::vector<Requirement>, std::string> requirement_list_from_value(nlohmann::json&& v);
Expected<std::vector<Requirement>, std::string> requirement_list_from_value_ref(
    const nlohmann::json& v);
Expected<std::vector<DetectionRule>, std::string> detection_rule_list_from_value(
    nlohmann::json&& v);
Expected<std::vector<DetectionRule>, std::string> detection_rule_list_from_value_ref(
    const nlohmann::json& v);

// The "payload" job's answer: "report" then "path" in the text form; read
// from an object or the array [report, path]; straight from text in the shape
// the value form prints (none for any other shape, as report_scan).
std::string payload_report_to_json(const PayloadReport& p);
nlohmann::json payload_report_to_value(const PayloadReport& p);
void payload_report_dump(JsonDump& d, const PayloadReport& p);
Expected<PayloadReport, std::string> payload_report_from_value_ref(const nlohmann::json& v);
std::optional<PayloadReport> payload_report_scan(JsonScan& s);

// The comparison answer: "old", "new", "verdicts", "changes", "facts",
// "payloads", "unchanged".
std::string comparison_to_json(const Comparison& comparison);
// Comparison answer pieces (text form; each writes its own key).
void json_field_comparison_side(JsonObjectWriter& w, std::string_view key,
                                const ComparisonSide& side);
void json_field_change_diffs(JsonObjectWriter& w, const std::vector<ChangeDiff>& diffs);
void json_field_fact_diffs(JsonObjectWriter& w, const std::vector<FactDiff>& diffs);
void json_field_payload_diffs(JsonObjectWriter& w, const std::vector<PayloadDiff>& diffs);
// Adds "old" or "new" with the change's value; called only for a present side.
void value_map_field_opt_change(nlohmann::json& obj, std::string_view key, const Change& c);
// A ChangeDiff: "kind" and "category" required, "old"/"new" absent when
// missing or null; as an array: kind, category, old, new.
Expected<ChangeDiff, std::string> change_diff_from_value(const nlohmann::json& v);

// The options map's answer: lists always present except componentsOff and
// componentsOn (left out when empty); absent optionals left out; "runs" and
// "millis" plain numbers. The text form keeps member order ("kind",
// "properties", "unread", "notTried", "runs", "millis", "note"). An absent
// list reads as empty, a null one is refused; a refusal names the first
// mismatch met, present members in the object's order, then the first
// required member missing.
std::string options_map_to_json(const OptionsMap& map);
nlohmann::json options_map_to_value(const OptionsMap& map);
Expected<OptionsMap, std::string> options_map_from_value_ref(const nlohmann::json& v);

}  // namespace tarnsight
