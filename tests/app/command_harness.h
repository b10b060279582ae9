// Calling commands of the command surface in-process, with stand-in dialogs,
// events and application control, and running the command test tool.
#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/command_surface.h"

namespace tarnsight::testing {

class FakeDialogs : public platform::Dialogs {
 public:
  std::optional<std::filesystem::path> save_file(const platform::SaveRequest& r) override;
  std::optional<std::filesystem::path> pick_folder(const platform::DialogOwner& owner,
                                                   std::string_view title) override;
  std::mutex mutex;
  std::deque<std::optional<std::filesystem::path>> answers;  // none queued: cancelled
  std::vector<platform::SaveRequest> saves;
  std::vector<std::string> folder_titles;
};

class FakeEvents : public platform::EventSink {
 public:
  void emit_open_file(const std::string& path) override;
  void emit_open_problem(const std::string& sentence) override;
  std::mutex mutex;
  std::vector<std::string> opened;
  std::vector<std::string> problems;
};

class FakeControl : public platform::AppControl {
 public:
  void quit(int code) override { quit_code = code; }
  std::optional<int> quit_code;
};

class CommandHarness {
 public:
  explicit CommandHarness(RunOptions run = {}, std::vector<std::string> args = {"tarnsight"});

  // Calls one command and waits for its answer; "not found" when the table
  // does not hold it.
  Answer call(const std::string& name, const std::string& payload = "{}", bool bytes = false);
  // The answer as the test tool prints it: "ok:…", "err:…" or "bytes:N".
  std::string text(const std::string& name, const std::string& payload = "{}");

  std::unique_ptr<AppState> state;
  BlockingPool pool;
  FakeDialogs dialogs;
  FakeEvents events;
  FakeControl control;
  AppContext ctx;
};

struct ToolRun {
  int code = -1;
  std::vector<std::string> lines;
  std::string out;
};

// Runs the test executable with the arguments and collects standard output.
ToolRun run_tool(const std::vector<std::string>& args);

// The JSON text as one value; a string value is compared as its text.
std::string quoted(const std::string& text);

}  // namespace tarnsight::testing
