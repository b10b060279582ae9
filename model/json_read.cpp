/*
 * Turns single JSON values into C++ values and words the refusal when a value does not fit. Each
 * reader checks the JSON type first, then the range where there is one, and returns either success
 * or a message built by the refusal templates, which describe the offending value through
 * json_found_text. The sized integer readers share read_integer, which does the range check before
 * they narrow the result. The string, boolean and integer readers write their output on success
 * alone, so a refused value leaves the caller's variable as it was.
 */
#include "model/json_read.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "model/json_write.h"

namespace tarnsight {

namespace {

// Shortest digits that read back as the same double, without an exponent. The longest case is a
// negative number near 1e-308: sign, "0.", 307 zeros and up to 17 digits make 327 characters, so
// the buffer suffices and r.ec need not be checked.
std::string float_text(double d) {
  if (!std::isfinite(d)) return std::isnan(d) ? "NaN" : (d < 0 ? "-inf" : "inf");
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  // to_chars prints 1.0 as "1"; the suffix keeps it distinguishable from the integer 1 in
  // messages.
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string json_found_text(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<uint64_t>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<int64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case nlohmann::json::value_t::string:
      return "string " + json_quote(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "unknown value";
  }
}

std::string json_missing_field(std::string_view key) {
  return fmt::format("missing field `{}`", key);
}

std::string json_invalid_length(size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string json_invalid_type(const nlohmann::json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", json_found_text(found), expected);
}

std::string json_invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string json_unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string s = fmt::format("unknown variant `{}`, expected one of ", name);
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) s += ", ";
    s += '`';
    s += names[i];
    s += '`';
  }
  return s;
}

JsonReadStatus json_read_str(const nlohmann::json& v, std::string& out) {
  if (!v.is_string()) return unexpected(json_invalid_type(v, "a string"));
  out = v.get_ref<const std::string&>();
  return {};
}

JsonReadStatus json_read_bool(const nlohmann::json& v, bool& out) {
  if (!v.is_boolean()) return unexpected(json_invalid_type(v, "a boolean"));
  out = v.get<bool>();
  return {};
}

namespace {

// Any integer within [lo, hi]; floating point and other types are refused.
JsonReadStatus read_integer(const nlohmann::json& v, int64_t lo, uint64_t hi, std::string_view type,
                            int64_t& signed_out, uint64_t& unsigned_out) {
  // The unsigned test has to come first: is_number_integer() is also true for unsigned values, and
  // reading one above the int64_t maximum as signed would turn it negative.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > hi) return unexpected(json_invalid_value(json_found_text(v), type));
    unsigned_out = u;
    // Wraps for values above the int64_t maximum; json_read_i32, the one caller that uses the
    // signed result, passes a limit far below that.
    signed_out = static_cast<int64_t>(u);
    return {};
  }
  if (v.is_number_integer()) {
    const int64_t i = v.get<int64_t>();
    // The i >= 0 guard keeps negatives out of the unsigned comparison. Without it, -5 read as i32
    // would become 2^64 - 5 and be refused as above hi.
    if (i < lo || (i >= 0 && static_cast<uint64_t>(i) > hi)) {
      return unexpected(json_invalid_value(json_found_text(v), type));
    }
    signed_out = i;
    unsigned_out = static_cast<uint64_t>(i);
    return {};
  }
  return unexpected(json_invalid_type(v, type));
}

}  // namespace

JsonReadStatus json_read_u64(const nlohmann::json& v, uint64_t& out) {
  int64_t s = 0;
  return read_integer(v, 0, std::numeric_limits<uint64_t>::max(), "u64", s, out);
}

// The string form is accepted when the whole text is digits, fits 64 bits, has no leading zero and
// exceeds kJsonExactIntegerMax, so each number has one accepted spelling. Other strings, such as
// "5", fall through to json_read_u64 and are refused as a wrong type. An empty string fails in
// from_chars, before text[0] is looked at.
JsonReadStatus json_read_u64_exact(const nlohmann::json& v, uint64_t& out) {
  if (v.is_string()) {
    const std::string& text = v.get_ref<const std::string&>();
    uint64_t u = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), u);
    if (r.ec == std::errc() && r.ptr == text.data() + text.size() && text[0] != '0' &&
        u > kJsonExactIntegerMax) {
      out = u;
      return {};
    }
  }
  return json_read_u64(v, out);
}

JsonReadStatus json_read_u32(const nlohmann::json& v, uint32_t& out) {
  int64_t s = 0;
  uint64_t u = 0;
  auto r = read_integer(v, 0, std::numeric_limits<uint32_t>::max(), "u32", s, u);
  if (r) out = static_cast<uint32_t>(u);
  return r;
}

JsonReadStatus json_read_u8(const nlohmann::json& v, uint8_t& out) {
  int64_t s = 0;
  uint64_t u = 0;
  auto r = read_integer(v, 0, std::numeric_limits<uint8_t>::max(), "u8", s, u);
  if (r) out = static_cast<uint8_t>(u);
  return r;
}

JsonReadStatus json_read_i32(const nlohmann::json& v, int32_t& out) {
  int64_t s = 0;
  uint64_t u = 0;
  auto r = read_integer(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                        "i32", s, u);
  if (r) out = static_cast<int32_t>(s);
  return r;
}

JsonReadStatus json_read_enum_index(const nlohmann::json& v,
                                    std::span<const std::string_view> names, size_t& index) {
  // Linear search; sets index on a match, before the object form's payload has been checked, so
  // index means something only when the final status is success.
  const auto find = [&](const std::string& name) -> JsonReadStatus {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        index = i;
        return {};
      }
    }
    return unexpected(json_unknown_variant(name, names));
  };
  if (v.is_string()) return find(v.get_ref<const std::string&>());
  if (v.is_object()) {
    if (v.size() != 1) return unexpected(json_invalid_value("map", "map with a single key"));
    const auto it = v.begin();
    if (auto r = find(it.key()); !r) return r;
    // With "a" among the names, {"a": null} reads like "a", while {"a": 1} is refused with
    // "invalid type: integer `1`, expected unit variant".
    if (!it.value().is_null()) return unexpected(json_invalid_type(it.value(), "unit variant"));
    return {};
  }
  return unexpected(json_invalid_type(v, "string or map"));
}

}  // namespace tarnsight
