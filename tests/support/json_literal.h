// Parses a JSON literal in a test with the project's strict reader.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace tarnsight::testing {

// The value of the text; a fault fails the current test and gives null.
nlohmann::json json_literal(std::string_view text);

}  // namespace tarnsight::testing
