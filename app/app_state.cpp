#include "app/app_state.h"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <utility>

#include "app/build_values.h"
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

void on_second_instance(AppState& state, platform::EventSink& events,
                        const std::vector<std::string>& args, const std::string& cwd) {
  const auto path = launch_file_from_args(args, cwd.empty() ? std::string("/") : cwd);
  if (!path) return;
  bool send = false;
  {
    PoisonMutex::Guard guard(state.handed_over.lock);  // a broken lock is used all the same
    if (state.handed_over.ready) {
      send = true;
    } else {
      state.handed_over.pending.push_back(*path);
    }
  }
  if (send) events.emit_open_file(*path);
}

std::string opens_ready(AppState& state) {
  std::vector<std::string> taken;
  {
    PoisonMutex::Guard guard(state.handed_over.lock);
    state.handed_over.ready = true;
    taken = std::exchange(state.handed_over.pending, {});
  }
  std::string out;
  json_write_texts(out, taken);
  return out;
}

std::string take_launch_path(AppState& state) {
  std::optional<std::string> taken;
  {
    PoisonMutex::Guard guard(state.launch.lock);
    if (guard.poisoned()) return "null";
    taken = std::exchange(state.launch.path, std::nullopt);
  }
  return taken ? json_quote(*taken) : std::string("null");
}

}  // namespace tarnsight
