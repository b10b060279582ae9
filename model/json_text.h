// The strict JSON text reader. It is the only way this project turns JSON
// text into values: RFC 8259 grammar exactly, strings valid UTF-8, numbers
// keeping their kind (unsigned, signed, floating point), at most 127 levels of
// nesting, and faults reported as "{phrase} at line {line} column {column}".
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace tarnsight {

// Arrays and objects nest at most this deep, the outermost counting as 1.
inline constexpr int kJsonMaxDepth = 127;

// A position in the text: line from 1; column the 1-based byte position of a
// byte on its line, or, at the end of the input, the number of bytes on the
// last line.
struct JsonTextPosition {
  size_t line = 1;
  size_t column = 0;
  bool operator==(const JsonTextPosition&) const = default;
};

struct JsonTextError {
  std::string phrase;  // e.g. "trailing characters"
  JsonTextPosition position;
  // "{phrase} at line {line} column {column}"
  std::string text() const;
  bool operator==(const JsonTextError&) const = default;
};

struct JsonRepeatedKey {
  std::string key;
  JsonTextPosition position;  // of the repeated key's opening quote
};

struct JsonDocument {
  nlohmann::json value;
  // The first key met twice in one object, anywhere in the value (the value
  // keeps the key's last member).
  std::optional<JsonRepeatedKey> repeated_key;
};

// One JSON value, then only white space (else "trailing characters").
Expected<JsonDocument, JsonTextError> parse_json_text(std::string_view text);

// The position of a byte offset in the text (offset == size: end of input).
JsonTextPosition json_text_position(std::string_view text, size_t offset);

// Reads a top-level object member by member, in text order:
//
//   JsonTextReader r(text);
//   if (auto e = r.open_object(); !e) ...
//   while (true) {
//     auto key = r.next_key();          // nullopt once the object closes
//     ...
//     auto value = r.read_value();      // the member's value, whole
//   }
//   r.finish();                         // "trailing characters" check
//
// The top-level object is nesting level 1. Callers that want their own wording
// for what precedes the object can look at peek() first.
class JsonTextReader {
 public:
  struct Member {
    std::string key;
    JsonTextPosition position;  // of the key's opening quote
  };

  explicit JsonTextReader(std::string_view text) : text_(text) {}

  // Skips white space and returns the next byte without taking it; nullopt at
  // the end of the input.
  std::optional<char> peek();

  // Skips white space and takes "{". End of input: "EOF while parsing a
  // value"; anything else: "expected value" when it cannot start a value.
  // A value other than an object is read whole and refused as
  // "invalid type: {found}, expected a JSON object".
  Expected<void, JsonTextError> open_object();

  // The next member's key, consuming the ":" after it, or nullopt when the
  // object closes.
  Expected<std::optional<Member>, JsonTextError> next_key();

  // The value of the member whose key was just taken.
  Expected<nlohmann::json, JsonTextError> read_value();

  // Only white space may remain.
  Expected<void, JsonTextError> finish();

  // The current position (after white space already skipped).
  JsonTextPosition position() const;
  // A fault at the current position.
  JsonTextError error_here(std::string phrase) const;

  // The first key met twice in one object inside any value read so far.
  const std::optional<JsonRepeatedKey>& repeated_key() const { return repeated_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  // Positions are counted on from the last one worked out, so asking for each
  // member's position costs no more than one pass over the text.
  mutable size_t mark_ = 0;
  mutable size_t mark_line_ = 1;
  mutable size_t mark_line_start_ = 0;
  std::optional<JsonRepeatedKey> repeated_;
  bool first_member_ = true;
  bool closed_ = false;
};

// A forward reader for decoders that take only the plain shape this
// project's own writers give (keys in bytewise order, each once, integers
// without sign where none is needed, strings and enumerations as strings) and
// give up on anything else. Everything taken is checked as parse_json_text
// checks it, so a decoder that reaches the end has read what the strict
// reader would have read; a false answer only means "read it the strict way",
// which also words any fault. The text must outlive the reader (keys point
// into it).
class JsonScan {
 public:
  enum class Step { item, end, give_up };

  explicit JsonScan(std::string_view text) : text_(text) {}

  // Skips white space and takes `c` if it comes next.
  bool take(char c);
  // Only white space remains.
  bool at_end();

  // Takes "{" or "[", one nesting level deeper (the strict reader's limit
  // holds).
  bool open(char bracket);
  // The next member of an open object: its key, which must follow `previous`
  // in bytewise order (empty: the first member), and the ":" after it; end
  // once "}" is taken.
  Step next_key(std::string_view previous, std::string_view& key);
  // The next element of an open array; end once "]" is taken.
  Step next_element(bool first);

  bool string(std::string& out);
  // A string of printable ASCII without escapes, as it stands in the text.
  bool plain_string(std::string_view& out);
  bool boolean(bool& out);
  // Takes "null" if it comes next.
  bool null();
  // Integers as the strict reader keeps them: unsigned, or negative (not -0).
  bool unsigned_integer(uint64_t& out);
  bool integer(int64_t& out);
  // Any value, checked whole; gives up on a key repeated inside it.
  bool skip_value();

 private:
  void skip_ws();
  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace tarnsight
