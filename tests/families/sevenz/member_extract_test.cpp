// 7z members through the payload jobs: a damaged member is refused by its CRC
// with nothing left behind, and a member at the end of a large BCJ2 folder is
// extracted in bounded memory.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "engine/payload_job.h"
#include "formats/sevenz/archive.h"
#include "support/sanitizer.h"
#include "support/temp_dir.h"
#include "support/worker_job.h"

using namespace tarnsight;

namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(TARNSIGHT_FIXTURES_OUT) / "sevenz";

Bytes file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace

TEST(SevenZMemberExtract, DamagedStoredMemberIsRefusedByItsCrc) {
  tarnsight::testing::TempDir dir;
  // copy.7z keeps a.txt stored in a folder of its own; one letter changes case.
  Bytes bytes = file_bytes(kFixtures / "copy.7z");
  const std::string text = "hello from a.txt";
  const auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
  ASSERT_NE(at, bytes.end());
  at[6] ^= 0x20;
  const fs::path damaged = dir / "damaged.7z";
  write_file(damaged, bytes);
  auto source = open_file_source(damaged.string());
  ASSERT_TRUE(source);
  auto archive = open_7z_archive(*source);
  ASSERT_TRUE(archive) << archive.error();
  size_t index = 0;
  while (index < archive->files.size() && archive->files[index].name != "a.txt") ++index;
  ASSERT_LT(index, archive->files.size());
  const SevenZipFile& member = archive->files[index];
  ASSERT_TRUE(member.crc_defined);
  const std::string id = "7z:" + std::to_string(index);
  const std::string changed = "hello From a.txt\n";
  const std::string sentence = fmt::format(
      "a.txt is damaged: its bytes have CRC {:08X} but the 7z archive records {:08X}",
      crc32_z(0, reinterpret_cast<const Bytef*>(changed.data()), changed.size()), member.crc);

  // The bytes were written as they came; the refusal removes them.
  const fs::path out = dir / "a.txt";
  auto refused = run_extract_to(job::ExtractTo{damaged.string(), id, out.string()});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), sentence);
  EXPECT_FALSE(fs::exists(out));

  const fs::path work = dir / "work";
  auto payload = run_payload_job(job::Payload{damaged.string(), id, "a.txt", {}, work.string()});
  ASSERT_FALSE(payload);
  EXPECT_EQ(payload.error(), sentence);
  EXPECT_TRUE(fs::is_empty(work));

  // The untouched archive extracts as before.
  auto good = run_extract_to(job::ExtractTo{(kFixtures / "copy.7z").string(), id, out.string()});
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(file_bytes(out), file_bytes(kFixtures / "src" / "a.txt"));
}

TEST(SevenZMemberExtract, LastMemberOfALargeBcj2FolderInBoundedMemory) {
  tarnsight::testing::TempDir dir;
  const fs::path archive_path = kFixtures / "bcj2_big.7z";
  auto source = open_file_source(archive_path.string());
  ASSERT_TRUE(source);
  auto archive = open_7z_archive(*source);
  ASSERT_TRUE(archive) << archive.error();
  ASSERT_EQ(archive->files.size(), 2u);
  ASSERT_EQ(archive->folders.size(), 1u);
  // The folder is far larger than the memory the worker may use for it.
  ASSERT_GE(archive->files[0].size, 96u << 20);

  const fs::path out = dir / "tail.bin";
  const std::string job = nlohmann::json{
      {"op", "extract_to"},
      {"path", archive_path.string()},
      {"payload_id", "7z:1"},
      {"out", out.string()}}.dump();
  const tarnsight::testing::WorkerRun run = tarnsight::testing::run_worker_measured(job);
  EXPECT_TRUE(tarnsight::testing::exited_cleanly(run));
  EXPECT_EQ(run.reply, "{\"ok\":1024}");
  EXPECT_EQ(file_bytes(out), file_bytes(kFixtures / "src" / "tail.bin"));
  // The coders' dictionaries are 1 MiB each; the rest is the worker itself.
  if (!tarnsight::testing::kSanitizedBuild) {
    EXPECT_LT(run.peak_bytes, uint64_t{48} << 20);
  }
}
