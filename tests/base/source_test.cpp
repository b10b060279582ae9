/*
 * Runs the shared ByteSource reads over a file, a memory buffer, a window and an inverting window
 * that all present the same 16 bytes, so one table of expected bytes and error texts serves the
 * four. Later tests take up what sets them apart: a file size fixed at open, paths that are not
 * regular files, window offsets that wrap past 64 bits, and windows longer than their inner
 * source. The last group drives find_subslice and find_in_source, with CountingSource in between
 * to show how many reads a search costs and what a short read does to it.
 */
#include "base/source.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>

#include "support/temp_dir.h"

namespace tarnsight {
namespace {

// Serves both as an offset to which nothing can be added without wrapping and, as the `to` of a
// search, as no upper bound.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Byte i holds i modulo 256, so in a buffer of up to 256 bytes each value read tells the offset it
// came from.
Bytes counting_bytes(size_t n) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), uint8_t{0});
  return b;
}

// The stream is flushed and closed when `out` goes out of scope, so the bytes are in the file
// before the caller opens it.
void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Counts the calls to read_at of the source it wraps; optionally gives at most
// `most` bytes per call.
class CountingSource final : public ByteSource {
 public:
  // Keeps only a reference, so `inner` must outlive the wrapper. The default of SIZE_MAX leaves
  // the reads uncapped.
  explicit CountingSource(const ByteSource& inner, size_t most = SIZE_MAX)
      : inner_(inner), most_(most) {}
  uint64_t len() const override { return inner_.len(); }
  IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> buffer) const override {
    ++reads;
    // The minimum keeps first() within the buffer; a count above the span's size would be
    // undefined behaviour.
    return inner_.read_at(offset, buffer.first(std::min(buffer.size(), most_)));
  }
  // Mutable because read_at is const in the interface, yet has to count.
  mutable int reads = 0;

 private:
  const ByteSource& inner_;
  size_t most_;
};

// Flattens a result so that success and failure fit in the same table column; `ok` decides how
// `text` is to be read.
struct Outcome {
  bool ok;
  std::string text;  // the error text, or the bytes read as hex
};

// Two upper-case digits a byte without separators, so 0C 0D gives "0C0D" and an empty read gives
// "".
std::string hex(const Bytes& b) {
  std::string s;
  for (uint8_t v : b) s += fmt::format("{:02X}", v);
  return s;
}

Outcome outcome(const IoResult<Bytes>& r) {
  return r ? Outcome{true, hex(*r)} : Outcome{false, r.error().text()};
}

// The common reads behave alike on every kind of 16-byte source holding 00..0F.
TEST(ByteSource, BoundedReadsOnEverySource) {
  testing::TempDir dir;
  write_file(dir / "sixteen", counting_bytes(16));
  auto file = open_file_source((dir / "sixteen").string());
  ASSERT_TRUE(file) << file.error().text();
  MemorySource memory(counting_bytes(16));
  // The 0xEE filler around the 16 bytes makes a read that strays outside the window show up as EE
  // in the hex text.
  Bytes padded(100, 0xEE);
  std::copy_n(counting_bytes(16).begin(), 16, padded.begin() + 40);
  MemorySource outer(padded);
  SourceWindow window(outer, 40, 16);
  // Stores the complements FF down to F0. The window's inverted prefix of 512 covers its whole
  // length of 16, so reads through it give 00..0F again.
  MemorySource inverted_inner([] {
    Bytes b = counting_bytes(16);
    for (auto& v : b) v = static_cast<uint8_t>(~v);
    return b;
  }());
  InvertedWindow inverted(inverted_inner, 0, 16, 512);

  struct Case {
    const char* what;
    std::function<IoResult<Bytes>(const ByteSource&)> read;
    Outcome expected;
  };
  // Each helper returns a closure that runs later, once per source. Offset and size are captured
  // by value because the helper's parameters are gone by then.
  const auto exact = [](uint64_t offset, size_t n) {
    return [=](const ByteSource& s) -> IoResult<Bytes> {
      Bytes buf(n, 0);
      auto r = s.read_exact_at(offset, buf);
      if (!r) return unexpected(std::move(r).error());
      return buf;
    };
  };
  const auto vec = [](uint64_t offset, uint64_t length, uint64_t limit) {
    return [=](const ByteSource& s) { return s.read_vec_at(offset, length, limit); };
  };
  const auto upto = [](uint64_t offset, uint64_t maximum) {
    return [=](const ByteSource& s) { return s.read_vec_upto(offset, maximum); };
  };
  // The texts pin down the arithmetic and the order of the checks. An exact read names its end, 14
  // + 4 = 0x12, and stays at the largest value when kMax - 1 + 4 does not fit. read_vec_at checks
  // the limit first, then overflow, then the end: 2 bytes at kMax are refused for size under limit
  // 1 and for overflow under limit 2. read_vec_upto shortens the range instead, so a start past
  // the end gives an empty success.
  const std::vector<Case> cases = {
      {"exact inside", exact(12, 4), {true, "0C0D0E0F"}},
      {"exact one past the end", exact(14, 4), {false, "file ends before offset 0x12"}},
      {"exact empty past the end", exact(1000, 0), {true, ""}},
      {"exact at the largest offset",
       exact(kMax - 1, 4),
       {false, "file ends before offset 0xFFFFFFFFFFFFFFFF"}},
      {"vec inside", vec(1, 3, 3), {true, "010203"}},
      {"vec over the limit", vec(0, 65, 64), {false, "refusing a 65-byte read at 0x0 (limit 64)"}},
      {"vec over the limit inside",
       vec(0, 16, 15),
       {false, "refusing a 16-byte read at 0x0 (limit 15)"}},
      {"vec at the limit", vec(0, 16, 16), {true, hex(counting_bytes(16))}},
      {"vec empty at the end", vec(16, 0, 0), {true, ""}},
      {"vec empty past the end",
       vec(17, 0, 0),
       {false, "0x0 bytes at 0x11 run past the end of the file (0x10)"}},
      {"vec past the end",
       vec(10, 7, 64),
       {false, "0x7 bytes at 0xA run past the end of the file (0x10)"}},
      {"vec overflow", vec(kMax, 2, 2), {false, "offset overflow"}},
      {"vec overflow over the limit",
       vec(kMax, 2, 1),
       {false, "refusing a 2-byte read at 0xFFFFFFFFFFFFFFFF (limit 1)"}},
      // Nothing is allocated before the checks pass: a huge length fails at once.
      {"vec huge",
       vec(0, uint64_t{1} << 62, kMax),
       {false, "0x4000000000000000 bytes at 0x0 run past the end of the file (0x10)"}},
      {"upto inside", upto(13, 100), {true, "0D0E0F"}},
      {"upto capped", upto(0, 2), {true, "0001"}},
      {"upto at the end", upto(16, 10), {true, ""}},
      {"upto past the end", upto(kMax, 10), {true, ""}},
      {"upto zero", upto(3, 0), {true, ""}},
  };
  const std::vector<std::pair<const char*, const ByteSource*>> sources = {
      {"file", &*file}, {"memory", &memory}, {"window", &window}, {"inverted", &inverted}};
  for (const auto& [name, source] : sources) {
    EXPECT_EQ(source->len(), 16u) << name;
    std::array<uint8_t, 4> buf{};
    // A plain read_at at or past the end succeeds with 0 bytes. The offsets are the end itself,
    // one past it, and one where adding the buffer size would wrap.
    for (uint64_t at : {uint64_t{16}, uint64_t{17}, kMax}) {
      auto n = source->read_at(at, buf);
      ASSERT_TRUE(n) << name;
      EXPECT_EQ(*n, 0u) << name << " at " << at;
    }
    for (const Case& c : cases) {
      Outcome got = outcome(c.read(*source));
      EXPECT_EQ(got.ok, c.expected.ok) << name << ": " << c.what;
      EXPECT_EQ(got.text, c.expected.text) << name << ": " << c.what;
    }
  }

  // The table compares only texts, so the kinds are checked here: a limit or an overflow is
  // InvalidData, a range past the end is UnexpectedEof.
  auto refused = memory.read_vec_at(0, 65, 64);
  EXPECT_EQ(refused.error().kind, IoError::Kind::InvalidData);
  auto overflow = memory.read_vec_at(kMax, 2, 2);
  EXPECT_EQ(overflow.error().kind, IoError::Kind::InvalidData);
  auto past = memory.read_vec_at(10, 7, 64);
  EXPECT_EQ(past.error().kind, IoError::Kind::UnexpectedEof);
}

TEST(ByteSource, FileSizeIsTakenAtOpen) {
  testing::TempDir dir;
  write_file(dir / "f", counting_bytes(16));
  auto file = open_file_source((dir / "f").string());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->path(), (dir / "f").string());
  // Shrinks the file behind the open source. len() must keep saying 16, so the missing bytes come
  // to light only when a read reaches them.
  std::filesystem::resize_file(dir / "f", 8);
  EXPECT_EQ(file->len(), 16u);
  std::array<uint8_t, 8> buf{};
  // Asks for offsets 4 to 11 when only 4 to 7 are left; the error names the wanted end, 4 + 8 =
  // 0xC.
  auto r = file->read_exact_at(4, buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "file ends before offset 0xC");

  // A moved-from source no longer owns the file; the new owner still reads it.
  FileSource moved = std::move(*file);
  // Offsets 0 to 3 lie within the 8 bytes left after the shrink, so this read can be complete.
  auto again = moved.read_vec_at(0, 4, 4);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (Bytes{0, 1, 2, 3}));
}

TEST(ByteSource, NonRegularFilesAreRefused) {
  testing::TempDir dir;
  // The test opens no writer, so an ordinary blocking open for reading would hang on this path.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    std::filesystem::path path;
    IoError::Kind kind;
    std::string text;
  };
  // Os errors carry the platform's errno and message, here in their Linux wording. A path that
  // exists but is of the wrong type gets InvalidData, except for the folder, which is reported as
  // errno 21.
  for (const Case& c : {
           Case{dir / "missing", IoError::Kind::Os, "No such file or directory (os error 2)"},
           Case{dir / "folder", IoError::Kind::Os, "Is a directory (os error 21)"},
           Case{dir / "fifo", IoError::Kind::InvalidData, "not a regular file"},  // never blocks
           Case{"/dev/null", IoError::Kind::InvalidData, "not a regular file"},
       }) {
    auto r = open_file_source(c.path.string());
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().kind, c.kind) << c.path;
    EXPECT_EQ(r.error().text(), c.text) << c.path;
  }
}

TEST(ByteSource, WindowOffsetOverflowReadsNothing) {
  MemorySource inner(counting_bytes(16));
  // start + offset wraps past 2^64 for every offset from 3 on: the window must
  // not read inner bytes at the wrapped offset.
  SourceWindow window(inner, kMax - 2, 10);
  InvertedWindow inverted(inner, kMax - 2, 10, 512);
  // The element type is spelled out because the two pointers differ in type and a bare braced list
  // could not be deduced.
  for (const ByteSource* w : std::initializer_list<const ByteSource*>{&window, &inverted}) {
    std::array<uint8_t, 4> buf{};
    // Offset 5 is below the window's length of 10, so a length check alone lets it through. The
    // sum kMax - 2 + 5 wraps to 2, where the inner source does have bytes.
    auto n = w->read_at(5, buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
    auto exact = w->read_exact_at(5, buf);
    ASSERT_FALSE(exact);
    EXPECT_EQ(exact.error().kind, IoError::Kind::UnexpectedEof);
    EXPECT_EQ(exact.error().text(), "file ends before offset 0x9");
    // Offsets 3 and 4 fit the stated length, so the range check passes and the failure comes from
    // the read itself, naming 3 + 2 = 0x5.
    auto vec = w->read_vec_at(3, 2, 2);
    ASSERT_FALSE(vec);
    EXPECT_EQ(vec.error().text(), "file ends before offset 0x5");
  }
}

TEST(ByteSource, WindowReachingPastItsInnerSourceReadsShort) {
  MemorySource inner(counting_bytes(16));
  // The window claims 20 bytes from offset 10 of a 16-byte source, so only 16 - 10 = 6 exist
  // behind it, while len() still reports 20.
  SourceWindow window(inner, 10, 20);
  EXPECT_EQ(window.len(), 20u);
  std::array<uint8_t, 20> buf{};
  auto n = window.read_at(0, buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 6u);
  EXPECT_EQ(buf[0], 10);
  auto vec = window.read_vec_at(4, 4, 4);
  ASSERT_FALSE(vec);
  EXPECT_EQ(vec.error().text(), "file ends before offset 0x8");  // window offsets
  // The maximum is cut to the 18 bytes that len() promises after offset 2. Only 4 of them exist,
  // and the result is an error at 2 + 18 = 0x14, not a shorter vector.
  auto upto = window.read_vec_upto(2, 100);
  ASSERT_FALSE(upto);
  EXPECT_EQ(upto.error().text(), "file ends before offset 0x14");
}

TEST(ByteSource, InvertedWindowUndoesPrefixInEveryRead) {
  Bytes plain(1200);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + 3);
  Bytes stored(plain.size() + 50, 0x11);
  for (size_t i = 0; i < plain.size(); ++i) {
    // The prefix counts from the start of the window, not of the inner source: stored bytes 50 to
    // 561 are complemented and those from 562 on are plain.
    stored[50 + i] = i < 512 ? static_cast<uint8_t>(~plain[i]) : plain[i];
  }
  MemorySource inner(stored);
  InvertedWindow window(inner, 50, 1000, 512);

  auto whole = window.read_vec_at(0, 1000, 1000);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, Bytes(plain.begin(), plain.begin() + 1000));

  Bytes pieces;
  // The piece from 500 to 599 crosses the boundary at 512, so the inversion has to go by window
  // offset and not by position in the caller's buffer.
  for (uint64_t at = 0; at < 1000; at += 100) {
    auto piece = window.read_vec_at(at, 100, 100);
    ASSERT_TRUE(piece);
    pieces.insert(pieces.end(), piece->begin(), piece->end());
  }
  EXPECT_EQ(pieces, *whole);

  std::array<uint8_t, 1> one{};
  // Offset 511 is the last inverted byte and 512 the first plain one, which catches a boundary
  // that is off by one.
  ASSERT_TRUE(window.read_exact_at(511, one));
  EXPECT_EQ(one[0], plain[511]);
  ASSERT_TRUE(window.read_exact_at(512, one));
  EXPECT_EQ(one[0], plain[512]);
  EXPECT_EQ(*window.read_at(1000, one), 0u);

  // A prefix of 0 inverts nothing, so the stored complements come out as they are.
  InvertedWindow plain_window(inner, 50, 1000, 0);
  EXPECT_EQ(*plain_window.read_vec_at(0, 4, 4), Bytes(stored.begin() + 50, stored.begin() + 54));
}

// An empty needle gives nullopt here, whereas find_in_source gives `from` for one. In "aaab" the
// try at 0 matches two bytes and fails on the third, and the match at 1 overlaps it.
TEST(ByteSource, FindSubslice) {
  const auto find = [](std::string_view hay, std::string_view needle) {
    return find_subslice(std::span(reinterpret_cast<const uint8_t*>(hay.data()), hay.size()),
                         std::span(reinterpret_cast<const uint8_t*>(needle.data()), needle.size()));
  };
  EXPECT_EQ(find("abc", ""), std::nullopt);
  EXPECT_EQ(find("", ""), std::nullopt);
  EXPECT_EQ(find("ab", "abc"), std::nullopt);
  EXPECT_EQ(find("abc", "abc"), 0u);
  EXPECT_EQ(find("aaab", "aab"), 1u);
  EXPECT_EQ(find("xyzxyz", "yz"), 1u);
  EXPECT_EQ(find("abcd", "cd"), 2u);
  EXPECT_EQ(find("abcd", "ce"), std::nullopt);
}

TEST(ByteSource, FindInSourceAcrossChunks) {
  // Has to agree with the chunk size find_in_source uses, or the read counts below no longer test
  // a chunk boundary.
  constexpr uint64_t kChunk = 4u << 20;
  const Bytes needle = {'N', 'E', 'E', 'D', 'L', 'E', '!', '?'};
  const auto source_with = [&](std::vector<uint64_t> at) {
    Bytes b(kChunk + 64, 0);
    for (uint64_t p : at) std::copy(needle.begin(), needle.end(), b.begin() + p);
    return MemorySource(std::move(b));
  };
  const auto find = [&](const ByteSource& s, uint64_t from, uint64_t to) {
    auto r = find_in_source(s, needle, from, to);
    // ASSERT_TRUE cannot stand in a lambda that returns a value, so a failure is recorded and the
    // search then counts as finding nothing.
    EXPECT_TRUE(r);
    return r ? *r : std::nullopt;
  };

  // 2 bytes before the 4 MiB mark, inside the first chunk.
  MemorySource early = source_with({kChunk - 2});
  CountingSource early_count(early);
  EXPECT_EQ(find(early_count, 0, kMax), kChunk - 2);
  EXPECT_EQ(early_count.reads, 1);

  // Straddling the end of the first chunk (needle length + 4 MiB): found in the second.
  const uint64_t straddle = kChunk + needle.size() - 2;
  MemorySource late = source_with({straddle});
  CountingSource late_count(late);
  EXPECT_EQ(find(late_count, 0, kMax), straddle);
  EXPECT_EQ(late_count.reads, 2);

  // Only matches wholly before `to` count.
  EXPECT_EQ(find(late, 0, straddle + needle.size() - 1), std::nullopt);
  // The needle's 8 bytes end exactly at `to`, which is exclusive; with `to` one lower, as above,
  // the last byte is cut off and nothing matches.
  EXPECT_EQ(find(late, 0, straddle + needle.size()), straddle);
  EXPECT_EQ(find(late, straddle + 1, kMax), std::nullopt);
  EXPECT_EQ(find(late, straddle, kMax), straddle);

  // An empty needle gives `from`, even past the end; from >= end reads nothing.
  CountingSource idle(late);
  // Called directly because the `find` helper fixes the needle.
  auto empty = find_in_source(idle, {}, kMax - 1, 10);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, kMax - 1);
  EXPECT_EQ(find(idle, late.len(), kMax), std::nullopt);
  EXPECT_EQ(find(idle, 100, 100), std::nullopt);
  EXPECT_EQ(idle.reads, 0);

  // A short read ends the search after that chunk.
  MemorySource small = [&] {
    Bytes b(200, 0);
    std::copy(needle.begin(), needle.end(), b.begin() + 150);
    return MemorySource(b);
  }();
  // The needle lies at 150, but the first read gives 100 of the 200 bytes and is taken as the end
  // of the data. The uncapped search after it finds the needle in the same source.
  CountingSource trickle(small, 100);
  EXPECT_EQ(find(trickle, 0, kMax), std::nullopt);
  EXPECT_EQ(find(small, 0, kMax), 150u);
}

TEST(ByteSource, FindInSourcePassesReadErrorsOn) {
  class Failing final : public ByteSource {
   public:
    // Must be above 0: a search whose start is not below the end returns without reading, and the
    // error would not be reached.
    uint64_t len() const override { return 100; }
    IoResult<size_t> read_at(uint64_t, std::span<uint8_t>) const override {
      return unexpected(IoError::os(5));
    }
  } failing;
  const Bytes needle = {1, 2};
  auto r = find_in_source(failing, needle, 0, 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Input/output error (os error 5)");
}

}  // namespace
}  // namespace tarnsight
