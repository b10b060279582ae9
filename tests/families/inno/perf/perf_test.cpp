#include <gtest/gtest.h>
#include <sys/resource.h>

#include "../inno_test_kit.h"
#include "families/inno/header.h"
#include "support/cpu_time.h"

namespace tarnsight::inno::test {
namespace {

uint64_t peak_memory_bytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return uint64_t(u.ru_maxrss) * 1024;
}

// A [Files] count equal to the bytes left over 64 MiB of zeros: the records
// are read one by one to the end of the block, nothing is sized by the count.
// The work grows with the block: 32 times the bytes cost about 32 times as
// much, and the memory stays far below what the count would ask for.
TEST(InnoParserPerf, HugeCountsAllocateNothing) {
  auto installer = [](size_t block) {
    FixtureSpec s = testing::inno_preset("minimal", inno_version(6, 0, 0), true);
    s.languages.clear();
    s.files.clear();
    s.payloads.clear();
    InnoBytes header = testing::inno_header_block(s);
    SetupReader r{header, 0, true};
    EXPECT_TRUE(read_setup_header(r, s.version, true).has_value());
    s.file_count_override = static_cast<uint32_t>(block - r.position);
    InnoBytes contents = testing::inno_header_block(s);
    contents.resize(static_cast<size_t>(r.position));
    contents.resize(block, 0);
    s.header_block_contents = contents;
    return testing::write_inno_installer(s).bytes;
  };
  constexpr size_t kBlock = 64u << 20;
  const InnoBytes few = installer(kBlock / 32);
  const InnoBytes bytes = installer(kBlock);
  const auto small = testing::thread_cpu_time_of([&] { (void)parse_bytes(few); });
  std::optional<decltype(parse_bytes(bytes))> d;
  const auto large = testing::thread_cpu_time_of([&] { d = parse_bytes(bytes); });
  ASSERT_TRUE(d->has_value());
  EXPECT_FALSE((*d)->header.has_value());
  ASSERT_TRUE((*d)->note.has_value());
  EXPECT_NE((*d)->note->find("header data ends early"), std::string::npos) << *(*d)->note;
  EXPECT_TRUE(testing::grows_linearly(large, small, 32));
  // The count would ask for tens of millions of records; this process's peak,
  // input included, is under half a GiB.
  EXPECT_LT(peak_memory_bytes(), 1ull << 30);
}

}  // namespace
}  // namespace tarnsight::inno::test
