/*
 * Tests log lines, the choice of log folder, rotation by size, a folder that can't be created, and
 * the text of a failure report. Tests that depend on the log's location steer it through
 * environment variables, which they change with a scoped helper. The environment belongs to the
 * whole process, so these tests must not run on parallel threads.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "platform/fatal.h"
#include "platform/log.h"
#include "support/temp_dir.h"

namespace tarnsight::platform {
namespace {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets environment variables for one test and puts them back.
class ScopedEnv {
 public:
  // A null value unsets the variable. The former value is copied before the change, because a
  // later setenv may invalidate the pointer that getenv returned.
  void set(const char* name, const char* value) {
    const char* old = ::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // Undone newest first: a variable set to "/lad" and then unset has its outside value saved
    // first and "/lad" second, so the outside value must be written back last.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(LogFile, LineFormat) {
  EXPECT_EQ(format_log_line("INFO", "start", 0, 42), "1970-01-01T00:00:00Z INFO  [42] start\n");
  // Continuation lines are indented by four spaces, so a message can't forge the start of an
  // entry.
  EXPECT_EQ(format_log_line("ERROR", "a\nb", 951782400, 7),
            "2000-02-29T00:00:00Z ERROR [7] a\n    b\n");
  // A trailing newline still produces an indented empty line, and the carriage return is kept.
  EXPECT_EQ(format_log_line("PANIC", "x\r\n", 4102444799, 1),
            "2099-12-31T23:59:59Z PANIC [1] x\r\n    \n");
  // Times before the epoch are clamped to it.
  EXPECT_EQ(log_timestamp(-5), "1970-01-01T00:00:00Z");
}

TEST(LogFile, FolderFollowsTheEnvironment) {
  ScopedEnv env;
  env.set("LOCALAPPDATA", "/lad");
  EXPECT_EQ(log_file_path(), "/lad/Tarnsight/logs/tarnsight.log");
  env.set("LOCALAPPDATA", nullptr);
  env.set("XDG_STATE_HOME", "/state");
  EXPECT_EQ(log_folder(), "/state/Tarnsight/logs");
  env.set("XDG_STATE_HOME", nullptr);
  env.set("HOME", "/home/u");
  EXPECT_EQ(log_folder(), "/home/u/.local/state/Tarnsight/logs");
}

TEST(LogFile, RotatesOnlyPastOneMebibyte) {
  testing::TempDir dir;
  ScopedEnv env;
  env.set("LOCALAPPDATA", dir.path().c_str());
  const auto file = log_file_path();
  auto rotated = file;
  rotated.replace_extension("log.1");

  write_log_line("INFO", "first");  // creates the folders
  // Exactly at the limit doesn't rotate; the size is checked before the line is added, so the file
  // may end up larger.
  std::filesystem::resize_file(file, kLogRotateBytes);
  write_log_line("INFO", "kept");
  EXPECT_FALSE(std::filesystem::exists(rotated));
  EXPECT_GT(std::filesystem::file_size(file), kLogRotateBytes);
  EXPECT_TRUE(read_file(file).ends_with("] kept\n"));

  // An earlier rotated file is overwritten, as the size checked below shows.
  std::ofstream(rotated) << "older";
  std::filesystem::resize_file(file, kLogRotateBytes + 1);
  write_log_line("ERROR", "fresh");
  EXPECT_EQ(std::filesystem::file_size(rotated), kLogRotateBytes + 1);
  const std::string text = read_file(file);
  EXPECT_NE(text.find(" ERROR ["), std::string::npos);
  EXPECT_TRUE(text.ends_with("] fresh\n")) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST(LogFile, UnwritableFolderIsIgnored) {
  testing::TempDir dir;
  std::ofstream(dir / "blocker") << "a file where the folder should be";
  ScopedEnv env;
  // The path runs through a regular file, so creating folders below it fails.
  env.set("LOCALAPPDATA", (dir / "blocker").c_str());
  write_log_line("INFO", "lost");  // must simply return
  SUCCEED();
}

TEST(LogFile, PanicReport) {
  const FailurePlace place{"engine/scan.cpp", 12, 5};
  EXPECT_EQ(fatal_report("engine worker", place, std::string("boom"), "  0: f\n  1: g"),
            "engine worker: panicked at engine/scan.cpp:12:5:\nboom\n  0: f\n  1: g");
  EXPECT_EQ(fatal_report("app", place, std::nullopt, "  0: f"),
            "app: panicked at engine/scan.cpp:12:5\n  0: f");
  FailurePlace where;
  std::optional<std::string> message;
  try {
    // The place recorded by panic wins over the fallback place passed in by the handler.
    panic("broken");
  } catch (...) {
    describe_current_exception({"guard.cpp", 1, 1}, where, message);
  }
  EXPECT_TRUE(where.file.ends_with("log_file_test.cpp"));
  EXPECT_EQ(message, "broken");
  try {
    // An int carries neither place nor text, so the fallback is used and the message left from the
    // first case must be cleared.
    throw 5;
  } catch (...) {
    describe_current_exception({"guard.cpp", 1, 1}, where, message);
  }
  EXPECT_EQ(where.file, "guard.cpp");
  EXPECT_EQ(message, std::nullopt);
}

}  // namespace
}  // namespace tarnsight::platform
