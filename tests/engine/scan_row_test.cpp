/*
 * Checks how a full Report is condensed into a ScanRow and how that row travels through JSON. The
 * first tests build reports by hand and look at the facts, counts, command and signature that
 * scan_row_from_report picks. The later ones start from a hand-made row, write it both as a JSON
 * value and as text, and read it back, including as a bare array and with single members spoiled.
 * No installer is opened; the paths are plain strings or name a file that isn't there.
 */
#include "engine/scan_row.h"

#include <gtest/gtest.h>

#include "model/build.h"
#include "model/json_text.h"
#include "support/temp_dir.h"

namespace tarnsight {
namespace {

// Starts from an unknown report and adds the facts in the order given, so a case can place a less
// preferred label before a preferred one.
Report with_facts(std::vector<std::pair<std::string, std::string>> facts) {
  Report r = unknown_report(FileFacts{"a.exe", "/x/a.exe", 10});
  for (auto& [label, value] : facts) {
    report_push_fact(r, fact_from_strings(label, value, evidence_from("t")));
  }
  return r;
}

TEST(ScanRow, FactLabelWalk) {
  // An empty optional in a case means the row must have no such value.
  struct Case {
    std::vector<std::pair<std::string, std::string>> facts;
    std::optional<std::string> product, version, publisher;
  };
  // The order of preferred labels decides, not the order of the facts: "Product name" beats the
  // earlier "Display name", and "Bundle version" beats "Product version". Labels are
  // case-sensitive, so "product" is passed over and "Title" is used. A blank value under a
  // preferred label gives no value at all, even if a later label has one.
  const Case cases[] = {
      {{{"Display name", "Other"}, {"Product name", "Contoso App"}}, "Contoso App", {}, {}},
      {{{"Product", " \t"}, {"Display name", "Other"}}, {}, {}, {}},  // a blank match ends the walk
      {{{"product", "lower"}, {"Title", "T"}}, "T", {}, {}},
      {{{"Product version", "2"}, {"Bundle version", "1.0"}, {"Authors", "A"}}, {}, "1.0", "A"},
      {{{"Publisher name", "P"}, {"Publisher", "\xE3\x80\x80"}}, {}, {}, {}},  // ideographic space
  };
  for (const Case& c : cases) {
    ScanRow row = scan_row_from_report("/x/a.exe", with_facts(c.facts));
    EXPECT_EQ(row.product, c.product);
    EXPECT_EQ(row.version, c.version);
    EXPECT_EQ(row.publisher, c.publisher);
  }
}

TEST(ScanRow, CountsCommandsAndSignature) {
  Report r = with_facts({});
  auto change = [&](ChangeCategory c) {
    report_push_change(r, change_new(c, Certainty::Certain, "s"));
  };
  // The services are not all adjacent, so the count of 3 needs grouping over the whole list.
  for (ChangeCategory c : {ChangeCategory::Service, ChangeCategory::Service, ChangeCategory::Driver,
                           ChangeCategory::Service, ChangeCategory::Files, ChangeCategory::Registry,
                           ChangeCategory::HostsFile}) {
    change(c);
  }
  report_push_note(r, note_new(NoteLevel::Warn, "w"));
  report_push_note(r, note_new(NoteLevel::Info, "i"));
  report_push_note(r, note_new(NoteLevel::Warn, "w2"));
  // The first title that begins with "Silent install" gives the command. "Silent" alone is too
  // short to match, and the exact title comes too late to be chosen.
  r.commands = {{"Silent", "short", Certainty::Certain, "b"},
                {"Silent install (cmd)", "setup.exe /S", Certainty::Certain, "b"},
                {"Silent install", "other", Certainty::Certain, "b"}};
  r.deploy = Deploy{};
  r.deploy->run_as = DeployChoice{"system", "System", Certainty::Likely, "b"};
  ScanRow row = scan_row_from_report("/x/a.exe", r);
  // Files and Registry are not among the notable categories, yet they do count in the total: 3 + 1
  // + 1 notable and 2 others make 7.
  EXPECT_EQ(row.notable, (std::vector<NotableCount>{{ChangeCategory::Service, 3},
                                                    {ChangeCategory::Driver, 1},
                                                    {ChangeCategory::HostsFile, 1}}));
  EXPECT_EQ(row.changes, 7u);
  EXPECT_EQ(row.warnings, 2u);
  EXPECT_EQ(row.install_command, "setup.exe /S");
  // The row takes the label meant for display, not the id "system".
  EXPECT_EQ(row.run_as, "System");
  EXPECT_FALSE(row.signature);
  nlohmann::json v = scan_row_to_value(row);
  // Absent optionals are left out of the object rather than written as null.
  EXPECT_FALSE(v.contains("signature"));
  EXPECT_FALSE(v.contains("signer"));
  EXPECT_EQ(v["notable"][0], (nlohmann::json{{"category", "service"}, {"count", 3}}));

  // The first matching entry has no command. The walk stops there and doesn't go on to "x".
  r.commands = {{"Silent install", std::nullopt, Certainty::Certain, "b"},
                {"Silent install (2)", "x", Certainty::Certain, "b"}};
  r.signature = SignatureInfo{SignatureStatus::Valid, "ok", "Signer", {}, {}, false, {}};
  ScanRow second = scan_row_from_report("/x/a.exe", r);
  EXPECT_FALSE(second.install_command);  // the first match decides
  EXPECT_EQ(second.signature, SignatureStatus::Valid);
  EXPECT_EQ(second.signer, "Signer");
}

TEST(ScanRow, UnreadableRow) {
  testing::TempDir dir;
  const std::string missing = (dir / "gone.msi").string();
  // The file was never created, so the name comes from the path alone and the size is 0. The .msi
  // ending doesn't influence the kind.
  ScanRow row = unreadable_scan_row(missing, "it broke", 12);
  EXPECT_EQ(row.name, "gone.msi");
  EXPECT_EQ(row.size, 0u);
  EXPECT_EQ(row.kind, "unknown");
  EXPECT_EQ(row.kind_label, "Couldn't be read");
  EXPECT_EQ(row.error, "it broke");
  EXPECT_EQ(row.millis, 12u);
  EXPECT_TRUE(row.notable.empty());
}

// Sets some optional members and leaves others, such as version and signer, empty, so the round
// trip covers both. The warnings count stays at its default, which the text form still writes as
// 0.
ScanRow full_row() {
  ScanRow row;
  row.path = "/p/a.exe";
  row.name = "a.exe";
  row.size = 5;
  row.kind = "exe";
  row.kind_label = "Windows program";
  row.product = "P";
  row.signature = SignatureStatus::NotSigned;
  row.embedded_msis = 2;
  row.embedded_unread = 1;
  row.embedded_unread_why = "1 couldn't be extracted";
  row.notable = {{ChangeCategory::Service, 1}};
  row.changes = 3;
  row.millis = 44;
  return row;
}

TEST(ScanRow, TwoFormsDifferOnlyInOrder) {
  const ScanRow row = full_row();
  // nlohmann::json keeps its object members sorted by key, while the text form follows a fixed
  // order beginning with the path. Comparing parsed objects ignores that difference.
  const nlohmann::json value = scan_row_to_value(row);
  const std::string text = scan_row_to_json(row);
  auto parsed = parse_json_text(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->value, value);
  EXPECT_TRUE(text.starts_with(R"({"path":"/p/a.exe","name":"a.exe","size":5,"kind":"exe")"))
      << text;
  EXPECT_TRUE(text.ends_with(
      R"("notable":[{"category":"service","count":1}],"changes":3,"warnings":0,"millis":44})"))
      << text;
  EXPECT_NE(text.find(R"("signature":"not-signed")"), std::string::npos);
  // Twelve characters are just enough for the brace, the quoted key, the colon and the digit;
  // "changes" sorts first among this row's keys.
  EXPECT_EQ(value.dump().substr(0, 12), R"({"changes":3)");
  auto back = scan_row_from_value(value);
  ASSERT_TRUE(back) << back.error();
  // Full equality also shows that members left out of the JSON come back as empty optionals.
  EXPECT_EQ(*back, row);
}

TEST(ScanRow, Decoding) {
  nlohmann::json v = scan_row_to_value(full_row());
  // A null optional member reads as absent, and an unknown member is ignored.
  v["embeddedUnreadWhy"] = nullptr;
  v["unknownMember"] = 1;
  auto nulls = scan_row_from_value(v);
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_FALSE(nulls->embedded_unread_why);

  nlohmann::json array = nlohmann::json::array();
  // The array form has no keys, so this list must match the decoder's member order exactly; a new
  // row member needs its place here too.
  for (const char* key : {"path",
                          "name",
                          "size",
                          "kind",
                          "kindLabel",
                          "product",
                          "version",
                          "publisher",
                          "signature",
                          "signer",
                          "runAs",
                          "installCommand",
                          "vbscript",
                          "vbscriptScheduled",
                          "embeddedMsis",
                          "embeddedUnread",
                          "embeddedUnreadWhy",
                          "embeddedWithVbscript",
                          "embeddedVbscript",
                          "embeddedVbscriptScheduled",
                          "notable",
                          "changes",
                          "warnings",
                          "error",
                          "millis"}) {
    // A null stands in for an absent member. Skipping it instead would shift every later value
    // into the wrong position.
    array.push_back(v.contains(key) ? v[key] : nlohmann::json());
  }
  auto from_array = scan_row_from_value(array);
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(from_array->product, "P");

  struct Case {
    std::string key;
    nlohmann::json value;  // null: remove the member
    // An empty string means that decoding must fail but the wording isn't checked.
    std::string error;
  };
  const Case cases[] = {
      {"millis", nullptr, "missing field `millis`"},
      {"size", -1, "invalid value: integer `-1`, expected u64"},
      {"signature", "signed", ""},
      {"notable", nlohmann::json::array({{{"category", "elsewhere"}, {"count", 1}}}), ""},
      {"kind", 1, "invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) {
    // A fresh row for each case keeps it to a single fault, so the error can't stem from an
    // earlier one.
    nlohmann::json bad = scan_row_to_value(full_row());
    if (c.value.is_null()) {
      bad.erase(c.key);
    } else {
      bad[c.key] = c.value;
    }
    auto got = scan_row_from_value(bad);
    ASSERT_FALSE(got) << c.key;
    if (!c.error.empty()) {
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace tarnsight
