/*
 * Checks the strict JSON parser, both as one call that returns a whole value and as a reader that
 * hands out the members of a top-level object one by one. Faults are compared as complete
 * messages, so the wording, the line and the column are all fixed here. For the reader the order
 * of calls matters: open_object, then next_key and read_value in turn until no key is left, then
 * finish, which looks for text after the object.
 */
#include "model/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnsight {
namespace {

// Turns success into the word "accepted", so a text that should have failed shows up as a plain
// mismatch.
std::string fault(std::string_view text) {
  auto r = parse_json_text(text);
  if (r) return "accepted";
  return r.error().text();
}

TEST(JsonText, FaultsNamePhraseLineAndColumn) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {"{\"a\":1}x", "trailing characters at line 1 column 8"},
      {"{\"a\":1} {}", "trailing characters at line 1 column 9"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"\"ab", "EOF while parsing a string at line 1 column 3"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"x", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[,1]", "expected value at line 1 column 2"},
      {"trux", "expected value at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1,\n ]", "trailing comma at line 2 column 2"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\ud800\"", "invalid unicode code point at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "invalid unicode code point at line 1 column 13"},
      {"\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
      {"\"a\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {std::string("\"\0\"", 3),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"+1", "expected value at line 1 column 1"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"-" + std::string(400, '9'), "number out of range at line 1 column 401"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault(c.in), c.out) << c.in;
}

// Lists and objects share one depth count: level 127 is accepted and the bracket that opens level
// 128 is the fault.
TEST(JsonText, NestingStopsAtLevel127AlsoInIgnoredValues) {
  EXPECT_TRUE(parse_json_text(std::string(127, '[') + std::string(127, ']')));
  EXPECT_EQ(fault(std::string(128, '[')), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  // Each round opens one more object as the value of "a", so the 127 closing braces below match
  // exactly.
  for (int i = 0; i < 127; ++i) objects += "{\"a\":";
  EXPECT_TRUE(parse_json_text(objects + "1" + std::string(127, '}')));
  // The fault is found on the way in, whatever the value would have been used for.
  const std::string deep = "{\"ignored\":" + std::string(130, '[');
  // The object is level 1, so 126 brackets fit and the 127th fails: 11 bytes before the brackets
  // plus 127 gives column 138.
  EXPECT_EQ(fault(deep), "recursion limit exceeded at line 1 column 138");
}

// The kind depends on the notation and the range. Integers that fit 64 bits stay integers, so 2^64
// and -2^63 - 1 turn into floats, as do 1.0 and 2e5, whole as their values are. -0 is a float too,
// since an integer can't hold the sign.
TEST(JsonText, NumbersKeepTheirKind) {
  auto v = parse_json_text(
      "[0,18446744073709551615,18446744073709551616,-1,-9223372036854775808,"
      "-9223372036854775809,1.0,2e5,-0,1e-400]");
  ASSERT_TRUE(v);
  const auto& a = v->value;
  EXPECT_TRUE(a[0].is_number_unsigned());
  EXPECT_TRUE(a[1].is_number_unsigned());
  EXPECT_EQ(a[1].get<uint64_t>(), UINT64_MAX);
  EXPECT_TRUE(a[2].is_number_float());
  // is_number_integer() is also true for unsigned numbers, so the second check is what shows that
  // -1 is stored as signed.
  EXPECT_TRUE(a[3].is_number_integer() && !a[3].is_number_unsigned());
  EXPECT_EQ(a[4].get<int64_t>(), INT64_MIN);
  EXPECT_TRUE(a[5].is_number_float());
  EXPECT_TRUE(a[6].is_number_float());
  EXPECT_TRUE(a[7].is_number_float());
  EXPECT_EQ(a[7].get<double>(), 200000.0);
  EXPECT_TRUE(a[8].is_number_float());
  EXPECT_TRUE(a[9].is_number_float());
  // A number too small for a double becomes 0 without a fault, unlike 1e400, which is out of
  // range.
  EXPECT_EQ(a[9].get<double>(), 0.0);
}

TEST(JsonText, StringsEscapesAndRepeatedKeys) {
  auto v = parse_json_text(
      " {\"s\":\"a\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\\u0000é\",\n"
      "  \"o\":{\"k\":1,\"k\":2},\"s\":\"last\"}\r\n\t");
  ASSERT_TRUE(v) << v.error().text();
  // A repeated key is no fault for the parser: the later value replaces the earlier one.
  EXPECT_EQ(v->value["o"]["k"], 2);
  EXPECT_EQ(v->value["s"], "last");
  ASSERT_TRUE(v->repeated_key);
  // "s" repeats as well, but later in the text, and the first repetition is the one kept.
  EXPECT_EQ(v->repeated_key->key, "k");
  EXPECT_EQ(v->repeated_key->position, (JsonTextPosition{2, 14}));

  auto s = parse_json_text("\"a\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\\u0000é\"");
  ASSERT_TRUE(s);
  EXPECT_EQ(
      s->value.get<std::string>(),
      std::string("a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80", 15) + std::string(1, '\0') + "é");
  EXPECT_FALSE(s->repeated_key);
}

// Unlike a parsed object, the reader drops nothing: "op" is handed out twice, each time with its
// own value.
TEST(JsonText, MemberReaderGivesMembersInTextOrder) {
  JsonTextReader r("{\"op\":\"x\",\n \"path\":[1,{\"a\":null}], \"op\":2} ");
  ASSERT_TRUE(r.open_object());
  std::vector<std::pair<std::string, JsonTextPosition>> keys;
  std::vector<nlohmann::json> values;
  while (true) {
    // Two layers: an outer error means a fault in the text, and an empty key inside a good result
    // means the closing brace was reached.
    auto k = r.next_key();
    ASSERT_TRUE(k) << k.error().text();
    if (!*k) break;
    keys.emplace_back((*k)->key, (*k)->position);
    // Each key is followed by reading its value, which moves the reader on to the next comma or
    // the closing brace.
    auto v = r.read_value();
    ASSERT_TRUE(v) << v.error().text();
    values.push_back(*v);
  }
  EXPECT_TRUE(r.finish());
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0], (std::pair<std::string, JsonTextPosition>{"op", {1, 2}}));
  EXPECT_EQ(keys[1], (std::pair<std::string, JsonTextPosition>{"path", {2, 2}}));
  EXPECT_EQ(keys[2].first, "op");
  EXPECT_EQ(values[1].dump(), "[1,{\"a\":null}]");
  EXPECT_EQ(values[2], 2);
}

TEST(JsonText, MemberReaderFaults) {
  // Stops at the first fault, whichever call reports it.
  const auto run = [](std::string_view text) -> std::string {
    JsonTextReader r(text);
    if (auto o = r.open_object(); !o) return o.error().text();
    while (true) {
      auto k = r.next_key();
      if (!k) return k.error().text();
      if (!*k) break;
      auto v = r.read_value();
      if (!v) return v.error().text();
    }
    if (auto f = r.finish(); !f) return f.error().text();
    return "accepted";
  };
  EXPECT_EQ(run(""), "EOF while parsing a value at line 1 column 0");
  // A wrong top-level type is reported at the place where the value begins, not where it ends.
  EXPECT_EQ(run("\"op\""),
            "invalid type: string \"op\", expected a JSON object at line 1 column 1");
  // The object itself is complete, so the loop ends normally and finish reports what follows it.
  EXPECT_EQ(run("{\"a\":1}\n{}"), "trailing characters at line 2 column 1");
  EXPECT_EQ(run("{\"a\":1 \"b\":2}"), "expected `,` or `}` at line 1 column 8");
  EXPECT_EQ(run("{\"a\":1,}"), "trailing comma at line 1 column 8");
  EXPECT_EQ(run("{\"a\":1"), "EOF while parsing an object at line 1 column 6");
  // The top-level object is level 1: a member value may open 126 more.
  EXPECT_EQ(run("{\"a\":" + std::string(126, '[') + std::string(126, ']') + "}"), "accepted");
  // The opening part is 5 bytes long and the 127th bracket is one level too many, so the column is
  // 5 + 127 = 132.
  EXPECT_EQ(run("{\"a\":" + std::string(127, '[')),
            "recursion limit exceeded at line 1 column 132");
  EXPECT_EQ(run("{} \t\r\n"), "accepted");
}

}  // namespace
}  // namespace tarnsight
