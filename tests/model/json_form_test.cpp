/*
 * Checks the two ways data becomes JSON, as text appended to a string and as a nlohmann value, and
 * the readers that turn values back into C++ types or a readable error. Both forms repair broken
 * UTF-8, and several tests send written text back through parse_json_text, which holds writer and
 * reader to the same rules. The forms differ in member order: the text form keeps the order of the
 * calls, while the value form sorts its keys.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"
#include "model/json_read.h"
#include "model/json_text.h"
#include "model/json_write.h"
#include "model/report_json.h"
#include "support/json_literal.h"

namespace tarnsight {
namespace {

using testing::json_literal;

TEST(JsonForm, StringsAreEscapedAsTheTextFormSays) {
  const std::string all_low = [] {
    std::string s;
    // Starting at 0 puts a NUL byte first, which std::string holds because it goes by length.
    for (int c = 0; c < 32; ++c) s.push_back(static_cast<char>(c));
    return s;
  }();
  EXPECT_EQ(json_quote(all_low),
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r"
            "\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019"
            "\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\"");
  EXPECT_EQ(json_quote("a\"b\\c/d\x7f"
                       "é€😀"),
            "\"a\\\"b\\\\c/d\x7f"
            "é€😀\"");
  // What the writer escapes, the strict reader gives back unchanged.
  const std::string text = all_low +
                           "\"\\/\x7f"
                           "é";
  EXPECT_EQ(parse_json_text(json_quote(text))->value.get<std::string>(), text);
}

// Plain runs are measured eight bytes at a time: a byte that needs care is
// found at every place of a long run, and its neighbours in value are not.
TEST(JsonForm, PlainRunsEndAtTheFirstByteThatNeedsCare) {
  std::string printable;
  for (int c = 0x20; c <= 0x7F; ++c) {
    if (c != '"' && c != '\\') printable.push_back(static_cast<char>(c));
  }
  EXPECT_EQ(json_plain_run_end(printable, 0), printable.size());
  // The second argument is the place to start, but the result is an index into the whole text:
  // from 5 it is still size(), not size() - 5.
  EXPECT_EQ(json_plain_run_end(printable, 5), printable.size());
  for (const char special : {'"', '\\', '\x00', '\x1f', '\x80', '\xc3', '\xff'}) {
    // Twenty bytes make two groups of eight and a rest of four, so the special byte visits each
    // offset in a group and the tail.
    for (size_t at = 0; at < 20; ++at) {
      std::string text(20, '!');
      text[at] = special;
      EXPECT_EQ(json_plain_run_end(text, 0), at) << int(special) << " at " << at;
      // 0xC3 needs a second byte, and 0xA9 completes it to é. At place 19 there is no room for
      // one, so the text stays invalid and skips the round trip below, as texts with 0x80 or 0xFF
      // do.
      if (special == '\xc3' && at + 1 < text.size()) text[at + 1] = '\xa9';
      if (utf8_valid(text)) {
        EXPECT_EQ(parse_json_text(json_quote(text))->value.get<std::string>(), text) << at;
      }
    }
  }
  // A byte below 0x20 borrows from the next one, which then looks special
  // too; the run still ends at the first.
  EXPECT_EQ(json_plain_run_end(std::string("ab\x00\x20\x21\x22xyz", 9), 0), 2u);
  EXPECT_EQ(json_quote(std::string("ab\x00 !cdefgh", 11)), "\"ab\\u0000 !cdefgh\"");
}

TEST(JsonForm, InvalidUtf8IsReplacedInBothWriters) {
  // The length is explicit because of the NUL inside. 0xFF never occurs in UTF-8, and E2 82 is a
  // three-byte character cut short. The literal is split after \xFF because the b that follows is
  // a hex digit and would join the escape.
  const std::string text = std::string(
      "a\xFF"
      "b\0c\t\x01/\x7f"
      "é\xE2\x82",
      13);
  // Each fault becomes one U+FFFD of three bytes, and the cut-off pair E2 82 counts as one fault:
  // 13 - 1 - 2 + 3 + 3 = 16.
  const std::string repaired = std::string(
      "a\xEF\xBF\xBD"
      "b\0c\t\x01/\x7f"
      "é\xEF\xBF\xBD",
      16);
  const std::string escaped =
      "\"a\xEF\xBF\xBD"
      "b\\u0000c\\t\\u0001/\x7f"
      "é\xEF\xBF\xBD\"";

  // Text form.
  EXPECT_EQ(json_quote(text), escaped);
  Evidence e{.source = text, .raw = text};
  Report r;
  r.file.name = text;
  r.facts.push_back({"l", text, Certainty::Certain, {e}});
  const std::string written = report_to_json(r);
  EXPECT_TRUE(utf8_valid(written));
  auto back = parse_json_text(written);
  ASSERT_TRUE(back) << back.error().text();
  // What comes back is the repaired text, so the faulty bytes do not survive a round trip.
  EXPECT_EQ(report_from_value(std::move(back->value))->facts[0].evidence[0].raw, repaired);

  // Value form: repaired on insertion, so printing never throws.
  nlohmann::json v;
  ASSERT_NO_THROW(v = report_to_value(r));
  EXPECT_EQ(v["file"]["name"], repaired);
  std::string dumped;
  // By default dump() throws on invalid UTF-8, so passing here shows that the value held repaired
  // text already.
  ASSERT_NO_THROW(dumped = v["facts"][0]["value"].dump());
  EXPECT_EQ(dumped, escaped);
  nlohmann::json row;
  value_map_field_str(row, "s", text);
  value_map_field_texts(row, "list", {text});
  // "list" comes before "s" although it was added later, because nlohmann::json keeps object keys
  // sorted.
  EXPECT_EQ(row.dump(), "{\"list\":[" + escaped + "],\"s\":" + escaped + "}");
}

// Floats keep a decimal point, which tells them from integers: 2e5 prints as 200000.0. Strings are
// escaped, so a newline in one can't break the line, and lists and maps show only their kind.
TEST(JsonForm, FoundValuesAreNamedOnOneLine) {
  struct Case {
    std::string json, found;
  } cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"-1", "integer `-1`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"1.0", "floating point `1.0`"},
      {"3010.0", "floating point `3010.0`"},
      {"2e5", "floating point `200000.0`"},
      {"1.5", "floating point `1.5`"},
      {"0.1", "floating point `0.1`"},
      {"-0", "floating point `-0.0`"},
      {"\"a\\\"b\\n\"", "string \"a\\\"b\\n\""},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_found_text(json_literal(c.json)), c.found) << c.json;
}

// A number of the right kind but out of range is an invalid value, while another kind is an
// invalid type.
TEST(JsonForm, IntegersAndEnumerationsFollowTheirTypes) {
  uint32_t u32 = 0;
  int32_t i32 = 0;
  uint64_t u64 = 0;
  EXPECT_TRUE(json_read_u32(json_literal("4294967295"), u32));
  EXPECT_EQ(json_read_u32(json_literal("4294967296"), u32).error(),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(json_read_u32(json_literal("\"1\""), u32).error(),
            "invalid type: string \"1\", expected u32");
  EXPECT_TRUE(json_read_i32(json_literal("-2147483648"), i32));
  EXPECT_EQ(i32, INT32_MIN);
  EXPECT_TRUE(json_read_u64(json_literal("18446744073709551615"), u64));
  // 2^64 does not fit into 64 bits, so parsing has already made it a float, and the message speaks
  // of the type, not the value.
  EXPECT_EQ(json_read_u64(json_literal("18446744073709551616"), u64).error(),
            "invalid type: floating point `18446744073709551616.0`, expected u64");
  // Integers inserted from signed C++ values read like parsed ones.
  EXPECT_TRUE(json_read_u64(nlohmann::json(int64_t{5}), u64));
  EXPECT_EQ(u64, 5u);

  static constexpr std::string_view names[] = {"a", "b-c"};
  // 9 is no index into names, so the 1 expected below has to come from the call.
  size_t index = 9;
  // A variant may be written as a map with its name as the single key. Two keys are refused even
  // if both are known names.
  EXPECT_TRUE(json_read_enum_index(json_literal(R"({"b-c":null})"), names, index));
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(json_read_enum_index(json_literal(R"({"a":null,"b-c":null})"), names, index).error(),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(json_read_enum_index(json_literal(R"({"x":1})"), names, index).error(),
            "unknown variant `x`, expected one of `a`, `b-c`");
  EXPECT_EQ(json_read_enum_index(json_literal("[]"), names, index).error(),
            "invalid type: sequence, expected string or map");
}

TEST(JsonForm, MemberWritersOfBothForms) {
  std::string out;
  JsonObjectWriter w(out);
  w.open();
  json_field_str(w, "statusText", "t");
  // An absent optional leaves no member at all, whereas the empty string and the zero count below
  // are written.
  json_field_opt_str(w, "absent", std::nullopt);
  json_field_opt_str(w, "present", std::string());
  json_field_u64(w, "size", UINT64_MAX);
  json_field_opt_u64(w, "count", 0);
  json_field_i64(w, "code", -1);
  json_field_bool(w, "mono", false);
  serialize_category_field(w, ChangeCategory::StartsAtSignIn);
  w.close();
  EXPECT_EQ(
      out,
      R"({"statusText":"t","present":"","size":18446744073709551615,"count":0,"code":-1,"mono":false,"category":"starts-at-sign-in"})");

  std::string first;
  JsonObjectWriter w2(first);
  w2.open();
  // As the first member the category gets no comma before it, unlike after "mono" above.
  serialize_category_field(w2, ChangeCategory::Other);
  w2.close();
  EXPECT_EQ(first, R"({"category":"other"})");

  nlohmann::json v;
  value_map_field_str(v, "statusText", "t");
  value_map_field_str(v, "status", "s");
  value_map_field_opt_str(v, "absent", std::nullopt);
  value_map_field_opt_u64(v, "none", std::nullopt);
  value_map_field_opt_u64(v, "offset", 0);
  value_map_field_u64(v, "count", 2);
  value_map_field_category(v, "category", ChangeCategory::Reboot);
  value_map_field_certainty(v, "certainty", Certainty::CantTell);
  value_map_field_bool(v, "b", true);
  // An empty list is kept as [], while the absent optionals above leave no key.
  value_map_field_texts(v, "examples", {});
  EXPECT_EQ(
      v.dump(),
      R"({"b":true,"category":"reboot","certainty":"cant-tell","count":2,"examples":[],"offset":0,"status":"s","statusText":"t"})");
}

}  // namespace
}  // namespace tarnsight
