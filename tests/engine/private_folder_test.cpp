/*
 * Checks the folder and file handling behind private work copies: clearing out empty folders,
 * choosing and vetting the per-user temporary folder, cleaning up after a failed write, and
 * comparing paths. The tests work on real folders inside a temporary directory. Those that need
 * the private folder share a fixture which points the environment into that directory, so the
 * user's own folders play no part.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <vector>

#include "engine/payload_output.h"
#include "platform/dir_tree.h"
#include "platform/private_temp.h"
#include "support/temp_dir.h"

namespace tarnsight::platform {
namespace {

namespace fs = std::filesystem;

// kept.txt holds "full" in place, and "full" and the link in turn hold "out", while "a/b/c" and
// "full/deeper" go. A folder is removed only once nothing is left in it.
TEST(WorkerJobs, RemoveDirTreeRemovesOnlyEmptyFolders) {
  testing::TempDir dir;
  const fs::path out = dir / "out";
  fs::create_directories(out / "a" / "b" / "c");
  fs::create_directories(out / "full" / "deeper");
  std::ofstream(out / "full" / "kept.txt") << "x";
  fs::create_directories(dir / "outside" / "empty");
  fs::create_directory_symlink(dir / "outside", out / "link");
  remove_dir_tree(out);
  EXPECT_FALSE(fs::exists(out / "a"));
  EXPECT_FALSE(fs::exists(out / "full" / "deeper"));
  EXPECT_TRUE(fs::exists(out / "full" / "kept.txt"));
  EXPECT_TRUE(fs::is_symlink(out / "link"));           // never removed ...
  EXPECT_TRUE(fs::exists(dir / "outside" / "empty"));  // ... nor entered
  EXPECT_TRUE(fs::exists(out));

  // With the link and the file gone only empty folders remain, so the second call takes the root
  // as well.
  fs::remove(out / "link");
  fs::remove(out / "full" / "kept.txt");
  remove_dir_tree(out);
  EXPECT_FALSE(fs::exists(out));
  remove_dir_tree(dir / "missing");  // nothing there: nothing happens
}

class PrivateFolder : public ::testing::Test {
 protected:
  // Must be declared before tmpdir_, whose initialiser uses it; destruction runs in reverse, so
  // the environment scope ends while the directory still exists.
  testing::TempDir dir_;
  testing::TmpdirScope tmpdir_{dir_.path(), dir_ / "run"};
};

TEST_F(PrivateFolder, PlaceAndChecks) {
  // On disk below TMPDIR, whatever the session's runtime folder.
  const fs::path mine = testing::private_temp_below(dir_.path());
  EXPECT_EQ(private_temp_folder_path(), mine);
  EXPECT_EQ(former_private_temp_folder_path(), dir_ / "run" / "Tarnsight");
  ::setenv("XDG_RUNTIME_DIR", "relative/run", 1);
  // A relative runtime folder gives no former path at all, and the current path does not depend on
  // it.
  EXPECT_EQ(private_temp_folder_path(), mine);
  EXPECT_EQ(former_private_temp_folder_path(), std::nullopt);

  auto made = private_temp_folder();
  ASSERT_TRUE(made) << made.error();
  struct stat st {};
  ASSERT_EQ(::lstat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(private_temp_folder());  // an existing private folder is fine

  // Three things get this same refusal: a folder with group access, a link and a plain file.
  const std::string refusal = mine.string() + ": not a private folder of this user";
  ::chmod(mine.c_str(), 0750);
  ASSERT_FALSE(private_temp_folder());
  EXPECT_EQ(private_temp_folder().error(), refusal);

  fs::remove(mine);
  // The link's target is a private 0700 folder, so the refusal can only be about the link itself.
  fs::create_directory(dir_ / "real");
  ::chmod((dir_ / "real").c_str(), 0700);
  fs::create_directory_symlink(dir_ / "real", mine);
  ASSERT_FALSE(private_temp_folder());
  EXPECT_EQ(private_temp_folder().error(), refusal);

  fs::remove(mine);
  std::ofstream(mine) << "a file";
  ASSERT_FALSE(private_temp_folder());
  EXPECT_EQ(private_temp_folder().error(), refusal);
}

TEST_F(PrivateFolder, AFailedWriteLeavesNoPartialWorkFile) {
  const fs::path file = dir_ / "work.bin";
  const std::vector<uint8_t> bytes(100000, 7);
  // Files may grow to 60,000 bytes only: the write fails part-way.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 60000;
  // Past the limit the system sends SIGXFSZ, which would end the test process. Ignored, it lets
  // the write return error 27 instead.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  {
    // 100,000 bytes against a limit of 60,000: expect still agrees, so the failure comes from
    // write. The block ends the sink's life before the file is looked for.
    PayloadFileSink sink(file.string(), PayloadFileSink::Mode::PrivateFile);
    EXPECT_TRUE(sink.expect(bytes.size()));
    EXPECT_FALSE(sink.write(bytes));
    EXPECT_EQ(sink.failure(), "File too large (os error 27)");
  }
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(fs::exists(file));
  PayloadFileSink sink(file.string(), PayloadFileSink::Mode::PrivateFile);
  ASSERT_TRUE(sink.write(bytes) && sink.finish());
  EXPECT_EQ(fs::file_size(file), bytes.size());
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PrivateFolder, PathIsWithin) {
  EXPECT_TRUE(path_is_within("/run/u/Tarnsight/payloads", "/run/u/Tarnsight"));
  EXPECT_TRUE(path_is_within("/run/u/Tarnsight", "/run/u/Tarnsight/"));
  // ".." is resolved first, giving /run/u/Tarnsight/p. Whole path components are compared, so the
  // shared text prefix of Tarnsight2 below does not count.
  EXPECT_TRUE(path_is_within("/run/u/x/../Tarnsight/p", "/run/u/Tarnsight"));
  EXPECT_FALSE(path_is_within("/run/u/Tarnsight2/p", "/run/u/Tarnsight"));
  EXPECT_FALSE(path_is_within("/run/u", "/run/u/Tarnsight"));
}

}  // namespace
}  // namespace tarnsight::platform
