// Small report-building helpers that every family uses the same way: row caps,
// table tabs, facts from a source text, evidence with its raw text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/report.h"

namespace tarnsight {

// Most rows a report table shows; the table then carries its full count.
inline constexpr size_t kReportRowCap = 5000;

// Keeps the first `cap` rows (and their offsets) and records the full count
// in total_rows when there were more.
void cap_rows(Table& table, size_t cap);

// Adds the row while the table holds fewer than `cap` rows; past that the row
// is only counted, in total_rows, so a huge listing costs what it shows.
void table_push_row_capped(Table& table, std::vector<std::string> row, size_t cap = kReportRowCap);

// Most payloads a report lists. Listings stop adding payloads once the
// report holds this many and say in a note how many they left out.
inline constexpr size_t kReportPayloadCap = 1000;

// What one listing offered a report and what the report took.
struct PayloadTally {
  uint64_t offered = 0;
  uint64_t listed = 0;
};

// Whether the report has room for another payload.
bool payload_room(const Report& report);

// Counts the payload and adds it while the report has room.
void offer_payload(Report& report, PayloadTally& tally, Payload payload);

// When the listing left payloads out, the note "{offered} {what}; the first
// {listed} are listed as payloads" ("none are listed" when the report was
// full already; info), its detail naming the cap.
void push_payload_cap_note(Report& report, const PayloadTally& tally, std::string_view what);

// A tab holding just `table`, added to the report; nothing when it has no rows.
void push_table_tab(Report& report, std::string_view id, std::string_view title, Table table);

// A fact whose evidence is only its source text.
Fact fact_from(std::string_view label, std::string value, std::string_view source);

// A copy of `evidence` with its raw text set.
Evidence with_raw(const Evidence& evidence, std::string raw);

// The texts with `separator` between each two.
std::string join(const std::vector<std::string>& texts, std::string_view separator);

// Facts of the family readers: certainty certain or likely, exactly the one
// evidence.
Fact certain_fact(std::string_view label, std::string_view value, Evidence evidence);
Fact likely_fact(std::string_view label, std::string_view value, Evidence evidence);
Fact likely_fact_owned(std::string_view label, std::string value, Evidence evidence);

// What unnamed data is, from its first bytes alone (callers pass 16 or 64):
// "msi" (any compound file), "cab", "7z", "zip", "exe", "xml", "text", "png"
// or "bin". Only the first 64 bytes are looked at for the text test.
std::string_view payload_kind(std::span<const uint8_t> head);

}  // namespace tarnsight
