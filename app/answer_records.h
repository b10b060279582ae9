// The desktop side of the options map's answer, and the answer writers of
// the engine commands. The options map's records (model/records_options.h) are
// each decoded from the worker's "ok" value (an object with members in any
// order, unknown members skipped, or an array of the members in declaration
// order) and written as compact JSON text with its members in declaration
// order.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"
#include "model/report.h"

namespace tarnsight {

// Decoders: a required member absent, a member of the wrong type, or a list
// given as null refuses the whole answer with one fragment naming the first
// mismatch met (an object's members in their own order, then the first
// required member missing); an optional member absent or null is none; an
// absent list is empty.
Expected<OptionsMap, std::string> options_map_from_value(nlohmann::json&& v);

// Writers. Lists of the options map are always written ([] when empty) except
// componentsOff and componentsOn; absent optionals are left out.
std::string write_options_map_json(const OptionsMap& map);
std::string write_table_json(const Table& table);
std::string write_report_json(const Report& report);

}  // namespace tarnsight
