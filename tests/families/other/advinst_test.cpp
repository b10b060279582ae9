/*
 * Checks the bootstrapper reader at three depths: single option lines, whole fixture files, and
 * small files put together in memory. The fixtures go through analyse, and payload ids from the
 * resulting report are handed to extract to compare the bytes. For the in-memory cases
 * advinst_stub writes data, table and footer into an overlay, and advinst_report gives the file
 * straight to read_advinst_bootstrapper. The offsets in that table count from the start of the
 * file, so the stub's own size has to be known before the overlay is laid out.
 */
#include "families/other/advinst.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/source.h"
#include "model/build.h"
#include "stub_fixtures.h"
#include "stub_kit.h"
#include "support/report_lookup.h"

using namespace tarnsight;
using namespace tarnsight::stubfix;
using tarnsight::testing::find_change;
using tarnsight::testing::find_note;
using tarnsight::testing::find_table;

// The first equals sign splits the line, so a=b=c gives the value b=c, and blanks around both
// halves are trimmed. An empty key or value is still an option. A comment is recognised after
// leading blanks too, and a line without an equals sign gives nothing.
TEST(AdvancedInstaller, OptionLines) {
  struct Case {
    std::string_view line;
    std::optional<std::pair<std::string, std::string>> option;
  };
  const Case cases[] = {
      {"  Key = some value  ", std::pair<std::string, std::string>{"Key", "some value"}},
      {"Key=", std::pair<std::string, std::string>{"Key", ""}},
      {"=value", std::pair<std::string, std::string>{"", "value"}},
      {"a=b=c", std::pair<std::string, std::string>{"a", "b=c"}},
      {"  ; Key=value", std::nullopt},
      {"[Section]", std::nullopt},
      {"no equals", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto option = parse_option_line(c.line);
    // Stops the test on a mismatch, because the comparisons below dereference both optionals.
    ASSERT_EQ(option.has_value(), c.option.has_value()) << c.line;
    if (!option) continue;
    EXPECT_EQ(option->key, c.option->first) << c.line;
    EXPECT_EQ(option->value, c.option->second) << c.line;
  }
}

TEST(AdvancedInstaller, BootstrapperReport) {
  const Report report = analyse("advinst.exe");
  EXPECT_EQ(report.kind.id, "advanced-installer");
  EXPECT_EQ(report.kind.label, "Advanced Installer bootstrapper");
  ASSERT_TRUE(fact(report, "Product code"));
  EXPECT_EQ(fact(report, "Product code")->value, "{12345678-1234-1234-1234-123456789012}");
  EXPECT_EQ(fact(report, "Product code")->evidence[0].source, "payload table entry 'options.ini'");
  ASSERT_TRUE(fact(report, "Upgrade code"));
  // A code that the options do not state gives no fact at all, not one with an empty value.
  EXPECT_FALSE(fact(report, "Package code"));
  ASSERT_TRUE(fact(report, "Payloads"));
  EXPECT_TRUE(fact(report, "Payloads")->value.starts_with("5 entries, "));

  const Change* folder = find_change(report, "Extracts its setup files to %AppData%\\Demo\\1.0");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->target, "%AppData%\\Demo\\1.0");
  // The evidence keeps the line as written, with its doubled backslash and the [AppDataFolder]
  // name, while the change shows the resolved path with single backslashes.
  EXPECT_EQ(folder->evidence[0].raw, "ExtractionFolder=[AppDataFolder]Demo\\\\1.0");
  const Tab* ini = tab(report, "ai-ini");
  ASSERT_TRUE(ini);
  ASSERT_TRUE(text_block(*ini, "options.ini"));
  EXPECT_TRUE(text_block(*ini, "options.ini")->body.starts_with("[Bootstrapper]"));

  const Tab* payloads = tab(report, "ai-payloads");
  ASSERT_TRUE(payloads);
  ASSERT_GE(payloads->blocks.size(), 2u);
  const Table& table = std::get<Table>(payloads->blocks[0]);
  EXPECT_EQ(table.id, "ai-table");
  ASSERT_EQ(table.rows.size(), 5u);
  // The type comes from the content and not from the name: this .msi is really a 7z archive,
  // recognised once its inverted first 512 bytes are restored.
  EXPECT_EQ(table.rows[1][0], "files\\app.msi");
  EXPECT_EQ(table.rows[1][1], "7z");
  EXPECT_EQ(table.rows[1][4], "first 512 bytes XOR 0xFF");
  EXPECT_EQ(table.rows[0][4], "none");
  ASSERT_TRUE(table.row_offsets);
  // The printed offset must agree with the one kept in row_offsets for the same row.
  EXPECT_EQ(table.rows[1][3], fmt::format("0x{:X}", *(*table.row_offsets)[1]));
  EXPECT_EQ(std::get<Table>(payloads->blocks[1]).id, "ai-7z-1");
  EXPECT_EQ(std::get<Table>(payloads->blocks[1]).title, "Inside files\\app.msi");

  // No payload for the numbered library nor the text file; k counts them all.
  EXPECT_FALSE(payload_named(report, "1.dll"));
  EXPECT_FALSE(payload_named(report, "readme.txt"));
  EXPECT_FALSE(payload_named(report, "options.ini"));  // text content
  const Payload* helper = payload_named(report, "helper.exe");
  ASSERT_TRUE(helper);
  EXPECT_EQ(helper->location, "Advanced Installer payload #3");
  EXPECT_TRUE(helper->offset.has_value());
  const Payload* inverted = payload_named(report, "app.msi");
  ASSERT_TRUE(inverted);
  // The stored bytes differ from the restored content, so no file offset is given. The id carries
  // the restoring step instead, while helper.exe above is stored unchanged and has an offset.
  EXPECT_FALSE(inverted->offset);
  EXPECT_TRUE(inverted->id.ends_with("|xorff:512"));
  EXPECT_EQ(inverted->note, "a 7z archive despite its .msi name; the MSI is inside it");

  const Change* runs = find_change(report, "Runs Windows Installer on setup.msi");
  ASSERT_TRUE(runs);
  EXPECT_EQ(runs->context, "found in files\\app.msi; step into it to see what it changes");
  EXPECT_TRUE(find_change(report, "Applies the transform fix.mst to its MSI"));
  EXPECT_FALSE(find_note(report, "No MSI found in the payload table"));
  EXPECT_FALSE(find_note(report, "Extraction folder not stated"));
  EXPECT_FALSE(find_note(report, "Not every 7z archive was opened"));

  // The restored archive and the MSI inside it, byte for byte.
  auto archive = extract("advinst.exe", inverted->id);
  ASSERT_TRUE(archive) << archive.error();
  EXPECT_EQ(*archive, file_bytes(kStubs / "src" / "app.7z"));
  const Payload* msi = payload_named(report, "setup.msi");
  ASSERT_TRUE(msi);
  EXPECT_TRUE(msi->id.starts_with(inverted->id + "|7z:")) << msi->id;
  auto inner = extract("advinst.exe", msi->id);
  ASSERT_TRUE(inner) << inner.error();
  EXPECT_EQ(*inner, file_bytes(kStubs / "src" / "setup.msi"));
}

// The file starts with inverted bytes, so both the type xml and the options can be read only after
// restoring them.
TEST(AdvancedInstaller, InvertedOptionsFileIsRestored) {
  const Report report = analyse("advinst-inverted-ini.exe");
  EXPECT_EQ(report.kind.id, "advanced-installer");
  EXPECT_TRUE(find_change(report, "Extracts its setup files to %LocalAppData%\\Demo\\Setup"));
  const Tab* ini = tab(report, "ai-ini");
  ASSERT_TRUE(ini);
  ASSERT_TRUE(text_block(*ini, "options.ini"));
  EXPECT_TRUE(text_block(*ini, "options.ini")->body.starts_with("<?xml"));
  const Table* table = find_table(report, "ai-table");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->rows[0][1], "xml");
  EXPECT_EQ(table->rows[0][4], "first 512 bytes XOR 0xFF");
}

// Of 40 archives 32 are listed and the note accounts for the other 8. All 40 remain payloads,
// since the limit covers opening them and not reporting them.
TEST(AdvancedInstaller, SevenZipBudget) {
  const Report report = analyse("advinst-many.exe");
  size_t listings = 0;
  for (const Block& b : tab(report, "ai-payloads")->blocks) {
    if (const auto* t = std::get_if<Table>(&b); t && t->id.starts_with("ai-7z-")) ++listings;
  }
  EXPECT_EQ(listings, 32u);
  EXPECT_EQ(report.payloads.size(), 40u);
  const Note* note = find_note(report, "Not every 7z archive was opened");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->detail,
            "Tarnsight opens at most 32 7z archives (256 MB of their data) in one "
            "installer; 8 more were not listed.");
  // Running into the limit is not a failure to list, so this archive must not get the note meant
  // for damaged ones.
  EXPECT_FALSE(find_note(report, "Could not list part39.7z"));
  EXPECT_TRUE(find_note(report, "No MSI found in the payload table"));
}

TEST(AdvancedInstaller, WithoutOptionsOrMsi) {
  const Report report = analyse("advinst-bare.exe");
  EXPECT_EQ(report.kind.id, "advanced-installer");
  // Without an options file the tab is missing altogether, and the unknown extraction folder is
  // told in a note.
  EXPECT_FALSE(tab(report, "ai-ini"));
  ASSERT_TRUE(find_note(report, "No MSI found in the payload table"));
  EXPECT_EQ(find_note(report, "No MSI found in the payload table")->detail,
            "What this bootstrapper installs can't be told without its MSI.");
  EXPECT_TRUE(find_note(report, "Extraction folder not stated"));
  ASSERT_EQ(report.payloads.size(), 1u);
  EXPECT_EQ(report.payloads[0].name, "helper.exe");
  EXPECT_TRUE(report.payloads[0].inspectable);
}

namespace {

// One row for advinst_stub. The name is held in UTF-16 units because the table stores it that way;
// the tests here leave encoding at 0.
struct AiEntry {
  std::u16string name;
  Bytes data;
  uint32_t encoding = 0;
};

// A PE file whose overlay holds the entries' data, their table and the footer.
Bytes advinst_stub(const std::vector<AiEntry>& entries) {
  using stubkit::put_u32le;
  // Built once without an overlay just to learn its size. The offsets hold only if the final stub
  // has the same length before its overlay.
  const uint64_t image = stubkit::build_stub({}).size();
  Bytes overlay, table;
  for (const AiEntry& e : entries) {
    // A row is six little-endian words: two zeros, the encoding, the data size, the data offset
    // and the name length. The name follows with no terminator.
    put_u32le(table, 0);
    put_u32le(table, 0);
    put_u32le(table, e.encoding);
    put_u32le(table, static_cast<uint32_t>(e.data.size()));
    // Must be written before the data is appended, while overlay.size() is still the start of this
    // entry. With 28 bytes in the first entry, the second gets image + 28.
    put_u32le(table, static_cast<uint32_t>(image + overlay.size()));
    // Counts UTF-16 units, so the name takes twice as many bytes in the table.
    put_u32le(table, static_cast<uint32_t>(e.name.size()));
    for (char16_t c : e.name) {
      table.push_back(static_cast<uint8_t>(c));
      table.push_back(static_cast<uint8_t>(c >> 8));
    }
    overlay.insert(overlay.end(), e.data.begin(), e.data.end());
  }
  const uint32_t table_offset = static_cast<uint32_t>(image + overlay.size());
  overlay.insert(overlay.end(), table.begin(), table.end());
  // The footer is 24 bytes of words with the entry count second and the table offset fifth, then
  // 36 spaces and the ten-letter marker, 70 bytes in all. It has to be the very end of the
  // overlay.
  for (uint32_t word : {0u, static_cast<uint32_t>(entries.size()), 0u, 0u, table_offset, 1u}) {
    put_u32le(overlay, word);
  }
  overlay.resize(overlay.size() + 36, ' ');
  const std::string marker = "ADVINSTSFX";
  overlay.insert(overlay.end(), marker.begin(), marker.end());
  return stubkit::build_stub({.overlay = overlay});
}

Bytes text_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Writes the little-endian byte order mark and then a zero after each character, which is correct
// for ASCII input only.
Bytes utf16_with_mark(std::string_view s) {
  Bytes out = {0xFF, 0xFE};
  for (char c : s) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

// Calls the reader directly, without the choice between families that analyse makes. A failure is
// recorded, and the report is still returned.
Report advinst_report(const Bytes& file) {
  stubkit::Probed probed(file);
  Report report;
  auto done = read_advinst_bootstrapper(*probed.probe, evidence_from("table"), report);
  EXPECT_TRUE(done) << (done ? "" : done.error());
  return report;
}

}  // namespace

TEST(AdvancedInstaller, OptionsFileChoiceAndEncodings) {
  const std::string options = "; x\r\n[S]\r\n UpgradeCode = {U} \r\nMinWIVer=500\r\n";
  Bytes huge = text_of("UpgradeCode=big\r\n");
  // At 2097152 bytes this file is passed over although it comes first in the table. The next .ini
  // is used, with its extension matched in any case, and later.ini is then ignored.
  huge.resize(2 * 1048576, ' ');
  // The same options as plain bytes and as UTF-16 must give the same facts.
  for (const Bytes& small : {text_of(options), utf16_with_mark(options)}) {
    const Report report = advinst_report(advinst_stub({{u"big.ini", huge},
                                                       {u"opts\\small.INI", small},
                                                       {u"later.ini", text_of("UpgradeCode=no")}}));
    const Tab* ini = tab(report, "ai-ini");
    ASSERT_TRUE(ini);
    EXPECT_TRUE(text_block(*ini, "opts\\small.INI"));
    ASSERT_TRUE(fact(report, "Upgrade code"));
    EXPECT_EQ(fact(report, "Upgrade code")->value, "{U}");
    EXPECT_EQ(fact(report, "Minimum Windows Installer")->value, "500");
    EXPECT_TRUE(find_note(report, "Extraction folder not stated"));
  }
  // The key is case-sensitive.
  const Report lower =
      advinst_report(advinst_stub({{u"o.ini", text_of("extractionfolder=[TempFolder]x\r\n")}}));
  EXPECT_TRUE(find_note(lower, "Extraction folder not stated"));
  // The misspelt key must not lead to a folder change either.
  for (const Change& c : lower.changes) EXPECT_FALSE(c.summary.starts_with("Extracts its setup"));
}

// Numbered libraries such as 12.dll and 1.dll.dll are left out of the payloads, as is the text
// file, while a1.dll and 1.dll.x stay. The number in the location is the zero-based table row, so
// gaps remain where entries were left out: a1.dll is #2 and bad.7z is #6.
TEST(AdvancedInstaller, PayloadRules) {
  const Bytes program = text_of("MZ program bytes that run on");
  // A correct 7z signature and version followed by filler: enough to be taken for an archive, but
  // its contents cannot be listed. It remains a payload and gets a note.
  Bytes broken = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0, 4};
  broken.resize(64, 0xEE);
  const Report report = advinst_report(advinst_stub({
      {u"12.dll", program},
      {u"1.dll.dll", program},
      {u"a1.dll", program},
      {u"1.dll.x", program},
      {u"dir\\", program},
      {u"notes.txt", text_of("notes\r\n")},
      {u"bad.7z", broken},
  }));
  std::vector<std::pair<std::string, std::string>> payloads;
  for (const Payload& p : report.payloads) payloads.emplace_back(p.name, p.location);
  EXPECT_EQ(payloads, (std::vector<std::pair<std::string, std::string>>{
                          {"a1.dll", "Advanced Installer payload #2"},
                          {"1.dll.x", "Advanced Installer payload #3"},
                          {"", "Advanced Installer payload #4"},
                          {"bad.7z", "Advanced Installer payload #6"}}));
  const Table* table = find_table(report, "ai-table");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->rows.size(), 7u);
  EXPECT_EQ(table->rows[5][1], "text");  // judged by its own seven bytes
  const Note* bad = find_note(report, "Could not list bad.7z");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->evidence[0].source, "payload table entry 'bad.7z'");
  EXPECT_TRUE(find_note(report, "No MSI found in the payload table"));
  // Five programs of 28 bytes, the 7-byte text and the 64-byte archive make 211. Entries that are
  // not payloads count here too.
  EXPECT_EQ(fact(report, "Payloads")->value, "7 entries, 211 B total");
}

// The reader must fail before writing anything, so that the same Report can still be used after
// the error.
TEST(AdvancedInstaller, NoOverlayLeavesReportUntouched) {
  stubkit::Probed probed(stubkit::build_stub({}));
  Report report;
  auto done = read_advinst_bootstrapper(*probed.probe, evidence_from("table"), report);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "no overlay");
  EXPECT_EQ(report, Report{});
}
