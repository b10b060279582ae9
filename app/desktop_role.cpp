/*
 * Checks that the page can be served, loads the window module and lets it drive one DesktopApp
 * until the module's run function returns the exit code. The module calls into DesktopApp, whose
 * registered step builds the state and the context that later requests use. The gate sorts a
 * request into asset, refusal, command or shell operation. Commands run through invoke_handler and
 * may answer later; shell operations act on the window module directly. Scan rows and open-file
 * events go the other way, as pushes to the page.
 */
#include "app/desktop_role.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>

#include "app/app_state.h"
#include "app/asset_serving.h"
#include "app/command_args.h"
#include "app/command_surface.h"
#include "app/ipc_gate.h"
#include "app/page_restart.h"
#include "app/payload_command.h"
#include "app/testing/test_hooks.h"
#include "app/window_rules.h"
#include "model/json_write.h"
#include "platform/app_logo.h"
#include "platform/desktop/desktop_host.h"
#include "platform/fatal.h"
#include "platform/log.h"
#include "platform/shell_menu.h"

namespace tarnsight {

namespace {

namespace desktop = platform::desktop;

// Rows of one scan pushed to the calling page in send order; flush waits
// until every push sent so far has run in the page (or the page is gone).
class ViewChannel : public RowChannel {
 public:
  ViewChannel(desktop::WindowModule& module, std::string window, std::string id)
      : module_(module),
        window_(std::move(window)),
        id_(std::move(id)),
        state_(std::make_shared<State>()) {}

  // The count goes up before the push, so a callback that runs at once finds its own row counted;
  // raised afterwards, the unsigned count could wrap below zero. The lock is released before the
  // push because the callback takes the same mutex.
  bool send(const std::string& json) override {
    {
      std::lock_guard lock(state_->mutex);
      ++state_->pending;
    }
    // The callback holds the shared state and not the channel, so it may run after the channel is
    // gone. Its argument is ignored: a row no page took counts as done too, or flush would wait
    // for ever.
    module_.push(window_, "channel", "{\"id\":" + id_ + ",\"message\":" + json + "}",
                 [state = state_](bool) {
                   std::lock_guard lock(state->mutex);
                   --state->pending;
                   state->drained.notify_all();
                 });
    return true;
  }

  void flush() override {
    std::unique_lock lock(state_->mutex);
    state_->drained.wait(lock, [&] { return state_->pending == 0; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable drained;
    size_t pending = 0;
  };
  desktop::WindowModule& module_;
  std::string window_;
  std::string id_;
  std::shared_ptr<State> state_;
};

// Both pointers are null until DesktopApp::registered sets them; an event that comes without a
// module is dropped.
class PageEvents : public platform::EventSink {
 public:
  desktop::WindowModule* module = nullptr;
  AppState* state = nullptr;
  void emit_open_file(const std::string& path) override { send_open_file(path, 0); }
  void emit_open_problem(const std::string& sentence) override {
    if (module) module->push("", "open-problem", json_quote(sentence), nullptr);
  }

 private:
  // A path is pushed at most three times: resends runs 0, 1, 2, and the failure at 2 passes false
  // to hand_over_undelivered.
  static constexpr int kResends = 2;

  // A path that no page took (the page's process had ended and the window
  // did not know it yet) goes once more to a page that is ready since, or
  // waits for the next page that says it is ready.
  void send_open_file(const std::string& path, int resends) {
    if (!module) return;
    // The callback keeps a bare this, so the object must outlive the push. DesktopApp holds it by
    // value and is itself alive until the process exits.
    module->push("", "open-file", json_quote(path), [this, path, resends](bool delivered) {
      if (delivered || !state) return;
      if (hand_over_undelivered(*state, path, resends < kResends))
        send_open_file(path, resends + 1);
    });
  }
};

class ModuleControl : public platform::AppControl {
 public:
  desktop::WindowModule* module = nullptr;
  void quit(int code) override {
    if (module) module->quit(code);
  }
};

// At least one digit must follow the prefix: "win-12" passes, "win-" is too short and "win-1a"
// stops at the letter. The number of digits has no limit here.
bool is_new_window_label(const std::string& label) {
  if (label.size() <= 4 || label.compare(0, 4, "win-") != 0) return false;
  for (size_t i = 4; i < label.size(); ++i) {
    if (label[i] < '0' || label[i] > '9') return false;
  }
  return true;
}

class DesktopApp : public desktop::DesktopHost {
 public:
  DesktopApp(std::vector<std::string> args, std::string program, CommandTestHooks* hooks)
      : args_(std::move(args)), program_(std::move(program)), hooks_(hooks) {}

  int no_display() override {
    const auto launch = launch_file_from_args(args_);
    const std::string text = no_display_text(program_, launch ? &*launch : nullptr);
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 1;
  }

  // Has to come before the first command or shell operation, since both work through the module
  // pointer and the context set here. The second-instance, crash and close calls test state_ for
  // themselves.
  void registered(const desktop::StartInfo& info, desktop::WindowModule& module) override {
    module_ = &module;
    // Only the first instance owns the payloads folder; a second start hands
    // its file over and must not touch what the first may still be using.
    if (info.primary) remove_earlier_runs_work();
    state_ = make_app_state(args_);
    events_.module = &module;
    events_.state = state_.get();
    control_.module = &module;
    if (hooks_) {
      hooks_->close_window = [&module](const std::string& label) { module.request_close(label); };
    }
    RunOptions run;
    ctx_ = std::make_unique<AppContext>(
        AppContext{*state_, pool_, module.dialogs(), events_, control_, run, hooks_});
  }

  void handle_request(WebRequest request, desktop::Respond respond) override {
    // Comes before the gate, so an over-long request gets the same answer whatever route it would
    // have taken.
    if (request.body_too_large) return respond(too_large_response());
    const GateDecision d = gate_request(request);
    switch (d.route) {
      case Route::asset:
        return respond(asset_response(request.path));
      case Route::refused:
        return respond(refused_response());
      case Route::command:
        return run_command(request, d.name, std::move(respond));
      case Route::shell_operation: {
        // Status 0: the operation (an open dialog) answers later by itself.
        WebResponse now = shell_operation(request, d.name, respond);
        if (now.status != 0) respond(std::move(now));
        return;
      }
    }
  }

  void second_instance(const std::vector<std::string>& args, const std::string& cwd) override {
    if (state_) on_second_instance(*state_, events_, args, cwd);
  }

  std::string page_crashed(const std::string& window, const std::string& reason) override {
    platform::write_log_line("ERROR", "window " + window + ": the page's web process " + reason +
                                          "; the page is loaded again");
    if (state_) page_ended(*state_, window);
    // steady_clock does not follow changes of the system's date, so the time between two crashes
    // of a window stays true.
    return restart_query(restarts_.crashed(window, std::chrono::steady_clock::now()));
  }

  void window_closed(const std::string& window) override {
    if (state_) page_ended(*state_, window);
    restarts_.forget(window);
  }

  void main_window_size(double w, double h, double scale, int& width, int& height) override {
    const WindowSize s = window_size(w, h, scale);
    width = s.width;
    height = s.height;
  }

  void setup_step() override {
    // Registration is repeated only where the menu is already registered, so a plain start does
    // not add it. The result is dropped: a failure here does not stop the start.
    if (platform::shell_menu_registered()) (void)platform::register_shell_menu();
  }

  std::string drag_payload(const std::string& type, const std::string& uri_list) override {
    return drag_payload_json(type, uri_list);
  }

  std::string icon_svg() override { return std::string(platform::kAppLogoSvg); }

  void log(const std::string& level, const std::string& message) override {
    platform::write_log_line(level, message);
  }

  bool test_build() override { return hooks_ != nullptr; }

  // Without hooks, as in the product, the environment variable has no effect. A file that cannot
  // be opened gives empty text, the same as no script.
  std::string e2e_script() override {
    const char* file = std::getenv("TARNSIGHT_E2E_SCRIPT");
    if (!hooks_ || !file) return {};
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  void run_command(const WebRequest& request, const std::string& name, desktop::Respond respond) {
    CommandCall call = command_call_from(request, name);
    desktop::WindowModule* module = module_;
    const std::string window = request.window;
    // The opener owns a copy of the window's name, so it can still be called after this method has
    // returned and the request is gone.
    call.caller.open_channel = [module,
                                window](const std::string& ref) -> std::shared_ptr<RowChannel> {
      constexpr std::string_view kPrefix = "__CHANNEL__:";
      if (ref.size() <= kPrefix.size() || ref.compare(0, kPrefix.size(), kPrefix) != 0)
        return nullptr;
      const std::string id = ref.substr(kPrefix.size());
      // ViewChannel::send puts the id into its JSON unquoted, so anything but digits could change
      // the message. Fifteen digits stay below 2^53, about 9.007e15, where a JavaScript number is
      // still exact. "__CHANNEL__:42" gives the id 42; "__CHANNEL__:4x" gives null.
      if (id.size() > 15 || id.find_first_not_of("0123456789") != std::string::npos) return nullptr;
      return std::make_shared<ViewChannel>(*module, window, id);
    };
    // Two places need the responder: the callback handed to invoke_handler and the not-found
    // answer below. A false result must mean that the callback is not used, or the request would
    // be answered twice.
    auto shared = std::make_shared<desktop::Respond>(std::move(respond));
    const bool known = invoke_handler(
        *ctx_, call, [shared](Answer a) { (*shared)(answer_response(std::move(a))); });
    if (!known) (*shared)(answer_response(Answer::error(command_not_found_text(name))));
  }

  // A shell operation's answer; dialog_open answers later through `respond`
  // and gives back a response with status 0 (nothing to send now).
  WebResponse shell_operation(const WebRequest& r, const std::string& op,
                              const desktop::Respond& respond) {
    const auto error = [](std::string text) {
      return answer_response(Answer::error(std::move(text)));
    };
    const auto ok = [](std::string json) { return answer_response(Answer::json(std::move(json))); };
    if (!shell_operation_allowed(r.window, true, op)) return error(operation_refused_text(op));
    // at() throws for a name that is not listed, so each operation that passes the check above
    // needs an entry here. It needs a branch below as well: whatever matches none of them is
    // treated as dialog_open.
    static const std::map<std::string, std::string_view> kFirstKey = {
        {"dialog_open", "title"}, {"window_create", "label"},
        {"window_destroy", ""},   {"window_set_title", "title"},
        {"listen", "event"},      {"unlisten", "event"},
        {"close_ack", "id"}};
    auto args = CommandArgs::parse(op, kFirstKey.at(op), r.body, false);
    if (!args) return error(args.error());
    if (op == "window_create") {
      auto label = args->text("label");
      if (!label) return error(label.error());
      if (!is_new_window_label(*label))
        return error("window labels are win- and digits: " + *label);
      // A value here is the failure sentence; no value means the window was created.
      if (auto failed = module_->create_window(*label)) return error(*failed);
      return ok("null");
    }
    if (op == "window_destroy") {
      // Acts on the window the request came from, not on a label from the arguments, so a page
      // cannot name another window. Title, listen and close_ack work the same way.
      module_->destroy_window(r.window);
      return ok("null");
    }
    if (op == "window_set_title") {
      auto title = args->text("title");
      if (!title) return error(title.error());
      module_->set_window_title(r.window, *title);
      return ok("null");
    }
    if (op == "listen" || op == "unlisten") {
      auto event = args->text("event");
      if (!event) return error(event.error());
      if (*event != "close-requested") return error("unknown event " + *event);
      module_->listen_close(r.window, op == "listen");
      return ok("null");
    }
    if (op == "close_ack") {
      auto id = args->u64("id");
      if (!id) return error(id.error());
      module_->close_ack(r.window, *id);
      return ok("null");
    }
    // dialog_open
    desktop::OpenDialogRequest req;
    req.window = r.window;
    // Two layers: the outer one fails when the argument is invalid, the inner one is empty when
    // the page gave none, and then the default applies.
    auto title = args->optional_text("title");
    if (!title) return error(title.error());
    req.title = title->value_or("Open");
    auto directory = args->optional_boolean("directory");
    if (!directory) return error(directory.error());
    req.directory = directory->value_or(false);
    auto downloads = args->optional_boolean("inDownloads");
    if (!downloads) return error(downloads.error());
    req.in_downloads = downloads->value_or(false);
    const auto& obj = args->object();
    // A missing or null list leaves the request without filters. An entry such as
    // {"name":"Packages","extensions":["msi","msp"]} becomes one filter with two extensions; the
    // first malformed entry refuses the whole dialog.
    if (auto it = obj.find("filters"); it != obj.end() && !it->is_null()) {
      if (!it->is_array())
        return error(args->invalid("filters", "invalid type, expected a sequence"));
      for (const auto& f : *it) {
        desktop::OpenFilter filter;
        // contains must come before the index: f is const, and nlohmann's const operator[]
        // requires the key to exist.
        if (!f.is_object() || !f.contains("name") || !f["name"].is_string() ||
            !f.contains("extensions") || !f["extensions"].is_array()) {
          return error(args->invalid("filters", "expected objects with name and extensions"));
        }
        filter.name = f["name"].get<std::string>();
        for (const auto& e : f["extensions"]) {
          if (!e.is_string()) return error(args->invalid("filters", "extensions must be strings"));
          filter.extensions.push_back(e.get<std::string>());
        }
        req.filters.push_back(std::move(filter));
      }
    }
    // respond is copied into the callback, because the reference may end with this call while the
    // dialog is still open. When nothing was chosen the page receives JSON null.
    module_->open_dialog(req, [respond](std::optional<std::string> chosen) {
      respond(answer_response(Answer::json(chosen ? json_quote(*chosen) : std::string("null"))));
    });
    return WebResponse{0, {}, {}, {}};
  }

  std::vector<std::string> args_;
  std::string program_;
  CommandTestHooks* hooks_;
  desktop::WindowModule* module_ = nullptr;
  std::unique_ptr<AppState> state_;
  BlockingPool pool_;
  PageEvents events_;
  ModuleControl control_;
  // Built from members declared above it. Members are destroyed in reverse order, so it goes
  // before the things it was made from.
  std::unique_ptr<AppContext> ctx_;
  PageRestarts restarts_;
};

}  // namespace

int run_desktop_role(int argc, char** argv, const std::string& module_path,
                     CommandTestHooks* hooks) {
  log_start_line();
  std::vector<std::string> args(argv, argv + argc);
  const auto self = own_program_path();
  const std::string program = self ? *self : std::string(argc > 0 ? argv[0] : "tarnsight");

  // The configuration (the page's files) is checked on its own 8 MiB thread.
  bool config_ok = false;
  {
    // config_ok is written on the worker and read only after join, which orders the two accesses,
    // so no lock is needed.
    platform::WorkerThread config("configuration",
                                  [&] { config_ok = serve_asset("/").has_value(); });
    config.join();
  }
  if (!config_ok) {
    std::fputs("Tarnsight couldn't build its configuration: the page is missing.\n", stderr);
    return 101;
  }

  const std::string folder = std::filesystem::path(program).parent_path().string();
  // The slash in the path makes dlopen open this very file instead of searching the library
  // folders.
  const std::string path = folder + "/" + module_path;
  // RTLD_NOW resolves the module's functions at once, so a missing symbol fails here with a
  // message and not in the middle of a session. RTLD_LOCAL keeps its symbols from libraries loaded
  // later.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "Tarnsight's window module couldn't be loaded: %s\n", ::dlerror());
    return 1;
  }
  auto run =
      reinterpret_cast<desktop::DesktopRunFunction>(::dlsym(handle, desktop::kDesktopRunSymbol));
  if (!run) {
    std::fprintf(stderr, "Tarnsight's window module couldn't be loaded: %s\n", ::dlerror());
    return 1;
  }
  DesktopApp app(args, program, hooks);
  const int code = run(&app, argc, argv);
  // Pool work may still be running (a long scan); the process ends here
  // without waiting for it, and its workers die with it.
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit runs no destructors or exit handlers and need not flush streams, hence the two flushes
  // before it. The app object is therefore never torn down under work that still points into it.
  std::_Exit(code);
}

}  // namespace tarnsight
