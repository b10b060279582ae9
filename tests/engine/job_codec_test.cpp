/*
 * Pins the exact JSON that carries a job and its answer. serialize_job's output is compared byte
 * for byte, and decode_job must turn the same text back into an equal Job; further tables hold
 * looser texts that decode_job accepts and the exact fault it words for those it refuses.
 * worker_reply_text writes the ok or err envelope, which decode_engine_reply reads. Replies can
 * also be read straight into records by scan_ok_reply, which may decline; where it answers,
 * expect_quick_read_agrees holds it to the same records as the slower route through JSON values.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/job.h"
#include "engine/reply.h"
#include "model/report_json.h"

namespace tarnsight {
namespace {

std::string serialized(const Job& j) {
  std::string out;
  serialize_job(j, out);
  return out;
}

TEST(JobCodec, WriterIsCompactAndRoundTrips) {
  struct Case {
    Job job;
    std::string text;
  };
  // The op comes first and the members keep a fixed order, so the text can be compared as a whole.
  // An empty transforms list is written as [] and an absent display_name as null, not left out.
  // 18446744073709551615 is the largest 64-bit unsigned value, which a double cannot hold exactly,
  // so max_rows must stay an integer on both ways.
  const Case cases[] = {
      {job::ScanFile{"D:\\setups\\tool.exe", true},
       R"({"op":"scan_file","path":"D:\\setups\\tool.exe","check_signature":true})"},
      {job::Table{"D:\\setups\\app.msi", "Property", 200000, {}},
       R"({"op":"table","path":"D:\\setups\\app.msi","table":"Property","max_rows":200000,"transforms":[]})"},
      {job::Inspect{"a", {}}, R"({"op":"inspect","path":"a","transforms":[]})"},
      {job::Payload{"a.exe", "nsis:file:0", "x.msi", std::nullopt, "/w"},
       R"({"op":"payload","path":"a.exe","payload_id":"nsis:file:0","payload_name":"x.msi","display_name":null,"work_dir":"/w"})"},
      {job::Payload{"a.exe", "id", "n", std::string("shown"), "/w"},
       R"({"op":"payload","path":"a.exe","payload_id":"id","payload_name":"n","display_name":"shown","work_dir":"/w"})"},
      {job::OptionsMap{"p", {"t1.mst", "t2.mst"}},
       R"({"op":"options_map","path":"p","transforms":["t1.mst","t2.mst"]})"},
      {job::TransformEdits{"a.msi", "b.mst"},
       R"({"op":"transform_edits","msi":"a.msi","mst":"b.mst"})"},
      {job::ExtractTo{"p", "id", "o"},
       R"({"op":"extract_to","path":"p","payload_id":"id","out":"o"})"},
      {job::ExtractAll{"p", "o", {}},
       R"({"op":"extract_all","path":"p","out":"o","transforms":[]})"},
      {job::Table{"p", "T", 18446744073709551615ull, {}},
       R"({"op":"table","path":"p","table":"T","max_rows":18446744073709551615,"transforms":[]})"},
      // Escapes: short forms, \u00xx in lower case; "/", U+007F and non-ASCII raw.
      {job::Inspect{std::string("q\"b\\\b\t\n\f\r\x01\x1f/\x7f\xc3\xa9", 15), {}},
       "{\"op\":\"inspect\",\"path\":\"q\\\"b\\\\\\b\\t\\n\\f\\r\\u0001\\u001f/\x7f\xc3\xa9\","
       "\"transforms\":[]}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(serialized(c.job), c.text);
    // Reads the expected text, not the writer's output, so that a fault in one direction cannot
    // cancel out a fault in the other.
    auto back = decode_job(c.text);
    ASSERT_TRUE(back) << c.text << ": " << back.error();
    EXPECT_EQ(*back, c.job) << c.text;
  }
}

TEST(JobCodec, ReaderAcceptsWhatTheRulesAllow) {
  struct Case {
    std::string text;
    Job job;
  };
  const Case cases[] = {
      {R"({"check_signature":false,"path":"p","op":"scan_file"})", job::ScanFile{"p", false}},
      {R"({"op":"payload","path":"p","payload_id":"i","payload_name":"n","work_dir":"w"})",
       job::Payload{"p", "i", "n", std::nullopt, "w"}},
      {R"({"op":"options_map","path":"p"})", job::OptionsMap{"p", {}}},
      {R"({"op":"table","path":"p","table":"T","max_rows":0})", job::Table{"p", "T", 0, {}}},
      {R"({"op":"extract_all","path":"p","out":"o"})", job::ExtractAll{"p", "o", {}}},
      // Members of other variants and unknown members are ignored, repeated
      // keys inside them included.
      {R"({"op":"inspect","path":"p","transforms":[],"max_rows":-1,"x":{"a":1,"a":2}})",
       job::Inspect{"p", {}}},
      {" \t\r\n{\"op\":\"inspect\",\"path\":\"p\",\"transforms\":[\"t\"]} \n\t ",
       job::Inspect{"p", {"t"}}},
      {R"({"op":"in\u0073pect","path":"p","transforms":[]})", job::Inspect{"p", {}}},
  };
  for (const Case& c : cases) {
    auto job = decode_job(c.text);
    ASSERT_TRUE(job) << c.text << ": " << job.error();
    EXPECT_EQ(*job, c.job) << c.text;
  }
}

// Opens that many arrays and closes them again: nested_arrays(3) is [[[]]].
std::string nested_arrays(int levels) {
  return std::string(static_cast<size_t>(levels), '[') +
         std::string(static_cast<size_t>(levels), ']');
}

// For max_rows the written form counts as well as the value: 200000.0 and 2e5 are whole numbers
// but are refused as floating point. 18446744073709551616 is one more than 64 bits can hold, is
// therefore read as floating point, and gets the same fault.
TEST(JobCodec, ReaderRefusesWithTheFirstFault) {
  const std::string kTags =
      "expected one of `inspect`, `payload`, `options_map`, `scan_file`, `table`, "
      "`transform_edits`, `extract_to`, `extract_all`";
  struct Case {
    std::string text;
    std::string error;
  };
  // The column shows when a fault is noticed. Missing, repeated or mistyped members are judged
  // after the whole object is read and point at its closing brace: {"path":"p"} is 12 bytes long,
  // hence column 12. A repeated op is caught while reading, at the opening quote of the second
  // one: 16 bytes come before it, hence column 17. Among the member faults the op is judged first,
  // so an unknown tag wins over a mistyped path that stands before it.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {R"("x")", R"(invalid type: string "x", expected a job object at line 1 column 1)"},
      {R"({"path":"p"})", "missing field `op` at line 1 column 12"},
      {R"({"op":"inspect","op":"inspect","path":"p","transforms":[]})",
       "duplicate field `op` at line 1 column 17"},
      {R"({"op":"Inspect"})", "unknown variant `Inspect`, " + kTags + " at line 1 column 16"},
      {R"({"op":"scan-file"})", "unknown variant `scan-file`, " + kTags + " at line 1 column 18"},
      {R"({"op":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 8"},
      {R"({"op":"scan_file","path":"p","path":"p","check_signature":true})",
       "duplicate field `path` at line 1 column 63"},
      {R"({"op":"inspect","path":"p"})", "missing field `transforms` at line 1 column 27"},
      {R"({"op":"table","path":"p","table":"T","max_rows":18446744073709551616})",
       "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 69"},
      {R"({"op":"table","path":"p","table":"T","max_rows":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 51"},
      {R"({"op":"table","path":"p","table":"T","max_rows":200000.0})",
       "invalid type: floating point `200000.0`, expected u64 at line 1 column 57"},
      {R"({"op":"table","path":"p","table":"T","max_rows":2e5})",
       "invalid type: floating point `200000.0`, expected u64 at line 1 column 52"},
      {R"({"op":"scan_file","path":"p","check_signature":1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 49"},
      {R"({"op":"scan_file","path":"p","check_signature":"true"})",
       R"(invalid type: string "true", expected a boolean at line 1 column 54)"},
      {R"({"op":"payload","path":null,"payload_id":"i","payload_name":"n","work_dir":"w"})",
       "invalid type: null, expected a string at line 1 column 79"},
      {R"({"op":"inspect","path":"p","transforms":["a",1]})",
       "invalid type: integer `1`, expected a string at line 1 column 48"},
      // A wrong type stops the match before a later missing member is named.
      {R"({"op":"extract_to","path":1})",
       "invalid type: integer `1`, expected a string at line 1 column 28"},
      {R"({"op":"inspect","path":"p","transforms":[]}{})",
       "trailing characters at line 1 column 44"},
      {R"({"op":"inspect","path":"p","transforms":[]} x)",
       "trailing characters at line 1 column 45"},
      // U+0000 in a path member would name another file once cut there.
      {R"({"op":"inspect","path":"x.msi\u0000/../y","transforms":[]})",
       "invalid value: a path containing U+0000, expected a file path at line 1 column 58"},
      {R"({"op":"inspect","path":"p","transforms":["a\u0000b"]})",
       "invalid value: a path containing U+0000, expected a file path at line 1 column 53"},
      {R"({"op":"extract_to","path":"p","payload_id":"i","out":"o\u0000"})",
       "invalid value: a path containing U+0000, expected a file path at line 1 column 63"},
      // Text faults come before member faults, in text order.
      {R"({"path":1,"op":"nope"})", "unknown variant `nope`, " + kTags + " at line 1 column 22"},
  };
  for (const Case& c : cases) {
    auto job = decode_job(c.text);
    ASSERT_FALSE(job) << c.text;
    // The full text is compared, so a change in wording or in column counting shows up here.
    EXPECT_EQ(job.error(), c.error) << c.text;
  }
}

// The member "extra" is unknown to inspect and its value is thrown away, yet its brackets count
// towards the depth like those of any other value.
TEST(JobCodec, NestingLimitHoldsEvenInsideIgnoredMembers) {
  auto with = [](int levels) {
    return R"({"op":"inspect","path":"p","transforms":[],"extra":)" + nested_arrays(levels) + "}";
  };
  // The job's object is level 1: 126 more levels are read, a 128th is refused.
  EXPECT_TRUE(decode_job(with(126)));
  auto deep = decode_job(with(127));
  ASSERT_FALSE(deep);
  EXPECT_TRUE(deep.error().starts_with("recursion limit exceeded at line 1 column "))
      << deep.error();
  auto deeper = decode_job(with(130));
  ASSERT_FALSE(deeper);
  EXPECT_TRUE(deeper.error().starts_with("recursion limit exceeded")) << deeper.error();
}

TEST(JobCodec, ReplyEnvelopeIsCompactAndReadsBack) {
  // Objects in nlohmann::json keep their keys sorted, so "b" and "a" come out as "a" and "b"
  // whatever the order they were given in.
  EXPECT_EQ(worker_reply_text(JobOutcome(nlohmann::json{{"b", 1}, {"a", 2.5}})),
            R"({"ok":{"a":2.5,"b":1}})");
  const std::string message = std::string("say \"hi\"\\ \n\x01\x7f \xc3\xa9", 16);
  const std::string text = worker_reply_text(JobOutcome(unexpected(message)));
  // Same escaping as in jobs: quotes, backslashes and control characters below 0x20 are escaped,
  // while 0x7F and the two bytes of the accented letter go out raw.
  EXPECT_EQ(text, "{\"err\":\"say \\\"hi\\\"\\\\ \\n\\u0001\x7f \xc3\xa9\"}");
  auto back = decode_engine_reply(text);
  ASSERT_TRUE(back) << back.error();
  ASSERT_TRUE(std::holds_alternative<ReplyErr>(*back));
  EXPECT_EQ(std::get<ReplyErr>(*back).message, message);
  // Invalid UTF-8 in an answer is replaced, never a failure.
  EXPECT_EQ(worker_reply_text(JobOutcome(nlohmann::json(std::string("a\xff")))),
            "{\"ok\":\"a\xef\xbf\xbd\"}");
}

// The reply is written by walking the value; every shape of value gives the
// library's own compact dump, pieces of the text handed over included.
TEST(JobCodec, ReplyTextIsTheLibrarysDump) {
  using json = nlohmann::json;
  // Each round adds 11 bytes containing quotes, a two-byte character, a tab and a newline, 99000
  // bytes in all. As 11 is odd, cutting the text at any power of two lands on changing places in
  // the pattern, so escapes and split characters meet such cuts.
  std::string long_text;
  for (int i = 0; i < 9000; i++) long_text += "line \"\xc3\xa9\"\t\n";
  // Covers the ends of the integer range, empty containers, invalid UTF-8 in a key as well as in a
  // value, and a binary value. JSON has no binary type, and the library dumps one as an object
  // with its bytes and subtype.
  const json values[] = {
      json::object(),
      json::array(),
      json(nullptr),
      json{{"z", true}, {"a", false}, {"m", nullptr}},
      json{{"min", INT64_MIN}, {"max", UINT64_MAX}, {"neg", -7}, {"float", 0.1}, {"big", 1e300}},
      json{{"nested", {{"list", {1, "two", {{"three", json::array()}}}}}}},
      json{{std::string("bad\xffkey"), std::string("bad\xc3value\x80")}},
      json{{"controls", std::string("\x00\x1f\x7f\b\f\r/", 8)}},
      json{{"long", long_text}, {"after", {long_text, long_text}}},
      json::binary({1, 2, 3}),
  };
  for (const json& v : values) {
    // An indent of -1 gives the compact form, false leaves non-ASCII text unescaped, and the
    // replace handler writes U+FFFD for invalid UTF-8 where the default would throw.
    const std::string expected =
        "{\"ok\":" + v.dump(-1, ' ', false, json::error_handler_t::replace) + "}";
    EXPECT_EQ(worker_reply_text(JobOutcome(v)), expected) << expected.substr(0, 80);
  }
}

TEST(JobCodec, ReplyDecoding) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  // Whitespace may follow the envelope, but nothing else may. The envelope holds a single member:
  // in the row with both ok and err, the comma at column 8 is already the fault.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"ok":1} )", ""},
      {"{\"ok\":[1]}\r\n", ""},
      {R"({"ok":1}x)", "trailing characters at line 1 column 9"},
      {R"({"ok":1,"err":"x"})", "expected `}` at line 1 column 8"},
      {R"({"fine":1})", "unknown variant `fine`, expected `ok` or `err` at line 1 column 2"},
      {R"({"err":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"ok":1)", "EOF while parsing an object at line 1 column 7"},
  };
  for (const Case& c : cases) {
    auto reply = decode_engine_reply(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(reply) << c.text << ": " << reply.error();
    } else {
      ASSERT_FALSE(reply) << c.text;
      EXPECT_EQ(reply.error(), c.error) << c.text;
    }
  }
  // The same limit as for jobs: the envelope is level 1, so 126 arrays reach 127 and pass, while
  // 127 arrays reach 128 and are refused.
  auto in = [](int levels) { return R"({"ok":)" + nested_arrays(levels) + "}"; };
  EXPECT_TRUE(decode_engine_reply(in(126)));
  auto deep = decode_engine_reply(in(127));
  ASSERT_FALSE(deep);
  EXPECT_TRUE(deep.error().starts_with("recursion limit exceeded")) << deep.error();

  // A key repeated inside the answer does not fail the decoding. It is named in repeated_key, even
  // when it sits in a nested object as here, and the caller has to look there.
  auto repeated = decode_engine_reply(R"({"ok":{"a":{"k":1,"k":2}}})");
  ASSERT_TRUE(repeated);
  EXPECT_EQ(std::get<ReplyOk>(*repeated).repeated_key, "k");
  // A number without a sign has to arrive as the library's unsigned kind, not as a signed integer
  // or a double.
  auto number = decode_engine_reply(R"({"ok":1048576})");
  ASSERT_TRUE(number);
  EXPECT_TRUE(std::get<ReplyOk>(*number).value.is_number_unsigned());
}

// The quick read of a reply (straight into records) answers only where the
// strict one (values, then records) reads the same records; everything else
// is left to the strict read, which words the faults.
template <class T, class Scan, class FromValue>
void expect_quick_read_agrees(const std::string& text, bool quick_expected, Scan&& scan,
                              FromValue&& from_value) {
  SCOPED_TRACE(text.size() > 300 ? text.substr(0, 300) + "…" : text);
  const std::optional<T> quick = scan_ok_reply<T>(text, scan);
  EXPECT_EQ(quick.has_value(), quick_expected);
  // Nothing to compare when the quick read declines. Whether the strict read accepts such a text
  // is not checked here.
  if (!quick) return;
  auto reply = decode_engine_reply(text);
  ASSERT_TRUE(reply) << reply.error();
  auto* ok = std::get_if<ReplyOk>(&*reply);
  ASSERT_TRUE(ok);
  // The quick read keeps no note of repeated keys, so it must decline a reply that has one; an
  // answer for such a text fails here.
  EXPECT_FALSE(ok->repeated_key);
  // The strict route has two steps, text to value and value to record, and both must succeed
  // wherever the quick read has answered.
  auto strict = from_value(std::move(ok->value));
  ASSERT_TRUE(strict) << strict.error();
  EXPECT_EQ(*quick, *strict);
}

TEST(JobCodec, QuickReplyReadTakesOnlyTheWorkersOwnShape) {
  // Members between "id" and "rows" go in `middle`, members after "title" in
  // `rest`.
  const auto table_reply = [](std::string_view columns, std::string_view rest,
                              std::string_view middle = "") {
    // Doubled braces are fmt's escape for single ones. The members stand in bytewise order:
    // columns, id, rows, title. What goes in the middle has to sort between id and rows, and what
    // goes in the rest after title, or the quick read declines.
    return fmt::format(R"({{"ok":{{"columns":[{}],"id":"t",{}"rows":[["x","é"]],"title":"T"{}}}}})",
                       columns, middle, rest);
  };
  const std::string column = R"({"kind":"path","name":"A"})";
  struct Case {
    std::string text;
    // False means that the quick read must decline, not that the text is faulty.
    bool quick;
  };
  const Case cases[] = {
      {table_reply(column, ""), true},
      {table_reply(column, R"(,"totalRows":3)"), true},
      {table_reply(column, R"(,"totalRows":null)"), true},
      {table_reply(column, R"(,"totalRows":0)", R"("rowOffsets":[null,7],)"), true},
      {table_reply(column, "", R"("rowOffsets":[null,7] ,"note":"n",)"), false},
      {table_reply(column, R"(,"zz":[1,{"b":true},-2.5e3])"), true},  // not a member: skipped
      {" \r\n" + table_reply(column, "", R"("note" : "a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00", )") +
           "\n",
       true},
      {table_reply(column, R"(,"totalRows":-0)"), false},
      {table_reply(column, R"(,"totalRows":-3)"), false},
      {table_reply(column, R"(,"totalRows":3.0)"), false},
      {table_reply(column, R"(,"totalRows":1e2)"), false},
      {table_reply(column, R"(,"totalRows":03)"), false},
      {table_reply(column, R"(,"totalRows":18446744073709551616)"), false},
      {table_reply(column, R"(,"totalRows":true)"), false},
      {table_reply(column, R"(,"zz":{"a":1,"a":2})"), false},  // repeated inside a skipped value
      {table_reply(column, R"(,"title":"U")"), false},         // repeated member
      {R"({"ok":{"id":"t","columns":[],"rows":[],"title":"T"}})", false},  // not in bytewise order
      {R"({"ok":{"columns":[],"id":"t","rows":[]}})", false},              // missing "title"
      {table_reply(R"({"kind":{"path":null},"name":"A"})", ""), false},
      {table_reply(R"(["A","path"])", ""), false},
      {table_reply(R"({"kind":"wide","name":"A"})", ""), false},
      {table_reply(R"({"kind":"path","n\u0061me":"A"})", ""), false},
      {table_reply(column, "", "\"note\":\"a\xff\","), false},
      {table_reply(column, "", "\"note\":\"a\x01\","), false},
      {table_reply(column + ",", ""), false},
      {table_reply(column, "") + "x", false},
      {R"({"ok":{"columns":[],"id":"t","rows":[],"title":"T"},"zz":1})", false},
      {R"({"ok":{"columns":[],"id":"t","rows":[],"title":"T"})", false},
      {R"({"err":"No such table."})", false},
  };
  for (const Case& c : cases) {
    expect_quick_read_agrees<Table>(c.text, c.quick, table_scan, [](nlohmann::json&& v) {
      return table_from_value(std::move(v));
    });
  }

  // A report with every kind of block and a tree of regions, as the worker
  // writes it; then nested past the reader's depth limit.
  Report report;
  report.file = FileFacts{"a.msi", "/p/a.msi", 10};
  report.kind = InstallerKind{"msi", "MSI", std::nullopt, Certainty::Certain, {Evidence{"x", 1}}};
  Table table{"t", "T", {Column{"A", ColumnKind::Mono}}, {{"1"}}, {{{std::nullopt}}}, "n", 5};
  report.tabs.push_back(Tab{
      "files",
      "Files",
      {Block(table), Block(BlockFacts{"F", {Fact{"L", "V"}}}), Block(BlockText{"X", "body", true})},
      2});
  // Builds from the inside out, each region becoming the single child of the next, so nest(n)
  // holds n + 1 regions. With the levels given further down, nest(61) has 62 regions and its
  // innermost object stands at 2 + 2 * 62 = 126, while nest(63) reaches 130.
  const auto nest = [](int levels) {
    Region r{0, 1, "k", "c", "l", std::nullopt, {}};
    for (int i = 0; i < levels; ++i) r = Region{0, 1, "k", "c", "l", "v", {std::move(r)}};
    return r;
  };
  // Works on a copy of the report, so the replies differ in the depth of their regions and in
  // nothing else.
  const auto report_reply = [&](int levels) {
    Report r = report;
    r.regions = {nest(levels)};
    return worker_reply_text(JobOutcome(report_to_value(r)));
  };
  const auto from_value = [](nlohmann::json&& v) { return report_from_value(std::move(v)); };
  const std::string plain = report_reply(3);
  expect_quick_read_agrees<Report>(plain, true, report_scan, from_value);
  // Leaves the text out of one side: the same report turned into a value and back must equal what
  // the quick read took from its written form.
  EXPECT_EQ(*scan_ok_reply<Report>(plain, report_scan), *report_from_value(report_to_value([&] {
    Report r = report;
    r.regions = {nest(3)};
    return r;
  }())));
  // The envelope is level 1, the report 2, each region 2 more: 61 nested
  // regions reach level 126, 63 go past the limit.
  expect_quick_read_agrees<Report>(report_reply(61), true, report_scan, from_value);
  expect_quick_read_agrees<Report>(report_reply(63), false, report_scan, from_value);
  // Past the limit the strict read refuses too, so it does not accept what the quick read left to
  // it.
  EXPECT_FALSE(decode_engine_reply(report_reply(63)));
  // A block member foreign to its variant is skipped by both.
  std::string foreign = plain;
  // Replacing zero characters inserts the member before the place found. "note" sorts before
  // "title", so the bytewise order is kept and the member's being foreign to a facts block is what
  // gets tested.
  foreign.replace(foreign.find(R"("title":"F","type":"facts")"), 0, R"("note":"x",)");
  expect_quick_read_agrees<Report>(foreign, true, report_scan, from_value);
  std::string foreign_type = plain;
  // The table block made above has a string "id", and this one is a number. The quick read
  // declines even though the block is of the facts kind, where an "id" has no meaning.
  foreign_type.replace(foreign_type.find(R"("title":"F","type":"facts")"), 0, R"("id":5,)");
  expect_quick_read_agrees<Report>(foreign_type, false, report_scan, from_value);
  std::string no_tag = plain;
  // Cuts out exactly the 15 characters searched for, comma included. The JSON stays well formed,
  // but the block no longer says which variant it is.
  no_tag.replace(no_tag.find(R"(,"type":"facts")"), 15, "");
  expect_quick_read_agrees<Report>(no_tag, false, report_scan, from_value);
}

}  // namespace
}  // namespace tarnsight
