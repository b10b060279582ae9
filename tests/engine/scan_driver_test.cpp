/*
 * Runs analyse_file on real files in a private temporary folder and checks the Report it returns.
 * Inputs range from unreadable paths and bare magic bytes to packages built by wixl and then cut
 * or patched, and PE images with hostile header values. One test passes its own family table,
 * whose analyse callback fills the report with unsorted notes, a duplicate change and tabs without
 * counts, so that the driver's finishing steps show in the result. The package and ZIP tests run
 * the wixl and zip commands and stop if these fail.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "engine/scan.h"
#include "model/build.h"
#include "scan_fixture.h"
#include "support/cpu_time.h"

namespace tarnsight {
namespace {

using testing::TempDir;
using testing::write_file;

// The pointer refers into r.notes, so it holds only while the report lives and its notes stay
// unchanged. The first note with the title wins; nullptr means there is none.
const Note* find_note(const Report& r, std::string_view title) {
  for (const Note& n : r.notes) {
    if (n.title == title) return &n;
  }
  return nullptr;
}

TEST(ScanDriver, UnreadableAndUnknownFiles) {
  TempDir dir;
  // Empty file: "Other", said to be empty, with no first bytes to point at;
  // no signature check, no regions.
  Report empty = analyse_file(write_file(dir, "empty.bin", ""), {});
  EXPECT_EQ(empty.kind.id, "unknown");
  EXPECT_EQ(empty.kind.label, "Unrecognised file");
  // ASSERT rather than EXPECT, because it leaves the test before notes[0] would read past the end
  // of an empty vector.
  ASSERT_EQ(empty.notes.size(), 1u);
  EXPECT_EQ(empty.notes[0].title, "The file is empty");
  EXPECT_EQ(empty.notes[0].detail, "It has 0 bytes, so there is nothing in it to read.");
  EXPECT_TRUE(empty.notes[0].evidence.empty());
  EXPECT_FALSE(empty.signature);
  EXPECT_TRUE(empty.regions.empty());

  // One byte: not an installer format, pointing at the first bytes.
  Report one = analyse_file(write_file(dir, "one.bin", "x"), {});
  ASSERT_EQ(one.notes.size(), 1u);
  EXPECT_EQ(one.notes[0].title, "Not an installer format Tarnsight reads");
  EXPECT_EQ(one.notes[0].detail,
            "The file is not an MSI/MSP/MSM, MSIX/AppX package or Windows program.");
  ASSERT_EQ(one.notes[0].evidence.size(), 1u);
  EXPECT_EQ(one.notes[0].evidence[0].source, "First bytes of the file");

  // A path that does not exist: size 0 and exactly one note.
  const std::string missing = (dir / "missing.exe").string();
  Report gone = analyse_file(missing, {});
  EXPECT_EQ(gone.file.name, "missing.exe");
  EXPECT_EQ(gone.file.path, missing);
  EXPECT_EQ(gone.file.size, 0u);
  EXPECT_EQ(gone.kind.id, "unknown");
  ASSERT_EQ(gone.notes.size(), 1u);
  EXPECT_EQ(gone.notes[0].title, "Could not open the file");
  // The detail carries the operating system's text and number for the failure; 2 is ENOENT.
  EXPECT_EQ(gone.notes[0].detail, "No such file or directory (os error 2)");
  EXPECT_FALSE(gone.signature);
  EXPECT_TRUE(gone.commands.empty());
  EXPECT_FALSE(gone.deploy);

  // Neither a folder nor a FIFO is opened as a file (and a FIFO never blocks).
  const std::string fifo = (dir / "fifo").string();
  // Nothing opens this FIFO for writing, so a plain blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {dir.path().string(), fifo}) {
    Report r = analyse_file(path, {});
    ASSERT_EQ(r.notes.size(), 1u) << path;
    EXPECT_EQ(r.notes[0].title, "Could not open the file");
    // The check is that some reason is given, not its wording, which may differ between a folder
    // and a FIFO.
    EXPECT_FALSE(r.notes[0].detail.value_or("").empty());
    EXPECT_EQ(r.file.size, 0u);
  }
}

TEST(ScanDriver, TwoBytesMzHasInvalidHeadersAndIsStillChecked) {
  TempDir dir;
  // The file ends long before offset 60, where a DOS header keeps the position of the PE headers,
  // so those can't be located. The signature step still has to run.
  Report r = analyse_file(write_file(dir, "mz.exe", "MZ"), {});
  EXPECT_EQ(r.kind.id, "unknown");
  EXPECT_EQ(r.kind.label, "Starts like a Windows program, but the headers are invalid");
  EXPECT_EQ(r.kind.certainty, Certainty::Certain);
  ASSERT_EQ(r.kind.evidence.size(), 1u);
  EXPECT_EQ(r.kind.evidence[0], evidence_at("MZ header", 0, 2));
  ASSERT_TRUE(find_note(r, "Invalid PE headers"));
  EXPECT_TRUE(find_note(r, "Invalid PE headers")->detail.has_value());
  ASSERT_TRUE(r.signature);
  EXPECT_EQ(r.signature->status, SignatureStatus::NotSigned);
  // The marker evidence lies in the file, so it becomes the only region.
  ASSERT_EQ(r.regions.size(), 1u);
  EXPECT_EQ(r.regions[0].kind, "installer.marker");
  EXPECT_EQ(r.regions[0].length, 2u);
}

TEST(ScanDriver, ShortCompoundFileIsCfb) {
  TempDir dir;
  // 300 bytes hold the signature but not a full 512-byte header, so the kind can be told from the
  // first 8 bytes while the database can't be opened.
  std::vector<uint8_t> bytes(300, 0);
  const uint8_t magic[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(std::begin(magic), std::end(magic), bytes.begin());
  Report r = analyse_file(write_file(dir, "short.msi", bytes), {});
  EXPECT_EQ(r.kind.id, "cfb");
  EXPECT_EQ(r.kind.label, "Compound file (not readable as a Windows Installer database)");
  EXPECT_EQ(r.kind.certainty, Certainty::Likely);
  ASSERT_EQ(r.kind.evidence.size(), 1u);
  EXPECT_EQ(r.kind.evidence[0], evidence_at("Compound File Binary signature D0 CF 11 E0", 0, 8));
  ASSERT_TRUE(find_note(r, "Windows Installer could not open this file"));
  // The detail names the file's path, which changes with the temporary folder, so only the ending
  // is compared.
  EXPECT_TRUE(find_note(r, "Windows Installer could not open this file")
                  ->detail->ends_with(": the file is cut short, it has 300 bytes and its header "
                                      "needs 512 (Windows Installer error 1620)"));
  ASSERT_TRUE(r.signature);
  ASSERT_EQ(r.regions.size(), 1u);
  EXPECT_EQ(r.regions[0].kind, "cfb.header");
  // The header region is clipped to the bytes the file has: 300, not 512.
  EXPECT_EQ(r.regions[0].length, 300u);
  EXPECT_EQ(r.regions[0].value, "D0 CF 11 E0");
  // The kind's marker nests inside the header region.
  ASSERT_EQ(r.regions[0].children.size(), 1u);
  EXPECT_EQ(r.regions[0].children[0].kind, "installer.marker");
}

// A package cut short says so, with the bytes it has and those its header
// and sector table need; damage of another kind gives the error code alone.
TEST(ScanDriver, CutCompoundFileSaysItIsCutShort) {
  TempDir dir;
  const std::string whole = (dir / "whole.msi").string();
  const std::string cmd =
      "cd '" TARNSIGHT_FIXTURES_SRC "/engine' && wixl -o '" + whole + "' service.wxs 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(whole, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  // The cuts below expect the needed size to equal bytes.size(). A size worked out in whole
  // sectors can match that only when the file has no partial sector at its end.
  ASSERT_EQ(bytes.size() % 512, 0u);  // the last sector ends the file
  auto detail = [&](const std::string& name, const std::vector<uint8_t>& content) {
    const std::string path = write_file(dir, name, content);
    Report r = analyse_file(path, {});
    EXPECT_EQ(r.kind.id, "cfb") << name;
    const Note* note = find_note(r, "Windows Installer could not open this file");
    // A missing note or detail becomes an empty string, so the caller's comparison fails with a
    // readable difference and no null pointer is followed.
    return note && note->detail ? *note->detail : std::string();
  };
  // The cuts leave the header and one sector, half the file, or all but the last sector. wixl
  // writes the FAT last, so even the smallest cut removes it, and the needed size has to come from
  // the header. The file name is the same each time; write_file truncates the earlier content.
  for (size_t kept : {size_t{1024}, bytes.size() / 2, bytes.size() - 512}) {
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(kept));
    EXPECT_EQ(detail("cut.msi", cut),
              fmt::format("Windows Installer could not open {}: the file is cut short, it has {} "
                          "bytes and its header needs {} (Windows Installer error 1620)",
                          (dir / "cut.msi").string(), kept, bytes.size()));
  }
  // Whole but with a directory that points at no sector: only the code.
  std::vector<uint8_t> damaged = bytes;
  // Bytes 48 to 51 of the header hold the number of the first directory sector. Setting all four
  // to 0xF0 gives 0xF0F0F0F0 whatever the byte order, far past the end of this file. The length
  // stays the same, so the message must not speak of a cut.
  for (size_t i = 48; i < 52; ++i) damaged[i] = 0xF0;
  EXPECT_EQ(detail("damaged.msi", damaged), "Windows Installer could not open " +
                                                (dir / "damaged.msi").string() +
                                                " (Windows Installer error 1620)");
  // A line-ending conversion: longer, and its sector table moved out of place.
  std::vector<uint8_t> crlf;
  // Every 0x0A byte gains a 0x0D before it, so all that follows the first one shifts while the
  // sector numbers in the header still count from the old layout.
  for (uint8_t c : bytes) {
    if (c == '\n') crlf.push_back('\r');
    crlf.push_back(c);
  }
  // Guards the case itself: without a 0x0A byte in the package, the copy would equal the original
  // and test nothing.
  ASSERT_GT(crlf.size(), bytes.size());
  EXPECT_EQ(detail("crlf.msi", crlf), "Windows Installer could not open " +
                                          (dir / "crlf.msi").string() +
                                          ": the compound file's sector table is damaged "
                                          "(Windows Installer error 1620)");
}

// A package that opens though its sector table marks sectors past the end of
// the file says by how much it is cut short.
TEST(ScanDriver, PackageThatOpensCutShortSaysSo) {
  TempDir dir;
  const std::string path = (dir / "long.msi").string();
  const std::string cmd =
      "cd '" TARNSIGHT_FIXTURES_SRC "/engine' && wixl -o '" + path + "' service.wxs 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::vector<uint8_t> bytes;
  {
    // The inner scope closes the stream before the same path is written again below.
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The untouched package gives no such note, so the one expected later must come from the patched
  // FAT. The temporary report lives until the end of this statement, long enough for a null check
  // on the pointer.
  EXPECT_FALSE(find_note(analyse_file(path, {}), "The file is cut short"));
  // Twenty more sectors in a chain after the last one, in the FAT (which
  // wixl writes last, so it stays in the file).
  auto u32 = [&](size_t at) {
    // Reads a little-endian value. The casts come before the shifts because a uint8_t would be
    // promoted to a signed int, and shifting it by 24 could reach the sign bit.
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
  };
  // Writes the low byte first, the reverse of u32, and overwrites in place, so the file's length
  // doesn't change.
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(v >> (8 * i));
  };
  // The header keeps its number of FAT sectors at offset 44. One 512-byte sector holds 128 entries
  // of 4 bytes, so every sector's entry is found by simple indexing from a single place.
  ASSERT_EQ(u32(44), 1u);  // one FAT sector, describing 128
  // Offset 76 holds the sector number of the first FAT sector. Sector 0 starts after the 512-byte
  // header, hence the 1 added: sector 18 starts at (18 + 1) * 512 = 9728.
  const size_t fat = (u32(76) + 1) * 512;
  // The first sector number past the end. A file of 10240 bytes has 20 blocks: the header and
  // sectors 0 to 18, so this gives 19.
  const uint32_t first = uint32_t(bytes.size() / 512 - 1);
  // Keeps the twenty new entries inside the one FAT sector; beyond it, put would write over other
  // data or past the end of the vector.
  ASSERT_LT(first + 20, 128u);
  // Each entry names the next sector and the last holds the end-of-chain mark 0xFFFFFFFE. With
  // first = 19, entry 19 gets 20, entry 37 gets 38 and entry 38 ends the chain.
  for (uint32_t s = first; s < first + 20; ++s)
    put(fat + 4 * s, s + 1 < first + 20 ? s + 1 : 0xFFFFFFFE);
  write_file(dir, "long.msi", bytes);

  const Report r = analyse_file(path, {});
  EXPECT_EQ(r.kind.id, "msi");
  const Note* note = find_note(r, "The file is cut short");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->level, NoteLevel::Warn);
  // Twenty sectors of 512 bytes are marked as used but absent, which makes the 10240 bytes in the
  // text.
  EXPECT_EQ(note->detail,
            fmt::format("It has {} bytes, but its header and sector table describe {}: the last "
                        "10240 bytes are missing, so the streams stored there (often the cabinet "
                        "with the files) can't be read in full.",
                        bytes.size(), bytes.size() + 10240));
}

TEST(ScanDriver, PlainZipIsNotSigned) {
  TempDir dir;
  write_file(dir, "readme.txt", "hello");
  // Running zip inside the folder stores the entry under its bare name, without the temporary
  // path.
  const std::string cmd = "cd '" + dir.path().string() + "' && zip -q plain.zip readme.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  Report r = analyse_file((dir / "plain.zip").string(), {});
  EXPECT_EQ(r.kind.id, "zip");
  EXPECT_EQ(r.kind.label, "ZIP archive (not an MSIX/AppX package)");
  EXPECT_EQ(r.kind.evidence.at(0), evidence_at("ZIP local-file signature PK 03 04", 0, 4));
  ASSERT_TRUE(r.signature);
  // A signature record is present though the type can't be signed: the step ran and reached a
  // verdict, unlike the skipped one in the next test, which leaves the field empty.
  EXPECT_EQ(r.signature->status, SignatureStatus::NotSigned);
  EXPECT_EQ(r.signature->status_text,
            "Not signed (Windows has no signature format for this file type)");
  EXPECT_TRUE(find_note(r, "Not signed"));
}

TEST(ScanDriver, DisplayNameAndSkippedSignature) {
  TempDir dir;
  ScanRequest request;
  request.display_name = "outer.exe → inner.msi";
  request.skip_signature = true;
  // This transform is never written to disk. The input is a program, and the report is expected to
  // list no transforms.
  request.transforms = {(dir / "ignored.mst").string()};
  Report r = analyse_file(write_file(dir, "p.exe", testing::small_program()), request);
  // The requested name replaces p.exe, the name on disk.
  EXPECT_EQ(r.file.name, "outer.exe → inner.msi");
  EXPECT_FALSE(r.signature);
  EXPECT_TRUE(r.commands.empty());
  EXPECT_TRUE(r.transforms.empty());
  EXPECT_EQ(r.kind.id, "exe");
}

// A family that recognises everything and leaves work for the finishing steps.
Expected<void, std::string> messy_analyse(const FamilyFile&, const Evidence&, Report& r) {
  // The levels are pushed out of order on purpose for the sorting step. Two-letter titles let the
  // test pick these notes out from others in the report.
  auto note = [&](NoteLevel l, const char* t) { report_push_note(r, note_new(l, t)); };
  note(NoteLevel::Info, "i1");
  note(NoteLevel::Warn, "w1");
  note(NoteLevel::Limit, "l1");
  note(NoteLevel::Warn, "w2");
  // The context works as a tag: it shows which changes survive and in what order, and takes no
  // part in deciding what is a duplicate.
  auto change = [&](ChangeCategory c, const char* summary, std::optional<std::string> target,
                    Certainty certainty, const char* context) {
    Change ch = change_with_context(change_new(c, certainty, summary), context);
    ch.target = std::move(target);
    report_push_change(r, std::move(ch));
  };
  change(ChangeCategory::Files, "copies", std::nullopt, Certainty::Certain, "a");
  // Same category, summary and absent target as "a". The different certainty and context don't
  // save it, and the earlier one stays.
  change(ChangeCategory::Files, "copies", std::nullopt, Certainty::Likely, "b");      // duplicate
  // An empty target is not the same as an absent one, so this is no duplicate of "a".
  change(ChangeCategory::Files, "copies", std::string(""), Certainty::Certain, "c");  // kept
  change(ChangeCategory::Service, "svc", std::string("x"), Certainty::Certain, "d");
  change(ChangeCategory::Files, "copies", std::string("t"), Certainty::Certain, "e");

  // Puts a text block before the table, so a count has to be found past a block that has no rows.
  auto tab_with_rows = [&](const char* id, size_t rows, std::optional<uint64_t> total,
                           std::optional<uint64_t> count) {
    Tab tab = tab_new(id, id);
    tab.blocks.push_back(BlockText{"t", "b", false});
    Table table = table_new("x", "x", {text_column("A")});
    for (size_t i = 0; i < rows; ++i) table_push_row(table, {"v"});
    // The full number of rows when the table holds only part of them; it takes precedence over the
    // rows present, so 300 rows with a total of 5000 count as 5000.
    table.total_rows = total;
    tab.blocks.push_back(std::move(table));
    tab.count = count;
    report_push_tab(r, std::move(tab));
  };
  tab_with_rows("nsis", 12, std::nullopt, std::nullopt);
  tab_with_rows("msi-files", 300, 5000, std::nullopt);
  tab_with_rows("files", 3, std::nullopt, std::nullopt);
  // A count that is already set stays: 99, not the 3 rows.
  tab_with_rows("preset", 3, std::nullopt, 99);
  report_push_tab(r, tab_new("facts-only", "F"));
  return {};
}

// Claims whatever file it is given, so messy_analyse is sure to run.
std::optional<Evidence> always(const FamilyFile&) { return evidence_from("found"); }
Expected<Bytes, std::string> no_extract(const FamilyFile&, std::string_view, uint64_t) {
  return unexpected(std::string("no"));
}

TEST(ScanDriver, FinishingStepsOrderAndCount) {
  TempDir dir;
  ScanRequest request;
  request.skip_signature = true;
  // The third argument supplies the family table, here with a single family.
  Report r = analyse_file(write_file(dir, "p.exe", testing::small_program()), request,
                          {{"Messy", always, messy_analyse, no_extract}});
  std::vector<std::string> titles;
  for (const Note& n : r.notes) {
    if (n.title.size() == 2) titles.push_back(n.title);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"w1", "w2", "l1", "i1"}));

  std::vector<std::string> contexts;
  for (const Change& c : r.changes) contexts.push_back(*c.context);
  // The service change moves ahead of the file changes, "b" is gone, and the file changes keep the
  // order in which they were pushed.
  EXPECT_EQ(contexts, (std::vector<std::string>{"d", "a", "c", "e"}));

  // At least five, since the report may hold further tabs; the five pushed above must come first
  // and in order.
  ASSERT_EQ(r.tabs.size() >= 5, true);
  EXPECT_EQ(r.tabs[0].count, std::nullopt);  // "nsis" never gets a badge
  EXPECT_EQ(r.tabs[1].count, 5000u);
  EXPECT_EQ(r.tabs[2].count, 3u);
  EXPECT_EQ(r.tabs[3].count, 99u);
  EXPECT_EQ(r.tabs[4].count, std::nullopt);
}

TEST(ScanDriver, HostileHeadersEndQuickly) {
  TempDir dir;
  std::vector<testing::PeSpec> specs;
  {
    testing::PeSpec s = testing::basic_pe();
    // At 40 bytes a section header, 0xFFFF of them would take 2,621,400 bytes.
    s.section_count = 0xFFFF;  // a table far longer than the file
    specs.push_back(s);
  }
  {
    testing::PeSpec s = testing::basic_pe();
    s.number_of_rva_and_sizes = 0xFFFFFFFF;
    s.directories[1] = {0x1000, 0xFFFFFFFF};  // imports at the code section
    s.directories[2] = {0x1000, 0xFFFFFFFF};
    // Filled with 0xFF, so an import walk over this section meets no all-zero descriptor, the
    // usual end mark, and must stop for another reason.
    testing::add_section(s, ".text", 0x60000020, testing::PeBytes(0x200, 0xFF), 0xFFFFFFF0);
    specs.push_back(s);
  }
  std::vector<testing::PeBytes> images;
  for (const auto& s : specs) images.push_back(testing::build_pe(s));
  images.push_back(testing::small_program(true));
  // Offset 60 of the DOS header gives the position of the NT headers; this one points almost 2 GB
  // into a tiny file.
  testing::put_u32(images.back(), 60, 0x7FFFFFF0);  // NT headers far past the end
  // Each ends for a small part of what a sound program of the same kind costs
  // to read (twenty times that would be a walk over the hostile counts).
  const std::string plain = write_file(dir, "plain", testing::small_program(true));
  (void)analyse_file(plain, {});
  // The same file was read once just before, untimed, so first-use costs don't inflate the
  // reference and loosen the limit.
  const auto reference = testing::process_cpu_time_of([&] { (void)analyse_file(plain, {}); });
  for (size_t i = 0; i < images.size(); ++i) {
    const std::string path = write_file(dir, "h" + std::to_string(i), images[i]);
    // Declared outside the timed lambda so that the report can still be checked after the
    // measurement.
    Report r;
    const auto took = testing::process_cpu_time_of([&] { r = analyse_file(path, {}); });
    EXPECT_TRUE(testing::at_most_times(took, 20, reference)) << i;
    // The signature step must have run too, so a quick end can't come from skipping it.
    EXPECT_TRUE(r.signature) << i;
  }
}

}  // namespace
}  // namespace tarnsight
