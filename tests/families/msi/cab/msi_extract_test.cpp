/*
 * Runs extraction against real files on disk and compares what was written, what was skipped and
 * the reasons given. For fixture packages, package_files produces the list that the analyser would
 * hand over; SyntheticCase instead lists files by hand and reads cabinets made with CabBuilder.
 * Most runs go through the extract helper, which supplies a roomy volume and checks that the
 * counts add up. Tests that expect a refusal of the whole job call extract_package_files directly,
 * since the helper treats an error as a failure. The write-failure test also changes process-wide
 * limits and must put them back.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "families/msi/context_build.h"
#include "families/msi/extract.h"
#include "families/msi/media.h"
#include "support/cab_builder.h"
#include "support/cab_fixtures.h"
#include "support/temp_dir.h"

namespace tarnsight::msi {
namespace {

namespace fs = std::filesystem;
using testing::CabBuilder;
using testing::CabBytes;
using testing::read_file;

// Where the demo files land below the output folder: the drive colon is dropped and the install
// path is kept otherwise.
const char* const kAppDir = "C/Program Files (x86)/Demo Corp/Demo App";
const char* const kAlready = "A file of that name was already in the folder; it was left as it is";

// The package's files as the analyser lists them for extraction.
std::vector<PackageFile> package_files(const fs::path& package) {
  auto db = open_msi_database(package.string(), false);
  EXPECT_TRUE(db) << package;
  Report scratch;
  // A package whose summary information can't be read is analysed with an empty list instead of
  // stopping here.
  auto summary = read_summary_info(*db).value_or(std::vector<SummaryProperty>{});
  MsiAnalysisContext a = build_msi_context(*db, summary, {}, scratch);
  return package_files_of(read_media_plan(*db), a.file_rows, a.context.files);
}

// Reports 1 TiB free of 4 TiB, so results don't depend on how full the test machine's disk is.
std::optional<VolumeSpace> plenty(const std::string&) {
  return VolumeSpace{uint64_t{1} << 40, uint64_t{1} << 42};
}

// Extracts and checks that every listed file is either written or skipped once.
Extracted extract(const fs::path& package, const std::vector<PackageFile>& files,
                  const fs::path& out, ExtractOptions options = {plenty}) {
  auto r = extract_package_files(package.string(), files, out.string(), options);
  EXPECT_TRUE(r) << r.error();
  // After a failed expectation there is no value to read, so an empty result goes back and the
  // caller's own checks fail in turn.
  if (!r) return {};
  uint64_t skipped = 0;
  for (const auto& s : r->skipped) skipped += s.count;
  // Skips are grouped by reason, so their counts are summed first. A file lost without a reason,
  // or counted twice, breaks this equation.
  EXPECT_EQ(r->listed, r->written + skipped);
  EXPECT_EQ(r->listed, files.size());
  return std::move(*r);
}

// The same size and seed give the same bytes on every call, so tests build the expected contents
// again instead of keeping a copy. About one byte in seven is random and the others are a, b or c,
// which leaves the data compressible without being uniform.
CabBytes bytes_of(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  CabBytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng() % 7 == 0 ? rng() : 'a' + rng() % 3);
  return out;
}

// Replaces an existing file. The stream is a temporary, so the file is closed when the statement
// ends and can be read straight away.
void write(const fs::path& p, const CabBytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

// A missing folder counts as zero, because a run that writes nothing may leave no folder behind.
// Folders themselves are not counted.
size_t count_files(const fs::path& dir) {
  size_t n = 0;
  if (!fs::exists(dir)) return 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) n += e.is_regular_file();
  return n;
}

TEST(MsiExtract, WritesThePackageThenLeavesExistingFilesAlone) {
  const fs::path fx = testing::cab_fixtures();
  testing::TempDir tmp;
  const fs::path out = tmp / "o1";
  auto files = package_files(fx / "demo.msi");
  Extracted first = extract(fx / "demo.msi", files, out);
  EXPECT_EQ(first.listed, 3u);
  EXPECT_EQ(first.written, 3u);
  EXPECT_EQ(first.bytes, 70015u);
  EXPECT_EQ(first.renamed, 0u);
  EXPECT_TRUE(first.skipped.empty());
  EXPECT_EQ(first.folder, out.string());
  for (const char* name : {"app.exe", "readme.txt", "config.ini"}) {
    EXPECT_EQ(read_file(out / kAppDir / name), read_file(fx / "files" / name)) << name;
  }

  // Different contents show that the second run leaves the file alone; with the original bytes, a
  // rewrite would go unnoticed.
  write(out / kAppDir / "readme.txt", {'o', 'l', 'd'});
  Extracted second = extract(fx / "demo.msi", files, out);
  EXPECT_EQ(second.written, 0u);
  ASSERT_EQ(second.skipped.size(), 1u);
  EXPECT_EQ(second.skipped[0].reason, kAlready);
  EXPECT_EQ(second.skipped[0].count, 3u);
  // Examples name the install path from the package, not the path on disk.
  EXPECT_EQ(second.skipped[0].examples[0], "C:\\Program Files (x86)\\Demo Corp\\Demo App\\app.exe");
  EXPECT_EQ(read_file(out / kAppDir / "readme.txt"), (CabBytes{'o', 'l', 'd'}));
}

TEST(MsiExtract, MergeModulesAndExternalCabinets) {
  const fs::path fx = testing::cab_fixtures();
  testing::TempDir tmp;
  for (const fs::path& pkg : {fx / "demo.msm", fx / "ext-present/ext.msi"}) {
    auto files = package_files(pkg);
    // Each package gets its own output folder. In a shared one, the second package's files would
    // be skipped as already there.
    Extracted r = extract(pkg, files, tmp / pkg.filename());
    EXPECT_EQ(r.written, 3u) << pkg;
    EXPECT_EQ(r.bytes, 70015u) << pkg;
    if (pkg.extension() == ".msm") {
      for (const auto& f : files) EXPECT_EQ(f.location, CabinetRef::stream("MergeModule.CABinet"));
    }
  }
}

TEST(MsiExtract, PackagesWhoseFilesCantBeReachedGiveTheirReason) {
  const fs::path fx = testing::cab_fixtures();
  testing::TempDir tmp;
  struct Case {
    const char* package;
    const char* reason;
  } cases[] = {
      {"ext/ext.msi", "In the external cabinet 'data1.cab', which isn't next to the MSI"},
      {"loose.msi", "Stored loose next to the MSI, not inside it"},
      {"nomedia.msi", "No Media row says which cabinet holds them"},
  };
  for (const auto& c : cases) {
    // The folder is named after the package without its extension, so ext/ext.msi goes to ext.
    const fs::path out = tmp / fs::path(c.package).filename().replace_extension();
    Extracted r = extract(fx / c.package, package_files(fx / c.package), out);
    EXPECT_EQ(r.written, 0u);
    ASSERT_EQ(r.skipped.size(), 1u) << c.package;
    EXPECT_EQ(r.skipped[0].reason, c.reason);
    EXPECT_EQ(r.skipped[0].count, 3u);
    EXPECT_EQ(count_files(out), 0u);
  }
  // An empty list is an error for the whole job, unlike a list whose files all end up skipped.
  auto none =
      extract_package_files((fx / "demo.msi").string(), {}, (tmp / "none").string(), {plenty});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "This file lists no files of its own, so there is nothing to extract.");
}

TEST(MsiExtract, LongCjkNameIsShortenedKeepingItsExtension) {
  const fs::path fx = testing::cab_fixtures();
  testing::TempDir tmp;
  auto files = package_files(fx / "cjk.msi");
  Extracted r = extract(fx / "cjk.msi", files, tmp / "o");
  EXPECT_EQ(r.written, 3u);
  // Guards against the loop passing because no name matched.
  bool found = false;
  for (const auto& e : fs::directory_iterator(tmp / "o" / kAppDir)) {
    std::string name = e.path().filename().string();
    // These three bytes are one CJK character in UTF-8. The limit below is in bytes, so such a
    // name reaches 255 after 85 characters.
    if (!name.starts_with("\xE6\x96\x87")) continue;
    found = true;
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(name.ends_with(".txt")) << name;
    EXPECT_EQ(read_file(e.path()), read_file(fx / "files/readme.txt"));
  }
  EXPECT_TRUE(found);
}

TEST(MsiExtract, ClashingNamesCutToTheSameTextStillGetThreeFiles) {
  const fs::path fx = testing::cab_fixtures();
  for (const char* package : {"clash-keys.msi", "clash-cjk.msi"}) {
    testing::TempDir tmp;
    Extracted r = extract(fx / package, package_files(fx / package), tmp / "o");
    EXPECT_EQ(r.written, 3u) << package;
    // The first file keeps its name as cut, and only the two that clash with it count as renamed.
    EXPECT_EQ(r.renamed, 2u) << package;
    // Compares contents and not names: if one file had overwritten another, the set would hold
    // fewer than three texts.
    std::set<std::string> contents;
    for (const auto& e : fs::directory_iterator(tmp / "o" / kAppDir)) {
      EXPECT_LE(e.path().filename().string().size(), 255u);
      const auto bytes = read_file(e.path());
      contents.emplace(bytes.begin(), bytes.end());
    }
    EXPECT_EQ(contents, (std::set<std::string>{"file 1\n", "file 2\n", "file 3\n"})) << package;
  }
}

TEST(MsiExtract, NeverWritesThroughALinkPlantedInTheOutputFolder) {
  const fs::path fx = testing::cab_fixtures();
  testing::TempDir tmp;
  fs::create_directories(tmp / "elsewhere");
  fs::create_directories(tmp / "o");
  // C is the first folder the demo files need, so following the link would put the whole tree into
  // elsewhere.
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "o" / "C");
  Extracted r = extract(fx / "demo.msi", package_files(fx / "demo.msi"), tmp / "o");
  EXPECT_EQ(r.written, 0u);
  ASSERT_EQ(r.skipped.size(), 1u);
  // Only the start is compared, since the rest of the reason comes from the failed operation.
  EXPECT_TRUE(r.skipped[0].reason.starts_with("Couldn't be written: ")) << r.skipped[0].reason;
  EXPECT_EQ(count_files(tmp / "elsewhere"), 0u);
  // Goes further than the file count above: no empty folder may have been created behind the link
  // either.
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
  EXPECT_TRUE(fs::is_symlink(tmp / "o" / "C"));
}

// What is kept free beside the files is the smaller of 512 MiB and a tenth
// of the volume, and the sentence says so when that is what refuses.
TEST(MsiExtract, ChecksTheFreeSpaceBeforeWritingAnything) {
  const fs::path fx = testing::cab_fixtures();
  testing::TempDir tmp;
  constexpr uint64_t kMiB = 1 << 20, kTiB = uint64_t{1} << 40;
  // Together with the margin this sets the exact boundary. On a 300 MiB volume a tenth is 30 MiB,
  // so 30 MiB + 70,015 bytes free is just enough and one byte less is refused. On 1 TiB a tenth is
  // far above 512 MiB, so 512 MiB applies.
  const uint64_t demo = 70015;  // demo.msi's three files
  struct Case {
    const char* package;
    // Free bytes first, then the size of the volume. Sizes in the messages are rounded to one
    // decimal: 70,015 and 70,014 bytes both read 68.4 KB, which is why one case names the same
    // figure twice.
    VolumeSpace volume;
    const char* error;  // none: written
  } cases[] = {
      // A 300 MB drive keeps 30 MB free: 68 KB fit.
      {"demo.msi", {300 * kMiB, 300 * kMiB}, nullptr},
      {"demo.msi", {30 * kMiB + demo, 300 * kMiB}, nullptr},
      {"demo.msi",
       {30 * kMiB + demo - 1, 300 * kMiB},
       "The files come to 68.4 KB and that drive has 30.1 MB free; Tarnsight keeps 30.0 MB free "
       "beside the files. Nothing was written."},
      // A large drive keeps 512 MiB.
      {"demo.msi", {512 * kMiB + demo, kTiB}, nullptr},
      {"demo.msi",
       {512 * kMiB + demo - 1, kTiB},
       "The files come to 68.4 KB and that drive has 512.1 MB free; Tarnsight keeps 512.0 MB free "
       "beside the files. Nothing was written."},
      // Too little for the files themselves: the margin is not worth a word.
      {"demo.msi",
       {demo - 1, 300 * kMiB},
       "The files come to 68.4 KB and that drive has 68.4 KB free. Nothing was written."},
      {"loose.msi",
       {100, kTiB},
       "The files come to 0 B and that drive has 100 B free; Tarnsight keeps 512.0 MB free beside "
       "the files. Nothing was written."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    const fs::path out = tmp / std::to_string(n++);
    // Stands in for the volume query, so no real drive of that size is needed. It refers to the
    // current case and is used only within this turn of the loop.
    ExtractOptions options{[&](const std::string&) { return std::optional(c.volume); }};
    auto r = extract_package_files((fx / c.package).string(), package_files(fx / c.package),
                                   out.string(), options);
    if (!c.error) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->written, 3u);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(count_files(out), 0u);
  }
  // When the free space can't be found out, the check is passed over and the files are written.
  ExtractOptions unknown{[](const std::string&) { return std::optional<VolumeSpace>(); }};
  EXPECT_EQ(extract(fx / "demo.msi", package_files(fx / "demo.msi"), tmp / "b", unknown).written,
            3u);
}

TEST(MsiExtract, OutputFolderThatCantBeMade) {
  testing::TempDir tmp;
  // A regular file where a parent folder is needed, so creating the folder below it must fail. The
  // package p.msi doesn't exist either, yet the folder is what gets reported.
  write(tmp / "file", {'x'});
  std::vector<PackageFile> files = {{CabinetRef::loose(), "k", "C:\\k"}};
  auto r = extract_package_files((tmp / "p.msi").string(), files, (tmp / "file" / "o").string(),
                                 {plenty});
  ASSERT_FALSE(r);
  EXPECT_TRUE(
      r.error().starts_with("The folder " + (tmp / "file" / "o").string() + " can't be made: "))
      << r.error();
}

// Synthetic cabinets next to a package path: overlaps, shared bytes, damage
// and compression that can't be read.
struct SyntheticCase {
  // Holds the cabinets and the output of one case and has to outlive the run, because out reads
  // the results back from it.
  testing::TempDir tmp;
  std::vector<PackageFile> files;
  // The key is both the name looked up in the cabinet and the last part of the install path.
  void add(const std::string& cab, const std::string& key) {
    files.push_back({CabinetRef::file(cab), key, "C:\\App\\" + key});
  }
  // No pkg.msi is written in these cases. Its path only tells extraction in which folder to look
  // for the external cabinets.
  Extracted run() { return extract(tmp / "pkg.msi", files, tmp / "out"); }
  CabBytes out(const std::string& key) { return read_file(tmp / "out/C/App" / key); }
};

TEST(MsiExtract, OverlapsAreReadInAtMostFourPasses) {
  SyntheticCase s;
  CabBuilder b;
  uint16_t f = b.folder(testing::kMszip);
  uint16_t lone = b.folder(testing::kMszip);
  // The folder's data is set as a whole and the entries below only point into it, which is what
  // lets them overlap.
  b.data_of(f) = bytes_of(100000, 1);
  const CabBytes& data = b.data_of(f);
  // Five nested layers, a pair with identical bytes, and an empty file behind.
  for (uint32_t k = 0; k < 5; ++k)
    b.entry({"L" + std::to_string(k), f, k * 1000, 90000 - k * 1000, 0});
  // These start at 95000, behind the nested layers, so they add nothing to the depth there.
  b.entry({"same1", f, 95000, 4000, 0}).entry({"same2", f, 95000, 4000, 0});
  b.entry({"empty", f, 50, 0, 0});
  // A folder holding nothing but an empty file has no data to decompress.
  b.entry({"alone", lone, 0, 0, 0});
  write(s.tmp / "x.cab", b.build());
  for (const char* key : {"L0", "L1", "L2", "L3", "L4", "same1", "same2", "empty", "alone"}) {
    s.add("x.cab", key);
  }
  Extracted r = s.run();
  EXPECT_EQ(r.written, 8u);
  ASSERT_EQ(r.skipped.size(), 1u);
  EXPECT_EQ(r.skipped[0].reason, "Overlap other files in the cabinet in more layers than are read");
  EXPECT_EQ(r.skipped[0].examples[0], "C:\\App\\L4");
  for (uint32_t k = 0; k < 4; ++k) {
    CabBytes want(data.begin() + k * 1000, data.begin() + 90000);
    EXPECT_TRUE(s.out("L" + std::to_string(k)) == want) << k;
  }
  CabBytes pair(data.begin() + 95000, data.begin() + 99000);
  EXPECT_TRUE(s.out("same1") == pair);
  EXPECT_TRUE(s.out("same2") == pair);
  EXPECT_TRUE(fs::exists(s.tmp / "out/C/App/empty"));
  EXPECT_TRUE(fs::exists(s.tmp / "out/C/App/alone"));
  // Shared bytes count once for each file written, and the empty files add nothing: 362,000 in
  // all.
  EXPECT_EQ(r.bytes, 90000u + 89000 + 88000 + 87000 + 4000 + 4000);
}

TEST(MsiExtract, DamageAndUnreadableCompressionCostOnlyTheirFiles) {
  SyntheticCase s;
  CabBuilder b;
  // One folder for each outcome, so that damage or an unsupported method in one can be seen not to
  // affect the others.
  uint16_t bad = b.folder(testing::kMszip);
  uint16_t good = b.folder(testing::kStored);
  uint16_t lzx21 = b.folder(testing::lzx_type(21));
  // The number is the window size as a power of two: 21 gives 2 MB, which is read, and 22 gives 4
  // MB, which is not.
  uint16_t lzx22 = b.folder(testing::lzx_type(22));
  uint16_t quantum = b.folder(testing::kQuantum);
  b.file("b1", bad, bytes_of(40000, 2)).file("b2", bad, bytes_of(40000, 3));
  b.file("g1", good, bytes_of(1000, 4));
  b.file("z1", lzx21, bytes_of(30000, 5)).file("z2", lzx21, bytes_of(10, 6));
  b.file("w22", lzx22, bytes_of(10, 7));
  b.file("q", quantum, bytes_of(10, 8));
  // 0xFFFD is no folder index but the cabinet format's mark for a file continued from the previous
  // cabinet.
  b.entry({"cont", 0xFFFD, 0, 10, 0});
  CabBytes cab = b.build();
  // Reads the finished cabinet's directory to learn where the data of folder bad starts, so the
  // damage doesn't rely on a fixed offset.
  CabinetStream probe(std::make_unique<MemorySource>(Bytes(cab)));
  auto dir = read_cab_directory(probe);
  ASSERT_TRUE(dir);
  // A block begins with an 8-byte header, so this flips one bit 100 bytes into the compressed
  // data. The sizes in the header stay intact and the checksum catches it. b2 lies behind b1 in
  // the same folder and is lost with it.
  cab[dir->folders[bad].data_offset + 8 + 100] ^= 0x40;  // first block of folder "bad"
  write(s.tmp / "x.cab", cab);
  write(s.tmp / "junk.cab", {'n', 'o', 't', ' ', 'a', ' ', 'c', 'a', 'b'});
  for (const char* key : {"b1", "b2", "g1", "z1", "z2", "w22", "q", "cont", "missing"})
    s.add("x.cab", key);
  s.add("junk.cab", "j");
  Extracted r = s.run();
  EXPECT_EQ(r.written, 3u);
  EXPECT_TRUE(s.out("g1") == bytes_of(1000, 4));
  EXPECT_TRUE(s.out("z1") == bytes_of(30000, 5));
  EXPECT_TRUE(s.out("z2") == bytes_of(10, 6));
  // Keyed by reason, so the comparison doesn't depend on the order of the skips. The counts add up
  // to 7, which with 3 written makes the 10 files listed.
  std::map<std::string, uint64_t> reasons;
  for (const auto& k : r.skipped) reasons[k.reason] = k.count;
  EXPECT_EQ(reasons,
            (std::map<std::string, uint64_t>{
                {"In the cabinet 'x.cab', which is damaged: a data block's checksum does "
                 "not match",
                 2},
                {"Compressed with LZX (4 MB window), which can't be decompressed here", 1},
                {"Compressed with Quantum, which can't be decompressed here", 1},
                {"Continue in another cabinet of a set, which isn't read", 1},
                {"Not in the cabinet their Media row names ('x.cab')", 1},
                {"In the cabinet 'junk.cab', which can't be read: not a cabinet: too short "
                 "for a header",
                 1},
            }));
  EXPECT_FALSE(fs::exists(s.tmp / "out/C/App/b1"));
  EXPECT_FALSE(fs::exists(s.tmp / "out/C/App/b2"));
}

// Records of files the package doesn't list neither widen nor break the part
// of the cabinet that is read: a lying record beside a listed file, and an
// unlisted folder whose blocks are those of a listed one.
TEST(MsiExtract, UnlistedCabinetRecordsCostNothing) {
  SyntheticCase s;
  CabBuilder b;
  uint16_t ghost = b.folder(testing::kMszip);
  uint16_t f = b.folder(testing::kMszip);
  b.file("g", ghost, bytes_of(10, 1));
  b.file("a", f, bytes_of(50000, 2));
  // The range ends at 0xFFFFFF80, which still fits in 32 bits but lies far beyond the folder's
  // 50,000 bytes. If it counted, reading would run off the end of the data.
  b.entry({"liar", f, 0xFFFFFF00u, 0x80, 0});
  CabBytes cab = b.build();
  // The header takes 36 bytes and a folder record 8, so record 1 at offset 44 is copied over
  // record 0 at offset 36.
  std::copy_n(cab.begin() + 36 + 8, 8, cab.begin() + 36);  // "ghost" names f's blocks
  write(s.tmp / "x.cab", cab);
  s.add("x.cab", "a");
  Extracted r = s.run();
  EXPECT_EQ(r.written, 1u);
  EXPECT_TRUE(r.skipped.empty());
  EXPECT_TRUE(s.out("a") == bytes_of(50000, 2));
}

TEST(MsiExtract, DataEndingInsideAFileRemovesThePartialFile) {
  SyntheticCase s;
  CabBuilder b;
  uint16_t f = b.folder(testing::kStored);
  // Stored data keeps its size, so a fills the first 50,000 bytes of the folder and b the next. A
  // cut of 20,000 bytes from the end therefore falls inside b and leaves a whole.
  b.file("a", f, bytes_of(50000, 9)).file("b", f, bytes_of(50000, 10));
  CabBytes cab = b.build();
  cab.resize(cab.size() - 20000);  // the last block is cut short
  write(s.tmp / "x.cab", cab);
  s.add("x.cab", "a");
  s.add("x.cab", "b");
  Extracted r = s.run();
  EXPECT_EQ(r.written, 1u);
  ASSERT_EQ(r.skipped.size(), 1u);
  EXPECT_EQ(r.skipped[0].reason,
            "In the cabinet 'x.cab', which is damaged: the cabinet's data ends early");
  EXPECT_FALSE(fs::exists(s.tmp / "out/C/App/b"));
}

TEST(MsiExtract, AWriteFailureCostsOnlyThatFileAndRemovesIt) {
  SyntheticCase s;
  CabBuilder b;
  uint16_t f0 = b.folder(testing::kMszip);
  uint16_t f1 = b.folder(testing::kStored);
  // small lies behind big in the same folder, so decompression has to carry on past the file that
  // can't be written.
  b.file("big", f0, bytes_of(100000, 12)).file("small", f0, bytes_of(10000, 13));
  b.file("other", f1, bytes_of(20000, 14));
  // Has to come before the limit is lowered, which would apply to writing the cabinet too.
  write(s.tmp / "x.cab", b.build());
  for (const char* key : {"big", "small", "other"}) s.add("x.cab", key);
  // Files may grow to 60,000 bytes only: writing "big" fails part-way.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Starts from the old values so that only the soft limit changes. With the hard limit untouched,
  // the old soft limit can be restored.
  rlimit small = old;
  small.rlim_cur = 60000;
  // By default this signal ends the process. Ignored, it lets the write fail with an error that
  // extraction can report.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Extracted r = s.run();
  // Limit and signal handling belong to the whole process, so both are restored before the checks
  // and before other tests run.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(r.written, 2u);
  ASSERT_EQ(r.skipped.size(), 1u);
  EXPECT_EQ(r.skipped[0].reason, "Couldn't be written: File too large (os error 27)");
  EXPECT_FALSE(fs::exists(s.tmp / "out/C/App/big"));
  EXPECT_TRUE(s.out("small") == bytes_of(10000, 13));
  EXPECT_TRUE(s.out("other") == bytes_of(20000, 14));
}

// An LZX cabinet put into the package in place of its MSZIP one.
TEST(MsiExtract, LzxCabinetInsideAPackage) {
  const fs::path fx = testing::cab_fixtures();
  testing::TempDir tmp;
  // Takes the place of the fixture's app.exe, so finding these bytes shows they came from the new
  // cabinet.
  CabBytes app = bytes_of(20000, 11);
  for (unsigned w : {21u, 22u}) {
    CabBuilder b;
    uint16_t f = b.folder(testing::lzx_type(w));
    b.file("app.exe", f, app).file("readme.txt", f, read_file(fx / "files/readme.txt"));
    b.file("config.ini", f, read_file(fx / "files/config.ini"));
    const fs::path pkg = tmp / ("lzx" + std::to_string(w) + ".msi");
    // Works on a copy, which leaves the shared fixture unchanged.
    fs::copy_file(fx / "demo.msi", pkg);
    write(tmp / "lzx.cab", b.build());
    // Deletes the stream data1.cab and adds lzx.cab under the same name, so the Media row still
    // fits. The cd lets the cabinet be named without a path, and the backslashes stop the shell
    // from running the backquoted names as commands.
    std::string cmd =
        "cd '" + tmp.path().string() + "' && msibuild '" + pkg.string() +
        "' -q \"DELETE FROM \\`_Streams\\` WHERE \\`Name\\` = 'data1.cab'\" -a data1.cab "
        "lzx.cab >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    Extracted r = extract(pkg, package_files(pkg), tmp / ("o" + std::to_string(w)));
    if (w == 21) {
      EXPECT_EQ(r.written, 3u);
      EXPECT_TRUE(read_file(tmp / "o21" / kAppDir / "app.exe") == app);
    } else {
      // All three files share the one folder, so its unsupported window costs the whole package.
      EXPECT_EQ(r.written, 0u);
      ASSERT_EQ(r.skipped.size(), 1u);
      EXPECT_EQ(r.skipped[0].reason,
                "Compressed with LZX (4 MB window), which can't be decompressed here");
      EXPECT_EQ(r.skipped[0].count, 3u);
    }
  }
}

}  // namespace
}  // namespace tarnsight::msi
