// A record answer is printed straight from its fields; its reply must be the
// very bytes of the reply built from its value, for every shape of record.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/reply.h"
#include "model/report_json.h"

namespace tarnsight {
namespace {

using json = nlohmann::json;

// 9007199254740993, the first whole number a double cannot hold. If a printer went through a
// double it would come out as 9007199254740992.
constexpr uint64_t kPastExact = (uint64_t{1} << 53) + 1;
// 18446744073709551615, which would turn negative in a signed 64-bit type.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Texts a file can put into a report: invalid UTF-8 of every kind, control
// characters, the line and paragraph separators, characters JSON escapes.
const std::vector<std::string>& hostile_texts() {
  // Fourteen texts, the empty one first. The one with a nul is given its length, 3 + 1 + 6 = 10,
  // since building it from the bare literal would stop at the nul.
  static const std::vector<std::string> texts = {
      "",
      "plain",
      std::string("nul\0inside", 10),
      "\x01\b\t\n\f\r\x1f\x7f",
      "quote\" back\\slash /solidus",
      "\xe2\x80\xa8 separators \xe2\x80\xa9",
      "lone \xff byte",
      "cut \xe2\x82",
      "\xc0\xaf overlong",
      "\xed\xa0\x80 surrogate",
      "\xf4\x90\x80\x80 past U+10FFFF",
      "\xf0\x9f\x98 cut emoji \xf0\x9f\x98\x80",
      "\x80\x80\xbf continuation only",
      "caf\xc3\xa9 \xe2\x82\xac",
  };
  return texts;
}

// The i-th hostile text, going round the list.
std::string h(size_t i) { return hostile_texts()[i % hostile_texts().size()]; }

// Four neighbouring texts go into one record, so two fields printed in each other's place give a
// different reply.
Evidence evidence(size_t i) {
  return Evidence{h(i), kPastExact, kMax, h(i + 1), h(i + 2), h(i + 3)};
}

// Each level adds one deeper child and one flat one. The flat child has an empty value and the
// innermost region has none, so "present but empty" and "absent" both occur. Depth 4 gives a chain
// of five regions with four flat ones beside it.
Region region_tree(size_t depth, size_t i) {
  Region r{kMax, kPastExact, h(i), h(i + 1), h(i + 2), std::nullopt, {}};
  if (depth == 0) return r;
  r.value = h(i + 3);
  r.children.push_back(region_tree(depth - 1, i + 1));
  r.children.push_back(Region{0, 0, "k", "c", "l", "", {}});
  return r;
}

// Every member present, hostile texts everywhere, numbers at the edges.
Report full_report(size_t i) {
  // Since i shifts the choice of text in each field filled through h, running it from 0 to 13 puts
  // every text into each of those fields once.
  Report r;
  r.schema = std::numeric_limits<uint32_t>::max();
  r.file = FileFacts{h(i), h(i + 1), kMax};
  r.kind = InstallerKind{
      h(i + 2), h(i + 3), h(i + 4), Certainty::Likely, {evidence(i), Evidence{h(i + 5)}}};
  // One path is absent and the other is an empty string; the two must not print alike if their
  // value forms differ.
  r.transforms = {FileFacts{h(i + 6), std::nullopt, kPastExact}, FileFacts{"", "", 0}};
  r.facts = {Fact{h(i + 7), h(i + 8), Certainty::CantTell, {evidence(i + 1)}},
             Fact{"", "", Certainty::Certain, {}}};
  r.signature = SignatureInfo{
      SignatureStatus::Invalid, h(i + 9), h(i + 10), h(i + 11), h(i + 12), true, {evidence(i + 2)}};
  r.changes = {
      Change{ChangeCategory::StartsAtSignIn,
             Certainty::Likely,
             h(i + 1),
             h(i + 2),
             h(i + 3),
             h(i + 4),
             {evidence(i + 3)}},
      Change{ChangeCategory::Other,
             Certainty::Certain,
             "",
             std::nullopt,
             std::nullopt,
             std::nullopt,
             {}},
  };
  r.notes = {Note{NoteLevel::Warn, h(i + 5), h(i + 6), {evidence(i + 4)}},
             Note{NoteLevel::Limit, "", std::nullopt, {}}};
  // The rows have two, no and one cell under two columns, and the offsets hold an absent one, a
  // zero and the largest number, so the printer cannot lean on rows being complete.
  Table table{h(i + 7),
              h(i + 8),
              {Column{h(i + 9), ColumnKind::Mono}, Column{"", ColumnKind::Path}},
              {{h(i), h(i + 1)}, {}, {h(i + 2)}},
              {{std::nullopt, 0, kMax}},
              h(i + 10),
              kPastExact};
  // Its offset list is present but has no entries, unlike the default Table in empty_but_present,
  // where the member is left as it comes.
  Table bare{"", "", {}, {}, std::vector<std::optional<uint64_t>>{}, "", 0};
  // Each kind of block appears filled and bare, in mixed order, and the second tab has neither
  // blocks nor a count.
  r.tabs = {
      Tab{h(i + 11),
          h(i + 12),
          {Block(table), Block(BlockFacts{h(i + 13), {Fact{h(i), h(i + 1)}}}),
           Block(BlockText{h(i + 2), h(i + 3), true}), Block(bare), Block(BlockFacts{}),
           Block(BlockText{})},
          kMax},
      Tab{"", "", {}, std::nullopt},
  };
  r.payloads = {
      Payload{h(i), h(i + 1), h(i + 2), kMax, kPastExact, h(i + 3), true, h(i + 4), h(i + 5)},
      Payload{}};
  r.regions = {region_tree(4, i), Region{}};
  r.commands = {InstallCommand{h(i + 6), h(i + 7), Certainty::CantTell, h(i + 8)},
                InstallCommand{}};
  Deploy d;
  d.run_as = DeployChoice{h(i), h(i + 1), Certainty::Likely, h(i + 2)};
  d.restart = DeployChoice{};
  // Return codes are signed: both ends of the 32-bit range and -1 catch a printer that treats them
  // as unsigned.
  d.return_codes = ReturnCodes{
      {ReturnCode{std::numeric_limits<int32_t>::min(), h(i), h(i + 1)}, ReturnCode{-1, "", ""},
       ReturnCode{std::numeric_limits<int32_t>::max(), "k", "m"}},
      Certainty::Certain,
      h(i + 3)};
  d.minimum_windows = DeployChoice{"", "", Certainty::CantTell, ""};
  d.requirements = {
      Requirement{h(i + 4),
                  h(i + 5),
                  Certainty::Likely,
                  false,
                  {h(i + 6), "x64"},
                  h(i + 7),
                  {evidence(i + 5)}},
      Requirement{},
  };
  d.detection = {
      DetectionRule{h(i),
                    h(i + 1),
                    Certainty::Certain,
                    h(i + 2),
                    h(i + 3),
                    h(i + 4),
                    h(i + 5),
                    h(i + 6),
                    true,
                    h(i + 7),
                    h(i + 8),
                    h(i + 9),
                    h(i + 10),
                    {evidence(i + 6)}},
      DetectionRule{},
  };
  d.detection_note = h(i + 11);
  d.updater = Updater{
      UpdaterVerdict::Depends,
      Certainty::Likely,
      h(i + 12),
      {UpdaterPart{h(i), h(i + 1), Certainty::Certain, true, {evidence(i + 7)}}, UpdaterPart{}},
      {UpdaterSwitch{h(i + 2), h(i + 3), h(i + 4), Certainty::CantTell, h(i + 5)}},
      h(i + 6)};
  r.deploy = d;
  return r;
}

// Optionals present but empty, lists empty, a deploy with nothing in it.
Report empty_but_present() {
  Report r;
  r.file = FileFacts{"", "", 0};
  r.kind = InstallerKind{"", "", "", Certainty::CantTell, {}};
  r.signature = SignatureInfo{};
  r.tabs = {Tab{"", "", {Block(Table{})}, 0}};
  r.regions = {Region{0, 0, "", "", "", "", {}}};
  r.deploy = Deploy{};
  // Needs the Deploy of the line before, because the arrow reaches into the optional.
  r.deploy->updater = Updater{};
  return r;
}

// A report whose text runs to several pieces of the reply, with pieces ending
// inside long texts and long tables.
Report long_report() {
  Report r = full_report(3);
  Table big{"big", "Big", {Column{"A", ColumnKind::Text}, Column{"B", ColumnKind::Number}}, {}, {}};
  // Creates the list inside the optional; the push_back in the loop needs it to exist.
  big.row_offsets.emplace();
  for (size_t row = 0; row < 6000; ++row) {
    big.rows.push_back({h(row), std::to_string(row * 7919)});
    // Rows 0, 3, 6 and so on have no offset. The others are large: row 1 gives 1 << 40 =
    // 1099511627776.
    big.row_offsets->push_back(row % 3 ? std::optional<uint64_t>(row << 40) : std::nullopt);
  }
  // Grows to at least 196,608 bytes. The current size picks the next text: size 0 picks the empty
  // one, the line break makes it 1, and that picks "plain". The line break also guarantees
  // progress when the text is empty.
  std::string body;
  while (body.size() < 3 * 65536) body += h(body.size()) + "\n";
  r.tabs.push_back(Tab{"files", "Files", {Block(big), Block(BlockText{"Script", body, true})}, 2});
  return r;
}

// The way through a JSON value, which serves as the reference.
std::string old_reply(const json& value) { return worker_reply_text(JobOutcome(value)); }
// The way straight from the record's fields. Both end in worker_reply_text, so only the form of
// the answer differs.
std::string new_reply(JobAnswer answer) { return worker_reply_text(JobReply(std::move(answer))); }

void expect_same_reply(const json& value, JobAnswer answer) {
  const std::string expected = old_reply(value);
  const std::string got = new_reply(std::move(answer));
  // Must stop the test here if the lengths differ: std::mismatch below gets no end for the second
  // text and would run past it. It also keeps the failure message to one byte position instead of
  // two huge texts.
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "first difference at byte "
                               << std::mismatch(got.begin(), got.end(), expected.begin()).first -
                                      got.begin();
  // And the library's own dump, the text the reply has always been.
  EXPECT_TRUE(got == "{\"ok\":" + value.dump(-1, ' ', false, json::error_handler_t::replace) + "}");
}

TEST(ReplyRecords, ReportsPrintAsTheirValues) {
  // The default report, the present-but-empty one and the long one come first, followed by one
  // full report for each hostile text: 3 + 14 = 17 in all.
  std::vector<Report> reports = {Report{}, empty_but_present(), long_report()};
  for (size_t i = 0; i < hostile_texts().size(); ++i) reports.push_back(full_report(i));
  for (size_t k = 0; k < reports.size(); ++k) {
    SCOPED_TRACE(k);
    const Report& r = reports[k];
    expect_same_reply(report_to_value(r), JobAnswer(r));
    // The same report inside a payload answer, together with one more text, checks the outer
    // record as well.
    const PayloadReport p{r, h(k)};
    expect_same_reply(payload_report_to_value(p), JobAnswer(p));
  }
}

TEST(ReplyRecords, ScanRowsPrintAsTheirValues) {
  ScanRow full;
  full.path = h(6);
  full.name = h(7);
  full.size = kMax;
  full.kind = h(8);
  full.kind_label = h(9);
  full.product = h(10);
  // Present but empty, next to neighbours filled with text.
  full.version = "";
  full.publisher = h(11);
  full.signature = SignatureStatus::NotSigned;
  full.signer = h(12);
  full.run_as = h(4);
  full.install_command = h(5);
  full.vbscript = kPastExact;
  full.embedded_unread_why = h(3);
  full.notable = {NotableCount{ChangeCategory::Driver, kMax}, NotableCount{}};
  full.error = h(2);
  full.millis = 17;
  for (const ScanRow& row : {ScanRow{}, full})
    expect_same_reply(scan_row_to_value(row), JobAnswer(row));
}

// A record answer's value is its value form, for the callers that look into it.
TEST(ReplyRecords, RecordAnswersGiveTheirValueForm) {
  const Report r = full_report(5);
  // Here the record is turned into a value on request, and it must equal the one built directly.
  const JobOutcome outcome = job_outcome(JobReply(JobAnswer(r)));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, report_to_value(r));
  // An error passes through unchanged and yields no value.
  const JobOutcome refused = job_outcome(JobReply(unexpected(std::string("no"))));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no");
  // A plain JSON answer takes the same road: the keys come out sorted, "a" before "b" although "b"
  // was given first, and the invalid byte 0xFF becomes U+FFFD, written as EF BF BD.
  EXPECT_EQ(new_reply(JobAnswer(json{{"b", 1}, {"a", "\xff"}})),
            "{\"ok\":{\"a\":\"\xef\xbf\xbd\",\"b\":1}}");
}

}  // namespace
}  // namespace tarnsight
