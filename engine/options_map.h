// The options map answer of the "options_map" job.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tarnsight {

// The map as a JSON value: "kind", "millis", "notTried", "note" (when there
// is one), "properties", "runs", "unread".
nlohmann::json build_options_map_value(const std::string& path,
                                       const std::vector<std::string>& transforms);

}  // namespace tarnsight
