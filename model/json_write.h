// Writers of the two JSON forms.
//
// Text form: compact JSON text appended to one growing string, members in the
// order the caller writes them. Value form: nlohmann::json objects, whose keys
// print in bytewise order.
//
// Neither form fails: texts that are not valid UTF-8 are repaired as they are
// written (one U+FFFD per maximal invalid subpart), so any later dump() of a
// value built here is safe too.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/records_facts.h"

namespace tarnsight {

// The end of the run from `i` of bytes that a JSON string holds as they are:
// printable ASCII other than the quote and the backslash. Eight bytes at a
// time while none of them needs anything done.
inline size_t json_plain_run_end(std::string_view text, size_t i) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  const char* p = text.data();
  while (i + 8 <= text.size()) {
    uint64_t v = 0;
    std::memcpy(&v, p + i, 8);
    const uint64_t quote = v ^ (kOnes * '"');
    const uint64_t backslash = v ^ (kOnes * '\\');
    // A high bit for each byte below 0x20, equal to either, or above 0x7F.
    // Borrows can mark a byte above a marked one, never below it, so the
    // lowest mark is the first byte that needs care.
    const uint64_t special = (((v - kOnes * 0x20) & ~v) | ((quote - kOnes) & ~quote) |
                              ((backslash - kOnes) & ~backslash) | v) &
                             kHigh;
    if (special) return i + static_cast<size_t>(std::countr_zero(special) / 8);
    i += 8;
  }
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(p[i]);
    if (b < 0x20 || b == '"' || b == '\\' || b >= 0x80) break;
    ++i;
  }
  return i;
}

// Appends text as a JSON string: \" \\ \b \t \n \f \r, other characters below
// 32 as \u00xx (lower-case hex); everything else, "/" and U+007F included, raw.
void json_write_string(std::string& out, std::string_view text);
// The same, as a new string.
std::string json_quote(std::string_view text);

// Decimal integers.
void json_write_u64(std::string& out, uint64_t v);
void json_write_i64(std::string& out, int64_t v);

// The largest integer a JavaScript number holds exactly (2^53 - 1).
inline constexpr uint64_t kJsonExactIntegerMax = 9007199254740991;
// A record's unsigned integer in the text form the page reads: a number up
// to kJsonExactIntegerMax, above it a string of its decimal digits, which the
// page shows as it stands and the record readers take back.
void json_write_u64_exact(std::string& out, uint64_t v);

// An object being written in the text form: remembers whether a member has
// been written, for the ",". Writes "{" on open() and "}" on close().
struct JsonObjectWriter {
  std::string& out;
  bool any = false;

  explicit JsonObjectWriter(std::string& o) : out(o) {}
  void open() { out.push_back('{'); }
  void close() { out.push_back('}'); }
  // Writes "," when needed, the key and ":"; the caller writes the value.
  void key(std::string_view k);
};

// Text-form member writers.
void json_field_str(JsonObjectWriter& w, std::string_view key, std::string_view value);
// Written only when present.
void json_field_opt_str(JsonObjectWriter& w, std::string_view key,
                        const std::optional<std::string>& value);
void json_field_u64(JsonObjectWriter& w, std::string_view key, uint64_t value);
void json_field_i64(JsonObjectWriter& w, std::string_view key, int64_t value);
// Writes the number; callers call it only for a present value.
void json_field_opt_u64(JsonObjectWriter& w, std::string_view key, uint64_t value);
void json_field_bool(JsonObjectWriter& w, std::string_view key, bool value);
// A list of texts, always written (an empty list as []).
void json_write_texts(std::string& out, const std::vector<std::string>& items);
void json_field_texts(JsonObjectWriter& w, std::string_view key,
                      const std::vector<std::string>& items);

// A change category as its JSON string.
void serialize_change_category(std::string& out, ChangeCategory c);
// The member "category", with the separator when it is not the first member.
void serialize_category_field(JsonObjectWriter& w, ChangeCategory c);

// A text as a JSON string value, repaired to valid UTF-8.
nlohmann::json json_text_value(std::string_view text);

// Value-form member writers: insert one member into an object value.
void value_map_field_str(nlohmann::json& obj, std::string_view key, std::string_view value);
// Inserted only when present.
void value_map_field_opt_str(nlohmann::json& obj, std::string_view key,
                             const std::optional<std::string>& value);
void value_map_field_u64(nlohmann::json& obj, std::string_view key, uint64_t value);
void value_map_field_opt_u64(nlohmann::json& obj, std::string_view key,
                             std::optional<uint64_t> value);
void value_map_field_bool(nlohmann::json& obj, std::string_view key, bool value);
void value_map_field_certainty(nlohmann::json& obj, std::string_view key, Certainty c);
void value_map_field_category(nlohmann::json& obj, std::string_view key, ChangeCategory c);
// Always inserted, [] when empty.
void value_map_field_texts(nlohmann::json& obj, std::string_view key,
                           const std::vector<std::string>& texts);

}  // namespace tarnsight
