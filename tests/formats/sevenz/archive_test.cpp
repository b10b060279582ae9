/*
 * Checks how 7z archives are opened, listed and extracted, and that unusable ones are refused with
 * exact error sentences. Input comes either from bytes assembled by hand with Writer, so that
 * sizes, positions and CRCs can be chosen freely, or from fixture archives, whose names are held
 * against 7zz and whose contents against the source files. A typical test wraps the bytes in a
 * source, passes it to open_7z_archive, then gives the archive and a source to extract_7z_file.
 * Memory limits are tested in a forked child that answers by exit code, since a gtest failure
 * recorded there would be lost to the parent.
 */
#include "formats/sevenz/archive.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "lzma_writer.h"
#include "sevenz_writer.h"
#include "support/command_output.h"
#include "support/sanitizer.h"

using namespace tarnsight;
using sevenz_test::Writer;
using tarnsight::testing::command_output;

namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(TARNSIGHT_FIXTURES_OUT) / "sevenz";

std::vector<uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The iterators do not convert to uint8_t, so the braces select the range constructor and not a
  // two-element list. A file that cannot be opened yields an empty vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The paths `7zz l -slt` lists, in its order (the archive's own line skipped).
std::vector<std::string> oracle_paths(const fs::path& archive) {
  const std::string text = command_output("7zz l -slt '" + archive.string() + "'");
  std::vector<std::string> paths;
  // The archive's own Path line stands above this row of dashes. Without the row the loop does not
  // run and the list is empty.
  size_t at = text.find("----------");
  while (at != std::string::npos) {
    const size_t p = text.find("\nPath = ", at);
    if (p == std::string::npos) break;
    const size_t end = text.find('\n', p + 8);
    // "\nPath = " is 8 characters long, so the path runs from p + 8 up to the next line break.
    // When the last line has no break, end is npos, substr stops at the end of the text and the
    // loop ends.
    paths.push_back(text.substr(p + 8, end - p - 8));
    // Resuming at the line break itself, not after it, lets that same break begin the next "\nPath
    // = ".
    at = end;
  }
  return paths;
}

// The source is gone when this returns, so callers look only at the error or at fields of the
// archive. Tests that extract keep a source of their own.
Expected<SevenZipArchive, std::string> open_bytes(const std::vector<uint8_t>& bytes) {
  MemorySource source(bytes);
  return open_7z_archive(source);
}

// A header with files info only: `n` entries without data.
std::vector<uint8_t> plain_header(uint64_t n) {
  // The 0x0E property is a bit per entry marking it as having no stream. Its length rounds up to
  // whole bytes: 3 entries take (3 + 7) / 8 = 1 byte and 9 take 2. The first zero after it ends
  // the file properties, the second ends the header.
  return Writer()
      .raw({0x01, 0x05})
      .n(n)
      .prop(0x0E, std::vector<uint8_t>((n + 7) / 8, 0xFF))
      .n(0)
      .n(0)
      .bytes;
}

// Peak resident memory (KiB) of a child process running `work`; the child's
// exit code is the work's result (0 = as expected).
long child_peak_kib(const std::function<int()>& work, int* exit_code) {
  // Output still buffered at the fork would exist in both processes and could be printed twice.
  fflush(nullptr);
  const pid_t pid = fork();
  // _exit skips the exit handlers and stdio flushing inherited from the parent, so the child never
  // goes on into the rest of the test run.
  if (pid == 0) _exit(work());
  int status = 0;
  rusage usage{};
  // wait4 fills in the usage of this one child, where getrusage would merge all children waited
  // for so far. A child killed by a signal is reported as 100, which lies outside the codes the
  // callers' work returns.
  wait4(pid, &status, 0, &usage);
  *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 100;
  return usage.ru_maxrss;
}

// Lets this process map at most `more` bytes beyond what it maps now, memory
// reserved and never written too, which the peak above does not show.
bool limit_address_space_growth(uint64_t more) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("VmSize:")) continue;
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0) return false;
    // The limit covers the whole address space, so the present size has to be added. VmSize is
    // given in kB: 20480 kB with 64 MiB more gives a limit of 84 MiB. Only the soft limit changes;
    // the hard one stays as getrlimit returned it. The limit lasts as long as the process, so this
    // belongs in a forked child.
    limit.rlim_cur = std::stoull(line.substr(7)) * 1024 + more;
    return setrlimit(RLIMIT_AS, &limit) == 0;
  }
  return false;
}

}  // namespace

TEST(SevenZArchive, OpenErrors) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string error;
  };
  std::vector<uint8_t> wrong = sevenz_test::signature_header(0, 1);
  // Index 5 is the last byte of the six-byte signature, so a comparison that stopped early would
  // let this through.
  wrong[5] = 0x1D;
  // The next header's offset counts from the end of the 32-byte signature header, which sets the
  // edge values. ~0 - 31 plus 32 wraps to 0, an offset overflow. ~0 - 32 plus 32 is exactly ~0 and
  // still fits, so only adding the size of 2 overflows. The case with size 0 also has an offset
  // that would overflow, which pins down that emptiness is answered first.
  const Case cases[] = {
      {wrong, "no 7z signature"},
      {sevenz_test::signature_header(~0ull - 100, 0), "empty 7z archive"},
      {sevenz_test::signature_header(~0ull - 31, 1), "7z header offset overflow"},
      {sevenz_test::signature_header(~0ull - 32, 2), "7z header size overflow"},
      {sevenz_test::archive({}, {0x02}), "7z header missing"},
      {sevenz_test::archive({}, {0x01, 0x06}), "unexpected 7z property 0x6 in header"},
      {sevenz_test::archive({}, {0x01, 0x19}), "unexpected 7z property 0x19 in header"},
      {sevenz_test::archive({}, {0x01, 0x03}), "7z additional streams are not supported"},
      {sevenz_test::archive({}, {0x01}), "7z header truncated"},
      {sevenz_test::archive({}, {0x17, 0x00}), "encoded 7z header without a folder"},
      // Two entries with data and one substream.
      {sevenz_test::archive({}, Writer()
                                    .raw({0x01, 0x04, 0x07, 0x0B, 0x01, 0x00, 0x01, 0x01, 0x00,
                                          0x0C, 0x03, 0x00, 0x00})
                                    .raw({0x05, 0x02, 0x00, 0x00})
                                    .bytes),
       "7z file list has more streams than folders"},
  };
  for (const Case& c : cases) {
    auto r = open_bytes(c.bytes);
    // error() may be read only on a failed result, so a case that opens must stop the test here.
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  // 31 bytes: the source's own end-of-file sentence.
  std::vector<uint8_t> short_file = sevenz_test::signature_header(0, 1);
  short_file.pop_back();
  MemorySource short_source(short_file);
  // The expected sentence is taken from the source itself, so this test does not depend on its
  // wording, only on its being passed on without a prefix.
  const std::string expected = short_source.read_vec_at(0, 32, 32).error().text();
  EXPECT_EQ(open_bytes(short_file).error(), expected);
  // The header is declared 10 bytes past the signature header, where these bytes have already
  // ended. Unlike the short signature header above, this read error carries a prefix naming what
  // was being read.
  auto past = open_bytes(sevenz_test::signature_header(10, 5));
  EXPECT_TRUE(past.error().starts_with("7z header: ")) << past.error();

  // Archive properties are skipped and reading goes on.
  const std::vector<uint8_t> files = plain_header(2);
  // Two properties follow 0x02: id 7 with 2 bytes of data and id 9 with none, then a zero id ends
  // the list. The bytes of plain_header are added without their first one, because the leading
  // 0x01 is already written.
  auto props = open_bytes(
      sevenz_test::archive({}, Writer()
                                   .raw({0x01, 0x02})
                                   .n(7)
                                   .n(2)
                                   .raw({1, 2})
                                   .n(9)
                                   .n(0)
                                   .n(0)
                                   .raw(sevenz_test::Bytes(files.begin() + 1, files.end()))
                                   .bytes));
  ASSERT_TRUE(props) << props.error();
  EXPECT_EQ(props->files.size(), 2u);
}

TEST(SevenZArchive, EncodedHeaderLevels) {
  // Level k's header is stored (Copy) in the packed data; the next header
  // holds the streams info of the outermost level.
  auto build = [](int levels) {
    std::vector<uint8_t> packed;
    std::vector<uint8_t> header = plain_header(3);
    for (int k = 0; k < levels; ++k) {
      // Each level's bytes go behind those of the levels before it, so the size of the packed data
      // before the insert is that level's pack position.
      const uint64_t pos = packed.size();
      packed.insert(packed.end(), header.begin(), header.end());
      // The right side is built before the assignment, so header.size() is still the size of the
      // level just packed. It appears twice, as packed and as unpacked size, and the two are equal
      // because Copy changes nothing.
      header = Writer()
                   .raw({0x17, 0x06})
                   .n(pos)
                   .n(1)
                   .raw({0x09})
                   .n(header.size())
                   .raw({0x00, 0x07, 0x0B, 0x01, 0x00, 0x01, 0x01, 0x00, 0x0C})
                   .n(header.size())
                   .raw({0x00, 0x00})
                   .bytes;
    }
    return sevenz_test::archive(packed, header);
  };
  auto four = open_bytes(build(4));
  ASSERT_TRUE(four) << four.error();
  EXPECT_TRUE(four->header_encoded);
  EXPECT_EQ(four->files.size(), 3u);
  // Four levels are unwrapped. With a fifth, what remains after them is still an encoded header,
  // and it gets the same answer as bytes that do not start a header at all.
  EXPECT_EQ(open_bytes(build(5)).error(), "7z header missing");
}

TEST(SevenZArchive, EncodedHeaderAllowance) {
  // One stored (Copy) encoded header level over a plain header.
  const std::vector<uint8_t> inner = plain_header(3);
  const std::vector<uint8_t> outer =
      Writer()
          .raw({0x17, 0x06})
          .n(0)
          .n(1)
          .raw({0x09})
          .n(inner.size())
          .raw({0x00, 0x07, 0x0B, 0x01, 0x00, 0x01, 0x01, 0x00, 0x0C})
          .n(inner.size())
          .raw({0x00, 0x00})
          .bytes;
  const std::vector<uint8_t> bytes = sevenz_test::archive(inner, outer);
  MemorySource source(bytes);
  // The allowance is an in-out budget for unpacked header bytes. One byte too few refuses the
  // archive and leaves the budget as it was; with 5 to spare, opening takes inner.size() and
  // leaves 5.
  uint64_t allowance = inner.size() - 1;
  auto refused = open_7z_archive(source, allowance);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kSevenZipOverAllowance);
  EXPECT_EQ(allowance, inner.size() - 1);
  allowance = inner.size() + 5;
  auto opened = open_7z_archive(source, allowance);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->files.size(), 3u);
  EXPECT_EQ(allowance, 5u);
}

TEST(SevenZArchive, ExtractChecks) {
  const std::vector<uint8_t> data = {'a', 'b', 'c', 'd', 'e', 'f', 'g'};
  auto bytes =
      sevenz_test::archive(data, sevenz_test::simple_header({0x00}, {}, 7, {3, 4}, {"one", "two"}));
  MemorySource source(bytes);
  auto archive = open_7z_archive(source);
  ASSERT_TRUE(archive) << archive.error();
  // The folder's 7 bytes are split 3 and 4, so file 1 starts at offset 3 and is "defg". The limit
  // is inclusive: 4 bytes pass with limit 4 and fail with limit 3.
  auto two = extract_7z_file(source, *archive, 1, 4);
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(*two, (std::vector<uint8_t>{'d', 'e', 'f', 'g'}));
  EXPECT_EQ(extract_7z_file(source, *archive, 1, 3).error(), "two is 4 bytes (limit 3)");
  EXPECT_EQ(extract_7z_file(source, *archive, 2, 3).error(), "no such file in the 7z archive");

  // A folder whose output ends before the file's end.
  SevenZipArchive shorter = *archive;
  // File 1 now ends at 3 + 5 = 8. The declared folder size of 9 covers that, so the shortage shows
  // only while decoding, when the stored data stops after 7 bytes.
  shorter.files[1].size = 5;
  shorter.folders[0].unpack_sizes = {9};
  EXPECT_EQ(extract_7z_file(source, shorter, 1, 100).error(),
            "7z folder ended early (7 of 8 bytes)");

  // An entry without data reads nothing, even when the packed data is gone.
  SevenZipArchive empty = *archive;
  empty.files[0].has_data = false;
  // No read at this position could succeed, so an empty result shows that the packed data was not
  // consulted.
  empty.pack_positions = {~0ull};
  EXPECT_TRUE(extract_7z_file(source, empty, 0, 100)->empty());
}

TEST(SevenZArchive, FixturesMatchTheirSources) {
  const char* archives[] = {"mix.7z", "lzma.7z", "lzma2.7z",   "copy.7z",     "deflate.7z",
                            "bcj.7z", "bare.7z", "default.7z", "bcj2_code.7z"};
  for (const char* name : archives) {
    SCOPED_TRACE(name);
    const fs::path path = kFixtures / name;
    auto source = open_file_source(path.string());
    ASSERT_TRUE(source);
    auto archive = open_7z_archive(*source);
    ASSERT_TRUE(archive) << archive.error();
    std::vector<std::string> names;
    for (const SevenZipFile& f : archive->files) names.push_back(f.name);
    // Order counts as well as content, since entries are extracted by their index in this list.
    EXPECT_EQ(names, oracle_paths(path));
    for (size_t i = 0; i < archive->files.size(); ++i) {
      const SevenZipFile& f = archive->files[i];
      auto bytes = extract_7z_file(*source, *archive, i, 1 << 20);
      ASSERT_TRUE(bytes) << f.name << ": " << bytes.error();
      // A directory extracts to nothing and has no file under src to compare with.
      if (f.is_dir) {
        EXPECT_TRUE(bytes->empty());
        continue;
      }
      EXPECT_EQ(*bytes, file_bytes(kFixtures / "src" / f.name)) << f.name;
    }
  }
}

TEST(SevenZArchive, RefusedMethodsNameThemselves) {
  struct Case {
    const char* archive;
    const char* method;
  };
  // These archives must open without error, because the method matters only once an entry's data
  // is wanted. A method the reader has no name for is reported as "unknown".
  const Case cases[] = {{"bad_ARM64.7z", "ARM64"},   {"bad_Delta.7z", "Delta"},
                        {"bad_PPMD.7z", "PPMD"},     {"bad_BZip2.7z", "BZip2"},
                        {"bad_RISCV.7z", "unknown"}, {"bad_7zAES.7z", "7zAES"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    auto source = open_file_source((kFixtures / c.archive).string());
    ASSERT_TRUE(source);
    auto archive = open_7z_archive(*source);
    ASSERT_TRUE(archive) << archive.error();
    // Guards against an empty pass: without an entry that has data, the loop would check nothing.
    bool seen = false;
    for (size_t i = 0; i < archive->files.size(); ++i) {
      if (!archive->files[i].has_data) continue;
      seen = true;
      EXPECT_EQ(extract_7z_file(*source, *archive, i, 1 << 20).error(),
                std::string("compression method ") + c.method + " is not supported for extraction");
    }
    EXPECT_TRUE(seen);
  }
  auto source = open_file_source((kFixtures / "enc_header.7z").string());
  ASSERT_TRUE(source);
  // Here the header itself is encrypted, so the refusal already comes from opening, in the same
  // words as for extraction.
  EXPECT_EQ(open_7z_archive(*source).error(),
            "compression method 7zAES is not supported for extraction");
}

TEST(SevenZArchive, LateSolidFileKeepsOnlyItsBytes) {
  // Read before the fork, so the child has it in its copy of the memory. The child's codes 1 to 4
  // tell which step failed.
  const auto expected = file_bytes(kFixtures / "src" / "tail.bin");
  int code = 0;
  const long kib = child_peak_kib(
      [&] {
        auto source = open_file_source((kFixtures / "solid.7z").string());
        if (!source) return 1;
        auto archive = open_7z_archive(*source);
        // Both files must share one folder, or reaching the second would not mean decoding past
        // the first and the memory check would prove nothing.
        if (!archive || archive->files.size() != 2 || archive->folders.size() != 1) return 2;
        auto bytes = extract_7z_file(*source, *archive, 1, 2147483647);
        if (!bytes) return 3;
        return *bytes == expected ? 0 : 4;
      },
      &code);
  EXPECT_EQ(code, 0);
  EXPECT_LT(kib, 100 * 1024);
}

TEST(SevenZArchive, HugeDeclaredDictionaryAllocatesLittle) {
  const std::vector<uint8_t> data = {'s', 'm', 'a', 'l', 'l', '\n'};
  auto packed = sevenz_test::lzma_pack(data, false);
  // Bytes 1 to 4 of the LZMA properties are the dictionary size, little-endian. Byte 0 holds the
  // coding parameters and must stay as packed, or the data would no longer decode.
  for (int i = 1; i < 5; ++i) packed.properties[i] = 0xFF;  // 4 GiB - 1
  auto bytes = sevenz_test::archive(
      packed.packed, sevenz_test::simple_header({0x03, 0x01, 0x01}, packed.properties,
                                                packed.packed.size(), {6}, {"s"}));
  int code = 0;
  const long kib = child_peak_kib(
      [&] {
        // The decoder's dictionary is reserved whole and written only as far
        // as the output goes: 64 MiB of room fails one of the declared 4 GiB,
        // or of the decoder's own 256 MiB bound, which the peak would not show
        // (sanitizers reserve their shadow memory beyond any such room).
        if (!tarnsight::testing::kSanitizedBuild && !limit_address_space_growth(64u << 20))
          return 3;
        // Opened only after the limit is set, so that opening and extraction both run within the
        // 64 MiB of room.
        MemorySource source(bytes);
        auto archive = open_7z_archive(source);
        if (!archive) return 1;
        auto out = extract_7z_file(source, *archive, 0, 2147483647);
        return out && *out == data ? 0 : 2;
      },
      &code);
  EXPECT_EQ(code, 0);
  // The peak catches memory that was written, the address space limit memory that was only
  // reserved. In sanitized builds the limit is not set and this check stands alone.
  EXPECT_LT(kib, 100 * 1024);
}

TEST(SevenZArchive, CorpusArchive) {
  const fs::path path = fs::path(TARNSIGHT_CORPUS) / "7z-HotAPP_Modelo-HotAPP_Modelo.7z";
  if (!fs::exists(path)) GTEST_SKIP() << "corpus absent";
  auto source = open_file_source(path.string());
  ASSERT_TRUE(source);
  auto archive = open_7z_archive(*source);
  ASSERT_TRUE(archive) << archive.error();
  ASSERT_EQ(archive->files.size(), 1u);
  EXPECT_EQ(archive->files[0].name, "HotAPP_Modelo.zip");
  EXPECT_EQ(distinct_folder_methods(archive->folders), std::vector<std::string>{"LZMA2"});
  auto bytes = extract_7z_file(*source, *archive, 0, 2147483647);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(bytes->size(), 257794u);
  // 7zz writes the member to standard output, and its messages are dropped so that they cannot mix
  // with the bytes compared below.
  const std::string oracle = command_output("7zz e -so '" + path.string() + "' 2>/dev/null");
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), oracle);
}

namespace {

// A Copy folder over `data` holding one file per size; `folder_crc` goes in
// the unpack info, and `digests` (when given) in the substreams info, an
// undefined entry where a digest is missing.
std::vector<uint8_t> crc_archive(const std::vector<uint8_t>& data,
                                 const std::vector<uint64_t>& sizes,
                                 std::optional<uint32_t> folder_crc,
                                 std::optional<std::vector<std::optional<uint32_t>>> digests) {
  // CRCs are stored as four little-endian bytes and not in the variable-length form of n():
  // 0x0BADF00D becomes 0D F0 AD 0B.
  auto u32 = [](Writer& w, uint32_t v) {
    w.raw({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  };
  Writer w;
  w.raw({0x01, 0x04});
  // Pack info: position 0, one packed stream, its size. The sizes passed in must add up to
  // data.size(), since the unpacked size written below is the same number.
  w.raw({0x06}).n(0).n(1).raw({0x09}).n(data.size()).raw({0x00});
  w.raw({0x07, 0x0B}).n(1).raw({0x00}).n(1).raw({0x01, 0x00});
  w.raw({0x0C}).n(data.size());
  if (folder_crc) {
    w.raw({0x0A, 0x01});
    u32(w, *folder_crc);
  }
  w.raw({0x00});
  w.raw({0x08, 0x0D}).n(sizes.size());
  // The last size is not stored but follows from the folder's: for {3, 4} only 3 is written and
  // the reader gets 7 - 3 = 4. A single file therefore has no size entry.
  if (sizes.size() > 1) {
    w.raw({0x09});
    for (size_t i = 0; i + 1 < sizes.size(); ++i) w.n(sizes[i]);
  }
  if (digests) {
    w.raw({0x0A});
    bool all = true;
    for (const auto& d : *digests) all = all && d.has_value();
    if (all) {
      w.raw({0x01});
    } else {
      w.raw({0x00});
      uint8_t bits = 0;
      for (size_t i = 0; i < digests->size(); ++i) {
        // The first file has the highest bit. With the first digest missing and the second given,
        // the byte is 0x80 >> 1 = 0x40. A byte is written after every eighth entry and after the
        // last, so 9 entries take 2 bytes.
        if ((*digests)[i]) bits |= uint8_t(0x80 >> (i % 8));
        if (i % 8 == 7 || i + 1 == digests->size()) {
          w.raw({bits});
          bits = 0;
        }
      }
    }
    // Only defined digests are written, in file order; the reader has to use the bits above to
    // match them to their files.
    for (const auto& d : *digests) {
      if (d) u32(w, *d);
    }
  }
  w.raw({0x00, 0x00});
  w.raw({0x05}).n(sizes.size());
  // The leading zero says the names are stored in place. Each name is UTF-16LE and ends with a
  // zero unit, so "f0" becomes 66 00 30 00 00 00.
  std::vector<uint8_t> names{0x00};
  for (size_t i = 0; i < sizes.size(); ++i) {
    for (char ch : "f" + std::to_string(i)) names.insert(names.end(), {uint8_t(ch), 0});
    names.insert(names.end(), {0, 0});
  }
  w.prop(0x11, names).raw({0x00});
  w.raw({0x00});
  return sevenz_test::archive(data, w.bytes);
}

uint32_t crc_of(std::span<const uint8_t> bytes) {
  return uint32_t(crc32_z(0, bytes.data(), bytes.size()));
}

}  // namespace

TEST(SevenZArchive, FileCrcsAreChecked) {
  const std::vector<uint8_t> data = {'a', 'b', 'c', 'd', 'e', 'f', 'g'};
  const uint32_t abc = crc_of(std::span(data).first(3));
  const uint32_t defg = crc_of(std::span(data).subspan(3));
  const uint32_t whole = crc_of(data);
  using Digests = std::vector<std::optional<uint32_t>>;
  struct Case {
    const char* what;
    std::vector<uint64_t> sizes;
    std::optional<uint32_t> folder_crc;
    std::optional<Digests> digests;
    std::vector<std::string> errors;  // one per file, empty when it extracts
  };
  const std::string bad_second = "f1 is damaged: its bytes have CRC " +
                                 fmt::format("{:08X}", defg) +
                                 " but the 7z archive records 0BADF00D";
  // In "first missing" the second file must still be refused, which fails if the one stored digest
  // is given to the wrong file. An undefined digest means the file extracts unchecked. whole ^ 1
  // differs from the true CRC by one bit, so it is wrong whatever the data.
  const Case cases[] = {
      {"both given", {3, 4}, std::nullopt, Digests{abc, defg}, {"", ""}},
      {"second wrong", {3, 4}, std::nullopt, Digests{abc, 0x0BADF00D}, {"", bad_second}},
      {"first missing", {3, 4}, std::nullopt, Digests{std::nullopt, 0x0BADF00D}, {"", bad_second}},
      {"none given", {3, 4}, std::nullopt, std::nullopt, {"", ""}},
      // One file in the folder: the folder's CRC is the file's.
      {"folder CRC", {7}, whole, std::nullopt, {""}},
      {"folder CRC wrong",
       {7},
       whole ^ 1,
       std::nullopt,
       {"f0 is damaged: its bytes have CRC " + fmt::format("{:08X}", whole) +
        " but the 7z archive records " + fmt::format("{:08X}", whole ^ 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto bytes = crc_archive(data, c.sizes, c.folder_crc, c.digests);
    MemorySource source(bytes);
    auto archive = open_7z_archive(source);
    ASSERT_TRUE(archive) << archive.error();
    // One expected error per file, so the index below fits both lists.
    ASSERT_EQ(archive->files.size(), c.errors.size());
    for (size_t i = 0; i < c.errors.size(); ++i) {
      auto got = extract_7z_file(source, *archive, i, 100);
      if (c.errors[i].empty()) {
        EXPECT_TRUE(got) << got.error();
      } else {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.errors[i]);
      }
    }
  }
  // Without substreams info, the folder's CRC still belongs to its one file.
  Writer w;
  w.raw({0x01, 0x04});
  w.raw({0x06}).n(0).n(1).raw({0x09}).n(data.size()).raw({0x00});
  w.raw({0x07, 0x0B}).n(1).raw({0x00}).n(1).raw({0x01, 0x00}).raw({0x0C}).n(data.size());
  // 0x0A and 0x01 introduce a CRC defined for every folder. The bytes 01 02 03 04 read
  // little-endian as 04030201. The two zeros then close the unpack info and the streams info, with
  // no substreams part between them.
  w.raw({0x0A, 0x01, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00});
  w.raw({0x05}).n(1).prop(0x11, sevenz_test::names({"only"})).raw({0x00, 0x00});
  const auto bytes = sevenz_test::archive(data, w.bytes);
  MemorySource source(bytes);
  auto archive = open_7z_archive(source);
  ASSERT_TRUE(archive) << archive.error();
  EXPECT_EQ(extract_7z_file(source, *archive, 0, 100).error(),
            "only is damaged: its bytes have CRC " + fmt::format("{:08X}", whole) +
                " but the 7z archive records 04030201");
}

TEST(SevenZArchive, DamagedStoredMemberOfA7zzArchive) {
  // copy.7z keeps each file in a folder of its own, stored.
  std::vector<uint8_t> bytes = file_bytes(kFixtures / "copy.7z");
  const std::string text = "hello from a.txt";
  const auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
  // The iterator is written through further down, so a missing text must end the test here.
  // Finding the text in the raw archive works only because it is stored uncompressed.
  ASSERT_NE(at, bytes.end());
  MemorySource good(bytes);
  auto archive = open_7z_archive(good);
  ASSERT_TRUE(archive) << archive.error();
  size_t index = 0;
  while (index < archive->files.size() && archive->files[index].name != "a.txt") ++index;
  ASSERT_LT(index, archive->files.size());
  // Without a recorded CRC the damage below would go unnoticed, and there would be none to name in
  // the message.
  ASSERT_TRUE(archive->files[index].crc_defined);
  EXPECT_TRUE(extract_7z_file(good, *archive, index, 100));

  // The intact member has already been extracted by now, and the damaged source is made only after
  // this change, so each source reads the state meant for it. The archive opened earlier stays
  // usable, as the changed byte lies in the packed data and not in the header.
  at[6] ^= 0x20;  // "hello From a.txt"
  MemorySource damaged(bytes);
  // The CRC covers the whole member, so the span is the 16 characters of the text plus one.
  const uint32_t actual = crc_of(std::span(&*at, text.size() + 1));  // with its line end
  EXPECT_EQ(
      extract_7z_file(damaged, *archive, index, 100).error(),
      fmt::format("a.txt is damaged: its bytes have CRC {:08X} but the 7z archive records {:08X}",
                  actual, archive->files[index].crc));
  // The other members are untouched.
  for (size_t i = 0; i < archive->files.size(); ++i) {
    if (i == index) continue;
    EXPECT_TRUE(extract_7z_file(damaged, *archive, i, 1 << 20)) << i;
  }
}

TEST(SevenZArchive, SinkHearsTheSizeBeforeAnythingIsDecoded) {
  // An LZMA folder of garbage: decoding it would fail.
  const std::vector<uint8_t> garbage(64, 0xA5);
  const std::vector<uint8_t> props = {0x5D, 0x00, 0x00, 0x01, 0x00};
  const auto bytes = sevenz_test::archive(
      garbage,
      sevenz_test::simple_header({0x03, 0x01, 0x01}, props, garbage.size(), {1000}, {"f"}));
  MemorySource source(bytes);
  auto archive = open_7z_archive(source);
  ASSERT_TRUE(archive) << archive.error();

  struct NoRoom final : ByteSink {
    uint64_t told = 0;
    bool written = false;
    bool expect(uint64_t size) override {
      told = size;
      // fail records the reason, which failure() returns afterwards, and its result makes expect
      // refuse the size.
      return fail("no room");
    }
    bool write(std::span<const uint8_t>) override {
      written = true;
      return true;
    }
  } full;
  // The limit of 2000 is above the 1000 bytes declared, so the refusal can come only from the
  // sink. Getting kSinkRefused and not an LZMA error shows that the sink was asked before decoding
  // began.
  EXPECT_EQ(extract_7z_file_to(source, *archive, 0, 2000, full).error(), kSinkRefused);
  EXPECT_EQ(full.told, 1000u);
  EXPECT_EQ(full.failure(), "no room");
  EXPECT_FALSE(full.written);
  // With room, the decoder's own error is the answer.
  BytesSink room;
  EXPECT_TRUE(extract_7z_file_to(source, *archive, 0, 2000, room).error().starts_with("LZMA: "));
}
