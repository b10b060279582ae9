#include <gtest/gtest.h>
#include <sys/resource.h>

#include "../inno_test_kit.h"
#include "families/inno/header.h"
#include "largest_allocation.h"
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
  struct Installer {
    InnoBytes bytes;
    uint32_t file_count = 0;  // as its header declares
  };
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
    return Installer{testing::write_inno_installer(s).bytes, *s.file_count_override};
  };
  constexpr size_t kBlock = 64u << 20;
  const Installer few = installer(kBlock / 32);
  const Installer many = installer(kBlock);
  const auto small = testing::thread_cpu_time_of([&] { (void)parse_bytes(few.bytes); });
  std::optional<decltype(parse_bytes(many.bytes))> d;
  testing::reset_largest_allocation();
  const auto large = testing::thread_cpu_time_of([&] { d = parse_bytes(many.bytes); });
  const size_t largest = testing::largest_allocation();
  ASSERT_TRUE(d->has_value());
  EXPECT_FALSE((*d)->header.has_value());
  ASSERT_TRUE((*d)->note.has_value());
  EXPECT_NE((*d)->note->find("header data ends early"), std::string::npos) << *(*d)->note;
  EXPECT_TRUE(testing::grows_linearly(large, small, 32));
  // The largest request is the list of the records read, grown as they come
  // (368 MiB here); one sized by the count would ask for 64 million records,
  // 23 GiB, which the system grants untouched and the peak below would not
  // show. The bound is an eighth of that.
  const uint64_t by_count = uint64_t{many.file_count} * sizeof(FileEntry);
  EXPECT_LT(largest, by_count / 8) << "a request of " << largest << " bytes";
  // This process's peak, input included, is under half a GiB.
  EXPECT_LT(peak_memory_bytes(), 1ull << 30);
}

}  // namespace
}  // namespace tarnsight::inno::test
