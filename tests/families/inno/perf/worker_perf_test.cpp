// Hostile installers through the worker: processor time and peak memory of
// the worker process.
#include <gtest/gtest.h>

#include "../inno_test_kit.h"
#include "support/cpu_time.h"
#include "support/temp_dir.h"
#include "support/worker_job.h"

namespace tarnsight::inno::test {
namespace {

testing::WorkerRun run_worker(const std::string& job) {
  testing::WorkerRun r = testing::run_worker_measured(job);
  EXPECT_TRUE(testing::exited_cleanly(r));
  return r;
}

std::string extract_job(const std::filesystem::path& file, const std::filesystem::path& out) {
  return R"({"op":"extract_to","path":")" + file.string() +
         R"(","payload_id":"inno:file:0","out":")" + out.string() + R"("})";
}

// A file that declares 2 GiB in a chunk that ends early fails for about what
// extracting the sound installer's file costs, and holds little memory.
TEST(InnoExtractPerf, HugeFileFailsFastAndSmall) {
  testing::TempDir dir;
  FixtureSpec s = testing::inno_preset("full", inno_version(6, 0, 0), true);
  write_bytes(dir / "sound.exe", testing::write_inno_installer(s).bytes);
  s.huge_file_size = 0x7FFFFFFFull;
  write_bytes(dir / "h.exe", testing::write_inno_installer(s).bytes);
  const testing::WorkerRun sound = run_worker(extract_job(dir / "sound.exe", dir / "s.bin"));
  EXPECT_EQ(sound.reply.rfind(R"({"ok":)", 0), 0u) << sound.reply;
  testing::WorkerRun r = run_worker(extract_job(dir / "h.exe", dir / "o.bin"));
  EXPECT_EQ(r.reply, R"({"err":"decompressing file data: chunk data ends early"})");
  EXPECT_TRUE(testing::at_most_times(r.cpu, 10, sound.cpu));
  // Nothing is sized by the declared 2 GiB: the worker's peak is about 10 MiB.
  if (testing::worker_peak_is_its_own()) {
    EXPECT_LT(r.peak_bytes, 256ull << 20);
  }
}

// Setup data made to cost: each answers for no more than a few times what a
// sound installer of its kind costs, the header block bomb against a sound
// header block padded to just under the 64 MiB it is refused above.
TEST(InnoReportPerf, HostileSetupDataAnswersInTime) {
  struct Case {
    const char* name;
    void (*adjust)(FixtureSpec&);
    bool large_block;  // measured against the padded header block
  };
  const Case cases[] = {
      {"const-bomb",
       [](FixtureSpec& s) {
         std::string dir;
         for (int i = 0; i < 200; ++i) dir += "{app}\\";
         s.header.default_dir_name = dir + "x";
       },
       false},
      {"big-count", [](FixtureSpec& s) { s.file_count_override = 100000000; }, false},
      {"block-bomb",
       [](FixtureSpec& s) { s.header_block_contents = InnoBytes(67108864 + 4096, 0); }, true},
      {"header-crc", [](FixtureSpec& s) { s.break_header_block_crc = true; }, false},
  };
  testing::TempDir dir;
  auto inspect = [&](const FixtureSpec& s) {
    write_bytes(dir / "f.exe", testing::write_inno_installer(s).bytes);
    testing::WorkerRun r = run_worker(testing::inspect_job((dir / "f.exe").string()));
    EXPECT_EQ(r.reply.rfind(R"({"ok":)", 0), 0u) << r.reply.substr(0, 300);
    return r.cpu;
  };
  const FixtureSpec sound = testing::inno_preset("full", inno_version(6, 0, 0), true);
  FixtureSpec padded = sound;
  InnoBytes block = testing::inno_header_block(sound);
  block.resize(67108864 - 4096, 0);
  padded.header_block_contents = block;
  const auto small = inspect(sound);
  const auto large = inspect(padded);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureSpec s = sound;
    c.adjust(s);
    EXPECT_TRUE(
        testing::at_most_times(inspect(s), c.large_block ? 5 : 10, c.large_block ? large : small));
  }
}

}  // namespace
}  // namespace tarnsight::inno::test
