/*
 * Fills a report under fixed limits and guesses what unnamed bytes are. Tables keep their first
 * rows plus a full count; payloads share one cap across the report, while a tally tracks each
 * listing's share. A listing passes the same tally to every offer_payload call and then to
 * push_payload_cap_note, which stays silent if nothing was left out. The remaining helpers build
 * facts, evidence and tabs on top of the model's own constructors.
 */
#include "model/report_kit.h"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>

#include "model/build.h"

namespace tarnsight {

void cap_rows(Table& table, size_t cap) {
  if (table.rows.size() <= cap) return;
  // Taken before the resize, which would lose the full count. A table that fits leaves total_rows
  // as it was.
  table.total_rows = table.rows.size();
  table.rows.resize(cap);
  if (table.row_offsets && table.row_offsets->size() > cap) table.row_offsets->resize(cap);
}

void table_push_row_capped(Table& table, std::vector<std::string> row, size_t cap) {
  // A set total_rows means rows were already dropped, so later rows are only counted and the kept
  // ones stay an unbroken start of the listing.
  if (!table.total_rows && table.rows.size() < cap) {
    table_push_row(table, std::move(row));
    return;
  }
  // With a cap of 5000, row 5001 finds no total and stores 5000 + 1; row 5002 then makes it 5002.
  table.total_rows = table.total_rows.value_or(table.rows.size()) + 1;
}

bool payload_room(const Report& report) { return report.payloads.size() < kReportPayloadCap; }

void offer_payload(Report& report, PayloadTally& tally, Payload payload) {
  // Counted before the room check, so offered minus listed is what was left out. If the report
  // already holds 990 payloads and a listing offers 30, the tally ends at 30 offered, 10 listed.
  ++tally.offered;
  if (!payload_room(report)) return;
  ++tally.listed;
  report.payloads.push_back(std::move(payload));
}

void push_payload_cap_note(Report& report, const PayloadTally& tally, std::string_view what) {
  if (tally.listed >= tally.offered) return;
  report_push_note(
      report,
      note_with_detail(
          note_new(NoteLevel::Info,
                   tally.listed == 0
                       ? fmt::format("{} {}; none are listed as payloads", tally.offered, what)
                       : fmt::format("{} {}; the first {} are listed as payloads", tally.offered,
                                     what, tally.listed)),
          fmt::format("The list of embedded files stops after {} entries.", kReportPayloadCap)));
}

void push_table_tab(Report& report, std::string_view id, std::string_view title, Table table) {
  if (table.rows.empty()) return;
  Tab tab = tab_new(id, title);
  tab.blocks.emplace_back(std::move(table));
  report_push_tab(report, std::move(tab));
}

Fact fact_from(std::string_view label, std::string value, std::string_view source) {
  return fact_with_evidence(label, std::move(value), evidence_from(source));
}

Evidence with_raw(const Evidence& evidence, std::string raw) {
  Evidence e = evidence;
  e.raw = std::move(raw);
  return e;
}

std::string join(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) out += separator;
    out += texts[i];
  }
  return out;
}

}  // namespace tarnsight

namespace tarnsight {

Fact certain_fact(std::string_view label, std::string_view value, Evidence evidence) {
  return fact_from_strs(label, value, std::move(evidence));
}

Fact likely_fact(std::string_view label, std::string_view value, Evidence evidence) {
  return likely_fact_owned(label, std::string(value), std::move(evidence));
}

Fact likely_fact_owned(std::string_view label, std::string value, Evidence evidence) {
  Fact fact = fact_with_evidence(label, std::move(value), std::move(evidence));
  fact.certainty = Certainty::Likely;
  return fact;
}

std::string_view payload_kind(std::span<const uint8_t> head) {
  auto starts = [&](std::initializer_list<uint8_t> sig) {
    // The size test comes first so a short head is never read past its end.
    return head.size() >= sig.size() && std::equal(sig.begin(), sig.end(), head.begin());
  };
  // Signatures go before the text test because some, such as "MZ" and "MSCF", are printable
  // themselves.
  if (starts({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return "msi";
  if (starts({'M', 'S', 'C', 'F'})) return "cab";
  if (starts({0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C})) return "7z";
  if (starts({0x50, 0x4B, 0x03, 0x04})) return "zip";
  if (starts({'M', 'Z'})) return "exe";
  if (starts({'<', '?', 'x', 'm', 'l'})) return "xml";
  if (starts({0xEF, 0xBB, 0xBF, '<'})) return "xml";
  // The UTF-16 little-endian byte order mark; its bytes would fail the printable test below.
  if (starts({0xFF, 0xFE})) return "text";
  if (starts({0x89, 0x50, 0x4E, 0x47})) return "png";
  // all_of is true for an empty range, so without this line empty data would be called "text".
  if (head.empty()) return "bin";
  const auto window = head.first(std::min<size_t>(head.size(), 64));
  const bool printable = std::all_of(window.begin(), window.end(), [](uint8_t b) {
    return (b >= 0x20 && b <= 0x7E) || b == 0x09 || b == 0x0A || b == 0x0D;
  });
  return printable ? "text" : "bin";
}

}  // namespace tarnsight
