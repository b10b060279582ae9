// Reading records from JSON values: the dispatch on the JSON type, the
// primitive member readers and the refusal messages.
//
// A refusal is one lower-case fragment such as "missing field `facts`" or
// "invalid type: null, expected a sequence"; the first one ends the reading of
// the whole document.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace tarnsight {

// Success, or the refusal that ended the reading.
using JsonReadStatus = Expected<void, std::string>;

// What was found, as refusals name it: "null", "boolean `true`", "integer `-1`",
// "floating point `1.0`", "string \"x\"", "sequence", "map".
std::string json_found_text(const nlohmann::json& v);

// Refusal templates.
std::string json_missing_field(std::string_view key);
std::string json_invalid_length(size_t length, std::string_view expected);
std::string json_invalid_type(const nlohmann::json& found, std::string_view expected);
std::string json_invalid_value(std::string_view found, std::string_view expected);
std::string json_unknown_variant(std::string_view name, std::span<const std::string_view> names);

// Primitive readers: the value must have the member's JSON type.
JsonReadStatus json_read_str(const nlohmann::json& v, std::string& out);
JsonReadStatus json_read_bool(const nlohmann::json& v, bool& out);
JsonReadStatus json_read_u64(const nlohmann::json& v, uint64_t& out);
// A record's unsigned integer: a number, or the string of decimal digits
// json_write_u64_exact writes for one above 2^53 - 1.
JsonReadStatus json_read_u64_exact(const nlohmann::json& v, uint64_t& out);
JsonReadStatus json_read_u32(const nlohmann::json& v, uint32_t& out);
JsonReadStatus json_read_u8(const nlohmann::json& v, uint8_t& out);
JsonReadStatus json_read_i32(const nlohmann::json& v, int32_t& out);

// An enumeration: a string naming a value, or an object with a single member
// named after a value whose value is null. Gives the value's index in names.
JsonReadStatus json_read_enum_index(const nlohmann::json& v,
                                    std::span<const std::string_view> names, size_t& index);

}  // namespace tarnsight
