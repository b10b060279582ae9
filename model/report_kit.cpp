#include "model/report_kit.h"

#include "model/build.h"

namespace tarnsight {

void cap_rows(Table& table, size_t cap) {
  if (table.rows.size() <= cap) return;
  table.total_rows = table.rows.size();
  table.rows.resize(cap);
  if (table.row_offsets && table.row_offsets->size() > cap) table.row_offsets->resize(cap);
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
