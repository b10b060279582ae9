/*
 * Reads JSON text in three ways that share one strict recursive-descent parser. parse_json_text
 * builds the whole document at once. JsonTextReader walks the members of a top-level object:
 * open_object first, then next_key and read_value in turn until next_key gives no member, then
 * finish. JsonScan is a cursor for text of an expected plain shape; it answers false or give_up
 * without a reason, while the other two return a phrase with a line and column. The parser works
 * on byte offsets, and its faults become positions when they are reported.
 */
#include "model/json_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "base/number_text.h"
#include "base/utf8.h"
#include "model/json_read.h"
#include "model/json_write.h"

namespace tarnsight {

std::string JsonTextError::text() const {
  return fmt::format("{} at line {} column {}", phrase, position.line, position.column);
}

// Columns count bytes, not characters. An offset on a byte gives that byte's 1-based column, while
// the end of the text gives the column of the last byte: in "ab", offsets 1 and 2 both give column
// 2. After a final newline the end is column 0.
JsonTextPosition json_text_position(std::string_view text, size_t offset) {
  if (offset > text.size()) offset = text.size();
  JsonTextPosition p;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = offset - line_start + (offset < text.size() ? 1 : 0);
  return p;
}

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Recursive-descent parser over one text. Errors carry the byte offset at
// which they were found; positions are worked out only for the error.
class Parser {
 public:
  // Keeps a view, so the text must outlive the parser.
  explicit Parser(std::string_view text) : t_(text) {}

  // The parsing methods return a fault, or nullopt on success with pos just past what they read.
  // Each phrase is a string literal, so the pointer stays valid after the parser is gone.
  struct Fault {
    const char* phrase;
    size_t offset;
  };

  // Public so that the two cursors below can start a parser in the middle of the text and take
  // over its end point on success.
  size_t pos = 0;
  // The first repeat noticed, which is not a fault. A repeat is noted after its value has been
  // parsed, so one nested in that value is recorded ahead of the outer one.
  std::optional<JsonRepeatedKey> repeated;

  JsonTextError error(const Fault& f) const {
    return JsonTextError{f.phrase, json_text_position(t_, f.offset)};
  }

  void skip_ws() {
    while (pos < t_.size() && is_ws(t_[pos])) ++pos;
  }

  bool at_end() const { return pos >= t_.size(); }

  // Parses one value at nesting level `depth` (levels of the enclosing
  // containers); opening a container makes it depth + 1.
  std::optional<Fault> value(nlohmann::json& out, int depth) {
    skip_ws();
    if (at_end()) return Fault{"EOF while parsing a value", pos};
    const char c = t_[pos];
    switch (c) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"': {
        std::string s;
        if (auto f = string(s)) return f;
        out = std::move(s);
        return std::nullopt;
      }
      case 't':
        return literal("true", out, nlohmann::json(true));
      case 'f':
        return literal("false", out, nlohmann::json(false));
      case 'n':
        return literal("null", out, nlohmann::json(nullptr));
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number(out);
        return Fault{"expected value", pos};
    }
  }

  // Checks the word alone, not what follows it: "truex" reads as true and leaves "x" for the
  // caller to refuse.
  std::optional<Fault> literal(std::string_view word, nlohmann::json& out, nlohmann::json v) {
    for (size_t i = 0; i < word.size(); ++i) {
      if (pos >= t_.size()) return Fault{"EOF while parsing a value", pos};
      if (t_[pos] != word[i]) return Fault{"expected value", pos};
      ++pos;
    }
    out = std::move(v);
    return std::nullopt;
  }

  std::optional<Fault> object(nlohmann::json& out, int depth) {
    // Checked before the bracket is consumed, so the fault points at it. This bounds the recursion
    // between value(), object() and array(), and with it the stack used by deeply nested input.
    if (depth > kJsonMaxDepth) return Fault{"recursion limit exceeded", pos};
    ++pos;  // '{'
    out = nlohmann::json::object();
    auto& map = out.get_ref<nlohmann::json::object_t&>();
    skip_ws();
    if (at_end()) return Fault{"EOF while parsing an object", pos};
    if (t_[pos] == '}') {
      ++pos;
      return std::nullopt;
    }
    while (true) {
      std::string key;
      if (auto f = key_and_colon(key)) return f;
      // Copied before value() runs, because an object nested in the value overwrites key_at_ with
      // its own keys.
      const size_t key_at = key_at_;
      nlohmann::json v;
      if (auto f = value(v, depth)) return f;
      // A repeated key finds the existing entry and the assignment below replaces its value, so
      // the last one wins: {"a":1,"a":2} gives 2 and records the position of the second "a".
      auto [it, inserted] = map.try_emplace(std::move(key));
      it->second = std::move(v);
      if (!inserted && !repeated)
        repeated = JsonRepeatedKey{it->first, json_text_position(t_, key_at)};
      skip_ws();
      if (at_end()) return Fault{"EOF while parsing an object", pos};
      if (t_[pos] == '}') {
        ++pos;
        return std::nullopt;
      }
      if (t_[pos] != ',') return Fault{"expected `,` or `}`", pos};
      ++pos;
      skip_ws();
      if (at_end()) return Fault{"EOF while parsing a value", pos};
      // Looked for here so that {"a":1,} is reported as a trailing comma; key_and_colon would say
      // that the key must be a string.
      if (t_[pos] == '}') return Fault{"trailing comma", pos};
    }
  }

  // A member key followed by ":"; white space before either is skipped.
  std::optional<Fault> key_and_colon(std::string& key) {
    skip_ws();
    if (at_end()) return Fault{"EOF while parsing an object", pos};
    if (t_[pos] != '"') return Fault{"key must be a string", pos};
    key_at_ = pos;
    if (auto f = string(key)) return f;
    skip_ws();
    if (at_end()) return Fault{"EOF while parsing an object", pos};
    if (t_[pos] != ':') return Fault{"expected `:`", pos};
    ++pos;
    return std::nullopt;
  }

  std::optional<Fault> array(nlohmann::json& out, int depth) {
    if (depth > kJsonMaxDepth) return Fault{"recursion limit exceeded", pos};
    ++pos;  // '['
    out = nlohmann::json::array();
    auto& list = out.get_ref<nlohmann::json::array_t&>();
    skip_ws();
    if (at_end()) return Fault{"EOF while parsing a list", pos};
    if (t_[pos] == ']') {
      ++pos;
      return std::nullopt;
    }
    while (true) {
      // The element is parsed in place. The reference from back() stays valid because this list
      // does not grow again until value() has returned.
      list.emplace_back();
      if (auto f = value(list.back(), depth)) return f;
      skip_ws();
      if (at_end()) return Fault{"EOF while parsing a list", pos};
      if (t_[pos] == ']') {
        ++pos;
        return std::nullopt;
      }
      if (t_[pos] != ',') return Fault{"expected `,` or `]`", pos};
      ++pos;
      skip_ws();
      if (at_end()) return Fault{"EOF while parsing a value", pos};
      if (t_[pos] == ']') return Fault{"trailing comma", pos};
    }
  }

  // Four hex digits after "\u"; pos is at the first digit.
  std::optional<Fault> hex4(uint32_t& v) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos >= t_.size()) return Fault{"EOF while parsing a string", pos};
      const int d = hex_digit(t_[pos]);
      if (d < 0) return Fault{"invalid escape", pos};
      v = v * 16 + static_cast<uint32_t>(d);
      ++pos;
    }
    return std::nullopt;
  }

  // A string; pos is at the opening quote.
  std::optional<Fault> string(std::string& out) {
    ++pos;
    while (true) {
      // Copy the plain run in one go.
      const size_t run = pos;
      pos = json_plain_run_end(t_, pos);
      out.append(t_.substr(run, pos - run));
      if (pos >= t_.size()) return Fault{"EOF while parsing a string", pos};
      // The run must end at a quote, a control byte, a byte from 0x80 up or a backslash. The tests
      // below handle the first three, and whatever remains is treated as a backslash.
      const auto b = static_cast<unsigned char>(t_[pos]);
      if (b == '"') {
        ++pos;
        return std::nullopt;
      }
      if (b < 0x20)
        return Fault{"control character (\\u0000-\\u001F) found while parsing a string", pos};
      if (b >= 0x80) {
        size_t bad = 0;
        const size_t len = utf8_sequence_length(t_, pos, &bad);
        if (!len) {
          // A sequence cut short by the end of the input is an end of input.
          if (pos + bad >= t_.size()) return Fault{"EOF while parsing a string", t_.size()};
          // A bad lead byte is the fault itself; otherwise the byte that breaks
          // the sequence is.
          const auto lead = static_cast<unsigned char>(t_[pos]);
          // 0xC2 to 0xF4 are the bytes that can begin a multi-byte sequence. 0x80 to 0xC1 are
          // continuation bytes or overlong leads, and anything above 0xF4 would exceed U+10FFFF.
          const bool lead_ok = lead >= 0xC2 && lead <= 0xF4;
          return Fault{"invalid unicode code point", lead_ok ? pos + bad : pos};
        }
        out.append(t_.substr(pos, len));
        pos += len;
        continue;
      }
      // Backslash escape.
      ++pos;
      if (pos >= t_.size()) return Fault{"EOF while parsing a string", pos};
      const char e = t_[pos];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          ++pos;
          uint32_t cp = 0;
          if (auto f = hex4(cp)) return f;
          // A low surrogate with no high one before it. hex4 has moved past the digits, so pos - 1
          // is the last of them.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return Fault{"invalid unicode code point", pos - 1};
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate must be followed by "\u" and a low surrogate.
            if (pos >= t_.size()) return Fault{"EOF while parsing a string", pos};
            if (t_[pos] != '\\') return Fault{"invalid unicode code point", pos};
            ++pos;
            if (pos >= t_.size()) return Fault{"EOF while parsing a string", pos};
            if (t_[pos] != 'u') return Fault{"invalid unicode code point", pos};
            ++pos;
            uint32_t lo = 0;
            if (auto f = hex4(lo)) return f;
            if (lo < 0xDC00 || lo > 0xDFFF) return Fault{"invalid unicode code point", pos - 1};
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          append_utf8(out, cp);
          continue;  // pos already past the escape
        }
        default:
          return Fault{"invalid escape", pos};
      }
      ++pos;
    }
  }

  // A number; pos is at '-' or a digit.
  std::optional<Fault> number(nlohmann::json& out) {
    const size_t start = pos;
    const bool negative = t_[pos] == '-';
    if (negative) ++pos;
    if (pos >= t_.size()) return Fault{"EOF while parsing a value", pos};
    const size_t int_start = pos;
    if (t_[pos] == '0') {
      ++pos;
      // A leading zero must stand alone: "01" faults at the 1.
      if (pos < t_.size() && t_[pos] >= '0' && t_[pos] <= '9') return Fault{"invalid number", pos};
    } else if (t_[pos] >= '1' && t_[pos] <= '9') {
      while (pos < t_.size() && t_[pos] >= '0' && t_[pos] <= '9') ++pos;
    } else {
      return Fault{"invalid number", pos};
    }
    const size_t int_end = pos;
    bool is_float = false;
    if (pos < t_.size() && t_[pos] == '.') {
      is_float = true;
      ++pos;
      if (pos >= t_.size()) return Fault{"EOF while parsing a value", pos};
      if (t_[pos] < '0' || t_[pos] > '9') return Fault{"invalid number", pos};
      while (pos < t_.size() && t_[pos] >= '0' && t_[pos] <= '9') ++pos;
    }
    if (pos < t_.size() && (t_[pos] == 'e' || t_[pos] == 'E')) {
      is_float = true;
      ++pos;
      if (pos < t_.size() && (t_[pos] == '+' || t_[pos] == '-')) ++pos;
      if (pos >= t_.size()) return Fault{"EOF while parsing a value", pos};
      if (t_[pos] < '0' || t_[pos] > '9') return Fault{"invalid number", pos};
      while (pos < t_.size() && t_[pos] >= '0' && t_[pos] <= '9') ++pos;
    }
    // The sign is left out so that the magnitude can be read as unsigned, which covers the full
    // uint64_t range and, for negatives, the magnitude 2^63.
    const std::string_view digits = t_.substr(int_start, int_end - int_start);
    if (!is_float) {
      uint64_t u = 0;
      const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), u);
      if (r.ec == std::errc()) {
        if (!negative) {
          out = u;
          return std::nullopt;
        }
        constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
        // Zero is excluded because an integer cannot keep the sign of "-0". The magnitude 2^63 is
        // taken from numeric_limits since it does not fit in int64_t before negation.
        if (u != 0 && u <= kMinMagnitude) {
          out = u == kMinMagnitude ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(u);
          return std::nullopt;
        }
        // "-0" and integers below the signed range read as floating point.
      }
    }
    // Reached by fractions, exponents and integers that fit neither 64-bit type:
    // 18446744073709551616 becomes a double.
    const std::string_view text = t_.substr(start, pos - start);
    double d = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    // from_chars reports too large and too small alike and leaves d unset, so overflows() decides:
    // 1e400 is refused, 1e-400 becomes 0.0 and -1e-400 becomes -0.0.
    if (r.ec == std::errc::result_out_of_range) {
      if (overflows(text)) return Fault{"number out of range", pos - 1};
      d = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
      return Fault{"invalid number", start};
    }
    out = d;
    return std::nullopt;
  }

  // Whether a number the double range cannot hold is too large (rather than
  // too small, which reads as zero). Decides by the decimal exponent of the
  // first significant digit.
  static bool overflows(std::string_view text) {
    // The result is the sign of point - first - 1 + exp. For 1e400 that is 1 - 0 - 1 + 400 = 400,
    // too large; for 0.001e-400 it is 1 - 3 - 1 - 400 = -403, too small.
    size_t i = 0;
    if (text[i] == '-') ++i;
    int64_t point = 0;   // digits before the decimal point
    int64_t first = -1;  // index among all digits of the first non-zero digit
    int64_t index = 0;
    bool after_point = false;
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
      if (text[i] == '.') {
        after_point = true;
        continue;
      }
      if (first < 0 && text[i] != '0') first = index;
      ++index;
      if (!after_point) ++point;
    }
    if (first < 0) return false;
    int64_t exp = 0;
    if (i < text.size()) {
      ++i;
      bool neg = false;
      // Reading text[i] after the "e" relies on number() having already required a digit in the
      // exponent.
      if (text[i] == '+' || text[i] == '-') neg = text[i++] == '-';
      for (; i < text.size(); ++i) {
        // Further digits are ignored once exp reaches 100000000, so it stays below 10^9 however
        // long the exponent is.
        if (exp < 100000000) exp = exp * 10 + (text[i] - '0');
      }
      if (neg) exp = -exp;
    }
    return point - first - 1 + exp >= 0;
  }

 private:
  std::string_view t_;
  // Offset of the opening quote of the key read last.
  size_t key_at_ = 0;
};

}  // namespace

// Parses exactly one value, with white space allowed on both sides. A repeated key does not fail
// the parse; it is handed to the caller in repeated_key, next to the value that won.
Expected<JsonDocument, JsonTextError> parse_json_text(std::string_view text) {
  Parser p(text);
  JsonDocument doc;
  if (auto f = p.value(doc.value, 0)) return unexpected(p.error(*f));
  p.skip_ws();
  if (!p.at_end()) return unexpected(p.error({"trailing characters", p.pos}));
  doc.repeated_key = std::move(p.repeated);
  return doc;
}

// The member-by-member reader keeps its own position and runs a fresh parser
// for each value, starting where the reader stands.

std::optional<char> JsonTextReader::peek() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
  // The character is not consumed, but the white space before it is, so after a successful peek
  // pos_ stands on that character.
  if (pos_ >= text_.size()) return std::nullopt;
  return text_[pos_];
}

// Counts lines from where the previous call stopped, so asking for the position of each member in
// turn scans the text once overall. If the cursor is behind the mark, counting starts again at the
// top. Columns follow the same rule as json_text_position.
JsonTextPosition JsonTextReader::position() const {
  if (pos_ < mark_) {
    mark_ = 0;
    mark_line_ = 1;
    mark_line_start_ = 0;
  }
  const size_t to = std::min(pos_, text_.size());
  for (size_t i = mark_; i < to; ++i) {
    if (text_[i] == '\n') {
      ++mark_line_;
      mark_line_start_ = i + 1;
    }
  }
  mark_ = to;
  return JsonTextPosition{mark_line_, to - mark_line_start_ + (to < text_.size() ? 1 : 0)};
}

JsonTextError JsonTextReader::error_here(std::string phrase) const {
  return JsonTextError{std::move(phrase), position()};
}

Expected<void, JsonTextError> JsonTextReader::open_object() {
  const auto c = peek();
  if (!c) return unexpected(error_here("EOF while parsing a value"));
  if (*c != '{') {
    // A value of another kind is parsed in full so that the message can name it: [1] gives
    // "invalid type: sequence, expected a JSON object". A syntax fault inside it is reported
    // instead.
    Parser p(text_);
    p.pos = pos_;
    const size_t start = pos_;
    nlohmann::json v;
    if (auto f = p.value(v, 0)) return unexpected(p.error(*f));
    return unexpected(
        JsonTextError{fmt::format("invalid type: {}, expected a JSON object", json_found_text(v)),
                      json_text_position(text_, start)});
  }
  ++pos_;
  first_member_ = true;
  closed_ = false;
  return {};
}

// Gives the next member's key with the cursor just past its colon, or no member once the object
// has closed, however often it is called after that. The value must be consumed by read_value
// before the next call, which expects a comma or the closing brace.
Expected<std::optional<JsonTextReader::Member>, JsonTextError> JsonTextReader::next_key() {
  if (closed_) return std::optional<Member>{};
  auto c = peek();
  if (!c) return unexpected(error_here("EOF while parsing an object"));
  if (*c == '}') {
    ++pos_;
    closed_ = true;
    return std::optional<Member>{};
  }
  if (!first_member_) {
    if (*c != ',') return unexpected(error_here("expected `,` or `}`"));
    ++pos_;
    c = peek();
    if (!c) return unexpected(error_here("EOF while parsing a value"));
    if (*c == '}') return unexpected(error_here("trailing comma"));
  }
  first_member_ = false;
  Parser p(text_);
  p.pos = pos_;
  Member m;
  // peek() has already skipped white space, so this is the position of the key's opening quote.
  m.position = position();
  if (auto f = p.key_and_colon(m.key)) return unexpected(p.error(*f));
  pos_ = p.pos;
  return std::optional<Member>{std::move(m)};
}

Expected<nlohmann::json, JsonTextError> JsonTextReader::read_value() {
  Parser p(text_);
  p.pos = pos_;
  nlohmann::json v;
  // Inside the top-level object: the value's containers start at level 2.
  if (auto f = p.value(v, 1)) return unexpected(p.error(*f));
  pos_ = p.pos;
  // Keeps the first repeat found inside any member's value. Repeats among the top-level keys are
  // not noticed here, because a fresh parser reads each key.
  if (p.repeated && !repeated_) repeated_ = std::move(p.repeated);
  return v;
}

Expected<void, JsonTextError> JsonTextReader::finish() {
  if (peek()) return unexpected(error_here("trailing characters"));
  return {};
}

// The plain reader: the strict parser's own string and value readers behind
// a cursor that declines every shape it was not built for.

void JsonScan::skip_ws() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

// On a mismatch nothing but white space has been consumed, so callers can try one character and
// then another.
bool JsonScan::take(char c) {
  skip_ws();
  if (pos_ >= text_.size() || text_[pos_] != c) return false;
  ++pos_;
  return true;
}

bool JsonScan::at_end() {
  skip_ws();
  return pos_ >= text_.size();
}

// Each successful open is matched by the decrement in next_key or next_element when the closing
// bracket is taken.
bool JsonScan::open(char bracket) {
  if (depth_ + 1 > kJsonMaxDepth || !take(bracket)) return false;
  ++depth_;
  return true;
}

// An empty previous marks the first member, which needs no comma; for that reason an empty key is
// given up on. Keys must rise strictly in byte order, so after "b" both "a" and a second "b" give
// up, which rules out repeats without storing the keys seen.
JsonScan::Step JsonScan::next_key(std::string_view previous, std::string_view& key) {
  if (take('}')) {
    --depth_;
    return Step::end;
  }
  if (!previous.empty() && !take(',')) return Step::give_up;
  if (!plain_string(key) || key.empty() || key <= previous || !take(':')) return Step::give_up;
  return Step::item;
}

// A trailing comma is not caught here: for [1,] this returns item, and the read of the next
// element then fails at the bracket.
JsonScan::Step JsonScan::next_element(bool first) {
  if (take(']')) {
    --depth_;
    return Step::end;
  }
  if (!first && !take(',')) return Step::give_up;
  return Step::item;
}

bool JsonScan::string(std::string& out) {
  skip_ws();
  if (pos_ >= text_.size() || text_[pos_] != '"') return false;
  Parser p(text_);
  p.pos = pos_;
  out.clear();
  // The parser returns a fault when it fails, so a set result means false here. The cursor stays
  // at the quote, but out may hold part of the string.
  if (p.string(out)) return false;
  pos_ = p.pos;
  return true;
}

// Gives a view into the text instead of a copy, which works because strings with escapes are
// declined. Control bytes and anything outside printable ASCII are declined too.
bool JsonScan::plain_string(std::string_view& out) {
  skip_ws();
  if (pos_ >= text_.size() || text_[pos_] != '"') return false;
  const size_t start = pos_ + 1;
  size_t i = start;
  while (i < text_.size() && text_[i] != '"') {
    const auto b = static_cast<unsigned char>(text_[i]);
    if (b < 0x20 || b >= 0x7F || b == '\\') return false;
    ++i;
  }
  if (i >= text_.size()) return false;
  out = text_.substr(start, i - start);
  pos_ = i + 1;
  return true;
}

// What follows the word is not checked; a stray character makes the next take() or at_end() fail.
bool JsonScan::boolean(bool& out) {
  skip_ws();
  const std::string_view rest = text_.substr(pos_);
  if (rest.starts_with("true")) {
    out = true;
    pos_ += 4;
    return true;
  }
  if (rest.starts_with("false")) {
    out = false;
    pos_ += 5;
    return true;
  }
  return false;
}

bool JsonScan::null() {
  skip_ws();
  if (!text_.substr(pos_).starts_with("null")) return false;
  pos_ += 4;
  return true;
}

namespace {

// The digits of an integer at `pos` (after any "-"): "0" or a digit run not
// starting with 0, not followed by a fraction, an exponent or another digit.
bool integer_digits(std::string_view t, size_t pos, size_t& end) {
  // end is meaningful only when the result is true. "0" passes, while "01", "1.5" and "1e3" are
  // declined.
  if (pos >= t.size() || t[pos] < '0' || t[pos] > '9') return false;
  end = pos + 1;
  if (t[pos] != '0') {
    while (end < t.size() && t[end] >= '0' && t[end] <= '9') ++end;
  }
  if (end < t.size() &&
      ((t[end] >= '0' && t[end] <= '9') || t[end] == '.' || t[end] == 'e' || t[end] == 'E')) {
    return false;
  }
  return true;
}

}  // namespace

bool JsonScan::unsigned_integer(uint64_t& out) {
  skip_ws();
  size_t end = 0;
  if (!integer_digits(text_, pos_, end)) return false;
  const auto r = std::from_chars(text_.data() + pos_, text_.data() + end, out);
  // The digits are already checked, so this catches values above the uint64_t range; the cursor
  // then stays in front of them.
  if (r.ec != std::errc()) return false;
  pos_ = end;
  return true;
}

bool JsonScan::integer(int64_t& out) {
  skip_ws();
  // Non-negative numbers go through the unsigned reader and are then limited to the int64_t
  // maximum. At the end of the text the branch is skipped, and integer_digits declines below.
  if (pos_ < text_.size() && text_[pos_] != '-') {
    uint64_t u = 0;
    if (!unsigned_integer(u) || u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return false;
    }
    out = static_cast<int64_t>(u);
    return true;
  }
  size_t end = 0;
  if (!integer_digits(text_, pos_ + 1, end)) return false;
  // The range includes the minus sign, so the smallest int64_t value is read without negating a
  // magnitude that would not fit.
  const auto r = std::from_chars(text_.data() + pos_, text_.data() + end, out);
  if (r.ec != std::errc() || out == 0) return false;  // "-0" reads as floating point
  pos_ = end;
  return true;
}

// Builds the value just to check its syntax, then drops it. Passing depth_ makes containers
// already open count towards kJsonMaxDepth. A repeated key inside the value also returns false,
// since JsonScan has no way to report it.
bool JsonScan::skip_value() {
  Parser p(text_);
  p.pos = pos_;
  nlohmann::json ignored;
  if (p.value(ignored, depth_) || p.repeated) return false;
  pos_ = p.pos;
  return true;
}

}  // namespace tarnsight
