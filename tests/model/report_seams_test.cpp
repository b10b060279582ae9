// The pieces of the worker's other answers and of the comparison answer that
// stand beside the report's own JSON form.
#include <gtest/gtest.h>

#include "model/report_json.h"
#include "support/json_literal.h"

namespace tarnsight {
namespace {

using testing::json_literal;

// The value_map_field helpers each set one member on a JSON object that already exists. nlohmann's
// default object sorts its keys, so the dumps below come out alphabetical whatever the call order.
TEST(ReportJson, FolderScanRowAndExtractAnswerMembers) {
  nlohmann::json row = nlohmann::json::object();
  // An empty list still writes the member, as [], so a reader can tell "nothing notable" from a
  // missing field.
  value_map_field_notable(row, {});
  EXPECT_EQ(row.dump(), R"({"notable":[]})");
  value_map_field_signature_status(row, SignatureStatus::NotSigned);
  // Writing the member again replaces the empty array from the first call. The list keeps its own
  // order and keeps the row whose count is 0, while "signature", though set earlier, is dumped
  // after "notable".
  value_map_field_notable(row, {{ChangeCategory::Service, 2}, {ChangeCategory::Other, 0}});
  EXPECT_EQ(
      row.dump(),
      R"({"notable":[{"category":"service","count":2},{"category":"other","count":0}],"signature":"not-signed"})");

  nlohmann::json answer = nlohmann::json::object();
  // The initializers are reason, count, examples. The example holds one backslash, which the dump
  // escapes to two.
  value_map_field_skipped(answer, {{"unsafe name", 3, {}}, {"exists", 1, {"a\\b"}}});
  EXPECT_EQ(
      answer.dump(),
      R"({"skipped":[{"count":3,"examples":[],"reason":"unsafe name"},{"count":1,"examples":["a\\b"],"reason":"exists"}]})");
}

// The readers take either an object, with members in any order, or an array with the values in
// struct order. They answer a value or an error text, and the error texts are compared whole, so
// rewording one breaks this test.
TEST(ReportJson, ReadersOfScanCountsSkippedGroupsAndChangeDiffs) {
  EXPECT_EQ(notable_count_from_value(json_literal(R"({"count":2,"category":"driver"})")).value(),
            (NotableCount{ChangeCategory::Driver, 2}));
  EXPECT_EQ(notable_count_from_value(json_literal(R"(["driver",2])")).value(),
            (NotableCount{ChangeCategory::Driver, 2}));
  EXPECT_EQ(skipped_files_from_value(json_literal(R"(["r",1,["x"]])")).value(),
            (SkippedFiles{"r", 1, {"x"}}));

  // No evidence is set here, which equals the empty "evidence" array in the JSON below.
  const Change change{.category = ChangeCategory::Service,
                      .certainty = Certainty::Likely,
                      .summary = "installs a service"};
  const std::string change_json =
      R"({"category":"service","certainty":"likely","summary":"installs a service","evidence":[]})";
  // A null side reads as an absent change, so "old":null gives nullopt.
  EXPECT_EQ(change_diff_from_value(
                json_literal(R"({"kind":"added","category":"service","old":null,"new":)" +
                             change_json + "}"))
                .value(),
            (ChangeDiff{DiffKind::Added, ChangeCategory::Service, std::nullopt, change}));
  // The array form runs kind, category, old, new. Here the null stands last, so it is the new side
  // that is absent.
  EXPECT_EQ(
      change_diff_from_value(json_literal(R"(["removed","service",)" + change_json + ",null]"))
          .value(),
      (ChangeDiff{DiffKind::Removed, ChangeCategory::Service, change, std::nullopt}));

  // Refusals differ by form: an object names the first missing field, while a short array reports
  // its length against the expected element count. The -1 row shows that a count must be unsigned.
  struct Case {
    std::string_view json;
    std::string refusal;
  } cases[] = {
      {R"({"count":1})", "missing field `category`"},
      {R"({"category":"files"})", "missing field `count`"},
      {R"(["files"])", "invalid length 1, expected struct NotableCount with 2 elements"},
      {R"({"category":"files","count":-1})", "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(notable_count_from_value(json_literal(c.json)).error(), c.refusal);
  // The examples list is required in both forms, even though it may be empty.
  EXPECT_EQ(skipped_files_from_value(json_literal(R"({"reason":"r","count":1})")).error(),
            "missing field `examples`");
  EXPECT_EQ(skipped_files_from_value(json_literal(R"(["r",1])")).error(),
            "invalid length 2, expected struct SkippedFiles with 3 elements");
  EXPECT_EQ(skipped_files_from_value(json_literal("null")).error(),
            "invalid type: null, expected struct SkippedFiles");
  // Only kind and category are demanded of the object form; old and new may be left out, as the
  // paired change at the end of this test shows. The array form has no such freedom and needs four
  // elements.
  EXPECT_EQ(change_diff_from_value(json_literal(R"({"category":"files"})")).error(),
            "missing field `kind`");
  EXPECT_EQ(change_diff_from_value(json_literal(R"({"kind":"added"})")).error(),
            "missing field `category`");
  EXPECT_EQ(change_diff_from_value(json_literal(R"(["added","files"])")).error(),
            "invalid length 2, expected struct ChangeDiff with 4 elements");
  // Variant names are matched by exact case, so "Added" is refused although "added" is valid.
  EXPECT_EQ(change_diff_from_value(json_literal(R"({"kind":"Added","category":"files"})")).error(),
            "unknown variant `Added`, expected one of `added`, `removed`, `changed`");

  // The value form the worker builds for a paired change.
  nlohmann::json diff = {{"kind", "added"}, {"category", "service"}};
  // Adds the change under the given key. Nothing writes "old", so the read-back below also proves
  // that an absent member reads like a null one.
  value_map_field_opt_change(diff, "new", change);
  // Sorting reaches the nested object too: "evidence" precedes "summary" here, the reverse of
  // change_json above.
  EXPECT_EQ(
      diff.dump(),
      R"({"category":"service","kind":"added","new":{"category":"service","certainty":"likely","evidence":[],"summary":"installs a service"}})");
  EXPECT_EQ(change_diff_from_value(diff).value().new_change, change);
}

// Unlike the JSON values above, the writer appends text straight to a string, so members appear in
// the order of the calls and that order is part of the expected answer.
TEST(ReportJson, ComparisonAnswerIsWrittenInItsMemberOrder) {
  // The middle member is the optional path. It is unset here, so side_file below has only name and
  // size, while the transform in new_side has a path and shows it.
  const FileFacts file{"a.msi", std::nullopt, 10};
  const InstallerKind kind{
      "msi", "Windows Installer package", std::nullopt, Certainty::Certain, {}};
  // The old side has neither version nor transforms, and both members are then left out instead of
  // being written as null or [].
  const ComparisonSide old_side{file, kind, std::nullopt, {}};
  const ComparisonSide new_side{file, kind, "2.0", {{"t.mst", "/t.mst", 1}}};
  const Change c{
      .category = ChangeCategory::Files, .certainty = Certainty::Certain, .summary = "s"};
  // The inspectable flag is not set here and is still written, as false.
  const Payload p{.id = "p", .name = "n", .kind = "cab", .location = "l"};

  std::string out;
  JsonObjectWriter w(out);
  w.open();
  json_field_comparison_side(w, "old", old_side);
  json_field_comparison_side(w, "new", new_side);
  // key() writes only the name, so the value must be appended to the same string by hand. The next
  // field still gets its comma, as "verdicts":[],"changes" shows.
  w.key("verdicts");
  out += "[]";
  // The first diff says Service while its change says Files, which proves that the outer category
  // comes from the diff itself. An absent side is omitted, not written as null.
  json_field_change_diffs(w, {{DiffKind::Added, ChangeCategory::Service, std::nullopt, c},
                              {DiffKind::Changed, ChangeCategory::Files, c, c}});
  json_field_fact_diffs(w, {{"Version", std::nullopt, "2.0"}});
  json_field_payload_diffs(w, {{DiffKind::Removed, p, std::nullopt}});
  json_field_u64(w, "unchanged", 4);
  w.close();
  const std::string change =
      R"({"category":"files","certainty":"certain","summary":"s","evidence":[]})";
  const std::string side_file =
      R"("file":{"name":"a.msi","size":10},"kind":{"id":"msi","label":"Windows Installer package","certainty":"certain","evidence":[]})";
  EXPECT_EQ(
      out,
      "{\"old\":{" + side_file + "},\"new\":{" + side_file +
          R"(,"version":"2.0","transforms":[{"name":"t.mst","path":"/t.mst","size":1}]},"verdicts":[],)"
          R"("changes":[{"kind":"added","category":"service","new":)" +
          change + R"(},{"kind":"changed","category":"files","old":)" + change +
          ",\"new\":" + change +
          R"(}],"facts":[{"label":"Version","new":"2.0"}],)"
          R"("payloads":[{"kind":"removed","old":{"id":"p","name":"n","kind":"cab","location":"l","inspectable":false}}],"unchanged":4})");

  // Empty diff lists are written as [], in contrast to the transforms of a side, which vanish when
  // empty.
  std::string empty;
  JsonObjectWriter e(empty);
  e.open();
  json_field_change_diffs(e, {});
  json_field_fact_diffs(e, {});
  json_field_payload_diffs(e, {});
  e.close();
  EXPECT_EQ(empty, R"({"changes":[],"facts":[],"payloads":[]})");
}

}  // namespace
}  // namespace tarnsight
