/*
 * Checks how a file is matched to an installer family and how its payloads are then fetched. Fake
 * FamilyReader rows with counting probes stand in for the real ones, so a test can see which rows
 * were asked, what a failing analysis leaves in the report and which error text reaches the
 * caller. Other tests run the real registry, to pin its order and to check that its readers
 * announce sizes early. The fakes count in globals, which the fixture clears before each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "engine/scan.h"
#include "families/nsis/family.h"
#include "model/build.h"
#include "scan_fixture.h"
#include "support/inno_writer.h"
#include "support/metered_source.h"
#include "support/zip_builder.h"

namespace tarnsight {
namespace {

using testing::TempDir;
using testing::write_file;

// Fake families: which were probed, and what they answer.
int g_probes[3];

// N picks the counter, so each row in a test can have its own plain function and its own count.
template <int N>
std::optional<Evidence> probe_never(const FamilyFile&) {
  ++g_probes[N];
  return std::nullopt;
}
template <int N>
std::optional<Evidence> probe_always(const FamilyFile&) {
  ++g_probes[N];
  return evidence_from("note");
}
// Sets the kind and a fact before it fails, so a test can tell whether what was read up to the
// failure survives.
Expected<void, std::string> analyse_partly(const FamilyFile&, const Evidence&, Report& r) {
  set_installer_kind(r, "nsis", "NSIS installer", std::nullopt, Certainty::Certain,
                     evidence_from("marker"));
  report_push_fact(r, fact_from_strs("Product", "Partial", evidence_from("x")));
  return unexpected(std::string("the header is damaged"));
}
Expected<void, std::string> analyse_fine(const FamilyFile&, const Evidence&, Report& r) {
  set_installer_kind(r, "later", "Later", std::nullopt, Certainty::Certain, evidence_from("y"));
  return {};
}
// The third byte is the length of the id, which shows that the id arrived whole: "inno:file:1" has
// 11 characters and gives 'a', 'b', 11. A limit below 3 makes the reader itself refuse.
Expected<Bytes, std::string> extract_abc(const FamilyFile&, std::string_view id, uint64_t limit) {
  if (limit < 3) return unexpected(std::string("too large"));
  return Bytes{'a', 'b', static_cast<uint8_t>(id.size())};
}

// A family that serves several payloads at once, last asked first, and
// forgets the one named "forgotten".
int g_many_calls = 0;
// An index here is a position in ids, and open and close must be given the same one. A null sink
// means the payload is to be skipped without a close. When a sink refuses, the result is only the
// kSinkRefused marker, since the sink holds the real reason.
void extract_backwards(const FamilyFile&, std::span<const std::string> ids, uint64_t,
                       ByteSinkBatch& batch) {
  ++g_many_calls;
  for (size_t i = ids.size(); i-- > 0;) {
    if (ids[i] == "forgotten") continue;
    ByteSink* sink = batch.open(i);
    if (!sink) continue;
    const Bytes bytes(ids[i].begin(), ids[i].end());
    if (!sink->expect(bytes.size()) || !sink->write(bytes)) {
      batch.close(i, unexpected(std::string(kSinkRefused)));
      continue;
    }
    batch.close(i, uint64_t{bytes.size()});
  }
}

class FamilyRegistry : public ::testing::Test {
 protected:
  void SetUp() override { std::fill(std::begin(g_probes), std::end(g_probes), 0); }
  TempDir dir_;
};

// The fakes, followed by the real rows of the files that are not programs
// (the Windows Installer row claims the "msi-" ids).
std::vector<FamilyReader> with_other_classes(std::vector<FamilyReader> fakes) {
  // Rows for programs are dropped, so a real probe can never claim the test program ahead of a
  // fake or after it. The rest go behind the fakes.
  for (const FamilyReader& row : reader_registry()) {
    if (row.input != FileClass::Mz) fakes.push_back(row);
  }
  return fakes;
}

TEST_F(FamilyRegistry, IdentificationOrder) {
  struct Row {
    std::string_view name;
    FileClass input;
    bool stop;
  };
  // The order is part of the behaviour, since the first probe to answer decides. Moving a row can
  // hand a file to another family, so a change in the registry has to be repeated here on purpose.
  const Row expected[] = {
      {"WiX Burn", FileClass::Mz, false},
      {"NSIS", FileClass::Mz, false},
      {"Inno Setup", FileClass::Mz, false},
      {"Squirrel", FileClass::Mz, false},
      {"Store installer", FileClass::Mz, false},
      {"Google updater", FileClass::Mz, false},
      {"Advanced Installer", FileClass::Mz, false},
      {"Qt IFW", FileClass::Mz, false},
      {"install4j", FileClass::Mz, false},
      {"InstallBuilder", FileClass::Mz, false},
      {"InstallShield", FileClass::Mz, false},
      {"7-Zip SFX", FileClass::Mz, false},
      {"PAR::Packer", FileClass::Mz, false},
      {"Office C2R", FileClass::Mz, false},
      {"another reader's signs", FileClass::Mz, true},
      {"MSI wrapper", FileClass::Mz, false},
      {"custom installer", FileClass::Mz, false},
      {"download stub", FileClass::Mz, false},
      {"Windows Installer", FileClass::CompoundFile, false},
      {"MSIX/AppX", FileClass::Zip, false},
      {"7z", FileClass::SevenZip, false},
  };
  const std::vector<FamilyReader>& rows = reader_registry();
  // Stops the test on a different count, because the loop indexes both lists by the same i.
  ASSERT_EQ(rows.size(), std::size(expected));
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(rows[i].name, expected[i].name);
    EXPECT_EQ(rows[i].input, expected[i].input);
    // A row without an analysis is what marks a stop; it still needs a probe, but no extractors.
    EXPECT_EQ(rows[i].analyse == nullptr, expected[i].stop);
    EXPECT_TRUE(rows[i].probe);
    if (!expected[i].stop) {
      EXPECT_TRUE(rows[i].extract);
      EXPECT_TRUE(rows[i].extract_to);
    }
    // An id prefix lets a row claim payload ids by their text. Only one row has one, and the
    // others must leave it empty.
    EXPECT_EQ(rows[i].id_prefix, expected[i].name == "Windows Installer" ? "msi-" : "");
  }
}

// The failure note names the three big families of programs; every small
// family is an "installer" in it.
TEST_F(FamilyRegistry, WhatTheFailureNoteCallsEachFamily) {
  const std::string program = write_file(dir_, "setup.exe", testing::small_program());
  for (const FamilyReader& row : reader_registry()) {
    if (row.input != FileClass::Mz || !row.analyse) continue;
    SCOPED_TRACE(row.name);
    // Works on a copy of the real row with probe and analysis swapped for fakes, so whatever name
    // the note uses comes from the row and not from the reader's code.
    FamilyReader failing = row;
    failing.probe = probe_always<0>;
    failing.analyse = analyse_partly;
    const Report r = analyse_file(program, {}, {failing});
    const bool big = row.name == "WiX Burn" || row.name == "NSIS" || row.name == "Inno Setup";
    const std::string title =
        std::string(big ? row.name : "installer") + " data could not be fully read";
    // Counting, rather than finding, also catches a note that is added twice.
    EXPECT_EQ(std::count_if(r.notes.begin(), r.notes.end(),
                            [&](const Note& n) { return n.title == title; }),
              1);
  }
}

// A row that answers without reading ends identification: the rows after it
// are not asked, and the program is no family's.
TEST_F(FamilyRegistry, AStopEndsIdentification) {
  const std::string program = write_file(dir_, "setup.exe", testing::small_program());
  // The middle row sets just a name and a probe. Its analyse stays null, which turns its positive
  // answer into a stop.
  const std::vector<FamilyReader> families = {
      {"first", probe_never<0>, analyse_fine, extract_abc},
      {.name = "stop", .probe = probe_always<1>},
      {"later", probe_always<2>, analyse_fine, extract_abc},
  };
  Report r = analyse_file(program, {}, families);
  EXPECT_EQ(g_probes[0], 1);
  EXPECT_EQ(g_probes[1], 1);
  EXPECT_EQ(g_probes[2], 0);
  EXPECT_EQ(r.kind.id, "exe");  // described as a plain program
  // Extraction walks the rows by the same rule: the stop ends the search, so "later" is not asked
  // here either, although it could have served the id.
  EXPECT_EQ(extract_payload(program, "x", 100, families).error(),
            "payload 'x' cannot be extracted from this file");
  EXPECT_EQ(g_probes[2], 0);
}

TEST_F(FamilyRegistry, FirstProbeDecidesAndAFailureIsALimitNote) {
  // The third row would also say yes. Its counter staying at 0 shows that neither the second row's
  // answer nor the failure of its analysis passes the file on.
  const std::vector<FamilyReader> families = {
      {"WiX Burn", probe_never<0>, analyse_fine, extract_abc},
      {"NSIS", probe_always<1>, analyse_partly, extract_abc},
      {"Inno Setup", probe_always<2>, analyse_fine, extract_abc},
  };
  Report r = analyse_file(write_file(dir_, "setup.exe", testing::small_program()), {}, families);
  EXPECT_EQ(g_probes[0], 1);
  EXPECT_EQ(g_probes[1], 1);
  EXPECT_EQ(g_probes[2], 0);  // never asked
  EXPECT_EQ(r.kind.id, "nsis");
  EXPECT_EQ(fact_value_by_label(r.facts, "Product"), "Partial");  // kept despite the failure
  const Note* note = nullptr;
  for (const Note& n : r.notes) {
    // The title carries the row's name and the detail is the analysis's error text, word for word.
    if (n.title == "NSIS data could not be fully read") note = &n;
  }
  ASSERT_TRUE(note);
  EXPECT_EQ(note->level, NoteLevel::Limit);
  EXPECT_EQ(note->detail, "the header is damaged");
  EXPECT_TRUE(note->evidence.empty());
  // A recognised installer gets nothing of the plain-program description.
  for (const Note& n : r.notes) {
    EXPECT_NE(n.title, "What this program changes can't be told from the file");
  }
  EXPECT_EQ(r.regions.at(0).kind, "pe.dos");  // the PE layout still follows
}

// An installer made by makensis (the build's sample) is analysed from the
// FirstHeader where its probe found it: of the reads that start there, one is
// the probe's look and the other the header's 28 bytes read again, and the
// report is the one the analysis gives when it looks for the header itself.
TEST_F(FamilyRegistry, TheNsisAnalysisOpensWhereTheProbeFoundTheHeader) {
  const std::string path = std::filesystem::path(TARNSIGHT_EXE).parent_path().string() +
                           "/sample/tarnsight-sample-setup.exe";
  auto source = open_file_source(path);
  ASSERT_TRUE(source) << path;
  // The headers are parsed from the source itself, before the log is put around it, so the log
  // holds only reads made by identification and analysis.
  const PeImage image = parse_pe_headers(*source).value();
  testing::ReadLog log(*source);
  const FamilyFile file{path, log, FileClass::Mz, &image};
  // Both reports start from equal file facts; otherwise the comparison below could fail for
  // reasons that have nothing to do with the header.
  Report found = unknown_report(FileFacts{"setup.exe", path, source->len()});
  ASSERT_TRUE(analyse_with_family(reader_registry(), file, found));
  ASSERT_EQ(found.kind.id, "nsis");
  Report alone = unknown_report(FileFacts{"setup.exe", path, source->len()});
  // Reads from the source and not the log, so this second analysis adds nothing to the counts
  // below.
  ASSERT_TRUE(nsis_analyze(*source, image, alone));
  EXPECT_TRUE(found == alone);

  const uint64_t start = image.overlay.start;
  ASSERT_EQ(start % 512, 0u);
  // Sizes of the reads that begin exactly at the overlay, in the order they were made. Reads that
  // start elsewhere are left out, even if they cover the same bytes.
  std::vector<size_t> at_start;
  for (const auto& read : log.reads()) {
    if (read.offset == start) at_start.push_back(read.size);
  }
  // Must hold before the two elements are used. A third read here would mean that the analysis had
  // searched again for what the probe already found.
  ASSERT_EQ(at_start.size(), 2u);
  EXPECT_LE(at_start[0], 4096u + 28);
  EXPECT_EQ(at_start[1], 28u);
}

TEST_F(FamilyRegistry, ExtractionWalk) {
  const std::string program = write_file(dir_, "p.exe", testing::small_program());
  // The two lists differ in one row: with "none" no probe accepts the program, with "one" the
  // second fake does.
  const std::vector<FamilyReader> none =
      with_other_classes({{"NSIS", probe_never<0>, analyse_fine, extract_abc}});
  const std::vector<FamilyReader> one =
      with_other_classes({{"NSIS", probe_never<0>, analyse_fine, extract_abc},
                          {"Inno Setup", probe_always<1>, analyse_fine, extract_abc}});
  auto no_family = extract_payload(program, "nsis:file:0", 100, none);
  ASSERT_FALSE(no_family);
  EXPECT_EQ(no_family.error(), "payload 'nsis:file:0' cannot be extracted from this file");

  auto bytes = extract_payload(program, "inno:file:1", 100, one);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, (Bytes{'a', 'b', 11}));
  // The same payload with a limit of 2, one less than the three bytes the fake returns.
  auto refused = extract_payload(program, "inno:file:1", 2, one);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "too large");  // the family's own text, unchanged

  // An empty error means the wording belongs to another component, so the test asks only that
  // there is some text.
  struct Case {
    std::string path;
    std::string id;
    std::string error;
  };
  // The first id goes to the Windows Installer row by its prefix, although a fake would accept the
  // program. The others cover a file of no known class, one that stops after its "MZ" and a path
  // that does not exist.
  const Case cases[] = {
      {program, "msi-file:F1", ""},  // read from the database, which a program is not
      {write_file(dir_, "t.txt", "text"), "range:0:1",
       "payload 'range:0:1' cannot be extracted from this file"},
      {write_file(dir_, "mz", "MZ"), "x", ""},  // the parser's own text
      {(dir_ / "missing").string(), "x", "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    auto got = extract_payload(c.path, c.id, 100, one);
    ASSERT_FALSE(got) << c.path;
    if (!c.error.empty()) {
      EXPECT_EQ(got.error(), c.error) << c.path;
    }
    EXPECT_FALSE(got.error().empty());
  }
}

TEST_F(FamilyRegistry, ManyPayloadsOfOneFileInOneCall) {
  const std::string program = write_file(dir_, "p.exe", testing::small_program());
  FamilyReader family{"Inno Setup", probe_always<0>, analyse_fine, extract_abc};
  // With extract_many set, the ids this family serves go to it in one call instead of one call to
  // extract_abc for each.
  family.extract_many = extract_backwards;
  struct Sink final : ByteSink {
    bool refuse = false;
    Bytes bytes;
    // Agrees unless refuse is set; otherwise it records the sentence that the caller should
    // finally see.
    bool expect(uint64_t) override { return !refuse || fail("there is no room for it"); }
    bool write(std::span<const uint8_t> b) override {
      bytes.insert(bytes.end(), b.begin(), b.end());
      return true;
    }
  };
  struct Batch final : ByteSinkBatch {
    Sink sinks[5];
    std::string results[5];
    std::vector<size_t> opened;
    ByteSink* open(size_t i) override {
      // Noted in order of opening, which the last check compares with the order of the request.
      opened.push_back(i);
      return &sinks[i];
    }
    void close(size_t i, Expected<uint64_t, std::string> r) override {
      results[i] = r ? "ok" : r.error();
    }
  } batch;
  batch.sinks[2].refuse = true;
  // Five ids for five sinks: 1 belongs to the database reader, 2 meets a sink that refuses and 3
  // is left out by the family.
  const std::vector<std::string> ids = {"one", "msi-file:F1", "huge", "forgotten", "two"};
  g_many_calls = 0;
  extract_payloads_to(program, ids, 100, batch, with_other_classes({family}));
  EXPECT_EQ(g_many_calls, 1);
  EXPECT_EQ(batch.results[0], "ok");
  EXPECT_EQ(batch.sinks[0].bytes, (Bytes{'o', 'n', 'e'}));
  EXPECT_FALSE(batch.results[1].empty());  // the database's own words: a program is none
  EXPECT_NE(batch.results[1], "ok");
  // The family closed this one with kSinkRefused, and the engine put the sink's sentence in its
  // place before it reached the batch.
  EXPECT_EQ(batch.results[2], "there is no room for it");  // the sink's own sentence
  EXPECT_TRUE(batch.sinks[2].bytes.empty());
  EXPECT_EQ(batch.results[3], "payload 'forgotten' cannot be extracted from this file");
  EXPECT_EQ(batch.results[4], "ok");
  // In the order the family hands them out; what it never served, last.
  EXPECT_EQ(batch.opened, (std::vector<size_t>{1, 4, 2, 0, 3}));
}

// Every reader that knows a payload's size before decoding it tells the sink
// first, so a drive without room refuses it before any work is done.
TEST_F(FamilyRegistry, TheSizeIsAnnouncedBeforeDecoding) {
  // Notes the announced size, then refuses. A reader that decodes first would show up as a wrong
  // size or as a write.
  struct NoRoom final : ByteSink {
    uint64_t announced = 0;
    size_t writes = 0;
    bool expect(uint64_t size) override {
      announced = size;
      return fail("there is no room for it");
    }
    bool write(std::span<const uint8_t>) override {
      ++writes;
      return true;
    }
  };
  testing::ZipSpec zip;
  zip.entries.push_back({"setup.msi", Bytes(5000, 'z'), 8});
  const std::string archive = write_file(dir_, "a.zip", testing::build_zip(zip).bytes);
  testing::FixtureSpec inno = testing::inno_preset("full", testing::inno_version(6, 0, 0), true);
  const std::string installer =
      write_file(dir_, "inno.exe", testing::write_inno_installer(inno).bytes);
  // The sizes are those of the finished payload: 5000 bytes for the zip entry, not its packed
  // size, and 20 for the range, with or without the extra step after the bar.
  const struct {
    std::string path, id;
    uint64_t size;
  } cases[] = {
      {archive, "zip:setup.msi", 5000},
      {archive, "range:2:20", 20},
      {archive, "range:2:20|xorff:4", 20},
      {installer, "inno:file:1", inno.payloads[1].bytes.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    NoRoom sink;
    // The limit of 1,048,576 is far above 5000 and 20, and the error compared next is the sink's
    // own, so it is the sink that stops the work.
    auto got = extract_payload_to(c.path, c.id, 1 << 20, sink);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "there is no room for it");
    EXPECT_EQ(sink.announced, c.size);
    EXPECT_EQ(sink.writes, 0u);
  }
}

}  // namespace
}  // namespace tarnsight
