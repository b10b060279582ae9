/*
 * Checks ranged reads, byte search and file hashing on files whose contents are known byte for
 * byte. Each test builds its files in a temporary directory of its own, so no test depends on
 * another. Most checks call the blocking functions directly and read either the value or the exact
 * error sentence from the result. The last test sends the same work through the command surface as
 * JSON, to show how those results look to a caller.
 */
#include "app/byte_tools.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>

#include "command_harness.h"
#include "support/temp_dir.h"

namespace tarnsight {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

void write_bytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(ByteTools, ReadRangeEdges) {
  TempDir dir;
  std::vector<uint8_t> data(100);
  // Each byte holds its own offset, so a wrong start or length shows up in the values themselves.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  write_bytes(dir / "f", data);
  const std::string f = (dir / "f").string();
  EXPECT_EQ(*read_range_blocking(f, 10, 3), (std::vector<uint8_t>{10, 11, 12}));
  // Starting at the end (100) or far past it (1000) is an empty answer, not an error.
  EXPECT_TRUE(read_range_blocking(f, 100, 5)->empty());
  EXPECT_TRUE(read_range_blocking(f, 1000, 5)->empty());
  EXPECT_TRUE(read_range_blocking(f, 5, 0)->empty());
  // The range is cut at the end of the file: 100 - 95 leaves 5 bytes of the 1000 asked for.
  EXPECT_EQ(read_range_blocking(f, 95, 1000)->size(), 5u);

  // A large file answers at most 16 MiB.
  const fs::path big = dir / "big";
  { std::ofstream(big).close(); }
  // Growing the file writes no data. 20000000 bytes is more than 16 MiB (16777216), so the limit
  // cuts the answer and not the end of the file.
  fs::resize_file(big, 20000000);
  EXPECT_EQ(read_range_blocking(big.string(), 0, 104857600)->size(), kReadRangeMax);

  EXPECT_EQ(read_range_blocking("/no/such", 0, 1).error(),
            "/no/such: No such file or directory (os error 2)");
  EXPECT_EQ(read_range_blocking(dir.path().string(), 0, 1).error(),
            dir.path().string() + ": Is a directory (os error 21)");
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits for a writer, and none comes here, so a function
  // that opened it that way would hang the test instead of answering.
  EXPECT_EQ(read_range_blocking(fifo.string(), 0, 1).error(), fifo.string() + ": not a file");
  EXPECT_EQ(find_bytes_blocking(fifo.string(), {1}, 0).error(), fifo.string() + ": not a file");
  EXPECT_EQ(hash_file_blocking(fifo.string()).error(), fifo.string() + ": not a file");
}

TEST(ByteTools, FindBytesAcrossReadsAndFromOffsets) {
  TempDir dir;
  // 16 MiB of zeros with "MZ" straddling the first 8 MiB read.
  const fs::path f = dir / "zeros";
  {
    std::ofstream out(f, std::ios::binary);
    // 8388607 is 8 MiB less one: M is the last byte of the first read and Z the first byte of the
    // second. The single zero at 16777215 then brings the file to exactly 16 MiB.
    out.seekp(8388607);
    out.write("MZ", 2);
    out.seekp(16777215);
    out.put('\0');
  }
  const std::string p = f.string();
  const std::vector<uint8_t> mz{'M', 'Z'};
  EXPECT_EQ(*find_bytes_blocking(p, mz, 0), std::optional<uint64_t>(8388607));
  // The start offset is inclusive and the answer counts from the start of the file, not from that
  // offset. One byte further on, the M is missed and nothing is found.
  EXPECT_EQ(*find_bytes_blocking(p, mz, 8388607), std::optional<uint64_t>(8388607));
  EXPECT_EQ(*find_bytes_blocking(p, mz, 8388608), std::nullopt);
  EXPECT_EQ(*find_bytes_blocking(p, mz, 99999999), std::nullopt);
  // An empty pattern answers "not found" before the file matters, so even a missing path gives no
  // error. The next check shows that a real pattern does report it.
  EXPECT_EQ(*find_bytes_blocking("/no/such", {}, 0), std::nullopt);
  EXPECT_EQ(find_bytes_blocking("/no/such", mz, 0).error(),
            "/no/such: No such file or directory (os error 2)");

  write_bytes(dir / "small", {1, 2, 1, 2, 3});
  EXPECT_EQ(*find_bytes_blocking((dir / "small").string(), {1, 2, 3}, 0),
            std::optional<uint64_t>(2));
  // The match at 0 lies before the start offset 1, so the second one, at 2, is the answer.
  EXPECT_EQ(*find_bytes_blocking((dir / "small").string(), {1, 2}, 1), std::optional<uint64_t>(2));
  // The file ends after 2, 3, and a pattern that is only partly there at the end is no match.
  EXPECT_EQ(*find_bytes_blocking((dir / "small").string(), {2, 3, 4}, 0), std::nullopt);
}

TEST(ByteTools, SearchMemoryStaysNearSixteenMegabytes) {
  // A file of 96 MiB of zeros, made without holding its bytes, so that the
  // peak before the search is this process's own small one: a search that
  // held the file, or a window never trimmed, would raise it by 96 MiB.
  TempDir dir;
  const fs::path f = dir / "zeros";
  std::ofstream(f, std::ios::binary).flush();
  fs::resize_file(f, 96u << 20);
  struct rusage before {};
  ::getrusage(RUSAGE_SELF, &before);
  // None of these bytes occurs in the file, so the search has to go through all 96 MiB.
  auto found = find_bytes_blocking(f.string(), {0xFF, 0xFE, 0xFD}, 0);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, std::nullopt);
  // ru_maxrss is a high-water mark that does not fall again, counted in KiB on Linux. The limit of
  // 40 * 1024 is therefore 40 MiB, well below the 96 MiB that holding the file would add.
  struct rusage after {};
  ::getrusage(RUSAGE_SELF, &after);
  // The peak may only rise by the search's own buffers (about 16 MiB).
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 40 * 1024);
}

TEST(ByteTools, HashFileGivesBothDigestsInOrder) {
  TempDir dir;
  write_bytes(dir / "e", {});
  // Comparing the whole text also fixes the key order, sha256 before sha1, and the absence of
  // spaces. An empty file gets the digests of empty input, not an error.
  EXPECT_EQ(*hash_file_blocking((dir / "e").string()),
            R"({"sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",)"
            R"("sha1":"da39a3ee5e6b4b0d3255bfef95601890afd80709"})");
  write_bytes(dir / "abc", {'a', 'b', 'c'});
  EXPECT_EQ(*hash_file_blocking((dir / "abc").string()),
            R"({"sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",)"
            R"("sha1":"a9993e364706816aba3e25717850c26c9cd0d89d"})");
  EXPECT_EQ(hash_file_blocking("/no/such").error(),
            "/no/such: No such file or directory (os error 2)");
}

TEST(ByteTools, CommandsAnswerThroughTheSurface) {
  TempDir dir;
  write_bytes(dir / "f", {'a', 'b', 'c'});
  testing::CommandHarness h;
  const std::string p = (dir / "f").string();
  const Answer bytes = h.call("read_range", "{\"path\":\"" + p + "\",\"offset\":1,\"length\":5}");
  ASSERT_EQ(bytes.kind, Answer::Kind::bytes);
  EXPECT_EQ(bytes.bytes, (std::vector<uint8_t>{'b', 'c'}));
  // 99 is the code of 'c', which stands at offset 2. In the next call the empty pattern's "not
  // found" becomes a JSON null.
  EXPECT_EQ(h.text("find_bytes", "{\"path\":\"" + p + "\",\"pattern\":[99],\"from\":0}"), "ok:2");
  EXPECT_EQ(h.text("find_bytes", "{\"path\":\"" + p + "\",\"pattern\":[],\"from\":0}"), "ok:null");
  EXPECT_EQ(h.text("hash_file", "{\"path\":\"" + p + "\"}").substr(0, 14), "ok:{\"sha256\":\"");
}

}  // namespace
}  // namespace tarnsight
