/*
 * Parses decimal and hexadecimal text strictly: a stray character or a value out of range gives
 * nullopt, not a partial result. The 32-bit parsers run their 64-bit counterparts and then check
 * the range. The signed one takes off the sign and leaves the digits to parse_decimal_u64.
 */
#include "base/number_text.h"

namespace tarnsight {

std::optional<uint64_t> parse_decimal_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, because the product could wrap. After 1844674407370955161 a final
    // 5 still fits and gives UINT64_MAX, but a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<uint32_t> parse_decimal_u32(std::string_view text) {
  const std::optional<uint64_t> value = parse_decimal_u64(text);
  if (!value || *value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

std::optional<int64_t> parse_decimal_i64(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  // parse_decimal_u64 would itself accept this plus, letting "-+5" through.
  if (text.starts_with('+')) return std::nullopt;  // one sign at most
  const std::optional<uint64_t> magnitude = parse_decimal_u64(text);
  // The negative side reaches one further, so that INT64_MIN can be parsed.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (!magnitude || *magnitude > limit) return std::nullopt;
  return static_cast<int64_t>(negative ? ~*magnitude + 1 : *magnitude);  // two's complement
}

std::optional<int32_t> parse_decimal_i32(std::string_view text) {
  const std::optional<int64_t> value = parse_decimal_i64(text);
  if (!value || *value < INT32_MIN || *value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*value);
}

std::optional<std::vector<uint8_t>> hex_bytes(std::string_view text) {
  // Empty text passes and gives an empty vector, not nullopt.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_digit(text[i]);
    const int lo = hex_digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

}  // namespace tarnsight
