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

struct Case {
  const char* name;
  std::string in;
  std::string out;  // the written answer, or the refusal
};

const std::string kChange =
    R"({"category":"service","certainty":"certain","summary":"s","evidence":[]})";

Expected<std::string, std::string> options_map_round(const std::string& text) {
  auto map = options_map_from_value(json_literal(text));
  if (!map) return unexpected(map.error());
  return write_options_map_json(*map);
}

TEST(EngineCommands, OptionsMapDecodesAndWritesInTableOrder) {
  const std::string effect_in =
      R"({"values":["1"],"summary":"On","certainty":"likely","extra":{"x":1},)"
      R"("componentsOff":[],"changes":[{"kind":"added","category":"service","new":)" +
      kChange + "}]}";
  const std::string effect_out =
      R"({"values":["1"],"summary":"On","certainty":"likely","turnsOff":[],"turnsOn":[],)"
      R"("changes":[{"kind":"added","category":"service","new":)" +
      kChange + "}]}";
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
  };
  for (const auto& c : ok) {
    SCOPED_TRACE(c.name);
    auto text = options_map_round(c.in);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.out);
  }
  const std::string head = R"({"kind":"msi","runs":1,"millis":1,)";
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
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto text = options_map_round(c.in);
    ASSERT_FALSE(text) << *text;
    EXPECT_EQ(text.error(), c.out);
  }
}

TEST(EngineCommands, ExtractedDecodesAndWritesInDeclarationOrder) {
  const std::string sorted =
      R"({"bytes":10,"folder":"/o/Setup files","listed":3,"renamed":0,"extra":1,)"
      R"("skipped":[{"count":1,"examples":["a.dll"],"reason":"r"},["r2",2,[]]],"written":2})";
  auto e = extracted_from_value(json_literal(sorted));
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(write_extracted_json(*e),
            R"({"folder":"/o/Setup files","listed":3,"written":2,"bytes":10,"renamed":0,)"
            R"("skipped":[{"reason":"r","count":1,"examples":["a.dll"]},)"
            R"({"reason":"r2","count":2,"examples":[]}]})");
  auto as_array = extracted_from_value(json_literal(R"(["/o",1,1,1,0,[]])"));
  ASSERT_TRUE(as_array) << as_array.error();
  EXPECT_EQ(as_array->folder, "/o");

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
  const std::string expected_text =
      "{\"report\":" + report_to_json(report) + R"(,"path":"C:\\p\\x.msi"})";

  const nlohmann::json object = {{"path", "C:\\p\\x.msi"}, {"report", value}, {"more", 1}};
  auto p = payload_report_from_value(nlohmann::json(object));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(write_payload_report_json(*p), expected_text);

  // As the worker writes it, also read straight from the text.
  const std::string reply = worker_reply_text(JobOutcome(object));
  auto quick = scan_ok_reply<PayloadReport>(reply, payload_report_scan);
  ASSERT_TRUE(quick);
  EXPECT_EQ(write_payload_report_json(*quick), expected_text);
  EXPECT_FALSE(scan_ok_reply<PayloadReport>(
      worker_reply_text(JobOutcome(nlohmann::json{{"report", value}})), payload_report_scan));

  auto pair = payload_report_from_value(nlohmann::json::array({value, "C:\\p\\x.msi"}));
  ASSERT_TRUE(pair) << pair.error();
  EXPECT_EQ(write_payload_report_json(*pair), expected_text);

  const std::vector<std::pair<nlohmann::json, std::string>> refused = {
      {nlohmann::json::array({value, "p", 3}),
       "invalid length 3, expected fewer elements in array"},
      {nlohmann::json::array({value}),
       "invalid length 1, expected struct PayloadReport with 2 elements"},
      {nlohmann::json{{"report", value}}, "missing field `path`"},
      {nlohmann::json(true), "invalid type: boolean `true`, expected struct PayloadReport"},
  };
  for (auto [v, why] : refused) {
    auto r = payload_report_from_value(std::move(v));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), why);
  }
}

TEST(EngineCommands, TableIsWrittenInDeclarationOrderWithAbsentMembersLeftOut) {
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
