/*
 * Checks that reports survive a trip through JSON and that bad input is refused with an exact
 * message. There are two written forms, text with members in declaration order and an nlohmann
 * value with sorted keys, and two readers, one taking the value by reference and one taking it
 * over. Good input mostly goes through read(); bad input goes through check_refusals() and
 * refusal(), which runs both readers and demands the same outcome. Most bad cases are made by
 * adding one member to kMinimal. The messages carry element counts, so adding a member to a record
 * changes the expected texts here.
 */
#include "model/report_json.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "model/json_text.h"
#include "support/json_literal.h"

namespace tarnsight {
namespace {

using testing::json_literal;

// Binary mode keeps line ends as they are on disk, which matters for a byte-for-byte comparison. A
// file that can't be opened gives an empty string rather than an error, so the caller has to check
// for that.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reads through both readers; they must agree. "" when accepted.
std::string refusal(std::string_view text) {
  const nlohmann::json v = json_literal(text);
  auto by_ref = report_from_value_ref(v);
  // The owning reader gets its own copy, so v stays whole for the other one. Parentheses matter
  // here: with braces, nlohmann::json may wrap the value in a one-element array instead of copying
  // it.
  auto owned = report_from_value(nlohmann::json(v));
  const std::string a = by_ref ? "" : by_ref.error();
  const std::string b = owned ? "" : owned.error();
  // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and can't be
  // used in a function that returns a string.
  EXPECT_EQ(a, b) << text;
  // Equal messages say nothing about the records themselves, so when both readers accept the text
  // their results are compared too.
  if (by_ref && owned) {
    EXPECT_EQ(*by_ref, *owned);
  }
  return a;
}

// For input that should be accepted. A refusal fails the test with its message, but an empty
// Report is still returned, so the caller carries on and may report further mismatches that are
// only consequences.
Report read(std::string_view text) {
  auto r = report_from_value_ref(json_literal(text));
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? *r : Report{};
}

// Leaves out optional parts such as "regions", "signature" and "deploy". It has to end in the
// closing brace with nothing after it, because report_with() inserts just before the last
// character.
constexpr std::string_view kMinimal =
    R"({"schema":7,"file":{"name":"a","size":1},"kind":{"id":"unknown","label":"Unrecognised file","certainty":"cant-tell","evidence":[]},"facts":[],"changes":[],"notes":[],"tabs":[],"payloads":[]})";

// A minimal report with one member replaced by `member` (its text, "key":value).
std::string report_with(std::string_view member) {
  std::string s(kMinimal);
  // The comma goes in before the closing brace, then the member between comma and brace: `[]}`
  // becomes `[],}` and then `[],"facts":[...]}`. When kMinimal already has the key, the text holds
  // it twice, and the cases below rely on the later one being read.
  s.insert(s.size() - 1, ",");
  s.insert(s.size() - 1, member);
  return s;
}

TEST(ReportJson, MinimalReportInBothForms) {
  const Report r = read(kMinimal);
  EXPECT_EQ(r.schema, 7u);
  // "regions" was not in the input but is written as an empty list, while the absent signature and
  // deploy leave no trace. The text form follows declaration order, starting with "schema".
  EXPECT_EQ(
      report_to_json(r),
      R"({"schema":7,"file":{"name":"a","size":1},"kind":{"id":"unknown","label":"Unrecognised file","certainty":"cant-tell","evidence":[]},"facts":[],"changes":[],"notes":[],"tabs":[],"payloads":[],"regions":[]})");
  // The same members in key order, because nlohmann::json keeps its objects sorted by default.
  // Here "changes" comes first and "schema" near the end.
  EXPECT_EQ(
      report_to_value(r).dump(),
      R"({"changes":[],"facts":[],"file":{"name":"a","size":1},"kind":{"certainty":"cant-tell","evidence":[],"id":"unknown","label":"Unrecognised file"},"notes":[],"payloads":[],"regions":[],"schema":7,"tabs":[]})");
}

TEST(ReportJson, FullReportRoundTripsInBothForms) {
  // The writer ends its text at the closing brace, so newlines at the end of the file are dropped
  // before the exact comparison below.
  std::string text = read_file(std::string(TARNSIGHT_TEST_DATA) + "/full-report.json");
  while (!text.empty() && text.back() == '\n') text.pop_back();
  ASSERT_FALSE(text.empty());
  auto doc = parse_json_text(text);
  ASSERT_TRUE(doc) << doc.error().text();
  // Must be copied before the next statement, which moves the value out of doc; the comparison
  // with the value form needs it intact.
  const nlohmann::json parsed = doc->value;
  auto report = report_from_value(std::move(doc->value));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report_to_json(*report), text);

  // Value form: same members, sorted keys; it reads back to an equal record.
  const nlohmann::json value = report_to_value(*report);
  // Holds only while the file has no size beyond 2^53 - 1. Such a number would be a string in the
  // text and so in parsed, but a plain number in the value form.
  EXPECT_EQ(value, parsed);
  auto reparsed = parse_json_text(value.dump());
  ASSERT_TRUE(reparsed);
  auto again = report_from_value_ref(reparsed->value);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *report);

  // Copies are deep and compare member by member.
  Report changed = *report;
  EXPECT_EQ(changed, *report);
  // Needs the data file's first tab to open with a table that has at least one cell; std::get
  // throws if the block is of another kind. Changing a cell this deep shows both that the copy
  // shares nothing with the original and that equality looks inside blocks.
  std::get<Table>(changed.tabs[0].blocks[0]).rows[0][0] = "other";
  EXPECT_NE(changed, *report);
}

// Elements stand in declaration order, with null for an absent optional. Several arrays are cut
// short on purpose, to show which trailing members may be left out entirely and what they then
// become.
TEST(ReportJson, RecordsReadFromArraysAtEveryDepth) {
  // Report, FileFacts, InstallerKind, Evidence, Fact, Note, Change, Tab, table
  // block, Column, text block, Payload, Region, InstallCommand, Deploy and its
  // records, each given as an array.
  const Report from_arrays =
      read(R"([9,["a",null,1],["unknown","U",null,"cant-tell",[["src",0,4,null,null,null]]],[],
    [["L","V","likely",[]]],
    ["valid","ok",null,null,null,true,[]],
    [["files","certain","x",null,null,null,[]]],
    [["warn","t",null,[]]],
    [["id","T",[["table","i","t",[["c","path"]],[["r"]],[null,5],null,null],["text","t","body"]]]],
    [["p","n","exe",null,null,"here",false,null]],
    [[0,4,"k","c","l",null]],
    [["Silent install",null,"likely","b"]],
    [null,["user","User","certain","b"],[[[3010,"softReboot","m"]],"certain","b"],null,
     [["Architecture","x64 only","certain",true]],
     [["script","S","likely","b",null,null,null,null,false,null,null,null,"exit 0"]],
     null,["ships","likely","s",[["program","p","certain",null]],[],null]]])");
  EXPECT_EQ(from_arrays.schema, 9u);
  EXPECT_EQ(from_arrays.kind.evidence[0].length, 4u);
  EXPECT_EQ(from_arrays.changes[0].category, ChangeCategory::Files);
  ASSERT_EQ(from_arrays.tabs[0].blocks.size(), 2u);
  const auto& table = std::get<Table>(from_arrays.tabs[0].blocks[0]);
  // One row but two offsets: the reader takes both lists as they come and does not match their
  // lengths. A null entry stays in the list as an empty optional, so 5 keeps its position.
  EXPECT_EQ(table.row_offsets, (std::vector<std::optional<uint64_t>>{std::nullopt, 5}));
  // The block array is the tag, title and body with no fourth element, so mono takes its default
  // of false.
  EXPECT_FALSE(std::get<Block::Text>(from_arrays.tabs[0].blocks[1]).mono);
  EXPECT_FALSE(from_arrays.tabs[0].count);
  EXPECT_FALSE(from_arrays.payloads[0].declared_hash);
  // The region array stops after six of its seven elements; the missing children read as an empty
  // list.
  EXPECT_TRUE(from_arrays.regions[0].children.empty());
  ASSERT_TRUE(from_arrays.deploy);
  EXPECT_EQ(from_arrays.deploy->return_codes->codes[0].code, 3010);
  // Only label, value, certainty and met are given, four of seven elements. The rest,
  // architectures among them, fall back to empty.
  EXPECT_TRUE(from_arrays.deploy->requirements[0].architectures.empty());
  EXPECT_EQ(from_arrays.deploy->detection[0].script, "exit 0");
  // The rule's array has 13 of 14 elements and ends with the script, so the evidence is the one
  // left out.
  EXPECT_TRUE(from_arrays.deploy->detection[0].evidence.empty());
  EXPECT_EQ(from_arrays.deploy->updater->verdict, UpdaterVerdict::Ships);
  EXPECT_TRUE(from_arrays.deploy->updater->parts[0].evidence.empty());

  // The same report given as objects is equal.
  const std::string text = report_to_json(from_arrays);
  // Writing turns each array into an object with named keys, so this also shows that the array
  // positions and the key names lead to the same members.
  EXPECT_EQ(read(text), from_arrays);
}

// One bad or borderline report and the complete message expected for it. An empty refusal means
// that the report must be accepted, which lets the cases mark the edge from both sides.
struct RefusalCase {
  std::string input;  // a whole report
  std::string refusal;
};

// Compares whole messages, not parts of them. A mismatch does not stop the loop, so one run shows
// all the cases that differ.
void check_refusals(const std::vector<RefusalCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(refusal(c.input), c.refusal) << c.input;
}

// Gives the first n elements of a report in array form, for n from 0 to 14. The table holds 14
// parts while a report has 13 members, so n = 14 makes an array that is one too long. The nulls at
// index 5 and 12 are the absent signature and deploy.
std::string report_array(int n) {
  const std::string parts[] = {"1",
                               R"({"name":"a","size":1})",
                               R"({"id":"u","label":"U","certainty":"likely","evidence":[]})",
                               "[]",
                               "[]",
                               "null",
                               "[]",
                               "[]",
                               "[]",
                               "[]",
                               "[]",
                               "[]",
                               "null",
                               "null"};
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += (i ? "," : "") + parts[i];
  return s + "]";
}

TEST(ReportJson, ReportAndItsDirectRecordsRefuseBadInput) {
  // In an array refusal the number is the index of the first missing element that has no default,
  // not the length of the array. With 10 elements, regions (10) and commands (11) default to
  // empty, and deploy (12) is the one named, hence "invalid length 12". With 3, the element at
  // index 3 defaults and facts (4) is named. Deploy is optional, yet an array must still hold its
  // null. Too many elements give the actual length instead.
  check_refusals({
      {"{}", "missing field `schema`"},
      {R"({"schema":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"schema":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"schema":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"schema":"1"})", "invalid type: string \"1\", expected u32"},
      {R"("x")", "invalid type: string \"x\", expected struct Report"},
      {R"({"schema":1,"file":{"name":"a","size":1},"kind":{"id":"u","label":"U","certainty":"likely","evidence":[]},"changes":[],"notes":[],"payloads":[]})",
       "missing field `facts`"},
      {report_with(R"("regions":null)"), "invalid type: null, expected a sequence"},
      {report_with(R"("transforms":[{"name":"t","path":null}])"), "missing field `size`"},
      {report_with(
           R"("signature":{"status":"Valid","statusText":"x","revocationChecked":false,"evidence":[]})"),
       "unknown variant `Valid`, expected one of `valid`, `invalid`, `not-signed`, `unchecked`"},
      {report_with(R"("signature":{"status":{"valid":null},"statusText":"x","evidence":[]})"),
       "missing field `revocationChecked`"},
      {report_with(
           R"("signature":{"status":"valid","statusText":"x","revocationChecked":null,"evidence":[]})"),
       "invalid type: null, expected a boolean"},
      {report_with(R"("signature":5)"), "invalid type: integer `5`, expected struct SignatureInfo"},
      {R"({"schema":1,"file":{"name":"a","size":1},"kind":{"id":"u","label":"U","certainty":"Likely","evidence":[]}})",
       "unknown variant `Likely`, expected one of `certain`, `likely`, `cant-tell`"},
      {report_array(13), ""},
      {report_array(10), "invalid length 12, expected struct Report with 13 elements"},
      {report_array(12), "invalid length 12, expected struct Report with 13 elements"},
      {report_array(3), "invalid length 4, expected struct Report with 13 elements"},
      {report_array(14), "invalid length 14, expected fewer elements in array"},
      {R"([1,["a",null]])", "invalid length 2, expected struct FileFacts with 3 elements"},
  });
}

TEST(ReportJson, FactsNotesAndChangesRefuseBadInput) {
  // An enum may be a plain string or a map with one key whose value is null. So {} fails for
  // having no key, {"likely":1} for its content, and 5 for being neither. Names are matched by
  // exact case: "Certain" is not `certain`, and a "Source" key counts as unknown, which leaves
  // `source` missing. In arrays an optional element can't simply be dropped: evidence with five of
  // six elements is refused.
  check_refusals({
      {report_with(R"("facts":[{"label":"l","value":"v","certainty":"certain"}])"),
       "missing field `evidence`"},
      {report_with(R"("facts":[["l","v","certain",[{"offset":5}]]])"), "missing field `source`"},
      {report_with(R"("facts":[["l","v","certain",[{"Source":"x"}]]])"), "missing field `source`"},
      {report_with(R"("facts":[["l","v","certain",[{"source":"x","offset":-1}]]])"),
       "invalid value: integer `-1`, expected u64"},
      {report_with(R"("facts":[["l","v","certain",[{"source":"x","offset":1.5}]]])"),
       "invalid type: floating point `1.5`, expected u64"},
      {report_with(R"("facts":[["l","v","certain",[["x",16,32,null,null]]]])"),
       "invalid length 5, expected struct Evidence with 6 elements"},
      {report_with(R"("facts":[["l","v","certain",[["x",16,32,null,null,null,null]]]])"),
       "invalid length 7, expected fewer elements in array"},
      {report_with(R"("facts":[["l","v","Certain",[]]])"),
       "unknown variant `Certain`, expected one of `certain`, `likely`, `cant-tell`"},
      {report_with(R"("facts":[["l","v",{},[]]])"),
       "invalid value: map, expected map with a single key"},
      {report_with(R"("facts":[["l","v",{"likely":1},[]]])"),
       "invalid type: integer `1`, expected unit variant"},
      {report_with(R"("facts":[["l","v",5,[]]])"),
       "invalid type: integer `5`, expected string or map"},
      {report_with(R"("facts":["x"])"), "invalid type: string \"x\", expected struct Fact"},
      {report_with(R"("notes":[{"level":"limit","title":"x"}])"), "missing field `evidence`"},
      {report_with(R"("notes":[["Warn","x",null,[]]])"),
       "unknown variant `Warn`, expected one of `warn`, `info`, `limit`"},
      {report_with(R"("notes":[["warn","x",null]])"),
       "invalid length 3, expected struct Note with 4 elements"},
      {report_with(
           R"("changes":[{"category":"services","certainty":"likely","summary":"s","evidence":[]}])"),
       "unknown variant `services`, expected one of `starts-at-sign-in`, `scheduled-task`, "
       "`service`, `driver`, `firewall`, `root-certificate`, `defender-exclusion`, "
       "`user-account`, `permissions`, `runs-code`, `downloads`, `removes-software`, "
       "`shell-extension`, `browser-extension`, `file-association`, `com-registration`, "
       "`environment`, `hosts-file`, `shortcut`, `uninstall-entry`, `files`, `registry`, "
       "`reboot`, `other`"},
      {report_with(R"("changes":[["files","certain","x",null,null,null]])"),
       "invalid length 6, expected struct Change with 7 elements"},
      {report_with(
           R"("changes":[{"category":"firewall","certainty":"likely","summary":"s","target":5,"evidence":[]}])"),
       "invalid type: integer `5`, expected a string"},
      // Several bad members: the first in byte order of the keys is named.
      {report_with(
           R"("changes":[{"summary":1,"category":"x","certainty":"likely","evidence":[]}])"),
       "unknown variant `x`, expected one of `starts-at-sign-in`, `scheduled-task`, `service`, "
       "`driver`, `firewall`, `root-certificate`, `defender-exclusion`, `user-account`, "
       "`permissions`, `runs-code`, `downloads`, `removes-software`, `shell-extension`, "
       "`browser-extension`, `file-association`, `com-registration`, `environment`, "
       "`hosts-file`, `shortcut`, `uninstall-entry`, `files`, `registry`, `reboot`, `other`"},
      // Keys a record does not know are skipped, whatever their value.
      {report_with(
           R"("facts":[{"label":"l","value":"v","certainty":"certain","evidence":[{"source":"x","note":[1,{"a":null}]}],"Label":5}])"),
       ""},
      // Type refusals come before the missing-member check.
      {report_with(R"("changes":[{"summary":1}])"), "invalid type: integer `1`, expected a string"},
  });
}

TEST(ReportJson, TabsBlocksAndTablesRefuseBadInput) {
  // Puts the text of one block into an otherwise valid tab and report, so that a refusal can only
  // come from that block.
  const auto block = [](std::string_view b) {
    return report_with(std::string(R"("tabs":[{"id":"t","title":"T","blocks":[)") + std::string(b) +
                       "]}]");
  };
  const std::string tags = "expected one of `table`, `facts`, `text`";
  // The tag is read before the other members. With {"type":5,"title":1} the message is about the
  // type, although "title" sorts first and is wrong as well. In array form the tag is taken off
  // before counting: ["text","t"] leaves one element and gives "invalid length 1", and a table
  // with six elements after its tag is one short of seven. An empty array has no tag at all, so it
  // is refused like an object without "type".
  check_refusals({
      {block(R"({"title":"t","body":"b","type":"Text"})"), "unknown variant `Text`, " + tags},
      {block(R"({"type":"list"})"), "unknown variant `list`, " + tags},
      {block(R"({"type":5,"title":1})"), "invalid type: integer `5`, expected variant identifier"},
      {block(R"({"type":null})"), "invalid type: null, expected variant identifier"},
      {block(R"({"title":"t","body":"b"})"), "missing field `type`"},
      {block("[]"), "missing field `type`"},
      {block(R"("text")"), "invalid type: string \"text\", expected internally tagged enum Block"},
      {block(R"({"type":"text","title":"t","body":"b","mono":null})"),
       "invalid type: null, expected a boolean"},
      {block(R"({"type":"text","title":"t"})"), "missing field `body`"},
      {block(R"(["text","t"])"),
       "invalid length 1, expected struct variant Block::Text with 3 elements"},
      {block(R"(["facts","t"])"),
       "invalid length 1, expected struct variant Block::Facts with 2 elements"},
      {block(R"(["table","i","t",[],[],null,null])"),
       "invalid length 6, expected struct Table with 7 elements"},
      {block(R"(["text","t","b",true,1])"), "invalid length 4, expected fewer elements in array"},
      {block(
           R"({"type":"table","id":"i","title":"t","columns":[{"name":"c","kind":"Path"}],"rows":[]})"),
       "unknown variant `Path`, expected one of `text`, `mono`, `number`, `path`"},
      {block(R"({"type":"table","id":"i","title":"t","columns":[["c"]],"rows":[]})"),
       "invalid length 1, expected struct Column with 2 elements"},
      {block(R"({"type":"table","id":"i","title":"t","columns":[],"rows":[["a",null]]})"),
       "invalid type: null, expected a string"},
      {block(
           R"({"type":"table","id":"i","title":"t","columns":[],"rows":[],"rowOffsets":[1,"x"]})"),
       "invalid type: string \"x\", expected u64"},
      {block(R"({"type":"table","id":"i","title":"t","columns":[]})"), "missing field `rows`"},
      {block(R"({"type":"facts","title":"t","facts":null})"),
       "invalid type: null, expected a sequence"},
      {report_with(R"("tabs":[["t","T"]])"),
       "invalid length 2, expected struct Tab with 4 elements"},
      {report_with(R"("tabs":[["t","T",[]]])"), ""},
      {report_with(R"("tabs":[["t","T",[],null,1]])"),
       "invalid length 5, expected fewer elements in array"},
      {report_with(R"("tabs":[{"id":"t","title":"T"}])"), "missing field `blocks`"},
      {report_with(R"("tabs":[true])"), "invalid type: boolean `true`, expected struct Tab"},
  });
}

TEST(ReportJson, PayloadsRegionsAndCommandsRefuseBadInput) {
  // When several members are missing, the first in declaration order is named: the payload without
  // id and name is refused for `id`. A payload array may stop after eight of nine elements but not
  // after seven. Children of a region are read by the same rules as the region itself, so a child
  // lacking its length refuses the whole report.
  check_refusals({
      {report_with(R"("payloads":[{"id":"p","name":"n","kind":"exe","location":"l"}])"),
       "missing field `inspectable`"},
      {report_with(R"("payloads":[{"kind":"exe","location":"l","inspectable":true}])"),
       "missing field `id`"},
      {report_with(R"("payloads":["p"])"), "invalid type: string \"p\", expected struct Payload"},
      {report_with(R"("payloads":[["p","n","exe",null,null,"l",true]])"),
       "invalid length 7, expected struct Payload with 9 elements"},
      {report_with(R"("payloads":[["p","n","exe",null,null,"l",true,null]])"), ""},
      {report_with(R"("regions":[[0,4,"k","c","l"]])"),
       "invalid length 5, expected struct Region with 7 elements"},
      {report_with(
           R"("regions":[{"start":0,"length":1,"kind":"k","category":"c","label":"l","children":[{"start":0}]}])"),
       "missing field `length`"},
      {report_with(R"("commands":[{"label":"l","certainty":"likely"}])"), "missing field `basis`"},
      {report_with(R"("commands":[["l",null,"likely"]])"),
       "invalid length 3, expected struct InstallCommand with 4 elements"},
  });
}

TEST(ReportJson, DeploymentFactsRefuseBadInput) {
  // Takes the JSON text of a deploy member, in object or array form, and adds it to the minimal
  // report, which has none of its own.
  const auto deploy = [](std::string_view d) {
    return report_with(std::string(R"("deploy":)") + std::string(d));
  };
  // Builds a deploy array of n elements. Index 4 and 5 hold the requirements and detection lists,
  // for which null is refused, so they get []; the others are optional and take null.
  const auto array = [](int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += std::string(i ? "," : "") + (i == 4 || i == 5 ? "[]" : "null");
    return s + "]";
  };
  // The four members a detection rule can't do without, left without braces so that a case can add
  // one more member and close the object itself.
  const std::string rule_head = R"("kind":"registry","title":"t","certainty":"likely","basis":"b")";
  // The numbers follow the same index rule as for the report. A deploy array of three elements
  // defaults index 3 to 5 and is refused at 6, while seven are enough because the updater at index
  // 7 may be left out. An updater of four elements defaults its switches (4) and is refused at 5.
  // The return codes 2147483648 and -2147483649 lie one step outside the i32 range on either side,
  // and 3010.0 is refused although its value is whole.
  check_refusals({
      {deploy("{}"), ""},
      {deploy(array(7)), ""},
      {deploy(array(8)), ""},
      {deploy(array(2)), "invalid length 2, expected struct Deploy with 8 elements"},
      {deploy(array(3)), "invalid length 6, expected struct Deploy with 8 elements"},
      {deploy(array(6)), "invalid length 6, expected struct Deploy with 8 elements"},
      {deploy(array(9)), "invalid length 9, expected fewer elements in array"},
      {deploy(R"({"runAs":{"value":"system","certainty":"likely"}})"), "missing field `label`"},
      {deploy(R"({"runAs":{"value":"system","label":"System","certainty":"likely"}})"),
       "missing field `basis`"},
      {deploy(R"({"runAs":["system","System","likely"]})"),
       "invalid length 3, expected struct DeployChoice with 4 elements"},
      {deploy(R"({"restart":"allow"})"),
       "invalid type: string \"allow\", expected struct DeployChoice"},
      {deploy(R"({"returnCodes":{"codes":null,"certainty":"certain","basis":"b"}})"),
       "invalid type: null, expected a sequence"},
      {deploy(R"({"returnCodes":{"codes":[null],"certainty":"certain","basis":"b"}})"),
       "invalid type: null, expected struct ReturnCode"},
      {deploy(
           R"({"returnCodes":{"codes":[[2147483648,"failed","m"]],"certainty":"certain","basis":"b"}})"),
       "invalid value: integer `2147483648`, expected i32"},
      {deploy(
           R"({"returnCodes":{"codes":[[-2147483649,"failed","m"]],"certainty":"certain","basis":"b"}})"),
       "invalid value: integer `-2147483649`, expected i32"},
      {deploy(
           R"({"returnCodes":{"codes":[[3010.0,"softReboot","m"]],"certainty":"certain","basis":"b"}})"),
       "invalid type: floating point `3010.0`, expected i32"},
      {deploy(R"({"returnCodes":[[[0,"success"]]]})"),
       "invalid length 2, expected struct ReturnCode with 3 elements"},
      {deploy(R"({"returnCodes":[[],"certain"]})"),
       "invalid length 2, expected struct ReturnCodes with 3 elements"},
      // Requirements.
      {deploy(R"({"requirements":[["a","v","certain"]]})"),
       "invalid length 3, expected struct Requirement with 7 elements"},
      {deploy(R"({"requirements":[["a","v","certain",null]]})"), ""},
      {deploy(R"({"requirements":[{"label":"a","value":"v","certainty":"certain","met":1}]})"),
       "invalid type: integer `1`, expected a boolean"},
      {deploy(
           R"({"requirements":[{"label":"a","value":"v","certainty":"certain","architectures":[1]}]})"),
       "invalid type: integer `1`, expected a string"},
      {deploy(R"({"requirements":["x"]})"),
       "invalid type: string \"x\", expected struct Requirement"},
      {deploy(R"({"requirements":null})"), "invalid type: null, expected a sequence"},
      // Detection rules.
      {deploy(R"({"detection":[{"kind":"registry","certainty":"likely"}]})"),
       "missing field `title`"},
      {deploy(R"({"detection":[{)" + rule_head + R"(,"check32BitOn64System":null}]})"),
       "invalid type: null, expected a boolean"},
      {deploy(
           R"({"detection":[["k","t","likely","b",null,null,null,null,false,null,null,null,null]]})"),
       ""},
      {deploy(R"({"detection":[["k","t","likely","b",null,null,null,null]]})"),
       "invalid length 9, expected struct DetectionRule with 14 elements"},
      {deploy(
           R"({"detection":[["k","t","likely","b",null,null,null,null,false,null,null,null,null,[],1]]})"),
       "invalid length 15, expected fewer elements in array"},
      {deploy(R"({"detection":["x"]})"),
       "invalid type: string \"x\", expected struct DetectionRule"},
      // Updater.
      {deploy(R"({"updater":{"verdict":"ships","certainty":"likely","summary":"s"}})"),
       "missing field `parts`"},
      {deploy(
           R"({"updater":{"verdict":"Installs","certainty":"likely","summary":"s","parts":[]}})"),
       "unknown variant `Installs`, expected one of `installs`, `optional`, `depends`, `ships`"},
      {deploy(R"({"updater":["ships","likely","s",[],[]]})"),
       "invalid length 5, expected struct Updater with 6 elements"},
      {deploy(R"({"updater":["ships","likely","s",[]]})"),
       "invalid length 5, expected struct Updater with 6 elements"},
      {deploy(
           R"({"updater":{"verdict":"ships","certainty":"likely","summary":"s","parts":[],"switches":null}})"),
       "invalid type: null, expected a sequence"},
      {deploy(
           R"({"updater":{"verdict":"ships","certainty":"likely","summary":"s","parts":[["p","w","likely","yes"]]}})"),
       "invalid type: string \"yes\", expected a boolean"},
      {deploy(
           R"({"updater":{"verdict":"ships","certainty":"likely","summary":"s","parts":[["p","w","likely"]]}})"),
       "invalid length 3, expected struct UpdaterPart with 5 elements"},
      {deploy(
           R"({"updater":{"verdict":"ships","certainty":"likely","summary":"s","parts":[],"switches":[{"setting":"/x","turns":"off","effect":"e","certainty":"likely","label":"ignored"}]}})"),
       "missing field `basis`"},
      {deploy(
           R"({"updater":{"verdict":"ships","certainty":"likely","summary":"s","parts":[],"switches":[["/x","off","e","likely"]]}})"),
       "invalid length 4, expected struct UpdaterSwitch with 5 elements"},
  });
}

// Sets members to empty, zero or false on purpose, to fix which of them are still written. Absent
// optionals disappear, but an optional that holds an empty or zero value is written, since leaving
// it out would read back as absent.
TEST(ReportJson, OmissionRulesOfTheTextForm) {
  Report r;
  r.file = {"a", std::nullopt, 1};
  r.kind = {"k", "K", std::nullopt, Certainty::Likely, {}};
  // An offset of 0 has to appear in the text, because the start of the file is a real position and
  // differs from no offset.
  r.facts.push_back(
      {"l", "v", Certainty::Certain, {{.source = "MZ header", .offset = 0, .length = 64}}});
  r.changes.push_back({.category = ChangeCategory::Service,
                       .certainty = Certainty::Certain,
                       .summary = "s",
                       .target = ""});
  r.notes.push_back({.level = NoteLevel::Limit, .title = "x"});
  // The list of offsets is present but empty, which gives "rowOffsets":[]. A table without offsets
  // has no such key.
  Table table{.id = "i", .title = "t", .row_offsets = std::vector<std::optional<uint64_t>>{}};
  // A count of 0 is written as "count":0, unlike a tab with no count. The mono flag is not
  // optional and is written even when false.
  r.tabs.push_back({"t", "T", {table, Block::Text{"t", "b", false}}, 0});
  r.payloads.push_back(
      {.id = "p", .name = "n", .kind = "exe", .location = "l", .inspectable = true});
  // The region has no children, and here the empty list is dropped: no "children" key appears in
  // the expected text.
  r.regions.push_back(
      {.start = 0, .length = 64, .kind = "pe.dos", .category = "dos", .label = "DOS header"});
  // A deploy with nothing in it is still present and is written as {}. Its empty requirements and
  // detection lists are left out.
  r.deploy = Deploy{};
  // No schema was set above, so the 1 in the text is the default of a new Report. The empty
  // commands and transforms lists leave no key, while empty evidence lists are written as [].
  EXPECT_EQ(
      report_to_json(r),
      R"({"schema":1,"file":{"name":"a","size":1},"kind":{"id":"k","label":"K","certainty":"likely","evidence":[]},)"
      R"("facts":[{"label":"l","value":"v","certainty":"certain","evidence":[{"source":"MZ header","offset":0,"length":64}]}],)"
      R"("changes":[{"category":"service","certainty":"certain","summary":"s","target":"","evidence":[]}],)"
      R"("notes":[{"level":"limit","title":"x","evidence":[]}],)"
      R"("tabs":[{"id":"t","title":"T","blocks":[{"type":"table","id":"i","title":"t","columns":[],"rows":[],"rowOffsets":[]},)"
      R"({"type":"text","title":"t","body":"b","mono":false}],"count":0}],)"
      R"("payloads":[{"id":"p","name":"n","kind":"exe","location":"l","inspectable":true}],)"
      R"("regions":[{"start":0,"length":64,"kind":"pe.dos","category":"dos","label":"DOS header"}],"deploy":{}})");
  // Whatever the writer leaves out must read back as the same empty or absent state, or the
  // records would differ here.
  EXPECT_EQ(read(report_to_json(r)), r);
  EXPECT_EQ(report_from_value_ref(report_to_value(r)).value(), r);

  // An empty-text target is present, not absent.
  Change no_target = r.changes[0];
  no_target.target.reset();
  EXPECT_NE(no_target, r.changes[0]);
}

// The page's JavaScript rounds numbers beyond 2^53 - 1: the text form writes
// them as strings of their digits, and both readers take that form back.
TEST(ReportJson, IntegersBeyondTwoToTheFiftyThreeKeepTheirValue) {
  Report r;
  r.file = {"a", std::nullopt, 1};
  r.kind = {"k", "K", std::nullopt, Certainty::Likely, {}};
  // The first value is 2^53 - 1, the largest still written as a number, and the second is 2^53,
  // the first written as a string. The other two are the largest signed and unsigned 64-bit
  // values.
  for (uint64_t size : {uint64_t{9007199254740991}, uint64_t{9007199254740992},
                        uint64_t{9223372036854775807}, UINT64_MAX}) {
    // The id repeats the digits of the size, so the searches below include the "size" key; the
    // digits alone would match the id.
    r.payloads.push_back({.id = std::to_string(size),
                          .name = "n",
                          .kind = "exe",
                          .size = size,
                          .location = "l",
                          .inspectable = false});
  }
  const std::string text = report_to_json(r);
  // The comma at the end of the search text makes sure the number stops there and is not just the
  // beginning of a longer one.
  EXPECT_NE(text.find(R"("size":9007199254740991,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("size":"9007199254740992",)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("size":"9223372036854775807",)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("size":"18446744073709551615",)"), std::string::npos) << text;
  EXPECT_EQ(read(text), r);
  // Payload 2 holds 2^63 - 1. The value form keeps it as a number, since nlohmann::json stores
  // 64-bit integers exactly; only the text form switches to strings.
  EXPECT_EQ(report_to_value(r)["payloads"][2]["size"], uint64_t{9223372036854775807});

  // Only the form the writer makes: digits of a value the number would lose.
  for (std::string_view size : {R"("9007199254740991")", R"("09007199254740993")",
                                R"("9007199254740993 ")", R"("18446744073709551616")", R"("")"}) {
    std::string bad(kMinimal);
    // 13 is the length of `"payloads":[]`, so the empty list is swapped for one payload. Each size
    // brings its own quotes. The five are refused in turn for fitting a plain number, for a
    // leading zero, for a trailing space, for being 2^64 and so too large, and for having no
    // digits.
    bad.replace(bad.find(R"("payloads":[])"), 13,
                fmt::format(R"("payloads":[{{"id":"p","name":"n","kind":"exe","size":{},)"
                            R"("location":"l","inspectable":true}}])",
                            size));
    // The wording is left open here; it is enough that both readers refuse, and refusal() also
    // checks that they give the same message.
    EXPECT_NE(refusal(bad), "") << size;
  }
}

TEST(ReportJson, NullOptionalsReadAsAbsentAndSignatureKeysSort) {
  Report r = read(report_with(
      R"("signature":{"status":{"valid":null},"statusText":"ok","signer":null,"revocationChecked":true,"evidence":[{"source":"x","offset":null,"raw":null}]})"));
  ASSERT_TRUE(r.signature);
  EXPECT_EQ(r.signature->status, SignatureStatus::Valid);
  // The nulls for offset and raw must leave the same record as if those keys had never been given.
  EXPECT_EQ(r.signature->evidence[0], Evidence{.source = "x"});
  // The status came in as {"valid":null} but goes out as the plain string. The null signer, offset
  // and raw are not written back.
  EXPECT_NE(
      report_to_json(r).find(
          R"("signature":{"status":"valid","statusText":"ok","revocationChecked":true,"evidence":[{"source":"x"}]})"),
      std::string::npos);
  // Sets the optional members so that the value form holds all the signature's keys, and the sort
  // order is checked over the complete set.
  r.signature->signer = "S";
  r.signature->issuer = "I";
  r.signature->timestamp = "T";
  std::vector<std::string> keys;
  const nlohmann::json value = report_to_value(r);
  for (const auto& [k, v] : value["signature"].items()) keys.push_back(k);
  // The order is by bytes, so "status" comes before "statusText", of which it is the beginning.
  EXPECT_EQ(keys, (std::vector<std::string>{"evidence", "issuer", "revocationChecked", "signer",
                                            "status", "statusText", "timestamp"}));
}

TEST(ReportJson, DeploymentRecordsWriteInDeclarationAndSortedOrder) {
  Deploy d;
  d.run_as = DeployChoice{"system", "System", Certainty::Likely, "b"};
  // A negative code, to show that return codes keep their sign in both forms and on the way back.
  d.return_codes = ReturnCodes{{{-1, "reboot", "m"}}, Certainty::Certain, "b"};
  // met is set to false, which is not the same as unset: the expected text has "met":false, while
  // the requirement with a null met further down is written without the key.
  d.requirements.push_back(
      {"Minimum Windows", "v", Certainty::Certain, false, {}, std::nullopt, {}});
  DetectionRule rule{.kind = "productCode",
                     .title = "t",
                     .certainty = Certainty::Certain,
                     .basis = "b",
                     .product_code = "{X}"};
  d.detection.push_back(rule);
  Updater u{.verdict = UpdaterVerdict::Ships,
            .certainty = Certainty::Likely,
            .summary = "s",
            .parts = {{"program", "w", Certainty::Certain, false, {}}}};
  d.updater = u;
  // Starts from the minimal report, so everything in the text apart from the deploy member is
  // known from the first test.
  Report r = read(kMinimal);
  r.deploy = d;
  const std::string text = report_to_json(r);
  // Members in declaration order, with the unset ones, such as restart and the updater's empty
  // switches, left out. The flags check32BitOn64System and onByDefault are written although they
  // are false.
  const std::string expected_deploy =
      R"("deploy":{"runAs":{"value":"system","label":"System","certainty":"likely","basis":"b"},)"
      R"("returnCodes":{"codes":[{"code":-1,"kind":"reboot","meaning":"m"}],"certainty":"certain","basis":"b"},)"
      R"("requirements":[{"label":"Minimum Windows","value":"v","certainty":"certain","met":false}],)"
      R"("detection":[{"kind":"productCode","title":"t","certainty":"certain","basis":"b","productCode":"{X}","check32BitOn64System":false}],)"
      R"("updater":{"verdict":"ships","certainty":"likely","summary":"s","parts":[{"kind":"program","what":"w","certainty":"certain","onByDefault":false}]}})";
  // The search text runs through the closing brace of deploy, so a member too many anywhere inside
  // it would also break the match.
  EXPECT_NE(text.find(expected_deploy), std::string::npos) << text;
  // Sorting applies at every level: "detection" moves ahead of "runAs", and inside the rule
  // "basis" ahead of "kind". Which members are left out is the same as in the text form.
  EXPECT_EQ(
      report_to_value(r)["deploy"].dump(),
      R"({"detection":[{"basis":"b","certainty":"certain","check32BitOn64System":false,"kind":"productCode","productCode":"{X}","title":"t"}],)"
      R"("requirements":[{"certainty":"certain","label":"Minimum Windows","met":false,"value":"v"}],)"
      R"("returnCodes":{"basis":"b","certainty":"certain","codes":[{"code":-1,"kind":"reboot","meaning":"m"}]},)"
      R"("runAs":{"basis":"b","certainty":"likely","label":"System","value":"system"},)"
      R"("updater":{"certainty":"likely","parts":[{"certainty":"certain","kind":"program","onByDefault":false,"what":"w"}],"summary":"s","verdict":"ships"}})");
  EXPECT_EQ(read(text), r);

  // Nulls for optional members read as absent and are not written back.
  const Report nulls = read(report_with(
      R"("deploy":{"runAs":null,"detectionNote":null,"updater":null,"detection":[{"kind":"k","title":"t","certainty":"likely","basis":"b","productVersion":null}],"requirements":[{"label":"a","value":"v","certainty":"certain","met":null,"architectures":[]}]})"));
  // The empty architectures list is dropped along with the nulls. check32BitOn64System appears
  // although the input did not have it, because a plain flag is written with its default.
  EXPECT_EQ(
      report_to_value(nulls)["deploy"].dump(),
      R"({"detection":[{"basis":"b","certainty":"likely","check32BitOn64System":false,"kind":"k","title":"t"}],)"
      R"("requirements":[{"certainty":"certain","label":"a","value":"v"}]})");
}

TEST(ReportJson, BlocksReadWithTheTagAnywhereAndWriteItFirstOrLast) {
  // Reads a bare list of blocks without a report around it. A refusal fails the test and yields an
  // empty list, which the size check below then stops at.
  const auto blocks_of = [](std::string_view list) {
    auto b = blocks_from_value_ref(json_literal(list));
    EXPECT_TRUE(b) << (b ? "" : b.error());
    return b ? *b : std::vector<Block>{};
  };
  // The tag stands first in the table, last in the text block and between the others in the facts
  // block. None of these places may change the result.
  const auto first = blocks_of(
      R"([{"type":"table","id":"i","title":"t","columns":[{"name":"c","kind":"mono"}],"rows":[["x"]]},
                                  {"title":"t","body":"b","type":"text"},
                                  {"title":"t","type":"facts","facts":[]}])");
  // The same three blocks again, with the table's tag moved to the end and the other two given as
  // arrays, where the tag has to be the first element.
  const auto last = blocks_of(
      R"([{"id":"i","title":"t","columns":[{"name":"c","kind":"mono"}],"rows":[["x"]],"type":"table"},
                                 ["text","t","b"],
                                 ["facts","t",[]]])");
  EXPECT_EQ(first, last);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_FALSE(std::get<Block::Text>(first[1]).mono);

  Tab tab{"t", "T", first, std::nullopt};
  Report r = read(kMinimal);
  r.tabs.push_back(tab);
  const std::string text = report_to_json(r);
  // However the block was read, the text form puts "type" first.
  EXPECT_NE(text.find(R"({"type":"text","title":"t","body":"b","mono":false})"), std::string::npos);
  EXPECT_NE(text.find(R"({"type":"facts","title":"t","facts":[]})"), std::string::npos);
  // In the value form the tag is sorted like any other key, and since "type" comes after "title",
  // it ends up last in all three blocks.
  EXPECT_EQ(
      report_to_value(r)["tabs"][0]["blocks"].dump(),
      R"([{"columns":[{"kind":"mono","name":"c"}],"id":"i","rows":[["x"]],"title":"t","type":"table"},)"
      R"({"body":"b","mono":false,"title":"t","type":"text"},{"facts":[],"title":"t","type":"facts"}])");

  // The member-level pieces.
  EXPECT_EQ(block_tag_from_str("facts").value(), 1u);
  EXPECT_EQ(block_tag_from_str("Table").error(),
            "unknown variant `Table`, expected one of `table`, `facts`, `text`");
  EXPECT_EQ(column_kind_from_str("path").value(), ColumnKind::Path);
  const nlohmann::json content = json_literal(R"(["t","b",true])");
  BlockContent c;
  // Block content is what remains once the tag is gone, so the elements start directly with the
  // title.
  c.elements = content.get_ref<const nlohmann::json::array_t&>();
  EXPECT_EQ(text_block_from_content(c).value(), (Block::Text{"t", "b", true}));
  // The same elements read as a facts block: "t" will do as the title, but the second element has
  // to be the list of facts, and "b" is a string.
  EXPECT_EQ(facts_block_from_content(c).error(), "invalid type: string \"b\", expected a sequence");
}

TEST(ReportJson, TableAloneHasNoTypeMember) {
  // The three offsets are deliberately mixed: one is 0, one is empty and one is an ordinary
  // number. The optional after them is unset, while the last, the total row count, is 3.
  Table t{"raw-File",   "File", {{"File", ColumnKind::Mono}}, {{"a"}}, {{0, std::nullopt, 16}},
          std::nullopt, 3};
  const std::string text = table_to_json(t);
  // An empty entry inside rowOffsets is written as null, because dropping it would shift 16 to
  // another row. The unset member between the offsets and totalRows is left out instead.
  EXPECT_EQ(
      text,
      R"({"id":"raw-File","title":"File","columns":[{"name":"File","kind":"mono"}],"rows":[["a"]],"rowOffsets":[0,null,16],"totalRows":3})");
  EXPECT_EQ(table_from_value(json_literal(text)).value(), t);
  EXPECT_EQ(
      table_to_value(t).dump(),
      R"({"columns":[{"kind":"mono","name":"File"}],"id":"raw-File","rowOffsets":[0,null,16],"rows":[["a"]],"title":"File","totalRows":3})");
  // With no tag to take off, all the elements count, yet the message is the same as for a table
  // block with six elements after its tag.
  EXPECT_EQ(table_from_value_ref(json_literal(R"(["i","t",[],[],null,null])")).error(),
            "invalid length 6, expected struct Table with 7 elements");
}

TEST(ReportJson, ListReadersOfDeploymentFactsAndTabs) {
  const nlohmann::json reqs = json_literal(R"([["Architecture","x64","certain",true,["x64"]]])");
  auto a = requirement_list_from_value_ref(reqs);
  // Works on a copy, because the reader takes over what it is given and reqs is declared const.
  auto b = requirement_list_from_value(nlohmann::json(reqs));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  // The fifth element is the architecture list. The array ends there, and the two members after it
  // take their defaults.
  EXPECT_EQ((*a)[0].architectures, std::vector<std::string>{"x64"});
  EXPECT_EQ(requirement_list_from_value(json_literal("{}")).error(),
            "invalid type: map, expected a sequence");
  // The rule lacks title, certainty and basis; title is the first of them in declaration order.
  // Both list readers must name the same one.
  EXPECT_EQ(detection_rule_list_from_value_ref(json_literal(R"([{"kind":"k"}])")).error(),
            "missing field `title`");
  EXPECT_EQ(detection_rule_list_from_value(json_literal(R"([{"kind":"k"}])")).error(),
            "missing field `title`");
  EXPECT_EQ(tabs_from_value(json_literal(R"([["t","T",[]]])")).value()[0].id, "t");
  // A null count reads like a missing one and gives a tab without a count, not a count of 0.
  EXPECT_EQ(tab_from_value_ref(json_literal(R"({"id":"t","title":"T","blocks":[],"count":null})"))
                .value(),
            (Tab{"t", "T", {}, std::nullopt}));
  // The outer array is the list and the inner one a single block, which has no first element to
  // serve as its tag.
  EXPECT_EQ(blocks_from_value(json_literal("[[]]")).error(), "missing field `type`");
}

}  // namespace
}  // namespace tarnsight
