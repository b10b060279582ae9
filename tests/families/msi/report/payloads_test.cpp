// Payloads and media notes, stream reading and sniffing, and the standard
// table names.
#include "families/msi/payloads.h"

#include <gtest/gtest.h>

#include "families/msi/table_names.h"
#include "report_fixture.h"

namespace tarnsight {
namespace {

using namespace msi;
using testing::analyse_fixture;
using testing::find_payload;
using testing::note_titles;
using testing::report_fixture;

// Keeps the order of the report, so comparing the result checks order and completeness together.
std::vector<std::string> payload_ids(const Report& report) {
  std::vector<std::string> ids;
  for (const Payload& p : report.payloads) ids.push_back(p.id);
  return ids;
}

// The package holds more files than the report lists, so the order decides which ones are cut.
// Packages come first, then programs, then scripts: f1499 and f1500 are listed ahead of f0001
// although their keys come much later, and the cut falls on the files at the end.
TEST(MsiPayloads, AtMostAThousandFilesPackagesFirst) {
  const Report report = analyse_fixture("many.msi");
  std::vector<const Payload*> files;
  for (const Payload& p : report.payloads) {
    // Other payloads, such as Binary table rows, carry other id prefixes and must not be counted
    // against the file limit.
    if (p.id.starts_with("msi-file:")) files.push_back(&p);
  }
  ASSERT_EQ(files.size(), kMaxFilePayloads);
  EXPECT_EQ(files[0]->id, "msi-file:f1499");
  EXPECT_EQ(files[0]->kind, "msi");
  EXPECT_EQ(files[1]->id, "msi-file:f1500");
  EXPECT_EQ(files[2]->id, "msi-file:app.exe");
  EXPECT_EQ(files[3]->id, "msi-file:filter.sys");
  EXPECT_EQ(files[4]->id, "msi-file:f0001");
  EXPECT_EQ(files[4]->size, 1u);
  // The loop can demand that no script is left because the files of the other classes already fill
  // the list.
  for (const Payload* p : files) EXPECT_NE(p->kind, "ps1") << p->id;  // scripts come last
  // Counts the matches so that a repeated note fails as well as an absent one.
  int capped = 0;
  for (const Note& n : report.notes) {
    if (n.title ==
        "1502 program and script files inside; the first 1000 are listed as embedded files") {
      ++capped;
      EXPECT_EQ(n.detail, "The Files tab lists every file. Extract all files writes them all out.");
    }
  }
  EXPECT_EQ(capped, 1);
}

// Both packages refer to a cabinet outside the MSI, and only the first has it alongside. Payload
// ids, location and note must be the same either way; only inspectable tells whether the cabinet
// was found.
TEST(MsiPayloads, ExternalCabinetNextToThePackageOrNot) {
  const char* kNote = "Files are in an external cabinet 'data1.cab'";
  for (const auto& [name, present] :
       {std::pair{"ext/external.msi", true}, std::pair{"alone/lonely.msi", false}}) {
    const Report report = analyse_fixture(name);
    EXPECT_EQ(payload_ids(report), (std::vector<std::string>{"msi-binary:CaDll", "msi-file:app.exe",
                                                             "msi-file:filter.sys"}))
        << name;
    const Payload* app = find_payload(report, "msi-file:app.exe");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->location, "External cabinet data1.cab, stored as 'app.exe'");
    EXPECT_EQ(app->inspectable, present) << name;
    int notes = 0;
    // The evidence checks run only on the matching note, so the count after the loop is what
    // proves that the note exists.
    for (const Note& n : report.notes) {
      if (n.title != kNote) continue;
      ++notes;
      EXPECT_EQ(n.detail, "The cabinet must sit next to the MSI; without it the install fails.");
      ASSERT_EQ(n.evidence.size(), 1u);
      EXPECT_EQ(n.evidence[0].source, "MSI Media table, row '1'");
    }
    EXPECT_EQ(notes, 1) << name;
  }

  // Without a path for the package no cabinet next to it can be found.
  Report pathless;
  ASSERT_TRUE(analyse_msi(report_fixture("ext/external.msi"), pathless, {}, {}));
  EXPECT_FALSE(find_payload(pathless, "msi-file:app.exe")->inspectable);
}

TEST(MsiPayloads, MissingStreamAndNoMedia) {
  const Report missing = analyse_fixture("missing.msi");
  const Payload* cab = find_payload(missing, "msi-stream:Data1.cab");
  ASSERT_TRUE(cab);
  // The cabinet is still listed when its stream is absent, with an unknown size instead of 0. The
  // files in it keep their location text but cannot be inspected.
  EXPECT_EQ(cab->size, std::nullopt);
  EXPECT_EQ(find_payload(missing, "msi-file:app.exe")->location,
            "Embedded cabinet Data1.cab, stored as 'app.exe'");
  EXPECT_FALSE(find_payload(missing, "msi-file:app.exe")->inspectable);

  MsiCollector collector;
  const Report nomedia = analyse_fixture("nomedia.msi", &collector);
  // Without a Media table the files belong to no cabinet and are not listed as payloads. The
  // collector still receives the three of them, marked with the no_media location.
  EXPECT_EQ(payload_ids(nomedia), (std::vector<std::string>{"msi-binary:CaDll"}));
  const std::vector<std::string> titles = note_titles(nomedia);
  EXPECT_NE(std::find(titles.begin(), titles.end(),
                      "No Media table: files are expected as loose files next to the MSI "
                      "(administrative image)"),
            titles.end());
  ASSERT_EQ(collector.package_files.size(), 3u);
  EXPECT_EQ(collector.package_files[0].location, CabinetRef::no_media());
}

TEST(MsiPayloads, StreamReading) {
  auto db = open_msi_database(report_fixture("demo.msi"), false);
  ASSERT_TRUE(db);
  // The last argument chooses what happens when the stream is longer than the limit: true returns
  // the first bytes, false returns an error. A limit equal to the size is enough, as the 6-byte
  // read shows.
  EXPECT_EQ(read_stream_data(*db, "Binary", "CaDll", 4, true).value(), Bytes({'M', 'Z', 'f', 'a'}));
  EXPECT_EQ(read_stream_data(*db, "Binary", "CaDll", 6, false).value(),
            Bytes({'M', 'Z', 'f', 'a', 'k', 'e'}));
  EXPECT_EQ(read_stream_data(*db, "Binary", "CaDll", 5, false).error(),
            (MsiError{"stream 'CaDll' is 6 bytes (limit 5)", 0}));
  // The apostrophe is also the string delimiter of MSI SQL. The lookup must end in a plain "no
  // row" error and not in a failed query.
  const auto quoted = read_stream_data(*db, "Binary", "it's", 10, true);
  ASSERT_FALSE(quoted);
  EXPECT_EQ(quoted.error().message, "no row 'it's' in Binary");
  EXPECT_FALSE(read_stream_data(*db, "No`Such", "x", 10, true));

  // A cabinet stream of 70 KB read whole through 1 MiB chunks and cut.
  const auto size = stream_exists(*db, "data1.cab");
  // The result is the stream's size, and an empty optional means that there is no such stream.
  ASSERT_TRUE(size);
  EXPECT_GT(*size, 70000u);
  EXPECT_EQ(stream_exists(*db, "it's"), std::nullopt);
  auto binary = read_table_rows(*db, "Binary");
  EXPECT_EQ(binary.rows.size(), 1u);
}

TEST(MsiPayloads, LargeStreamsReadInChunks) {
  auto db = open_msi_database(report_fixture("many.msi"), false);
  ASSERT_TRUE(db);
  // Three full chunks of 1 MiB and a rest of 5 bytes, 3145733 in total, so the last read is a
  // partial one.
  constexpr uint64_t kSize = 3 * 1024 * 1024 + 5;
  Bytes expected(kSize);
  // The pattern repeats after 251 bytes, which does not divide 1 MiB. A skipped or repeated chunk
  // therefore changes the data: byte 0 is 0, while byte 1048576 is 149 * 7 % 251 = 39.
  for (uint64_t i = 0; i < kSize; ++i) expected[i] = static_cast<uint8_t>(i * 7 % 251);
  EXPECT_EQ(stream_exists(*db, "big.bin"), kSize);
  EXPECT_EQ(read_stream_data(*db, "_Streams", "big.bin", kSize, false).value(), expected);
  // Ends 3 bytes into the second chunk, so the cut has to be made inside a chunk and not at its
  // edge.
  const uint64_t cut = 1024 * 1024 + 3;
  EXPECT_EQ(read_stream_data(*db, "_Streams", "big.bin", cut, true).value(),
            Bytes(expected.begin(), expected.begin() + cut));
  // A limit one byte too small must fail outright rather than return a shortened stream.
  EXPECT_EQ(read_stream_data(*db, "_Streams", "big.bin", kSize - 1, false).error().message,
            "stream 'big.bin' is 3145733 bytes (limit 3145732)");
}

// The smallest header set needed here for a DLL: 64 + 4 + 20 + 240 = 328 bytes. Numbers are
// little-endian, low byte first. The value at 0x3C points to the PE signature at 0x40, the file
// header follows at 0x44 and the optional header at 0x58. Moving one part means moving the offsets
// after it.
Bytes dll_image() {
  Bytes b(0x40 + 4 + 20 + 0xF0, 0);
  b[0] = 'M';
  b[1] = 'Z';
  b[0x3C] = 0x40;
  b[0x40] = 'P';
  b[0x41] = 'E';
  b[0x44] = 0x64;  // machine 0x8664
  b[0x45] = 0x86;
  b[0x54] = 0xF0;  // optional header size
  // The DLL flag is 0x2000, so it sits in the high byte, which the next line sets.
  b[0x56] = 0x22;  // characteristics 0x2022: a DLL
  b[0x57] = 0x20;
  b[0x58] = 0x0B;  // PE32+
  b[0x59] = 0x02;
  return b;
}

TEST(MsiPayloads, SniffBinaryKind) {
  auto bytes = [](std::string_view text) { return Bytes(text.begin(), text.end()); };
  // These two inputs enclose the limit for text: 8 printable bytes of 10 count as data, 9 of 10 as
  // text.
  Bytes mostly_text = bytes("abcdefgh");
  mostly_text.insert(mostly_text.end(), {0, 0});
  Bytes nearly_text = bytes("abcdefghi");
  nearly_text.push_back(0);
  struct Case {
    MsiResult<Bytes> input;
    BinaryKind expected;
  };
  // A failed read is classified as data instead of passing its error on. "MZfake" has no PE header
  // and falls back to exe, so telling a DLL needs the full image. The compound file signature must
  // be complete: its first four bytes alone give data.
  const std::vector<Case> cases = {
      {unexpected(MsiError{"unreadable", 1627}), {"data", false}},
      {Bytes{}, {"data", false}},
      {bytes("MZfake"), {"exe", true}},
      {dll_image(), {"dll", true}},
      {Bytes{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}, {"msi", true}},
      {Bytes{0xD0, 0xCF, 0x11, 0xE0}, {"data", false}},
      {bytes("MSCF...."), {"cab", false}},
      {bytes("BM"), {"bmp", false}},
      {Bytes{0, 0, 1, 0}, {"ico", false}},
      {Bytes{0x89, 'P', 'N', 'G'}, {"png", false}},
      {Bytes{'P', 'K', 3, 4}, {"zip", false}},
      {bytes("<?xml"), {"xml", false}},
      {Bytes{0xEF, 0xBB, 0xBF, '<'}, {"xml", false}},
      {bytes("abc"), {"text", false}},
      {nearly_text, {"text", false}},
      {mostly_text, {"data", false}},
  };
  // Failures are identified by position, because an input may hold an error instead of bytes.
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(sniff_binary_kind(cases[i].input), cases[i].expected) << "case " << i;
  }
}

// Only the text after the last dot counts, without regard to case: "x.tar.ax" is judged by "ax". A
// name without a dot has no extension, even if the whole name is "exe".
TEST(MsiPayloads, EmbeddedFileClass) {
  EXPECT_EQ(embedded_file_class("Setup.MSI"), EmbeddedFileClass::Package);
  EXPECT_EQ(embedded_file_class("a.msixbundle"), EmbeddedFileClass::Package);
  EXPECT_EQ(embedded_file_class("x.tar.ax"), EmbeddedFileClass::Program);
  EXPECT_EQ(embedded_file_class("run.psm1"), EmbeddedFileClass::Script);
  EXPECT_EQ(embedded_file_class("readme.txt"), std::nullopt);
  EXPECT_EQ(embedded_file_class("exe"), std::nullopt);
  EXPECT_EQ(embedded_file_class("trailing."), std::nullopt);
}

TEST(MsiTableNames, StandardAndVendorTables) {
  for (const char* known : {"Property", "_Streams", "CheckBox", "Class", "Isolatedcomponent",
                            "IsolatedComponent", "Wix6FirewallException", "Wix4ServiceConfig"}) {
    // A result that tests as false means that the table is a known one; a set result marks a
    // vendor table.
    EXPECT_FALSE(standard_table_kind(known)) << known;
  }
  // Names are matched with their exact case. Both "Isolatedcomponent" and "IsolatedComponent" are
  // known spellings, but the one in capitals is not.
  for (const char* vendor : {"property", "MyVendorSettings", "ISOLATEDCOMPONENT", ""}) {
    EXPECT_TRUE(standard_table_kind(vendor)) << vendor;
  }

  const std::vector<std::string> paths = {"C:\\Program Files\\App", "D:\\Data",
                                          "C:\\program files\\App", "C:\\Program Files (x86)\\App"};
  // The position is advanced by each call, so repeated calls walk through the list. The second
  // call passes over D:\Data and the lower-case spelling of the first hit. Once nothing is left,
  // the position stands at the end.
  auto pos = paths.cbegin();
  EXPECT_EQ(first_program_files_path(pos, paths.cend()), "C:\\Program Files\\App");
  EXPECT_EQ(first_program_files_path(pos, paths.cend()), "C:\\Program Files (x86)\\App");
  EXPECT_EQ(first_program_files_path(pos, paths.cend()), std::nullopt);
  EXPECT_EQ(pos, paths.cend());
}

}  // namespace
}  // namespace tarnsight
