#include "families/other/advinst.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/source.h"
#include "stub_fixtures.h"
#include "support/report_lookup.h"

using namespace tarnsight;
using namespace tarnsight::stubfix;
using tarnsight::testing::find_change;
using tarnsight::testing::find_note;
using tarnsight::testing::find_table;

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
  EXPECT_FALSE(fact(report, "Package code"));
  ASSERT_TRUE(fact(report, "Payloads"));
  EXPECT_TRUE(fact(report, "Payloads")->value.starts_with("5 entries, "));

  const Change* folder = find_change(report, "Extracts its setup files to %AppData%\\Demo\\1.0");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->target, "%AppData%\\Demo\\1.0");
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
  EXPECT_EQ(table.rows[1][0], "files\\app.msi");
  EXPECT_EQ(table.rows[1][1], "7z");
  EXPECT_EQ(table.rows[1][4], "first 512 bytes XOR 0xFF");
  EXPECT_EQ(table.rows[0][4], "none");
  ASSERT_TRUE(table.row_offsets);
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
  EXPECT_EQ(note->detail, "Tarnsight opens at most 32 7z archives (256 MB of their data) in one "
                          "installer; 8 more were not listed.");
  EXPECT_FALSE(find_note(report, "Could not list part39.7z"));
  EXPECT_TRUE(find_note(report, "No MSI found in the payload table"));
}

TEST(AdvancedInstaller, WithoutOptionsOrMsi) {
  const Report report = analyse("advinst-bare.exe");
  EXPECT_EQ(report.kind.id, "advanced-installer");
  EXPECT_FALSE(tab(report, "ai-ini"));
  ASSERT_TRUE(find_note(report, "No MSI found in the payload table"));
  EXPECT_EQ(find_note(report, "No MSI found in the payload table")->detail,
            "What this bootstrapper installs can't be told without its MSI.");
  EXPECT_TRUE(find_note(report, "Extraction folder not stated"));
  ASSERT_EQ(report.payloads.size(), 1u);
  EXPECT_EQ(report.payloads[0].name, "helper.exe");
  EXPECT_TRUE(report.payloads[0].inspectable);
}
