/*
 * Tests the self-extractor reporter on small PE files assembled in memory, with a 7z archive and
 * in one test a configuration block appended as the overlay. The block decides between the
 * configured and the plain kind, and a version resource naming 7zipInstall.exe leads to a third.
 * The parser for the block is also called alone. Corpus tests go through the full scan and extract
 * by payload id, which ties the reported byte ranges to real content.
 */
#include "families/sevenz/sfx_report.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/registry.h"
#include "engine/scan.h"
#include "formats/sevenz/sevenz_writer.h"
#include "model/build.h"
#include "support/pe_builder.h"
#include "support/temp_dir.h"

using namespace tarnsight;
using namespace tarnsight::testing;

namespace {

namespace fs = std::filesystem;

// A literal is copied up to its first zero byte and without its terminator; callers add a zero
// where they need one.
PeBytes text(std::string_view s) { return PeBytes(s.begin(), s.end()); }

// Puts the overlay behind a PE with one code section and calls the reporter directly, so detection
// plays no part: the identifying evidence is supplied. Source, headers and details stay in scope
// until the report is filled, since the probe is built from them. Checks are EXPECT because a
// fatal ASSERT needs a function returning void.
Report sfx_report(const PeBytes& overlay) {
  PeSpec spec = basic_pe();
  add_section(spec, ".text", 0x60000020, PeBytes(0x200, 0xCC));
  spec.tail = overlay;
  const PeBytes file = build_pe(spec);
  MemorySource source(file);
  auto image = parse_pe_headers(source);
  EXPECT_TRUE(image);
  const PeDetails details = read_pe_details(source, *image);
  const StubProbe probe = new_stub_probe(source, *image, details);
  Report report;
  auto done = report_seven_zip_sfx(probe, evidence_from("identified"), report);
  EXPECT_TRUE(done) << (done ? "" : done.error());
  return report;
}

const Fact* fact(const Report& report, std::string_view label) {
  for (const Fact& f : report.facts) {
    if (f.label == label) return &f;
  }
  return nullptr;
}

}  // namespace

TEST(SevenZipSfx, ConfigLines) {
  // The input mixes kept and dropped lines. Blank lines, the ; comment and the line without =
  // yield nothing; the repeated InstallPath and the line with an empty key are kept, which makes
  // six pairs in input order.
  const auto pairs = parse_sfx_config(
      "\r\n; comment\r\nTitle=\"Say \\\"hi\\\"\\nnow\"\r\nno equals here\r\n  RunProgram = "
      "\"setup.exe /q\" \r\n"
      "InstallPath=\"a\"\nInstallPath=\"b\"\n=empty key\n"
      "Path=\"%USERPROFILE%\\\\Documents\\\\new\\x\"\n");
  ASSERT_EQ(pairs.size(), 6u);
  // Inside the value, backslash-quote becomes a quote and backslash-n becomes a space.
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"Title", "Say \"hi\" now"}));
  // Spaces around the key and the equals sign and after the closing quote are dropped.
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"RunProgram", "setup.exe /q"}));
  EXPECT_EQ(pairs[3].second, "b");
  EXPECT_EQ(pairs[4].first, "");
  // A doubled backslash is one, so "\\n" is a backslash and an "n"; a lone one stays.
  EXPECT_EQ(pairs[5].second, "%USERPROFILE%\\Documents\\new\\x");
}

TEST(SevenZipSfx, EvidenceCoversRawBlock) {
  const sevenz_test::Bytes data = {'h', 'i'};
  const PeBytes archive =
      sevenz_test::archive(data, sevenz_test::simple_header({0x00}, {}, 2, {2}, {"setup.exe"}));
  // A byte-order mark, and an invalid byte that decodes to three bytes.
  PeBytes block = text(
      ";!@Install@!UTF-8!\r\nTitle=\"A\xFF\"\r\nrunprogram=\"setup.exe "
      "/q\"\r\nExecuteParameters=-x\r\n"
      "InstallPath=\"%TEMP%\\\\demo\"\r\n;!@InstallEnd@!");
  PeBytes overlay = {0xEF, 0xBB, 0xBF};
  overlay.insert(overlay.end(), block.begin(), block.end());
  overlay.insert(overlay.end(), archive.begin(), archive.end());
  const Report report = sfx_report(overlay);
  EXPECT_EQ(report.kind.id, "7z-sfx");
  EXPECT_EQ(report.kind.label, "7-Zip self-extracting installer (7zS/7zSD)");
  const Fact* title = fact(report, "SFX Title");
  ASSERT_TRUE(title);
  EXPECT_EQ(title->value, "A\xEF\xBF\xBD");
  ASSERT_TRUE(title->evidence[0].length);
  // The raw block is the measure: decoding turns 0xFF into three bytes, so the decoded text would
  // be 2 bytes longer, and counting the mark would add 3.
  EXPECT_EQ(*title->evidence[0].length, block.size());
  ASSERT_TRUE(fact(report, "SFX ExecuteParameters"));
  bool run = false, extract = false;
  for (const Change& c : report.changes) {
    if (c.summary == "Runs setup.exe /q after extracting") {
      run = true;
      EXPECT_EQ(c.context, "parameters: -x");
      // The block spells the key runprogram; it is matched regardless of case, and the evidence
      // shows it as RunProgram.
      EXPECT_EQ(c.evidence[0].raw, "RunProgram=\"setup.exe /q\"");
      EXPECT_EQ(c.evidence[0].length, block.size());
    }
    if (c.summary == "Extracts 1 files (2 bytes)" || c.summary.starts_with("Extracts 1 files")) {
      extract = true;
      EXPECT_EQ(c.context, "to %TEMP%\\demo");
    }
  }
  EXPECT_TRUE(run);
  EXPECT_TRUE(extract);
  ASSERT_EQ(report.payloads.size(), 1u);
  // The archive lies inside the executable, so the first step cuts out a byte range and the second
  // picks the member.
  EXPECT_TRUE(report.payloads[0].id.starts_with("range:")) << report.payloads[0].id;
  EXPECT_TRUE(report.payloads[0].id.ends_with("|7z:0"));
}

TEST(SevenZipSfx, PlainArchiveWithoutBlock) {
  const sevenz_test::Bytes data = {'h', 'i'};
  const Report report = sfx_report(
      sevenz_test::archive(data, sevenz_test::simple_header({0x00}, {}, 2, {2}, {"readme.txt"})));
  EXPECT_EQ(report.kind.label, "Self-extracting 7z archive");
  EXPECT_EQ(report.kind.built_with, "EXE stub + 7z archive");
  ASSERT_EQ(report.notes.size(), 1u);
  EXPECT_EQ(report.notes[0].title, "What runs after extraction can't be told");
  ASSERT_EQ(report.changes.size(), 1u);
  EXPECT_EQ(report.changes[0].context, "to a temporary folder (SFX default)");
  // readme.txt is extracted but not offered as a payload, unlike setup.exe in the test above.
  EXPECT_TRUE(report.payloads.empty());
}

TEST(SevenZipSfx, CorpusSelfExtractor) {
  const fs::path path =
      fs::path(TARNSIGHT_CORPUS) / "7zsfx-HotAPP_Modelo-HotAPP_Modelo_install.exe";
  if (!fs::exists(path)) GTEST_SKIP() << "corpus absent";
  const Report report = analyse_file(path.string(), ScanRequest{});
  EXPECT_EQ(report.kind.id, "7z-sfx");
  EXPECT_EQ(report.kind.label, "7-Zip self-extracting installer (7zS/7zSD)");
  EXPECT_EQ(report.kind.built_with, "7-Zip SFX module with config");
  std::vector<std::string> sfx_labels;
  for (const Fact& f : report.facts) {
    if (!f.label.starts_with("SFX ")) continue;
    sfx_labels.push_back(f.label);
    EXPECT_EQ(f.evidence[0].source, "7-Zip SFX config block in the overlay");
    EXPECT_EQ(f.evidence[0].offset, 90115u);
    EXPECT_EQ(f.evidence[0].length, 336u);
  }
  EXPECT_EQ(sfx_labels, (std::vector<std::string>{"SFX BeginPrompt", "SFX OverwriteMode",
                                                  "SFX InstallPath", "SFX Title"}));
  ASSERT_TRUE(fact(report, "Archive"));
  EXPECT_EQ(fact(report, "Archive")->value, "7z v0.4, 1 files, 251.8 KB unpacked");
  ASSERT_EQ(report.payloads.size(), 1u);
  // The two numbers are start and length. The block at 90115 is 336 bytes long, and 90115 + 336 =
  // 90451 is where the archive begins.
  EXPECT_EQ(report.payloads[0].id, "range:90451:252727|7z:0");
  EXPECT_EQ(report.payloads[0].kind, "zip");
  EXPECT_FALSE(report.payloads[0].inspectable);
  auto bytes = extract_payload(path.string(), report.payloads[0].id, 2147483647);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(bytes->size(), 257794u);
}

TEST(SevenZipSfx, CorpusArchiveBehindAStub) {
  const fs::path path = fs::path(TARNSIGHT_CORPUS) / "7z-HotAPP_Modelo-HotAPP_Modelo.7z";
  if (!fs::exists(path)) GTEST_SKIP() << "corpus absent";
  EXPECT_EQ(analyse_file(path.string(), ScanRequest{}).kind.id, "7z");
  std::ifstream in(path, std::ios::binary);
  const PeBytes archive{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  PeSpec spec = basic_pe();
  add_section(spec, ".text", 0x60000020, PeBytes(0x200, 0xCC));
  spec.tail = archive;
  tarnsight::testing::TempDir dir;
  const fs::path stub = dir / "stub.exe";
  const PeBytes file = build_pe(spec);
  std::ofstream(stub, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  const Report report = analyse_file(stub.string(), ScanRequest{});
  EXPECT_EQ(report.kind.id, "7z-sfx");
  ASSERT_EQ(report.payloads.size(), 1u);
  // The tail is the last thing in the built file, so the archive starts at the file size minus its
  // own.
  const uint64_t start = file.size() - archive.size();
  EXPECT_EQ(report.payloads[0].id, fmt::format("range:{}:{}|7z:0", start, archive.size()));
  auto inside = extract_payload(stub.string(), report.payloads[0].id, 2147483647);
  auto alone = extract_payload(path.string(), "7z:0", 2147483647);
  ASSERT_TRUE(inside) << inside.error();
  ASSERT_TRUE(alone) << alone.error();
  EXPECT_EQ(inside->size(), 257794u);
  EXPECT_EQ(*inside, *alone);
}

TEST(SevenZipSfx, SevenZipInstallerNamesRegistryKeys) {
  // Resource type 16 is version information, and the original file name in it leads to the
  // 7zipInstall kind. The sfx_report helper takes nothing but an overlay, so this test builds its
  // PE and probe itself.
  PeSpec spec = pe_with_resources({ResourceSpec(
      uint16_t{16}, uint16_t{1}, 1033,
      version_resource(std::nullopt, {{{u"OriginalFilename", u"7zipInstall.exe"}}}))});
  // The key is stored twice to show that it is reported once. Each copy needs its zero: without
  // the second one the text would run on into the wide string.
  PeBytes rdata = text("Software\\Microsoft\\Windows\\CurrentVersion\\Run");
  rdata.push_back(0);
  const PeBytes again = text("Software\\Microsoft\\Windows\\CurrentVersion\\Run");
  rdata.insert(rdata.end(), again.begin(), again.end());
  rdata.push_back(0);
  const PeBytes wide = utf16le(
      u"HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{23170F69-40C1-278A-1000-000100020000}");
  rdata.insert(rdata.end(), wide.begin(), wide.end());
  add_section(spec, ".rdata", 0x40000040, rdata);
  const sevenz_test::Bytes data = {'h', 'i'};
  spec.tail =
      sevenz_test::archive(data, sevenz_test::simple_header({0x00}, {}, 2, {2}, {"7z.exe"}));
  const PeBytes file = build_pe(spec);
  MemorySource source(file);
  auto image = parse_pe_headers(source);
  ASSERT_TRUE(image);
  const PeDetails details = read_pe_details(source, *image);
  const StubProbe probe = new_stub_probe(source, *image, details);
  Report report;
  ASSERT_TRUE(report_seven_zip_sfx(probe, evidence_from("identified"), report));
  EXPECT_EQ(report.kind.id, "custom-installer");
  EXPECT_EQ(report.kind.label, "7-Zip installer (7zipInstall)");
  int run_keys = 0, named = 0;
  for (const Change& c : report.changes) {
    if (!c.summary.starts_with("Its code names ")) continue;
    ++named;
    EXPECT_EQ(c.context, "registry key named in the installer's own code; root not stated");
    if (c.target && c.target->ends_with("CurrentVersion\\Run")) {
      ++run_keys;
      EXPECT_EQ(c.category, ChangeCategory::StartsAtSignIn);
      // The key is 45 characters long, terminator excluded.
      EXPECT_EQ(c.evidence[0].length, 45u);
    }
  }
  // Two copies in .rdata must give one change; other keys may be named too, so the total has just
  // a lower limit.
  EXPECT_EQ(run_keys, 1);
  EXPECT_GE(named, 1);
}
