#include <gtest/gtest.h>
#include <sys/resource.h>


#include "../inno_test_kit.h"
#include "families/inno/header.h"

namespace tarnsight::inno::test {
namespace {

// Processor time of this process: the work done, whatever else the machine runs.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

uint64_t peak_memory_bytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return uint64_t(u.ru_maxrss) * 1024;
}

// A [Files] count equal to the bytes left over 64 MiB of zeros: the records
// are read one by one to the end of the block, nothing is sized by the count.
TEST(InnoParserPerf, HugeCountsAllocateNothing) {
  constexpr size_t kBlock = 64u << 20;
  FixtureSpec s = testing::inno_preset("minimal", inno_version(6, 0, 0), true);
  s.languages.clear();
  s.files.clear();
  s.payloads.clear();
  InnoBytes header = testing::inno_header_block(s);
  SetupReader r{header, 0, true};
  ASSERT_TRUE(read_setup_header(r, s.version, true).has_value());
  s.file_count_override = static_cast<uint32_t>(kBlock - r.position);
  InnoBytes contents = testing::inno_header_block(s);
  contents.resize(static_cast<size_t>(r.position));
  contents.resize(kBlock, 0);
  s.header_block_contents = contents;
  InnoBytes bytes = testing::write_inno_installer(s).bytes;

  const double start = cpu_seconds();
  auto d = parse_bytes(bytes);
  const double took = cpu_seconds() - start;
  ASSERT_TRUE(d.has_value());
  EXPECT_FALSE(d->header.has_value());
  ASSERT_TRUE(d->note.has_value());
  EXPECT_NE(d->note->find("header data ends early"), std::string::npos) << *d->note;
  std::printf("parse %.2f s of processor time, peak %llu MiB\n", took, static_cast<unsigned long long>(peak_memory_bytes() >> 20));
  EXPECT_LT(took, 5.0);
  EXPECT_LT(peak_memory_bytes(), 1ull << 30);
}

}  // namespace
}  // namespace tarnsight::inno::test
