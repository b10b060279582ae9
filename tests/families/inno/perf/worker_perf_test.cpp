// Hostile installers through the worker: processor time and peak memory of
// the worker process.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "../inno_test_kit.h"
#include "support/temp_dir.h"
#include "support/worker_job.h"

namespace tarnsight::inno::test {
namespace {

testing::WorkerRun run_worker(const std::string& job) {
  testing::WorkerRun r = testing::run_worker_measured(job);
  EXPECT_TRUE(testing::exited_cleanly(r));
  return r;
}

TEST(InnoExtractPerf, HugeFileFailsFastAndSmall) {
  testing::TempDir dir;
  FixtureSpec s = testing::inno_preset("full", inno_version(6, 0, 0), true);
  s.huge_file_size = 0x7FFFFFFFull;
  write_bytes(dir / "h.exe", testing::write_inno_installer(s).bytes);
  testing::WorkerRun r = run_worker(R"({"op":"extract_to","path":")" + (dir / "h.exe").string() +
                                    R"(","payload_id":"inno:file:0","out":")" +
                                    (dir / "o.bin").string() + R"("})");
  EXPECT_EQ(r.reply, R"({"err":"decompressing file data: chunk data ends early"})");
  std::printf("huge-file: %.2f s of processor time, peak %llu MiB\n", r.cpu_seconds,
              static_cast<unsigned long long>(r.peak_bytes >> 20));
  EXPECT_LT(r.cpu_seconds, 5.0);
  // A child's peak counts the pages it shared with this process before exec,
  // so the bound is read only when this process is small (one test per run).
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  if (uint64_t(self.ru_maxrss) * 1024 < (64ull << 20)) EXPECT_LT(r.peak_bytes, 256ull << 20);
}

TEST(InnoReportPerf, HostileSetupDataAnswersInTime) {
  struct Case {
    const char* name;
    void (*adjust)(FixtureSpec&);
    double seconds;
  };
  const Case cases[] = {
      {"const-bomb",
       [](FixtureSpec& s) {
         std::string dir;
         for (int i = 0; i < 200; ++i) dir += "{app}\\";
         s.header.default_dir_name = dir + "x";
       },
       10.0},
      {"big-count", [](FixtureSpec& s) { s.file_count_override = 100000000; }, 5.0},
      {"block-bomb", [](FixtureSpec& s) { s.header_block_contents = InnoBytes(67108864 + 4096, 0); },
       5.0},
      {"header-crc", [](FixtureSpec& s) { s.break_header_block_crc = true; }, 5.0},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureSpec s = testing::inno_preset("full", inno_version(6, 0, 0), true);
    c.adjust(s);
    write_bytes(dir / "f.exe", testing::write_inno_installer(s).bytes);
    testing::WorkerRun r = run_worker(testing::inspect_job((dir / "f.exe").string()));
    EXPECT_EQ(r.reply.rfind(R"({"ok":)", 0), 0u) << r.reply.substr(0, 300);
    std::printf("%s: %.2f s of processor time\n", c.name, r.cpu_seconds);
    EXPECT_LT(r.cpu_seconds, c.seconds);
  }
}

}  // namespace
}  // namespace tarnsight::inno::test
