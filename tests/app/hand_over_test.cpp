/*
 * Checks how a file named on the command line, by the first start or a later one, reaches a page.
 * A later start's arguments become a path, a problem sentence or nothing. While no page is ready
 * the result is queued, and opens_ready marks its page as ready and collects the queue; after
 * that, results go out as events at once. page_ended takes a page's readiness back, so the order
 * of these calls decides which way a hand-over takes.
 */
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
  // Blank arguments and switches are passed over, and the spaces around a path are trimmed.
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
  // One start hands over one file, the first that exists: "three" is dropped here and does not
  // appear in the answer below.
  on_second_instance(*h.state, h.events, {"p", (dir / "two").string(), "three"}, cwd);
  EXPECT_TRUE(h.events.opened.empty());
  EXPECT_EQ(h.text("opens_ready"), "ok:[" + testing::quoted((dir / "one").string()) + "," +
                                       testing::quoted((dir / "two").string()) + "]");
  // The first call emptied the queue, so a second one can't open the same files again.
  EXPECT_EQ(h.text("opens_ready"), "ok:[]");
  on_second_instance(*h.state, h.events, {"p", "three"}, cwd);
  EXPECT_EQ(h.events.opened, std::vector<std::string>{(dir / "three").string()});
}

TEST(HandOver, MissingFilesAndFoldersBecomeProblemSentences) {
  TempDir dir;
  std::ofstream(dir / "one").put('x');
  fs::create_directory(dir / "folder");
  const std::string cwd = dir.path().string();
  struct Case {
    std::vector<std::string> args;
    // At most one of the two is set; arguments that name nothing leave both empty.
    std::optional<std::string> path, problem;
  };
  const Case cases[] = {
      {{"p", "gone.msi"},
       {},
       "Tarnsight can't open " + (dir / "gone.msi").string() + ": no such file"},
      {{"p", "folder"},
       {},
       (dir / "folder").string() + " is a folder: use Scan a Folder to read the "
                                   "installers in it"},
      {{"p", "one/x"}, {}, "Tarnsight can't open " + (dir / "one/x").string() + ": no such file"},
      // A later file still counts; switches name nothing.
      {{"p", "folder", "one"}, (dir / "one").string(), {}},
      {{"p", "-x", "  "}, {}, {}},
  };
  for (const auto& c : cases) {
    const HandOver h = hand_over_of(c.args, cwd);
    EXPECT_EQ(h.path, c.path) << c.args[1];
    EXPECT_EQ(h.problem, c.problem) << c.args[1];
  }

  // Queued like paths until a page is ready, then sent as events.
  testing::CommandHarness h;
  on_second_instance(*h.state, h.events, {"p", "gone.msi"}, cwd);
  EXPECT_TRUE(h.events.problems.empty());
  // The answer lists paths only. A queued problem goes out as an event during this same call.
  EXPECT_EQ(h.text("opens_ready"), "ok:[]");
  EXPECT_EQ(h.events.problems, std::vector<std::string>{cases[0].problem.value()});
  on_second_instance(*h.state, h.events, {"p", "folder"}, cwd);
  EXPECT_EQ(h.events.problems.size(), 2u);
}

TEST(HandOver, APageThatEndedGetsWhatArrivedMeanwhile) {
  TempDir dir;
  for (const char* n : {"one", "two"}) std::ofstream(dir / n).put('x');
  const std::string cwd = dir.path().string();
  testing::CommandHarness h;
  EXPECT_EQ(h.text("opens_ready"), "ok:[]");  // the window "main"
  page_ended(*h.state, "main");
  on_second_instance(*h.state, h.events, {"p", "one"}, cwd);
  EXPECT_TRUE(h.events.opened.empty());
  EXPECT_EQ(h.text("opens_ready"), "ok:[" + testing::quoted((dir / "one").string()) + "]");
  // While another window's page listens, a hand-over goes to the pages at once.
  opens_ready(*h.state, h.events, "win-2");
  // The call above made "main" ready again, so it has to end here for "win-2" to be the only page
  // listening.
  page_ended(*h.state, "main");
  on_second_instance(*h.state, h.events, {"p", "two"}, cwd);
  EXPECT_EQ(h.events.opened, std::vector<std::string>{(dir / "two").string()});
  // A push that no page took goes again while a page is ready, else it waits.
  EXPECT_TRUE(hand_over_undelivered(*h.state, "/lost", true));
  EXPECT_FALSE(hand_over_undelivered(*h.state, "/lost", false));
  page_ended(*h.state, "win-2");
  // No page is ready any more, so `true` makes no difference and the path waits.
  EXPECT_FALSE(hand_over_undelivered(*h.state, "/lost2", true));
  EXPECT_EQ(h.text("opens_ready"), "ok:[\"/lost\",\"/lost2\"]");
}

TEST(HandOver, BrokenLocksAnswerAsSpecified) {
  testing::CommandHarness h;
  h.state->launch.path = "/x";
  try {
    PoisonMutex::Guard g(h.state->launch.lock);
    throw 1;
  } catch (int) {
  }
  // The path was set before the lock broke, yet the answer is null: a poisoned launch lock counts
  // as no launch file.
  EXPECT_EQ(h.text("take_launch_path"), "ok:null");
  try {
    PoisonMutex::Guard g(h.state->handed_over.lock);
    h.state->handed_over.pending.push_back("/p");
    throw 1;
  } catch (int) {
  }
  // The hand-over queue does the opposite: what was added before the failure is still delivered,
  // so no file is lost.
  EXPECT_EQ(h.text("opens_ready"), "ok:[\"/p\"]");
}

}  // namespace
}  // namespace tarnsight
