/*
 * Walks a JSON value recursively and appends its compact text to the buffer of a JsonDump. The
 * buffer goes to the stream when a value begins and it already holds kPiece bytes or more. Most
 * scalars are appended directly; floating-point numbers and strings with broken UTF-8 pass through
 * the library's serializer into the same buffer. When the outermost call returns, the tail of the
 * text is still buffered, so the caller must end with finish().
 */
#include "model/json_dump.h"

#include "base/utf8.h"
#include "model/json_write.h"

namespace tarnsight {

using json = nlohmann::json;

namespace {

// A value as dump(-1, ' ', false, replace) writes it, appended to `text`.
void dump_by_library(std::string& text, const json& value) {
  nlohmann::detail::serializer<json> s(nlohmann::detail::output_adapter<char>(text), ' ',
                                       json::error_handler_t::replace);
  // The flags are pretty-printing and ASCII-only output: with both off, non-ASCII characters stay
  // as UTF-8 bytes.
  s.dump(value, false, false, 0);
}

// A string as the library writes it: valid UTF-8 escapes the same way through
// json_write_string; anything else keeps the library's own repair.
void dump_string(std::string& text, const std::string& s) {
  if (utf8_valid(s)) {
    json_write_string(text, s);
  } else {
    dump_by_library(text, json(s));
  }
}

}  // namespace

void JsonDump::hand_over() {
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  text.clear();
}

void json_dump_value(JsonDump& d, const json& value) {
  // The size is checked once per value, before it is written, so one long string can take the
  // buffer far past kPiece.
  d.piece();
  std::string& text = d.text;
  switch (value.type()) {
    case json::value_t::object: {
      text.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const json::object_t&>()) {
        if (!first) text.push_back(',');
        first = false;
        dump_string(text, key);
        text.push_back(':');
        json_dump_value(d, member);
      }
      text.push_back('}');
      return;
    }
    case json::value_t::array: {
      text.push_back('[');
      bool first = true;
      for (const json& item : value.get_ref<const json::array_t&>()) {
        if (!first) text.push_back(',');
        first = false;
        json_dump_value(d, item);
      }
      text.push_back(']');
      return;
    }
    case json::value_t::string:
      dump_string(text, value.get_ref<const std::string&>());
      return;
    case json::value_t::number_unsigned:
      json_write_u64(text, value.get<uint64_t>());
      return;
    case json::value_t::number_integer:
      json_write_i64(text, value.get<int64_t>());
      return;
    case json::value_t::boolean:
      text.append(value.get<bool>() ? "true" : "false");
      return;
    case json::value_t::null:
      text.append("null");
      return;
    default:
      // Floating-point numbers land here.
      dump_by_library(text, value);
      return;
  }
}

}  // namespace tarnsight
