#include <gtest/gtest.h>

#include <fstream>

#include "app/app_state.h"
#include "command_harness.h"
#include "support/temp_dir.h"

namespace tarnsight {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(HandOver, LaunchFileFromArguments) {
  TempDir dir;
  const std::string a = (dir / "a").string();
  const std::string b = (dir / "b").string();
  std::ofstream(a).put('x');
  std::ofstream(b).put('x');
  fs::create_directory(dir / "folder");
  using Args = std::vector<std::string>;
  EXPECT_EQ(launch_file_from_args(Args{"p", "-x", "   ", "/y", "  " + a + "  "}), a);
  EXPECT_EQ(launch_file_from_args(Args{"p", (dir / "folder").string()}), std::nullopt);
  EXPECT_EQ(launch_file_from_args(Args{"p", a, b}), a);
  EXPECT_EQ(launch_file_from_args(Args{"p", "-" + a}), std::nullopt);
  EXPECT_EQ(launch_file_from_args(Args{"p"}), std::nullopt);
  EXPECT_EQ(launch_file_from_args(Args{a}), std::nullopt);  // the program path never counts
  // A second start's relative name is resolved against its own folder.
  EXPECT_EQ(launch_file_from_args(Args{"p", "b"}, dir.path().string()), b);
}

TEST(HandOver, QueuedUntilReadyThenSentAsEvents) {
  TempDir dir;
  for (const char* n : {"one", "two", "three"}) std::ofstream(dir / n).put('x');
  testing::CommandHarness h;
  const std::string cwd = dir.path().string();
  on_second_instance(*h.state, h.events, {"p", "one"}, cwd);
  on_second_instance(*h.state, h.events, {"p", "-switch", "/nope"}, cwd);  // nothing handed over
  on_second_instance(*h.state, h.events, {"p", (dir / "two").string(), "three"}, cwd);
  EXPECT_TRUE(h.events.opened.empty());
  EXPECT_EQ(h.text("opens_ready"), "ok:[" + testing::quoted((dir / "one").string()) + "," +
                                       testing::quoted((dir / "two").string()) + "]");
  EXPECT_EQ(h.text("opens_ready"), "ok:[]");
  on_second_instance(*h.state, h.events, {"p", "three"}, cwd);
  EXPECT_EQ(h.events.opened, std::vector<std::string>{(dir / "three").string()});
}

TEST(HandOver, BrokenLocksAnswerAsSpecified) {
  testing::CommandHarness h;
  h.state->launch.path = "/x";
  try {
    PoisonMutex::Guard g(h.state->launch.lock);
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(h.text("take_launch_path"), "ok:null");
  try {
    PoisonMutex::Guard g(h.state->handed_over.lock);
    h.state->handed_over.pending.push_back("/p");
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(h.text("opens_ready"), "ok:[\"/p\"]");
}

}  // namespace
}  // namespace tarnsight
