/*
 * Tests how the companion program is looked up, started, and handed either a file or a payload
 * extracted from one. A shell script plays the companion: fake_companion writes one that appends
 * its arguments to a record file, and wait_for polls that file, because the program runs on its
 * own after the command has answered. Lookup and the payload folder depend on environment
 * variables, which hold for the whole process, so the order of setting, checking and unsetting
 * them matters.
 */
#include "app/companion.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "command_harness.h"
#include "worker_env.h"

namespace tarnsight {
namespace {

namespace fs = std::filesystem;
using testing::WorkerEnv;

// A fake companion that records its arguments.
fs::path fake_companion(const fs::path& base, const fs::path& record, mode_t mode = 0755) {
  fs::create_directories(base / "Peregrim");
  const fs::path exe = base / "Peregrim" / "Peregrim.exe";
  // Appends one argument per line, so a second start or an extra argument would show up as another
  // line. The temporary stream is closed at the end of the statement, which leaves the script
  // complete on disk before it can be run.
  std::ofstream(exe) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record.string() << "'\n";
  ::chmod(exe.c_str(), mode);
  return exe;
}

// The record once its line is written whole; waits at most 30 s.
std::string wait_for(const fs::path& p) {
  std::string text;
  // 1500 polls of 20 ms make the 30 s. On a timeout the text read so far comes back, possibly
  // empty, and the caller's comparison fails instead of hanging.
  for (int i = 0; i < 1500 && (text.empty() || text.back() != '\n'); ++i) {
    usleep(20000);
    std::ifstream f(p);
    text.assign(std::istreambuf_iterator<char>(f), {});
  }
  return text;
}

TEST(Companion, FolderNameIsSipHashOfPathAndPayloadId) {
  EXPECT_EQ(companion_folder_name("/tmp/setup.exe", "nsis:file:3"), "peregrima67312eb36718ae9");
  EXPECT_NE(companion_folder_name("/tmp/setup.exe", "nsis:file:4"),
            companion_folder_name("/tmp/setup.exe", "nsis:file:3"));
  // Eight letters of "peregrim" and 16 hex digits, a 64-bit hash, make 24.
  EXPECT_EQ(companion_folder_name("/tmp/setup.exe", "nsis:file:3").size(), 24u);
}

TEST(Companion, LookupOrderAndWhatCountsAsInstalled) {
  WorkerEnv env;  // LOCALAPPDATA = dir/lad
  ::unsetenv("ProgramFiles");
  testing::CommandHarness h;
  EXPECT_EQ(h.text("peregrim_installed"), "ok:false");
  EXPECT_EQ(h.text("open_in_peregrim", R"({"path":"/x"})"), "err:Peregrim isn't installed");

  fs::create_directories(env.dir() / "pf" / "Peregrim" / "Peregrim.exe");  // a folder
  ::setenv("ProgramFiles", (env.dir() / "pf").c_str(), 1);
  // The path exists but is a directory, so testing for mere existence would be wrong here.
  EXPECT_EQ(h.text("peregrim_installed"), "ok:false");
  fs::remove_all(env.dir() / "pf");
  const fs::path machine = fake_companion(env.dir() / "pf", env.dir() / "pf.txt");
  EXPECT_EQ(find_companion_exe(), machine);
  const fs::path user = fake_companion(env.dir() / "lad", env.dir() / "user.txt");
  // With both copies in place, the one under LOCALAPPDATA wins over ProgramFiles.
  EXPECT_EQ(find_companion_exe(), user);
  EXPECT_EQ(h.text("peregrim_installed"), "ok:true");
  ::unsetenv("ProgramFiles");
}

TEST(Companion, StartsWithTheFileOrTheExtractedPayload) {
  WorkerEnv env;
  ::setenv("XDG_RUNTIME_DIR", (env.dir() / "run").c_str(), 1);
  fs::create_directory(env.dir() / "run");
  ::chmod((env.dir() / "run").c_str(), 0700);
  const fs::path record = env.dir() / "started.txt";
  fake_companion(env.dir() / "lad", record);
  testing::CommandHarness h(env.test_worker());
  // Without a payload id no worker starts: a fault in every worker changes nothing.
  env.fault("panic");
  EXPECT_EQ(h.text("open_in_peregrim", R"({"path":"/some/setup.exe"})"), "ok:null");
  EXPECT_EQ(wait_for(record), "/some/setup.exe\n");
  // With one, the worker's own failure comes back unchanged and nothing starts.
  fs::remove(record);
  // The fault is still set, so the worker that should extract the payload panics.
  const std::string failed =
      h.text("open_in_peregrim", R"({"path":"/some/setup.exe","payloadId":"nsis:file:3"})");
  EXPECT_TRUE(failed.starts_with("err:The engine stopped while reading this file")) << failed;
  EXPECT_FALSE(fs::exists(record));
  // The folder outlives the failed extraction, which lets its place and its mode be checked here.
  const fs::path folder = env.dir() / "run" / "Tarnsight" / "Tarnsight" / "payloads" /
                          companion_folder_name("/some/setup.exe", "nsis:file:3");
  EXPECT_TRUE(fs::is_directory(folder)) << folder;
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::unsetenv("XDG_RUNTIME_DIR");

  // A companion that cannot be run.
  env.fault("");
  fs::remove_all(env.dir() / "lad" / "Peregrim");
  fake_companion(env.dir() / "lad", record, 0644);
  // Mode 0644 lacks the execute bit. The lookup still finds the file, so the answer is the start's
  // own error and not "isn't installed".
  EXPECT_EQ(h.text("open_in_peregrim", R"({"path":"/x"})"),
            "err:Couldn't start Peregrim: Permission denied (os error 13)");
}

}  // namespace
}  // namespace tarnsight
