/*
 * Checks how installers that carry their payloads in PE resources become a report of changes,
 * notes, facts, tables, tabs and payloads. Some tests run whole fixture files through analyse,
 * then pass a payload's id from that report to extract and compare the bytes with the source file.
 * The others build a small stub in memory and call a single report function on it, which reaches
 * cases the fixtures don't have. Resource ids in the form type/name/language tie the parts
 * together: the same id turns up in change summaries, table ids, tab ids and payload ids.
 */
#include "families/other/embedded.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/build.h"
#include "stub_fixtures.h"
#include "stub_kit.h"
#include "support/report_lookup.h"

using namespace tarnsight;
using namespace tarnsight::stubfix;
using tarnsight::testing::find_change;
using tarnsight::testing::find_note;
using tarnsight::testing::find_table;

// The fixture holds an MSI and a patch. Both are listed as payloads, but only the MSI leads to a
// change that runs code.
TEST(MsiWrapper, OneRunPerMsiResource) {
  const Report report = analyse("msi-wrapper.exe");
  EXPECT_EQ(report.kind.id, "msi-wrapper");
  EXPECT_EQ(report.kind.label, "EXE wrapping an MSI");
  std::vector<std::string> runs;
  for (const Change& c : report.changes) {
    if (c.category == ChangeCategory::RunsCode) runs.push_back(c.summary);
  }
  // The patch gets no change of its own.
  EXPECT_EQ(
      runs,
      (std::vector<std::string>{"Runs Windows Installer on the MSI in resource RCDATA/#101/1033"}));
  ASSERT_TRUE(find_note(report, "The changes are in the embedded MSI"));
  // The fact rests on finding the word in the stub, not on seeing it launched, hence Likely rather
  // than a firmer certainty. The evidence length 7 is "msiexec" at one byte per character.
  const Fact* launches = fact(report, "Launches");
  ASSERT_TRUE(launches);
  EXPECT_EQ(launches->value, "msiexec (named in the stub's code)");
  EXPECT_EQ(launches->certainty, Certainty::Likely);
  EXPECT_EQ(launches->evidence[0].length, 7u);

  const Table* table = find_table(report, "res-payload-list");
  ASSERT_TRUE(table);
  ASSERT_EQ(table->rows.size(), 2u);
  EXPECT_EQ(table->rows[0][1], "msi");
  EXPECT_EQ(table->rows[1][1], "msp");
  const Payload* msi = payload_with_id(report, "res:RCDATA/#101/1033");
  ASSERT_TRUE(msi);
  // The name is the resource id with each slash turned into an underscore, while the payload id
  // keeps the slashes after its "res:" prefix.
  EXPECT_EQ(msi->name, "RCDATA_#101_1033");
  EXPECT_TRUE(msi->inspectable);
  auto bytes = extract("msi-wrapper.exe", msi->id);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, file_bytes(kStubs / "src" / "setup.msi"));
}

TEST(CustomInstaller, ResourcesDriversAndRegistry) {
  const Report report = analyse("custom.exe");
  EXPECT_EQ(report.kind.id, "custom-installer");
  EXPECT_EQ(report.kind.label, "Custom installer (payloads in resources)");
  EXPECT_FALSE(report.kind.built_with);
  EXPECT_TRUE(find_note(report, "This installer's own logic isn't readable"));
  // Adding a bool counts the matching summaries. The three match the three rows that the resource
  // table test expects for this same file.
  size_t unpacks = 0;
  for (const Change& c : report.changes) unpacks += c.summary.starts_with("Unpacks ");
  EXPECT_EQ(unpacks, 3u);
  const Change* zip = nullptr;
  for (const Change& c : report.changes) {
    // The prefix stops at the opening bracket, so what follows in the summary can change without
    // breaking the test.
    if (c.summary.starts_with("Unpacks a zip archive from resource RCDATA/#201/1033 (")) zip = &c;
  }
  EXPECT_TRUE(zip);

  const Change* driver = find_change(report, "Installs driver package net.inf (x64)");
  ASSERT_TRUE(driver);
  EXPECT_EQ(driver->category, ChangeCategory::Driver);
  // The evidence keeps the driver line as written, including the signer, while the summary takes
  // just the file name and the architecture from it.
  EXPECT_EQ(driver->evidence[0].raw, "DRIVER \"net.inf\" x64 signed by demo");
  EXPECT_EQ(driver->evidence[0].source, "driver list in resource TEXT/#204/1033");
  const Tab* drivers = tab(report, "drivers-TEXT/#204/1033");
  ASSERT_TRUE(drivers);
  EXPECT_EQ(drivers->title, "Driver list");
  ASSERT_TRUE(text_block(*drivers, "Resource TEXT/#204/1033"));
}

// Container contents get ids made of the resource id, a "|" and the inner entry. Those ids are
// what extract needs to reach a file inside a file.
TEST(ResourcePayloadTables, LooksInsideZip7zAndCabinet) {
  const Report report = analyse("custom.exe");
  const Tab* res = tab(report, "res-payloads");
  ASSERT_TRUE(res);
  // std::get throws if the first block isn't a table, so the list has to stay at the front of this
  // tab.
  const Table& list = std::get<Table>(res->blocks[0]);
  EXPECT_EQ(list.id, "res-payload-list");
  ASSERT_EQ(list.rows.size(), 3u);
  EXPECT_EQ(list.rows[0][0], "RCDATA/#201/1033");
  // The fourth column shows the row's own offset in upper-case hex: 4096 would read 0x1000.
  EXPECT_EQ(list.rows[0][3], fmt::format("0x{:X}", *(*list.row_offsets)[0]));

  // The zip: rows for every entry, payloads for the installer files without "|".
  const Table* zip = find_table(report, "res-zip-RCDATA/#201/1033");
  ASSERT_TRUE(zip);
  EXPECT_EQ(zip->rows.size(), 3u);
  const Payload* setup = payload_with_id(report, "res:RCDATA/#201/1033|zip:setup.exe");
  ASSERT_TRUE(setup);
  ASSERT_TRUE(setup->offset);
  const Payload* dll = payload_with_id(report, "res:RCDATA/#201/1033|zip:lib/data.dll");
  ASSERT_TRUE(dll);
  EXPECT_FALSE(dll->offset);
  EXPECT_EQ(dll->kind, "dll");
  // The "|" separates the levels within an id, so it must stay out of the names shown for
  // payloads.
  for (const Payload& p : report.payloads) EXPECT_EQ(p.name.find('|'), std::string::npos);
  auto stored = extract("custom.exe", setup->id);
  ASSERT_TRUE(stored) << stored.error();
  const Bytes whole = file_bytes(kStubs / "custom.exe");
  // This bound must hold before the comparison below, which would otherwise read past the end of
  // the file.
  ASSERT_LE(*setup->offset + stored->size(), whole.size());
  // A payload with an offset must lie in the installer byte for byte at that place. The dll entry
  // has no offset, so nothing of the kind is claimed for it.
  EXPECT_TRUE(std::equal(stored->begin(), stored->end(), whole.begin() + *setup->offset));

  // The 7z: its listing and the MSI inside it.
  ASSERT_TRUE(find_table(report, "res-7z-RCDATA/#203/1033"));
  // Entries of a 7z are addressed by index, here 0, where zip entries are addressed by path.
  const Payload* tool = payload_with_id(report, "res:RCDATA/#203/1033|7z:0");
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->name, "tool.msi");
  EXPECT_EQ(tool->location, "7z in resource RCDATA/#203/1033");
  auto msi = extract("custom.exe", tool->id);
  ASSERT_TRUE(msi) << msi.error();
  EXPECT_EQ(*msi, file_bytes(kStubs / "src" / "setup.msi"));

  // The cabinet: both folders listed in order, small texts shown, big.txt not.
  const Table* cab = find_table(report, "res-cab-RCDATA/#202/1033");
  ASSERT_TRUE(cab);
  ASSERT_EQ(cab->rows.size(), 3u);
  EXPECT_EQ(cab->rows[2], (std::vector<std::string>{"big.txt", "300000"}));
  ASSERT_TRUE(text_block(*res, "readme.txt (from RCDATA/#202/1033)"));
  EXPECT_EQ(text_block(*res, "readme.txt (from RCDATA/#202/1033)")->body, "Read me.\r\n");
  ASSERT_TRUE(text_block(*res, "demo.reg (from RCDATA/#202/1033)"));
  // The 300,000-byte file keeps its row in the table but gets no text block.
  EXPECT_FALSE(text_block(*res, "big.txt (from RCDATA/#202/1033)"));

  const Change* reg = nullptr;
  for (const Change& c : report.changes) {
    if (c.summary.starts_with("A .reg file it carries sets ")) reg = &c;
  }
  ASSERT_TRUE(reg);
  // The context lists the names of the values set. SystemComponent set to 1 also leads to the note
  // on the hidden uninstall entry, whose evidence is the .reg line itself.
  EXPECT_EQ(reg->context, "values: DisplayName, SystemComponent");
  EXPECT_EQ(reg->evidence[0].source, "demo.reg in resource RCDATA/#202/1033");
  const Note* hidden = find_note(report, "Its uninstall entry is hidden from Add/Remove Programs");
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->evidence[0].raw, "\"SystemComponent\"=dword:00000001");
}

// Two MSIs give two changes but share one note. The name msiexec occurs twice in this stub, and
// neither place may produce a Launches fact.
TEST(MsiWrapper, TwoMsisAndMsiexecOutsideTheImage) {
  const Bytes msi = file_bytes(kStubs / "src" / "setup.msi");
  ASSERT_FALSE(msi.empty());
  Bytes wide;
  // Each character gets a zero byte after it, so the ten characters become 20 bytes of UTF-16 in
  // the section. The one-byte spelling is put in the overlay instead.
  for (char c : std::string_view("msiexec /i")) {
    wide.push_back(static_cast<uint8_t>(c));
    wide.push_back(0);
  }
  stubkit::StubSpec spec;
  spec.resources = {stubkit::ResourceSpec(uint16_t{10}, uint16_t{1}, 1033, msi),
                    stubkit::ResourceSpec(uint16_t{10}, uint16_t{2}, 1033, msi)};
  spec.sections = {{".rdata", wide}};
  spec.overlay = stubkit::text_bytes("msiexec in the overlay");
  auto probed = stubkit::probe_of(spec);
  Report report;
  ASSERT_TRUE(report_msi_wrapper(*probed->probe, evidence_from("id"), report));
  std::vector<std::string> runs;
  for (const Change& c : report.changes) runs.push_back(c.summary);
  EXPECT_EQ(runs, (std::vector<std::string>{
                      "Runs Windows Installer on the MSI in resource RCDATA/#1/1033",
                      "Runs Windows Installer on the MSI in resource RCDATA/#2/1033"}));
  size_t notes = 0;
  for (const Note& n : report.notes) notes += n.title == "The changes are in the embedded MSI";
  EXPECT_EQ(notes, 1u);
  EXPECT_FALSE(fact(report, "Launches"));
}

// Feeds driver lines in different encodings straight to the report function. The lambda widens
// ASCII by adding a zero byte, and FF FE is the little-endian byte order mark.
TEST(CustomInstaller, DriverLinesAndTextEncodings) {
  auto utf16 = [](std::string_view s, bool mark) {
    Bytes out;
    if (mark) out = {0xFF, 0xFE};
    for (char c : s) {
      out.push_back(static_cast<uint8_t>(c));
      out.push_back(0);
    }
    return out;
  };
  // The first line has words after the architecture, the second has a leading tab and no
  // architecture, and the third begins with a longer word that must not match.
  const std::string lines =
      "DRIVER \"a.inf\" x86 more words\r\n\tDRIVER \"b.inf\"\r\nDRIVERS \"c\"\r\n";
  stubkit::StubSpec spec;
  spec.resources = {
      stubkit::ResourceSpec(uint16_t{10}, uint16_t{1}, 1033, utf16(lines, false)),
      stubkit::ResourceSpec(uint16_t{10}, uint16_t{2}, 1033, stubkit::text_bytes(lines)),
      stubkit::ResourceSpec(uint16_t{10}, uint16_t{3}, 1033, utf16("none here", true))};
  auto probed = stubkit::probe_of(spec);
  Report report;
  ASSERT_TRUE(report_custom_installer(*probed->probe, evidence_from("id"), report));
  std::vector<std::string> drivers;
  for (const Change& c : report.changes) {
    if (c.category == ChangeCategory::Driver) drivers.push_back(c.summary);
  }
  // A missing architecture leaves empty brackets. The one-byte copy of the same lines in resource
  // 2 adds neither changes nor a tab, and resource 3 has no driver line to show.
  EXPECT_EQ(drivers, (std::vector<std::string>{"Installs driver package a.inf (x86)",
                                               "Installs driver package b.inf ()"}));
  std::vector<std::string> tabs;
  for (const Tab& t : report.tabs) tabs.push_back(t.id);
  EXPECT_EQ(tabs, (std::vector<std::string>{"res-payloads", "drivers-RCDATA/#1/1033"}));
  EXPECT_TRUE(find_note(report, "This installer's own logic isn't readable"));
  EXPECT_EQ(report.kind.id, "custom-installer");
}
