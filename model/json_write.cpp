/*
 * Builds JSON in two ways: as text appended to a caller's string, and as members set in
 * nlohmann::json objects. In the text form, strings and keys go through json_write_string, which
 * escapes and repairs them, while JsonObjectWriter::key places the commas, so each key call must
 * be followed by exactly one value. In the value form, object_of first makes sure the target is an
 * object, and json_text_value repairs free text before it is stored. Setting a key again replaces
 * its value there, whereas the text form would write the member twice.
 */
#include "model/json_write.h"

#include <charconv>

#include "base/utf8.h"

namespace tarnsight {

// Alternates between copying a plain run and handling the one byte or sequence that stopped it.
// For a"b it copies a, writes \", then copies b. Output is appended, so what out already holds
// stays in place.
void json_write_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    // Copy the run that needs nothing done in one go.
    const size_t run = i;
    // The run may be empty, when two special bytes are adjacent. Reaching the end of the text here
    // means only the closing quote is left to write.
    i = json_plain_run_end(text, i);
    out.append(text.substr(run, i - run));
    if (i >= text.size()) break;
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80) {
      // A zero length marks an invalid sequence, and bad then tells how many bytes to skip. The
      // loop moves on by that count alone.
      size_t bad = 0;
      const size_t len = utf8_sequence_length(text, i, &bad);
      if (len) {
        out.append(text.substr(i, len));
        i += len;
      } else {
        // These three bytes are U+FFFD in UTF-8. One is written for the whole skipped part, not
        // one per byte.
        out.append("\xEF\xBF\xBD");
        i += bad;
      }
      continue;
    }
    switch (b) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    }
    ++i;
  }
  out.push_back('"');
}

std::string json_quote(std::string_view text) {
  std::string s;
  // Room for the text and its two quotes; escapes or replacement characters can still make the
  // string grow.
  s.reserve(text.size() + 2);
  json_write_string(s, text);
  return s;
}

void json_write_u64(std::string& out, uint64_t v) {
  // The largest uint64_t has 20 digits, so the buffer always suffices and the result needs no
  // error check. to_chars writes no terminating zero, hence the append up to r.ptr.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// 9007199254740991 is written as a bare number, 9007199254740992 as "9007199254740992". Digits
// need no escaping, so the quotes are added directly.
void json_write_u64_exact(std::string& out, uint64_t v) {
  if (v <= kJsonExactIntegerMax) return json_write_u64(out, v);
  out.push_back('"');
  json_write_u64(out, v);
  out.push_back('"');
}

void json_write_i64(std::string& out, int64_t v) {
  // The longest value, the minimum int64_t, takes a sign and 19 digits, 20 characters in all.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The flag belongs to one object, so a nested object needs its own writer on the same string;
// otherwise its first member would start with a comma.
void JsonObjectWriter::key(std::string_view k) {
  if (any) out.push_back(',');
  any = true;
  json_write_string(out, k);
  out.push_back(':');
}

void json_field_str(JsonObjectWriter& w, std::string_view key, std::string_view value) {
  w.key(key);
  json_write_string(w.out, value);
}

void json_field_opt_str(JsonObjectWriter& w, std::string_view key,
                        const std::optional<std::string>& value) {
  if (value) json_field_str(w, key, *value);
}

void json_field_u64(JsonObjectWriter& w, std::string_view key, uint64_t value) {
  w.key(key);
  json_write_u64(w.out, value);
}

void json_field_i64(JsonObjectWriter& w, std::string_view key, int64_t value) {
  w.key(key);
  json_write_i64(w.out, value);
}

// Zero is written as 0, not taken as absent.
void json_field_opt_u64(JsonObjectWriter& w, std::string_view key, uint64_t value) {
  json_field_u64(w, key, value);
}

void json_field_bool(JsonObjectWriter& w, std::string_view key, bool value) {
  w.key(key);
  w.out.append(value ? "true" : "false");
}

void json_write_texts(std::string& out, const std::vector<std::string>& items) {
  out.push_back('[');
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out.push_back(',');
    json_write_string(out, items[i]);
  }
  out.push_back(']');
}

void json_field_texts(JsonObjectWriter& w, std::string_view key,
                      const std::vector<std::string>& items) {
  w.key(key);
  json_write_texts(w.out, items);
}

void serialize_change_category(std::string& out, ChangeCategory c) {
  json_write_string(out, change_category_str(c));
}

void serialize_category_field(JsonObjectWriter& w, ChangeCategory c) {
  w.key("category");
  serialize_change_category(w.out, c);
}

// Valid text is copied unchanged; only invalid text goes through the lossy conversion. By default
// dump() throws on invalid UTF-8, so strings must be repaired before they are stored.
nlohmann::json json_text_value(std::string_view text) {
  if (utf8_valid(text)) return nlohmann::json(std::string(text));
  return nlohmann::json(utf8_lossy(text));
}

namespace {
// Anything that is not an object, a default null included, is replaced by an empty object and its
// old content is lost. An existing object keeps its members.
nlohmann::json::object_t& object_of(nlohmann::json& obj) {
  if (!obj.is_object()) obj = nlohmann::json::object();
  return obj.get_ref<nlohmann::json::object_t&>();
}
}  // namespace

void value_map_field_str(nlohmann::json& obj, std::string_view key, std::string_view value) {
  object_of(obj)[std::string(key)] = json_text_value(value);
}

void value_map_field_opt_str(nlohmann::json& obj, std::string_view key,
                             const std::optional<std::string>& value) {
  if (value) value_map_field_str(obj, key, *value);
}

void value_map_field_u64(nlohmann::json& obj, std::string_view key, uint64_t value) {
  object_of(obj)[std::string(key)] = value;
}

void value_map_field_opt_u64(nlohmann::json& obj, std::string_view key,
                             std::optional<uint64_t> value) {
  if (value) value_map_field_u64(obj, key, *value);
}

void value_map_field_bool(nlohmann::json& obj, std::string_view key, bool value) {
  object_of(obj)[std::string(key)] = value;
}

void value_map_field_certainty(nlohmann::json& obj, std::string_view key, Certainty c) {
  object_of(obj)[std::string(key)] = std::string(certainty_str(c));
}

void value_map_field_category(nlohmann::json& obj, std::string_view key, ChangeCategory c) {
  object_of(obj)[std::string(key)] = std::string(change_category_str(c));
}

void value_map_field_texts(nlohmann::json& obj, std::string_view key,
                           const std::vector<std::string>& texts) {
  // The list is filled through a reference to its underlying vector, so space can be reserved
  // once, and is then moved into the object without copying the strings.
  nlohmann::json list = nlohmann::json::array();
  auto& a = list.get_ref<nlohmann::json::array_t&>();
  a.reserve(texts.size());
  for (const auto& t : texts) a.push_back(json_text_value(t));
  object_of(obj)[std::string(key)] = std::move(list);
}

}  // namespace tarnsight
