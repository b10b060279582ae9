/*
 * Feeds prebuilt stub executables through the named and the generic download-stub reporters and
 * pins down the report that comes back. A fixture is opened as a probe, the probe goes to a
 * reporter together with an empty Report, and labels, changes, notes and evidence are then
 * compared. Expected offsets are searched for in the raw file bytes, so they follow the fixture if
 * it is rebuilt. The named reporters are handed their identification as evidence; the generic one
 * must find its own signals and fails without them.
 */
#include "families/other/stubs_report.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "model/build.h"
#include "stub_kit.h"

using namespace tarnsight;
using namespace tarnsight::stubkit;

namespace {

const Evidence kIdentified = evidence_from("identified");

// Gives the offset of the first match, so an earlier copy of the needle would be the one found.
// EXPECT_NE records a failure on a miss but does not stop the test: the function then returns the
// size of the file.
uint64_t offset_in(const PeBytes& bytes, std::string_view needle) {
  auto it = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
  EXPECT_NE(it, bytes.end()) << needle;
  return static_cast<uint64_t>(it - bytes.begin());
}

// A failed read comes back as an empty vector, so a later offset_in reports the trouble as a
// needle not found.
PeBytes file_bytes(const Probed& probed) {
  auto all = probed.source.read_vec_upto(0, probed.source.len());
  return all ? *all : PeBytes{};
}

// Widens ASCII to UTF-16LE, low byte first and with no terminator: "C2R" becomes 43 00 32 00 52
// 00. Bytes from 0x80 up would not convert correctly.
std::string utf16(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

}  // namespace

TEST(DownloadStubs, OfficeClickToRun) {
  auto probed = fixture("c2r.exe");
  const PeBytes bytes = file_bytes(*probed);
  Report report;
  ASSERT_TRUE(report_office_c2r(*probed->probe, kIdentified, report));
  EXPECT_EQ(report.kind.label, "Download stub (Office Click-to-Run)");
  ASSERT_EQ(report.changes.size(), 2u);
  EXPECT_EQ(report.changes[0].summary,
            "Downloads Microsoft 365 / Office from Microsoft's content network");
  EXPECT_EQ(report.changes[0].category, ChangeCategory::Downloads);
  // Only the UTF-16 form is in the file: its offset, and the length of the text.
  EXPECT_EQ(report.changes[1].category, ChangeCategory::Service);
  // The length counts characters: 21 for this name, although its UTF-16 form takes 42 bytes in the
  // file.
  EXPECT_EQ(report.changes[1].evidence[0],
            evidence_at("C2R service code (C2RServiceCommandLine)",
                        offset_in(bytes, utf16("C2RServiceCommandLine")), 21));
  ASSERT_EQ(report.notes.size(), 2u);
  EXPECT_EQ(report.notes[0].title,
            "Reads an Office Deployment configuration.xml when one is supplied");
  EXPECT_EQ(report.notes[0].evidence[0],
            evidence_at("configuration.xml string", offset_in(bytes, "configuration.xml"), 17));
  EXPECT_EQ(report.notes[1].title, "Downloads the real installer");
  EXPECT_EQ(find_text_in_head(probed->source, "not in this file"), std::nullopt);
}

TEST(DownloadStubs, InstallBuilderAndParPacker) {
  auto probed = fixture("par.exe");
  // Two reporters run on the same file. Each gets its own Report, because what one adds would
  // otherwise count towards the sizes checked for the other.
  Report builder;
  ASSERT_TRUE(report_install_builder(*probed->probe, kIdentified, builder));
  EXPECT_EQ(builder.kind.id, "installbuilder");
  EXPECT_EQ(builder.kind.built_with, "InstallBuilder (BitRock)");
  ASSERT_EQ(builder.notes.size(), 1u);
  EXPECT_EQ(builder.notes[0].title, "InstallBuilder payloads are not unpacked");
  EXPECT_EQ(builder.notes[0].level, NoteLevel::Limit);

  Report par;
  ASSERT_TRUE(report_par_packer(*probed->probe, kIdentified, par));
  EXPECT_EQ(par.kind.label, "Packed Perl application (PAR::Packer), not an installer");
  ASSERT_EQ(par.changes.size(), 1u);
  EXPECT_EQ(par.changes[0].summary,
            "Unpacks its Perl modules to a cache folder under %Temp% (par-<user>) when run");
  EXPECT_EQ(par.changes[0].category, ChangeCategory::Files);
  ASSERT_EQ(par.notes.size(), 1u);
  EXPECT_EQ(par.notes[0].title, "This is a self-contained program, not an installer");
}

TEST(DownloadStubs, GenericStubUrlsHostsAndWords) {
  auto probed = fixture("webstub-full.exe");
  const PeBytes bytes = file_bytes(*probed);
  Report report;
  ASSERT_TRUE(report_download_stub(*probed->probe, report));
  EXPECT_EQ(report.kind.id, "download-stub");
  EXPECT_EQ(report.kind.label, "Likely a download stub");
  EXPECT_EQ(report.kind.built_with, std::nullopt);
  EXPECT_EQ(report.kind.certainty, Certainty::Likely);
  ASSERT_EQ(report.kind.evidence.size(), 3u);
  EXPECT_EQ(report.kind.evidence[0].source, "version info FileDescription: Demo Web Setup");

  ASSERT_EQ(report.tabs.size(), 1u);
  EXPECT_EQ(report.tabs[0].id, "stub");
  const auto& table = std::get<Table>(report.tabs[0].blocks.at(0));
  EXPECT_EQ(table.id, "stub-urls");
  ASSERT_EQ(table.rows.size(), 3u);
  const uint64_t first = offset_in(bytes, "https://downloads.example.com/demo");
  EXPECT_EQ(table.rows[0][0], "https://downloads.example.com/demo/DemoSetup.exe");
  EXPECT_EQ(table.rows[0][1], fmt::format("0x{:X}", first));
  EXPECT_EQ((*table.row_offsets)[0], first);
  // A prefix of 24 characters and 376 of filler make a 400-character URL; the table cell keeps the
  // first 300 and adds an ellipsis.
  const std::string long_url = "https://cdn.example.org/" + std::string(376, 'a');
  EXPECT_EQ(table.rows[2][0], long_url.substr(0, 300) + "…");

  ASSERT_EQ(report.changes.size(), 3u);
  // Three URL rows yield two host names here, so the host list is not one entry per row.
  EXPECT_EQ(report.changes[0].summary,
            "Probably downloads the real installer (hosts named in the file: "
            "downloads.example.com, cdn.example.org)");
  EXPECT_EQ(report.changes[0].evidence[0],
            evidence_at("URL string: https://downloads.example.com/demo/DemoSetup.exe", first, 48));
  // "Squirrel" only as written; "schtasks" once, from its first string.
  EXPECT_EQ(report.changes[1].summary, "Its code can install or remove a Squirrel (per-user) copy");
  EXPECT_EQ(
      report.changes[1].evidence[0],
      evidence_at("string: Remove the Squirrel copy", offset_in(bytes, "Remove the Squirrel"), 24));
  EXPECT_EQ(report.changes[2].category, ChangeCategory::ScheduledTask);
  EXPECT_EQ(report.changes[2].evidence[0].source, "string: schtasks /create /tn DemoUpdate");
  ASSERT_EQ(report.notes.size(), 1u);
  EXPECT_EQ(report.notes[0].title, "Carries no installer payload");
  EXPECT_EQ(report.notes[0].evidence[0], report.kind.evidence[1]);
}

TEST(DownloadStubs, GenericStubFailsWithoutSignals) {
  auto probed = fixture("webstub-crl.exe");
  Report report;
  EXPECT_EQ(report_download_stub(*probed->probe, report).error(), "not a download stub");
  // The report still equals a fresh one, so a refusal can't leave half-filled fields behind.
  EXPECT_EQ(report, Report{});
}
