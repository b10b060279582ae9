/*
 * Adds test-only commands to the command surface and tells which commands should panic. The
 * panicking names are read from the environment once, on construction, and looked up later. The
 * invoke method answers true when it has taken a call, even if the arguments were bad and the
 * reply is an error, and false when the call is left to others.
 */
#include "app/testing/test_hooks.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/command_args.h"

namespace tarnsight {

std::set<std::string, std::less<>> panic_command_steps(std::string_view steps) {
  constexpr std::string_view kPrefix = "panic-command:";
  std::set<std::string, std::less<>> out;
  size_t pos = 0;
  // "panic-command:a,oom,panic-command:b" gives a and b. The last step has no comma, so end
  // becomes the size and pos moves one past it, which stops the loop.
  while (pos <= steps.size()) {
    size_t end = steps.find(',', pos);
    if (end == std::string_view::npos) end = steps.size();
    const std::string_view step = steps.substr(pos, end - pos);
    if (step.starts_with(kPrefix)) out.emplace(step.substr(kPrefix.size()));
    pos = end + 1;
  }
  return out;
}

CommandTestHooks::CommandTestHooks(std::function<void(const std::string&)> print)
    : print_(std::move(print)) {
  const char* steps = std::getenv("TARNSIGHT_TEST_FAULT");
  if (steps) panicking_ = panic_command_steps(steps);
}

bool CommandTestHooks::panics(std::string_view command) const {
  return panicking_.count(command) != 0;
}

bool CommandTestHooks::invoke(AppContext& ctx, const CommandCall& call, const Reply& reply) {
  if (call.name == "e2e_log") {
    auto args = CommandArgs::parse(call.name, "line", call.payload, call.bytes_payload);
    // A failed parse is carried over as the value's error, so one check covers both bad arguments
    // and a bad field.
    auto line = args ? args->text("line") : Arg<std::string>(unexpected(args.error()));
    if (!line) {
      reply(Answer::error(line.error()));
      return true;
    }
    print_(*line);
    reply(Answer::json("null"));
    return true;
  }
  if (call.name == "e2e_quit") {
    auto args = CommandArgs::parse(call.name, "code", call.payload, call.bytes_payload);
    auto code = args ? args->u64("code") : Arg<uint64_t>(unexpected(args.error()));
    if (!code) {
      reply(Answer::error(code.error()));
      return true;
    }
    reply(Answer::json("null"));
    // Keeps the low eight bits, the range of a process exit code: 258 becomes 2. The reply goes
    // first, so the answer is given before quitting starts.
    ctx.control.quit(static_cast<int>(*code & 0xFF));
    return true;
  }
  if (call.name == "e2e_wait") {
    // Answers after the given time, holding the page's request open.
    auto args = CommandArgs::parse(call.name, "ms", call.payload, call.bytes_payload);
    auto ms = args ? args->u64("ms") : Arg<uint64_t>(unexpected(args.error()));
    if (!ms) {
      reply(Answer::error(ms.error()));
      return true;
    }
    // The thread outlives this call, so it copies the reply and the time and touches neither ctx
    // nor call.
    std::thread([reply, wait = *ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait));
      reply(Answer::json(std::to_string(wait)));
    }).detach();
    return true;
  }
  // Without a close_window function the name is not taken, and the call falls through to false.
  if (call.name == "e2e_close_window" && close_window) {
    auto args = CommandArgs::parse(call.name, "label", call.payload, call.bytes_payload);
    auto label = args ? args->text("label") : Arg<std::string>(unexpected(args.error()));
    if (!label) {
      reply(Answer::error(label.error()));
      return true;
    }
    close_window(*label);
    reply(Answer::json("null"));
    return true;
  }
  return false;
}

}  // namespace tarnsight
