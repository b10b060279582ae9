/*
 * Checks what the Google updater reporter says about a stub, from the tag in its certificate data
 * and from the 7z archives in its resources. The tests run it over a fixture or a certificate
 * built in memory, then compare facts, tables, changes, notes and payload ids. Without a tag the
 * report falls back to general wording backed by the identifying evidence. The tag parser is also
 * called directly to fix its decoding rules.
 */
#include "families/other/updater_report.h"

#include <gtest/gtest.h>

#include "model/build.h"
#include "stub_fixtures.h"
#include "stub_kit.h"

using namespace tarnsight;
using namespace tarnsight::stubkit;

namespace {

const Evidence kIdentified = evidence_from("identified");

// EXPECT is used because a fatal ASSERT needs a function returning void; after a failure the
// caller still gets whatever was filled in.
Report updater_report(const Probed& probed) {
  Report report;
  EXPECT_TRUE(report_google_updater(*probed.probe, kIdentified, report));
  return report;
}

// Builds one PE certificate entry with the tag behind filler bytes: the magic, a big-endian 16-bit
// length, then the text, which must stay under 65536 bytes. The entry's own length is
// little-endian and counts its 8-byte header but not the zero padding up to a multiple of 8. For
// the 39-byte text used below, the blob is 64 + 12 + 2 + 39 = 117 bytes, the length field holds
// 125 and the entry takes 128.
PeBytes omaha_certificate(std::string_view text) {
  PeBytes blob = {0x30, 0x82, 0x01, 0x00};
  blob.resize(64, 0x11);
  const std::string_view magic = "Gact2.0Omaha";
  blob.insert(blob.end(), magic.begin(), magic.end());
  blob.push_back(static_cast<uint8_t>(text.size() >> 8));
  blob.push_back(static_cast<uint8_t>(text.size()));
  blob.insert(blob.end(), text.begin(), text.end());
  PeBytes cert;
  put_u32le(cert, static_cast<uint32_t>(8 + blob.size()));
  cert.push_back(0x00);
  cert.push_back(0x02);
  cert.push_back(0x02);
  cert.push_back(0x00);
  cert.insert(cert.end(), blob.begin(), blob.end());
  cert.resize((cert.size() + 7) / 8 * 8, 0);
  return cert;
}

std::vector<const Table*> tables_with_id(const Report& report, std::string_view id) {
  std::vector<const Table*> out;
  for (const Tab& tab : report.tabs) {
    for (const Block& block : tab.blocks) {
      if (const Table* t = std::get_if<Table>(&block); t && t->id == id) out.push_back(t);
    }
  }
  return out;
}

}  // namespace

TEST(OmahaUpdater, TagRowsFactsAndChange) {
  auto probed = fixture("omaha.exe");
  const Report report = updater_report(*probed);
  EXPECT_EQ(report.kind.label, "Download stub (Google updater / Omaha)");
  const std::string text = "appname=Foo%20Bar&needsadmin=prefers&lang=en";
  const auto tables = tables_with_id(report, "omaha-tag");
  ASSERT_EQ(tables.size(), 1u);
  const std::vector<std::vector<std::string>> rows = {
      {"appname", "Foo Bar"}, {"needsadmin", "prefers"}, {"lang", "en"}};
  EXPECT_EQ(tables[0]->rows, rows);
  ASSERT_EQ(report.facts.size(), 2u);
  EXPECT_EQ(report.facts[0].label, "Product to download");
  EXPECT_EQ(report.facts[0].value, "Foo Bar");
  EXPECT_EQ(report.facts[1].value, "per-machine when allowed, otherwise per-user");
  const Evidence& omaha = report.facts[0].evidence[0];
  EXPECT_EQ(omaha.source, "Omaha tag (Gact2.0Omaha) in the certificate padding");
  // The evidence spans the 12-byte magic, the 2-byte length and the 44 characters of text, 58
  // bytes in all, and its raw text stays percent-encoded.
  EXPECT_EQ(omaha.length, 14 + text.size());
  EXPECT_EQ(omaha.raw, text);
  ASSERT_EQ(report.changes.size(), 1u);
  EXPECT_EQ(report.changes[0].summary, "Downloads Foo Bar through Google's updater");
  EXPECT_EQ(report.changes[0].evidence[0], evidence_at("Omaha tag", *omaha.offset, text.size()));
  ASSERT_EQ(report.notes.size(), 2u);
  EXPECT_EQ(report.notes[0].title, "The Omaha tag is not covered by the signature");
  EXPECT_EQ(report.notes[1].detail,
            "This file installs Google's updater, which then downloads Foo Bar. What Foo Bar adds "
            "can't be told from this file.");
}

TEST(OmahaUpdater, TagPairs) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // A plus sign becomes a space, and a percent sign without two hex digits after it is kept as
  // written.
  EXPECT_EQ(omaha_tag_pairs("appname=A+B%2"), (Pairs{{"appname", "A B%2"}}));
  // Splitting on & keeps empty pieces, so a trailing separator, or an empty tag, gives a pair of
  // empty strings.
  EXPECT_EQ(omaha_tag_pairs("a=1&"), (Pairs{{"a", "1"}, {"", ""}}));
  EXPECT_EQ(omaha_tag_pairs(""), (Pairs{{"", ""}}));
  // %41 decodes to A while %zz and the cut-off %4 stay; a key without = gets an empty value, and
  // the first = does the splitting, so x keeps a=b.
  EXPECT_EQ(omaha_tag_pairs("k=%41%zz%4&flag&x=a=b"),
            (Pairs{{"k", "A%zz%4"}, {"flag", ""}, {"x", "a=b"}}));
  EXPECT_EQ(omaha_tag_pairs("v=%FF"), (Pairs{{"v", "\xEF\xBF\xBD"}}));

  auto probed =
      probe_of({.certificate = omaha_certificate("appname=One&needsadmin=True&appname=Two")});
  const Report report = updater_report(*probed);
  ASSERT_EQ(report.facts.size(), 2u);
  // With a repeated key the last value wins in the fact, while the table keeps all three pairs.
  EXPECT_EQ(report.facts[0].value, "Two");
  EXPECT_EQ(report.facts[1].value, "True");  // the mapping is case-sensitive
  EXPECT_EQ(tables_with_id(report, "omaha-tag")[0]->rows.size(), 3u);
}

TEST(OmahaUpdater, UpdaterResourceAndInnerPayloads) {
  auto probed = fixture("updater.exe");
  const Report report = updater_report(*probed);
  EXPECT_TRUE(report.facts.empty());
  ASSERT_EQ(report.changes.size(), 2u);
  EXPECT_EQ(report.changes[0].summary, "Downloads the product through Google's updater");
  EXPECT_EQ(report.changes[0].evidence, std::vector<Evidence>{kIdentified});
  EXPECT_EQ(report.changes[1].category, ChangeCategory::RunsCode);
  EXPECT_EQ(report.changes[1].evidence[0].source, "resource RCDATA/UPDATER.PACKED.7Z/1033");
  ASSERT_EQ(report.tabs.size(), 1u);
  EXPECT_EQ(report.tabs[0].id, "updater");
  ASSERT_EQ(tables_with_id(report, "updater-outer").size(), 1u);
  EXPECT_EQ(tables_with_id(report, "updater-outer")[0]->title,
            "Resource RCDATA/UPDATER.PACKED.7Z/1033");
  const auto inner = tables_with_id(report, "updater-inner");
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner[0]->title, "bin/Updater.7Z");
  ASSERT_EQ(report.payloads.size(), 1u);
  const Payload& payload = report.payloads[0];
  // An id is read left to right, one step per bar: the resource, member 3 of the archive in it,
  // then member 0 of the archive found there.
  EXPECT_EQ(payload.id, "res:RCDATA/UPDATER.PACKED.7Z/1033|7z:3|7z:0");
  EXPECT_EQ(payload.location, "bin/Updater.7Z inside resource RCDATA/UPDATER.PACKED.7Z/1033");
  auto bytes = stubfix::extract("updater.exe", payload.id);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, fixture_src("updater.exe"));
  EXPECT_EQ(report.notes.back().title, "Downloads the real installer");
}

TEST(OmahaUpdater, SevenZipBudget) {
  auto probed = fixture("updater-40.exe");
  const Report report = updater_report(*probed);
  // The outer archive uses one of the 32 openings, which leaves 31 for nested ones; with the 9 not
  // listed that makes 40 nested archives.
  EXPECT_EQ(tables_with_id(report, "updater-inner").size(), 31u);
  ASSERT_FALSE(report.notes.empty());
  EXPECT_EQ(report.notes.back().title, "Not every 7z archive was opened");
  EXPECT_EQ(report.notes.back().detail,
            "Tarnsight opens at most 32 7z archives (256 MB of their data) in one installer; 9 "
            "more were not listed.");
}
