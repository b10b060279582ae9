/*
 * Checks how InstallShield launchers are reported and how the files in their streams are listed
 * and unpacked. Prebuilt fixtures go through launcher_report, and the resulting facts, file table,
 * payloads and notes are compared with expected values; stream_file_bytes then decodes the same
 * streams separately to confirm the contents. Limits and malformed input are tested on streams
 * assembled byte by byte in memory, without a launcher around them. A last test runs real
 * launchers when the corpus is present.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <tuple>

#include "../other/stub_kit.h"
#include "families/installshield/report.h"
#include "families/installshield/setup_ini.h"
#include "families/installshield/streams.h"
#include "model/build.h"

using namespace tarnsight;
using namespace tarnsight::stubkit;

namespace {

// Stands for the evidence that identified the launcher. The tests for launchers without a stream
// expect to find it again, unchanged, on the note.
const Evidence kIdentified = evidence_from("identified");

// Uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a value. A
// refusal is recorded as a failure and the report is returned as far as it was filled.
Report launcher_report(const Probed& probed) {
  Report report;
  EXPECT_TRUE(report_installshield(*probed.probe, kIdentified, report));
  return report;
}

// Gives the first fact with this label. nullopt means there is none, so a test can tell a missing
// fact from an empty one.
std::optional<std::string> fact(const Report& report, std::string_view label) {
  for (const Fact& f : report.facts) {
    if (f.label == label) return f.value;
  }
  return std::nullopt;
}

// Returns a reference into the report, so the report must outlive it; the callers keep theirs in a
// local variable. A missing tab or block, or a first block that isn't a table, throws.
const Table& files_table(const Report& report) {
  return std::get<Table>(report.tabs.at(0).blocks.at(0));
}

// The bytes a payload id's "is" step gives, read straight from the stream.
Bytes stream_file_bytes(const Probed& probed, size_t index) {
  const auto streams = read_installshield_streams(probed.source, probed.image.overlay.start);
  EXPECT_TRUE(streams);
  // The cap is 1 << 24 bytes, 16 MiB, well above the largest file checked here, the corpus MSI of
  // 1273856 bytes.
  auto bytes = extract_stream_file(probed.source, streams->files.at(index), 1 << 24);
  EXPECT_TRUE(bytes) << bytes.error();
  return bytes ? *bytes : Bytes{};
}

PeBytes stream_head(uint16_t count, uint32_t type) {
  // The explicit length of 14 keeps the closing NUL, which a string_view made from the literal
  // alone would drop. With the two-byte count and four-byte type that makes 20 bytes, and the
  // resize below pads with zeros to the header's 46.
  PeBytes out = text_bytes(std::string_view("ISSetupStream\0", 14));
  out.push_back(static_cast<uint8_t>(count));
  out.push_back(static_cast<uint8_t>(count >> 8));
  put_u32le(out, type);
  out.resize(46, 0);
  return out;
}

}  // namespace

TEST(InstallShield, CurrentLayoutStream) {
  auto probed = fixture("is-stream.exe");
  const Report report = launcher_report(*probed);
  EXPECT_EQ(report.kind.id, "installshield");
  EXPECT_EQ(report.kind.label, "InstallShield setup launcher");
  EXPECT_EQ(fact(report, "Stream"), "5 files in the launcher (ISSetupStream, type 0)");
  // 46 is the full size of the stream header, the same length that stream_head builds.
  EXPECT_EQ(report.facts[0].evidence[0],
            evidence_at("stream header after the last section", probed->image.overlay.start, 46));
  EXPECT_EQ(fact(report, "Project type"), "Basic MSI: the launcher runs the MSI inside it");
  EXPECT_EQ(fact(report, "Package"), "app.msi");
  EXPECT_EQ(fact(report, "Product code"), "{3F0C2A1B-5D4E-4F6A-8B7C-9D0E1F2A3B4C}");
  EXPECT_EQ(fact(report, "Upgrade code"), "{7B1A2C3D-4E5F-4A6B-9C8D-0E1F2A3B4C5D}");
  EXPECT_EQ(fact(report, "MSI command line"), "REBOOT=ReallySuppress");

  const Table& files = files_table(report);
  // These are the columns for name, encoding and whether the file decoded. A file that fails to
  // decode keeps its row and gives the reason there.
  const std::vector<std::vector<std::string>> encodings = {
      {"Setup.ini", "stored", "yes"},
      {"app.msi", "encoded", "yes"},
      {"data.bin", "deflated", "yes"},
      {"fake.exe", "encoded", "no: the decoded bytes don't match the name"},
      {"readme", "stored", "yes"},  // flag 2 means nothing in this layout
  };
  ASSERT_EQ(files.rows.size(), encodings.size());
  for (size_t i = 0; i < encodings.size(); ++i) {
    EXPECT_EQ(files.rows[i][0], encodings[i][0]);
    EXPECT_EQ(files.rows[i][2], encodings[i][1]) << i;
    EXPECT_EQ(files.rows[i][3], encodings[i][2]) << i;
  }
  const auto& ini = std::get<BlockText>(report.tabs[0].blocks.at(1));
  EXPECT_EQ(ini.title, "Setup.ini");
  EXPECT_TRUE(ini.body.starts_with("[Info]\r\nName=Demo\r\n[Startup]")) << ini.body;

  ASSERT_EQ(report.payloads.size(), 4u);  // not the failed file
  const uint64_t header = probed->image.overlay.start;
  const uint64_t range = probed->source.len() - header;
  // The range covers everything from the stream header to the end of the file, and the "is" step
  // picks a file by its index counted from 0. The location text below counts from 1, so is:1 is
  // "file 2".
  EXPECT_EQ(report.payloads[1].id, fmt::format("range:{}:{}|is:1", header, range));
  EXPECT_EQ(report.payloads[1].kind, "msi");
  EXPECT_TRUE(report.payloads[1].inspectable);
  EXPECT_FALSE(report.payloads[1].offset);  // encoded
  EXPECT_EQ(report.payloads[1].location, "InstallShield stream, file 2");
  EXPECT_EQ(report.payloads[0].kind, "ini");
  EXPECT_TRUE(report.payloads[0].offset);
  EXPECT_EQ(report.payloads[2].kind, "data");
  // Only the stored length is known before inflating, so the size stays empty and the note carries
  // the compressed one.
  EXPECT_FALSE(report.payloads[2].size);
  EXPECT_TRUE(report.payloads[2].note->starts_with("stored compressed ("));
  // Payload 3 is stream file 4: leaving out fake.exe shifts everything after it by one, so a
  // payload's position can't serve as its stream index.
  EXPECT_EQ(report.payloads[3].name, "readme");
  EXPECT_EQ(report.payloads[3].kind, "data");
  EXPECT_FALSE(report.payloads[3].offset);  // flag 2: no offset, though its bytes are as stored
  EXPECT_EQ(stream_file_bytes(*probed, 4), text_bytes("plain text"));

  ASSERT_EQ(report.notes.size(), 2u);
  EXPECT_EQ(report.notes[0].title, "Some files in the launcher couldn't be read");
  EXPECT_EQ(report.notes[0].detail,
            "fake.exe didn't decode to what their names say, so they're not listed as payloads.");
  EXPECT_EQ(report.notes[1].title, "The MSI inside this launcher can be opened");

  // Compares with the sources the fixture was made from, which shows that decoding and inflating
  // restore the original bytes and not merely something plausible.
  EXPECT_EQ(stream_file_bytes(*probed, 1), fixture_src("app.msi"));
  EXPECT_EQ(stream_file_bytes(*probed, 2), fixture_src("data.bin"));
  EXPECT_EQ(stream_file_bytes(*probed, 0), fixture_src("Setup.ini"));
}

TEST(InstallShield, TypeFourAndOlderLayout) {
  auto type4 = fixture("is-type4.exe");
  const Report four = launcher_report(*type4);
  EXPECT_EQ(fact(four, "Stream"), "2 files in the launcher (ISSetupStream, type 4)");
  // Type 4 applies both steps to one file, where the type 0 stream above shows them on separate
  // files.
  EXPECT_EQ(files_table(four).rows[0][2], "encoded, deflated");
  EXPECT_EQ(stream_file_bytes(*type4, 0), fixture_src("app.msi"));

  auto older = fixture("is-older.exe");
  const Report old = launcher_report(*older);
  EXPECT_EQ(fact(old, "Stream"), "2 files in the launcher (InstallShield stream)");
  // The older layout has its own label for encoded files, because there the encoding spans the
  // file as a whole.
  EXPECT_EQ(files_table(old).rows[0][2], "encoded (whole file)");
  EXPECT_EQ(files_table(old).rows[1][2], "deflated");
  EXPECT_EQ(files_table(old).rows[1][3], "yes");
  EXPECT_EQ(stream_file_bytes(*older, 0), fixture_src("app.msi"));
  // A lower-case setup.ini is Setup.ini too; its [Startup] names the package.
  EXPECT_EQ(fact(old, "Package"), "app.msi");
  EXPECT_EQ(std::get<BlockText>(old.tabs[0].blocks.at(1)).title, "Setup.ini");
}

TEST(InstallShield, InxMakesInstallScript) {
  auto probed = fixture("is-inx.exe");
  const Report report = launcher_report(*probed);
  EXPECT_EQ(fact(report, "Project type"),
            "InstallScript (setup logic is a compiled script, setup.inx)");
  EXPECT_EQ(fact(report, "Package"), "app.msi");  // the MSI's name without Setup.ini
}

TEST(InstallShield, NoStreamNotes) {
  // Launchers without a readable stream still count as InstallShield and get exactly one note. Of
  // these four, only is-65536.exe is said to carry a format that isn't read yet.
  const std::vector<std::pair<const char*, const char*>> table = {
      {"is-65535.exe", "The payload is not inside this file"},
      {"is-65536.exe", "This InstallShield format isn't read yet"},
      {"is-words.exe", "The payload is not inside this file"},
      {"is-startup.exe", "The payload is not inside this file"},
  };
  for (const auto& [name, title] : table) {
    SCOPED_TRACE(name);
    auto probed = fixture(name);
    const Report report = launcher_report(*probed);
    ASSERT_EQ(report.notes.size(), 1u);
    EXPECT_EQ(report.notes[0].title, title);
    EXPECT_EQ(report.notes[0].evidence, std::vector<Evidence>{kIdentified});
  }
  auto startup = fixture("is-startup.exe");
  const Report report = launcher_report(*startup);
  ASSERT_EQ(report.facts.size(), 2u);
  EXPECT_EQ(report.facts[0].value, "InstallScript (setup logic is a compiled script, setup.inx)");
  EXPECT_EQ(report.facts[1].label, "Setup.ini");
  // The evidence points 100 bytes into the data after the last section and is nine bytes long, the
  // length of "[Startup]".
  EXPECT_EQ(report.facts[1].evidence[0].offset, startup->image.overlay.start + 100);
  EXPECT_EQ(report.facts[1].evidence[0].length, 9u);
}

TEST(InstallShield, StreamListRules) {
  // Zero files, a stream type of 5, or a file running past the end: no stream.
  EXPECT_FALSE(read_installshield_streams(MemorySource(stream_head(0, 0))));
  PeBytes five = stream_head(1, 5);
  EXPECT_FALSE(read_installshield_streams(MemorySource(five)));
  // Builds a stream with one file entry: 4 + 4 + 2 + 4 + 10 = 24 bytes of fields, then the name in
  // UTF-16LE, then the data. The declared lengths are passed separately from the real contents, so
  // a test can make them disagree.
  auto with_file = [](uint32_t name_length, std::u16string name, uint32_t data_length,
                      size_t data_present) {
    PeBytes out = stream_head(1, 0);
    put_u32le(out, name_length);
    put_u32le(out, 0);
    out.resize(out.size() + 2, 0);
    put_u32le(out, data_length);
    out.resize(out.size() + 10, 0);
    for (char16_t c : name) {
      out.push_back(static_cast<uint8_t>(c));
      out.push_back(static_cast<uint8_t>(c >> 8));
    }
    out.resize(out.size() + data_present, 'x');
    return out;
  };
  // The name takes 8 bytes: three characters and the closing NUL, kept by the explicit count of 4.
  // It comes back without the NUL.
  const auto good =
      read_installshield_streams(MemorySource(with_file(8, std::u16string(u"a.b\0", 4), 3, 3)));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->files[0].name, "a.b");
  // Header, entry fields and name come first, so the data starts at 46 + 24 + 8 = 78.
  EXPECT_EQ(good->files[0].data_offset, 46u + 24 + 8);
  // Declares four data bytes where three are present, so the file would end one byte past the end.
  EXPECT_FALSE(
      read_installshield_streams(MemorySource(with_file(8, std::u16string(u"a.b\0", 4), 4, 3))));
  // An odd length can't hold whole UTF-16 units.
  EXPECT_FALSE(
      read_installshield_streams(MemorySource(with_file(7, std::u16string(u"a.b\0", 4), 0, 0))));
  // The declared 522 bytes run far beyond the 8 bytes of name that are there.
  EXPECT_FALSE(
      read_installshield_streams(MemorySource(with_file(522, std::u16string(u"a.b\0", 4), 0, 0))));
  // The next three names hold the control character U+0001, a high surrogate without its partner,
  // and U+0085, a control character outside ASCII. Each one makes the whole stream count as
  // absent.
  EXPECT_FALSE(read_installshield_streams(MemorySource(with_file(4, u"a\x01", 0, 0))));
  EXPECT_FALSE(read_installshield_streams(MemorySource(with_file(4, u"a\xD800", 0, 0))));
  EXPECT_FALSE(read_installshield_streams(MemorySource(with_file(4, u"a\x85", 0, 0))));
}

TEST(InstallShield, ExtractionErrors) {
  StreamFile file{"big.bin", {}, 0, 100, 0, false, true};
  MemorySource source(Bytes(100, 1));
  // An uncompressed file's length is known in advance, so it is held against the limit directly
  // and the message can name both numbers.
  EXPECT_EQ(extract_stream_file(source, file, 10).error(), "big.bin is 100 bytes (limit 10)");
  // A run of 0x01 bytes can't open a zlib stream, whose first byte must have 8 in its low four
  // bits.
  file.compressed = true;
  EXPECT_EQ(extract_stream_file(source, file, 1000).error(),
            "big.bin: can't inflate: corrupt deflate stream");
  // A zlib stream that ends early.
  MemorySource cut(Bytes{0x78, 0x9C, 0x4B, 0x4C});
  // 78 9C is a complete zlib header; the deflate data after it breaks off after two bytes, which
  // is reported differently from corrupt data.
  StreamFile cut_file{"cut.bin", {}, 0, 4, 0, true, true};
  EXPECT_EQ(extract_stream_file(cut, cut_file, 1000).error(),
            "cut.bin: can't inflate: incomplete deflate stream");
  // More output than the limit.
  auto probed = fixture("is-stream.exe");
  const auto streams = read_installshield_streams(probed->source, probed->image.overlay.start);
  ASSERT_TRUE(streams);
  // The inflated size isn't known beforehand, so the message can only say that the output went
  // over the limit, not by how much.
  EXPECT_EQ(extract_stream_file(probed->source, streams->files[2], 1000).error(),
            "data.bin: more than 1000 bytes");
}

TEST(InstallShield, SetupIniValues) {
  // Only [Startup] counts, in any letter case, and a section that appears twice is read both
  // times: ProductCode comes from the first one and CmdLine from the second, past the decoys in
  // [Info] and [Other].
  const std::optional<std::string> ini =
      "[Info]\nProductCode={wrong}\n[startup]\r\n  ProductCode =  {A} ; comment\n"
      "Empty=\nTabbed=a\tb\nNoEquals\n[Other]\nCmdLine=x\n[Startup]\nCmdLine=/q ;c\n";
  // The spaces around the key and the value are dropped and the value ends at the semicolon, so "
  // ProductCode =  {A} ; comment" gives "{A}".
  EXPECT_EQ(setup_ini_value(ini, "productcode"), "{A}");
  // An empty value is treated like a missing key.
  EXPECT_EQ(setup_ini_value(ini, "Empty"), std::nullopt);
  // A tab ends the value as well, which leaves "a" of "a\tb".
  EXPECT_EQ(setup_ini_value(ini, "Tabbed"), "a");
  EXPECT_EQ(setup_ini_value(ini, "CmdLine"), "/q");
  EXPECT_EQ(setup_ini_value(ini, "Name"), std::nullopt);
  EXPECT_EQ(setup_ini_value(std::nullopt, "CmdLine"), std::nullopt);
  // FF FE marks UTF-16LE. 41 00 is "A", and the last byte, half a unit, is dropped.
  EXPECT_EQ(setup_ini_text(Bytes{0xFF, 0xFE, 0x41, 0x00, 0x42}), "A");
  // The unit D800 has no partner, so it becomes U+FFFD, EF BF BD in UTF-8; the odd "B" is dropped
  // again.
  EXPECT_EQ(setup_ini_text(Bytes{0xFF, 0xFE, 'A', 0, 0x00, 0xD8, 'B'}), "A\xEF\xBF\xBD");
  // Without a byte order mark each byte is one character: E9 is é, or C3 A9 in UTF-8.
  EXPECT_EQ(setup_ini_text(Bytes{'A', 0xE9}), "A\xC3\xA9");
}

TEST(InstallShield, CorpusLaunchers) {
  const std::filesystem::path corpus(TARNSIGHT_CORPUS);
  const auto single = corpus / "installshield-MPG-Calculator-SingleImage-setup.exe";
  if (!std::filesystem::exists(single)) GTEST_SKIP() << "corpus absent";
  auto load = [](const std::filesystem::path& path) {
    // Binary mode keeps line-end translation from altering the bytes on platforms that do it.
    std::ifstream in(path, std::ios::binary);
    return std::make_unique<Probed>(PeBytes(std::istreambuf_iterator<char>(in), {}));
  };
  auto image = load(single);
  const Report report = launcher_report(*image);
  EXPECT_EQ(fact(report, "Stream"), "3 files in the launcher (ISSetupStream, type 3)");
  // Every file decodes and inflates to its real size; the MSI is a compound file.
  const std::vector<std::tuple<std::string, std::string, size_t>> files = {
      {"0x0409.ini", "ini", 22492},
      {"MPG Calculator.msi", "msi", 1273856},
      {"Setup.ini", "ini", 5182}};
  const Table& table = files_table(report);
  // Both sizes are asserted before the loop because it indexes rows and payloads with the same i.
  // That works here since every file decodes and none is left out of the payloads.
  ASSERT_EQ(table.rows.size(), files.size());
  ASSERT_EQ(report.payloads.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& [name, kind, size] = files[i];
    SCOPED_TRACE(name);
    EXPECT_EQ(table.rows[i][0], name);
    EXPECT_EQ(table.rows[i][2], "encoded, deflated");
    EXPECT_EQ(table.rows[i][3], "yes");
    EXPECT_EQ(report.payloads[i].name, name);
    EXPECT_EQ(report.payloads[i].kind, kind);
    // Of the three files, just the MSI can be opened as an installer in its own right.
    EXPECT_EQ(report.payloads[i].inspectable, kind == "msi");
    EXPECT_EQ(stream_file_bytes(*image, i).size(), size);
  }
  const Bytes msi = stream_file_bytes(*image, 1);
  // The size test comes first so that the two bytes can be read without running past a short
  // result. D0 CF opens the signature of the compound file format that MSI packages use.
  EXPECT_TRUE(msi.size() >= 8 && msi[0] == 0xD0 && msi[1] == 0xCF) << "not a compound file";
  // The facts Setup.ini gives; its CmdLine is empty and it names no upgrade code.
  EXPECT_EQ(fact(report, "Project type"), "Basic MSI: the launcher runs the MSI inside it");
  EXPECT_EQ(fact(report, "Package"), "MPG Calculator.msi");
  EXPECT_EQ(fact(report, "Product code"), "{5D3F4283-E1F4-490B-8C9E-C9F65735010D}");
  EXPECT_FALSE(fact(report, "Upgrade code"));
  EXPECT_FALSE(fact(report, "MSI command line"));
  ASSERT_EQ(report.notes.size(), 1u);
  EXPECT_EQ(report.notes[0].title, "The MSI inside this launcher can be opened");

  auto dvd = load(corpus / "installshield-MPG-Calculator-DVD5-setup.exe");
  // The launcher is recognised here too, but no stream is found, so the single note says that the
  // payload lies elsewhere.
  const Report no_overlay = launcher_report(*dvd);
  ASSERT_EQ(no_overlay.notes.size(), 1u);
  EXPECT_EQ(no_overlay.notes[0].title, "The payload is not inside this file");
}
