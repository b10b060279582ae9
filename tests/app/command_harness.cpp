/*
 * Lets tests call commands in-process and run the test executable as a child process. A call goes
 * through invoke_handler with a context built from the harness's own state, pool and fakes, and
 * waits for the answer. The fakes record what they were asked under a mutex, and the dialogs reply
 * from a queue the test fills beforehand. run_tool instead captures the child's standard output
 * and exit code.
 */
#include "command_harness.h"

#include <sys/wait.h>
#include <unistd.h>

#include <future>

#include "model/json_write.h"

namespace tarnsight::testing {

std::optional<std::filesystem::path> FakeDialogs::save_file(const platform::SaveRequest& r) {
  std::lock_guard lock(mutex);
  saves.push_back(r);
  // Both dialogs draw on this one queue, so a test must queue its answers in the order the dialogs
  // will open.
  if (answers.empty()) return std::nullopt;
  auto a = answers.front();
  answers.pop_front();
  return a;
}

std::optional<std::filesystem::path> FakeDialogs::pick_folder(const platform::DialogOwner&,
                                                              std::string_view title) {
  std::lock_guard lock(mutex);
  folder_titles.emplace_back(title);
  if (answers.empty()) return std::nullopt;
  auto a = answers.front();
  answers.pop_front();
  return a;
}

void FakeEvents::emit_open_file(const std::string& path) {
  std::lock_guard lock(mutex);
  opened.push_back(path);
}

void FakeEvents::emit_open_problem(const std::string& sentence) {
  std::lock_guard lock(mutex);
  problems.push_back(sentence);
}

// Members are initialised in the order the class declares them. ctx has to stay last there,
// because it is built from state, pool and the fakes.
CommandHarness::CommandHarness(RunOptions run, std::vector<std::string> args)
    : state(make_app_state(args)), ctx{*state,  pool,           dialogs, events,
                                       control, std::move(run), nullptr} {}

Answer CommandHarness::call(const std::string& name, const std::string& payload, bool bytes) {
  std::promise<Answer> answer;
  auto got = answer.get_future();
  CommandCall c{name, payload, bytes, Caller{}};
  // The callback refers to a promise on this stack frame, which stays alive because get() blocks
  // until the answer is set. When no handler takes the call, nothing would set it, so this path
  // must return without waiting.
  if (!invoke_handler(ctx, c, [&answer](Answer a) { answer.set_value(std::move(a)); })) {
    return Answer::error(command_not_found_text(name));
  }
  return got.get();
}

std::string CommandHarness::text(const std::string& name, const std::string& payload) {
  const Answer a = call(name, payload);
  switch (a.kind) {
    case Answer::Kind::json:
      return "ok:" + a.text;
    case Answer::Kind::bytes:
      return "bytes:" + std::to_string(a.bytes.size());
    case Answer::Kind::error:
      break;
  }
  return "err:" + a.text;
}

ToolRun run_tool(const std::vector<std::string>& args) {
  int out[2];
  ToolRun run;
  if (::pipe(out) != 0) return run;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    // execv wants writable, null-terminated strings, so the arguments are copied. The pointers in
    // argv stay valid because owned is not changed after they are taken.
    std::vector<std::string> owned = args;
    owned.insert(owned.begin(), TARNSIGHT_TEST_EXE);
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // The pipe is drained before waitpid: a child with more output than the pipe holds would
  // otherwise block on writing while the parent waits for its end.
  char buf[65536];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) run.out.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gets 128 plus its number, as shells report it; SIGABRT (6) gives
  // 134.
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Only text ended by a newline becomes a line; an unfinished last piece stays in out alone.
  for (size_t at = 0, nl; (nl = run.out.find('\n', at)) != std::string::npos; at = nl + 1) {
    run.lines.push_back(run.out.substr(at, nl - at));
  }
  return run;
}

std::string quoted(const std::string& text) { return json_quote(text); }

}  // namespace tarnsight::testing
