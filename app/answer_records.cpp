/*
 * Forwards the answer decoder and writers to the model's JSON converters, adding no checks of its
 * own.
 */
#include "app/answer_records.h"

#include "model/report_json.h"

namespace tarnsight {

Expected<OptionsMap, std::string> options_map_from_value(nlohmann::json&& v) {
  // Moved into a local, the tree is freed on return.
  const nlohmann::json owned = std::move(v);
  return options_map_from_value_ref(owned);
}

std::string write_options_map_json(const OptionsMap& map) { return options_map_to_json(map); }

std::string write_table_json(const Table& table) { return table_to_json(table); }

std::string write_report_json(const Report& report) { return report_to_json(report); }

}  // namespace tarnsight
