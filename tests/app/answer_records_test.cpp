/*
 * Checks how command answers are decoded from JSON values and written as text. The tests feed
 * objects or positional arrays to a decoder and compare the outcome with the exact text or the
 * exact refusal expected. Members of an input object may come in any order while the output has
 * one fixed order, so a member written in the wrong place fails a test. One answer is also read
 * straight from the worker's reply text and must match the decoded form.
 */
#include "app/answer_records.h"

#include <gtest/gtest.h>

#include "app/extract_all_command.h"
#include "app/payload_command.h"
#include "engine/reply.h"
#include "model/report_json.h"
#include "support/json_literal.h"

namespace tarnsight {
namespace {

using testing::json_literal;

// One row of a table-driven test; `name` goes into the trace, so a failure tells which row it was.
struct Case {
  const char* name;
  std::string in;
  std::string out;  // the written answer, or the refusal
};

// A change record already in output order, so the same text can stand in both the input and the
// expected output.
const std::string kChange =
    R"({"category":"service","certainty":"certain","summary":"s","evidence":[]})";

// Decodes and writes in one go; the decoder's refusal comes back as the error, so accepted and
// refused rows share this helper.
Expected<std::string, std::string> options_map_round(const std::string& text) {
  auto map = options_map_from_value(json_literal(text));
  if (!map) return unexpected(map.error());
  return write_options_map_json(*map);
}

TEST(EngineCommands, OptionsMapDecodesAndWritesInTableOrder) {
  // `extra` is unknown and must vanish, and the empty `componentsOff` is not written back either.
  const std::string effect_in =
      R"({"values":["1"],"summary":"On","certainty":"likely","extra":{"x":1},)"
      R"("componentsOff":[],"changes":[{"kind":"added","category":"service","new":)" +
      kChange + "}]}";
  // `turnsOff` and `turnsOn` were absent above yet appear as empty lists, unlike `componentsOff`;
  // the change has no `old`, and none is written.
  const std::string effect_out =
      R"({"values":["1"],"summary":"On","certainty":"likely","turnsOff":[],"turnsOn":[],)"
      R"("changes":[{"kind":"added","category":"service","new":)" +
      kChange + "}]}";
  // The array row is read by position: kind, properties, unread, notTried, runs, millis, note. Its
  // ["X"] stands fourth and so becomes notTried, and the null in last place leaves note out of the
  // text.
  const std::vector<Case> ok = {
      {"bytewise order in, table order out",
       R"({"kind":"msi","millis":5,"notTried":["X"],"note":"n","properties":[],"runs":2,"unread":[]})",
       R"({"kind":"msi","properties":[],"unread":[],"notTried":["X"],"runs":2,"millis":5,"note":"n"})"},
      {"absent lists are empty and always written, null note left out",
       R"({"kind":"inno","runs":0,"millis":0,"note":null})",
       R"({"kind":"inno","properties":[],"unread":[],"notTried":[],"runs":0,"millis":0})"},
      {"records at depth, nulls left out, unknown members dropped",
       R"({"kind":"msi","runs":1,"millis":1,"properties":[{"name":"P","secure":true,)"
       R"("truthOnly":false,"default":null,"setBy":"Dialog","group":null,"effects":[)" +
           effect_in + R"(]}],"unread":[{"secure":false,"name":"U","default":"0"}]})",
       R"({"kind":"msi","properties":[{"name":"P","secure":true,"setBy":"Dialog","usedIn":[],)"
       R"("truthOnly":false,"effects":[)" +
           effect_out +
           R"(]}],"unread":[{"name":"U","default":"0","secure":false}],"notTried":[],"runs":1,"millis":1})"},
      {"array of the members in table order", R"(["inno",[],[],["X"],0,0,null])",
       R"({"kind":"inno","properties":[],"unread":[],"notTried":["X"],"runs":0,"millis":0})"},
  };
  for (const auto& c : ok) {
    SCOPED_TRACE(c.name);
    auto text = options_map_round(c.in);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.out);
  }
  // Holds the required members and no closing brace; rows append the member at fault and the
  // brace.
  const std::string head = R"({"kind":"msi","runs":1,"millis":1,)";
  // Rows with two faults fix which one is found first: {"millis":-1} lacks kind and runs but is
  // refused for the -1, and ["msi",null] is too short but is refused for the null. An array needs
  // all seven elements, so six fail although note may be left out of an object. Numbers are not
  // converted: 3.0 and a digit string are both refused as a count.
  const std::vector<Case> refused = {
      {"no runs", R"({"kind":"msi","millis":1})", "missing field `runs`"},
      {"no millis", R"({"kind":"msi","runs":1})", "missing field `millis`"},
      {"null list", head + R"("properties":null})", "invalid type: null, expected a sequence"},
      {"runs -1", R"({"kind":"msi","runs":-1,"millis":1})",
       "invalid value: integer `-1`, expected u64"},
      {"runs 3.0", R"({"kind":"msi","runs":3.0,"millis":1})",
       "invalid type: floating point `3.0`, expected u64"},
      {"option without secure", head + R"("properties":[{"name":"P","truthOnly":true}]})",
       "missing field `secure`"},
      {"option without truthOnly", head + R"("properties":[{"name":"P","secure":true}]})",
       "missing field `truthOnly`"},
      {"unknown diff kind",
       head +
           R"("properties":[{"name":"P","secure":true,"truthOnly":true,"effects":[)"
           R"({"values":[],"summary":"s","certainty":"certain","changes":[{"kind":"moved","category":"service"}]}]}]})",
       "unknown variant `moved`, expected one of `added`, `removed`, `changed`"},
      {"not an object", R"("map")", "invalid type: string \"map\", expected struct OptionsMap"},
      // Members are read in the object's order; a missing one is named after.
      {"bad member before a missing one", R"({"millis":-1})",
       "invalid value: integer `-1`, expected u64"},
      {"runs as a digit string", R"({"kind":"msi","runs":"9007199254740993","millis":1})",
       "invalid type: string \"9007199254740993\", expected u64"},
      {"note not text", head + R"("note":1})", "invalid type: integer `1`, expected a string"},
      {"option not a record", head + R"("properties":[3]})",
       "invalid type: integer `3`, expected struct PropertyOption"},
      {"effect without values",
       head + R"("properties":[{"name":"P","secure":true,"truthOnly":true,"effects":[)"
              R"({"summary":"s","certainty":"certain"}]}]})",
       "missing field `values`"},
      {"effect with an unknown certainty",
       head + R"("properties":[{"name":"P","secure":true,"truthOnly":true,"effects":[)"
              R"({"values":[],"summary":"s","certainty":"sure"}]}]})",
       "unknown variant `sure`, expected one of `certain`, `likely`, `cant-tell`"},
      {"unread without name", head + R"("unread":[{"secure":true}]})", "missing field `name`"},
      {"short array", R"(["msi",[],[],[],1,2])",
       "invalid length 6, expected struct OptionsMap with 7 elements"},
      {"long array", R"(["msi",[],[],[],1,2,null,0])",
       "invalid length 8, expected fewer elements in array"},
      {"array element at fault before the length", R"(["msi",null])",
       "invalid type: null, expected a sequence"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto text = options_map_round(c.in);
    ASSERT_FALSE(text) << *text;
    EXPECT_EQ(text.error(), c.out);
  }
}

// What the worker sends (members in byte order) reads back to the same value,
// and the answer text holds the same entries in table order; counts past
// 2^53 - 1 stay plain numbers in both.
TEST(EngineCommands, OptionsMapValueAndTextFormsCarryTheSameEntries) {
  // c1 and c2 have their members in byte order, t1 and t2 are the same records in output order:
  // evidence comes before summary in the first pair and after it in the second.
  const std::string c1 =
      R"({"category":"files","certainty":"certain","evidence":[],"summary":"a"})";
  const std::string c2 = R"({"category":"files","certainty":"likely","evidence":[],"summary":"b"})";
  const std::string t1 =
      R"({"category":"files","certainty":"certain","summary":"a","evidence":[]})";
  const std::string t2 = R"({"category":"files","certainty":"likely","summary":"b","evidence":[]})";
  // The input rows must be in byte order throughout, because they are also the expected dump;
  // hence notTried before note, as T sorts before e. 9007199254740993 is 2^53 + 1, which a double
  // would round to 9007199254740992, so a detour through floating point would show.
  const std::vector<Case> cases = {
      {"every member",
       R"({"kind":"msi","millis":7,"notTried":["A=1"],"note":"n","properties":[{"default":"0",)"
       R"("effects":[{"blocksInstall":"stops","certainty":"cant-tell","changes":[{"category":"files",)"
       R"("kind":"changed","new":)" +
           c2 + R"(,"old":)" + c1 +
           R"(}],"componentsOff":["Upd"],"componentsOn":["Core"],"summary":"s","turnsOff":[)" + c1 +
           R"(],"turnsOn":[)" + c2 +
           R"(],"values":["0","false"]}],"group":"task","name":"P","secure":false,"setBy":"Dialog",)"
           R"("truthOnly":true,"usedIn":["Condition"]}],"runs":9007199254740993,)"
           R"("unread":[{"default":"x","name":"U","secure":true}]})",
       R"({"kind":"msi","properties":[{"name":"P","default":"0","secure":false,"setBy":"Dialog",)"
       R"("usedIn":["Condition"],"truthOnly":true,"effects":[{"values":["0","false"],"summary":"s",)"
       R"("certainty":"cant-tell","turnsOff":[)" +
           t1 + R"(],"turnsOn":[)" + t2 +
           R"(],"changes":[{"kind":"changed","category":"files","old":)" + t1 + R"(,"new":)" + t2 +
           R"(}],"blocksInstall":"stops","componentsOff":["Upd"],"componentsOn":["Core"]}],)"
           R"("group":"task"}],"unread":[{"name":"U","default":"x","secure":true}],)"
           R"("notTried":["A=1"],"runs":9007199254740993,"millis":7,"note":"n"})"},
      {"empty lists and absent members",
       R"({"kind":"msi","millis":0,"notTried":[],"properties":[{"effects":[{"certainty":"likely",)"
       R"("changes":[{"category":"service","kind":"removed","old":)" +
           c1 +
           R"(}],"summary":"s","turnsOff":[],"turnsOn":[],"values":[]}],"name":"P","secure":true,)"
           R"("truthOnly":false,"usedIn":[]}],"runs":0,"unread":[]})",
       R"({"kind":"msi","properties":[{"name":"P","secure":true,"usedIn":[],"truthOnly":false,)"
       R"("effects":[{"values":[],"summary":"s","certainty":"likely","turnsOff":[],"turnsOn":[],)"
       R"("changes":[{"kind":"removed","category":"service","old":)" +
           t1 + R"(}]}]}],"unread":[],"notTried":[],"runs":0,"millis":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto map = options_map_from_value(json_literal(c.in));
    ASSERT_TRUE(map) << map.error();
    // nlohmann::json keeps object members sorted by key, so dump gives the byte order of the
    // input. A member lost or added on the way changes this text.
    EXPECT_EQ(options_map_to_value(*map).dump(), c.in);
    EXPECT_EQ(write_options_map_json(*map), c.out);
    // Decoding the encoded value again must give an equal record, so nothing the comparison covers
    // is lost between the two functions.
    auto again = options_map_from_value(options_map_to_value(*map));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *map);
  }
}

TEST(EngineCommands, ExtractedDecodesAndWritesInDeclarationOrder) {
  // Holds an unknown `extra` and one skipped entry in each form: the object has its members in
  // byte order, the array lists reason, count and examples by position.
  const std::string sorted =
      R"({"bytes":10,"folder":"/o/Setup files","listed":3,"renamed":0,"extra":1,)"
      R"("skipped":[{"count":1,"examples":["a.dll"],"reason":"r"},["r2",2,[]]],"written":2})";
  auto e = extracted_from_value(json_literal(sorted));
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(write_extracted_json(*e),
            R"({"folder":"/o/Setup files","listed":3,"written":2,"bytes":10,"renamed":0,)"
            R"("skipped":[{"reason":"r","count":1,"examples":["a.dll"]},)"
            R"({"reason":"r2","count":2,"examples":[]}]})");
  // The order by position is folder, listed, written, bytes, renamed, skipped.
  auto as_array = extracted_from_value(json_literal(R"(["/o",1,1,1,0,[]])"));
  ASSERT_TRUE(as_array) << as_array.error();
  EXPECT_EQ(as_array->folder, "/o");

  // Nested records follow the same length rule: ["r",1] is refused as too short although the outer
  // array has all six elements. An object in place of the list is refused as a map.
  const std::vector<Case> refused = {
      {"no renamed", R"({"folder":"/o","listed":1,"written":1,"bytes":1,"skipped":[]})",
       "missing field `renamed`"},
      {"short array", R"(["/o",1,1,1,0])",
       "invalid length 5, expected struct Extracted with 6 elements"},
      {"long array", R"(["/o",1,1,1,0,[],7])",
       "invalid length 7, expected fewer elements in array"},
      {"string", R"("x")", "invalid type: string \"x\", expected struct Extracted"},
      {"short skipped entry", R"(["/o",1,1,1,0,[["r",1]]])",
       "invalid length 2, expected struct SkippedFiles with 3 elements"},
      {"skipped not a list", R"(["/o",1,1,1,0,{}])", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto r = extracted_from_value(json_literal(c.in));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.out);
  }
}

TEST(EngineCommands, PayloadReportAcceptsObjectOrPairAndWritesReportFirst) {
  Report report;
  report.file.name = "inner.msi";
  const nlohmann::json value = report_to_value(report);
  // The path has single backslashes in memory and doubled ones here, as JSON escapes them.
  const std::string expected_text =
      "{\"report\":" + report_to_json(report) + R"(,"path":"C:\\p\\x.msi"})";

  // Sorted by key, `path` comes before `report`, and `more` is unknown; the text must start with
  // the report and drop `more`.
  const nlohmann::json object = {{"path", "C:\\p\\x.msi"}, {"report", value}, {"more", 1}};
  // Passes a copy, because `object` is used again for the worker's reply.
  auto p = payload_report_from_value(nlohmann::json(object));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(write_payload_report_json(*p), expected_text);

  // As the worker writes it, also read straight from the text.
  const std::string reply = worker_reply_text(JobOutcome(object));
  // The scan must give the same record as the decoder above, so both are held against one expected
  // text.
  auto quick = scan_ok_reply<PayloadReport>(reply, payload_report_scan);
  ASSERT_TRUE(quick);
  EXPECT_EQ(write_payload_report_json(*quick), expected_text);
  EXPECT_FALSE(scan_ok_reply<PayloadReport>(
      worker_reply_text(JobOutcome(nlohmann::json{{"report", value}})), payload_report_scan));

  // By position the report comes first and the path second.
  auto pair = payload_report_from_value(nlohmann::json::array({value, "C:\\p\\x.msi"}));
  ASSERT_TRUE(pair) << pair.error();
  EXPECT_EQ(write_payload_report_json(*pair), expected_text);

  // The inputs are JSON values rather than text, since several rows reuse the report built above.
  // {"path":3} also lacks the report, yet the wrong type is what gets named.
  const std::vector<std::pair<nlohmann::json, std::string>> refused = {
      {nlohmann::json::array({value, "p", 3}),
       "invalid length 3, expected fewer elements in array"},
      {nlohmann::json::array({value}),
       "invalid length 1, expected struct PayloadReport with 2 elements"},
      {nlohmann::json{{"report", value}}, "missing field `path`"},
      // Present members are read before a missing one is named.
      {nlohmann::json{{"path", 3}}, "invalid type: integer `3`, expected a string"},
      {nlohmann::json(true), "invalid type: boolean `true`, expected struct PayloadReport"},
  };
  // `v` is a copy of the row's value, so it can be moved into the decoder without emptying the
  // table.
  for (auto [v, why] : refused) {
    auto r = payload_report_from_value(std::move(v));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), why);
  }
}

TEST(EngineCommands, TableIsWrittenInDeclarationOrderWithAbsentMembersLeftOut) {
  // Members arrive out of order, at the top and inside the column, and note is null; the cells of
  // the row must come through unchanged.
  auto table = table_from_value(
      json_literal(R"({"totalRows":3,"rows":[["a"]],"note":null,"title":"T","id":"raw-File",)"
                   R"("columns":[{"kind":"mono","name":"File"}]})"));
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(write_table_json(*table),
            R"({"id":"raw-File","title":"T","columns":[{"name":"File","kind":"mono"}],)"
            R"("rows":[["a"]],"totalRows":3})");
}

}  // namespace
}  // namespace tarnsight
