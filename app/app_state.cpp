/*
 * Carries file paths from command lines to the page. The first start's path waits in launch until
 * take_launch_path hands it out once. A later start's path or problem goes through
 * on_second_instance, which sends an event if some window is in ready and queues it otherwise.
 * opens_ready marks a window ready and empties the queues, page_ended takes the mark away, and
 * hand_over_undelivered deals with a path whose event reached nobody. One lock covers the ready
 * set and both queues.
 */
#include "app/app_state.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <utility>

#include "app/build_values.h"
#include "base/file.h"
#include "base/text.h"
#include "model/json_write.h"
#include "platform/log.h"

namespace tarnsight {

std::optional<std::string> launch_file_from_args(const std::vector<std::string>& args,
                                                 const std::string& cwd) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string text(trim_text(args[i]));
    if (text.empty() || text.front() == '-') continue;
    std::filesystem::path p(text);
    if (p.is_relative() && !cwd.empty()) p = std::filesystem::path(cwd) / p;
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    // With cwd "/srv", "./setup.exe" is answered as "/srv/setup.exe"; without a cwd the trimmed
    // text comes back as typed.
    return cwd.empty() ? text : p.lexically_normal().string();
  }
  return std::nullopt;
}

std::unique_ptr<AppState> make_app_state(const std::vector<std::string>& args) {
  auto state = std::make_unique<AppState>();
  state->launch.path = launch_file_from_args(args);
  return state;
}

std::string start_line_text() {
  const BuildValues& b = build_values();
  return "start " + b.version + " (" + b.commit + ", built " + b.date + ")";
}

void log_start_line() { platform::write_log_line("INFO", start_line_text()); }

// A usable file anywhere in the arguments wins over an earlier bad name: "gone.exe good.exe" gives
// good.exe and no problem. Only when none is usable does the loop describe the first named
// argument, and it stops there.
HandOver hand_over_of(const std::vector<std::string>& args, const std::string& cwd) {
  HandOver out;
  out.path = launch_file_from_args(args, cwd);
  if (out.path) return out;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string text(trim_text(args[i]));
    if (text.empty() || text.front() == '-') continue;
    std::filesystem::path p(text);
    if (p.is_relative() && !cwd.empty()) p = std::filesystem::path(cwd) / p;
    const std::string shown = cwd.empty() ? text : p.lexically_normal().string();
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      // Only a folder is left: launch_file_from_args takes any other file.
      out.problem = shown + " is a folder: use Scan a Folder to read the installers in it";
    } else if (errno == ENOENT || errno == ENOTDIR) {
      out.problem = "Tarnsight can't open " + shown + ": no such file";
    } else {
      out.problem = "Tarnsight can't open " + shown + ": " + os_error_text(errno);
    }
    return out;
  }
  return out;
}

void on_second_instance(AppState& state, platform::EventSink& events,
                        const std::vector<std::string>& args, const std::string& cwd) {
  // Without a working folder "/" stands in, so a relative name is not tested against this
  // process's own folder.
  const HandOver handed = hand_over_of(args, cwd.empty() ? std::string("/") : cwd);
  if (!handed.path && !handed.problem) return;
  if (handed.problem) platform::write_log_line("INFO", "hand-over: " + *handed.problem);
  bool send = false;
  {
    PoisonMutex::Guard guard(state.handed_over.lock);  // a broken lock is used all the same
    if (!state.handed_over.ready.empty()) {
      send = true;
    } else if (handed.path) {
      state.handed_over.pending.push_back(*handed.path);
    } else {
      state.handed_over.problems.push_back(*handed.problem);
    }
  }
  // The guard has ended by now, so the lock is not held while an event is sent.
  if (!send) return;
  if (handed.path) {
    events.emit_open_file(*handed.path);
  } else {
    events.emit_open_problem(*handed.problem);
  }
}

std::string opens_ready(AppState& state, platform::EventSink& events, const std::string& window) {
  std::vector<std::string> taken, problems;
  {
    // Marking the window and emptying the queues under one guard leaves no gap: a concurrent
    // on_second_instance either queues first and is drained here, or sees the window and sends an
    // event.
    PoisonMutex::Guard guard(state.handed_over.lock);
    state.handed_over.ready.insert(window);
    taken = std::exchange(state.handed_over.pending, {});
    problems = std::exchange(state.handed_over.problems, {});
  }
  for (const std::string& problem : problems) events.emit_open_problem(problem);
  std::string out;
  json_write_texts(out, taken);
  return out;
}

bool hand_over_undelivered(AppState& state, const std::string& path, bool may_resend) {
  PoisonMutex::Guard guard(state.handed_over.lock);
  // True asks the caller to send again; with may_resend false the path is queued even if a page is
  // ready.
  if (may_resend && !state.handed_over.ready.empty()) return true;
  state.handed_over.pending.push_back(path);
  return false;
}

void page_ended(AppState& state, const std::string& window) {
  PoisonMutex::Guard guard(state.handed_over.lock);
  state.handed_over.ready.erase(window);
}

std::string take_launch_path(AppState& state) {
  std::optional<std::string> taken;
  {
    PoisonMutex::Guard guard(state.launch.lock);
    // A poisoned launch lock answers "null" and leaves the path in place, whereas the handed_over
    // guards are used without this check.
    if (guard.poisoned()) return "null";
    taken = std::exchange(state.launch.path, std::nullopt);
  }
  return taken ? json_quote(*taken) : std::string("null");
}

}  // namespace tarnsight
