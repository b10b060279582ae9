// The one interface between the program and its window module
// (tarnsight-desktop.so). The module holds every GTK and WebKit call; the
// program decides everything else. Neither side includes the other's
// headers beyond this file, and the module calls the program only through
// these virtual functions.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_services.h"
#include "platform/web_request.h"

namespace tarnsight::platform::desktop {

// Answers one web request; callable once, from any thread.
using Respond = std::function<void(WebResponse)>;

struct OpenFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct OpenDialogRequest {
  std::string window;
  std::string title;
  bool directory = false;
  std::vector<OpenFilter> filters;
  bool in_downloads = false;
};

// What the module offers the program. Every call may come from any thread;
// the module carries it to the main thread.
class WindowModule {
 public:
  virtual ~WindowModule() = default;
  virtual Dialogs& dialogs() = 0;
  // Ends the event loop; the run answers `code`.
  virtual void quit(int code) = 0;

  // Calls window.__tarnsightHost.deliver(kind, payload) in one window's page
  // (an empty label: every window); `done` runs once the call finished or
  // could not be made, told whether some page took the push.
  virtual void push(const std::string& window, const std::string& kind, const std::string& payload,
                    std::function<void(bool delivered)> done) = 0;

  // Page operations, called on the main thread. Each answers an error
  // sentence, or nothing on success.
  virtual std::optional<std::string> create_window(const std::string& label) = 0;
  virtual void destroy_window(const std::string& label) = 0;
  virtual void set_window_title(const std::string& label, const std::string& title) = 0;
  virtual void listen_close(const std::string& label, bool on) = 0;
  virtual void close_ack(const std::string& label, uint64_t id) = 0;
  // As the window's close button does.
  virtual void request_close(const std::string& label) = 0;
  // The chosen path, or none; `done` runs on the main thread.
  virtual void open_dialog(const OpenDialogRequest& request,
                           std::function<void(std::optional<std::string>)> done) = 0;
};

struct StartInfo {
  bool primary = true;  // no other instance runs
  bool has_bus = true;  // single-instance hand-over available
};

class DesktopHost {
 public:
  virtual ~DesktopHost() = default;
  // No display could be opened; the exit code.
  virtual int no_display() = 0;
  // After registration, before any window: the program makes its states.
  virtual void registered(const StartInfo& info, WindowModule& module) = 0;
  // A web request of a view (main thread).
  virtual void handle_request(WebRequest request, Respond respond) = 0;
  // A later start's arguments (program path first) and working folder (main thread).
  virtual void second_instance(const std::vector<std::string>& args, const std::string& cwd) = 0;
  // A window's page process ended (`reason` says how) and its page is loaded
  // again: answers what the reloaded page's query adds after "?window=LABEL"
  // (main thread).
  virtual std::string page_crashed(const std::string& window, const std::string& reason) = 0;
  // A window closed (main thread).
  virtual void window_closed(const std::string& window) = 0;
  // The main window's size on a monitor of this physical size and scale.
  virtual void main_window_size(double physical_width, double physical_height, double scale,
                                int& width, int& height) = 0;
  // The set-up step's own work before the window shows.
  virtual void setup_step() = 0;
  // The "drag" push's payload for a drag event ("enter", "over", "leave",
  // "drop") and the drag's text/uri-list.
  virtual std::string drag_payload(const std::string& type, const std::string& uri_list) = 0;
  // The application logo as SVG text.
  virtual std::string icon_svg() = 0;
  // Writes one log line.
  virtual void log(const std::string& level, const std::string& message) = 0;
  // Test build only: developer extras, console and print lines, and the page
  // script run once in the main window after its load.
  virtual bool test_build() = 0;
  virtual std::string e2e_script() = 0;
};

// The module's one exported function; the exit code.
extern "C" int tarnsight_desktop_run(DesktopHost* host, int argc, char** argv);
using DesktopRunFunction = int (*)(DesktopHost*, int, char**);
inline constexpr const char* kDesktopRunSymbol = "tarnsight_desktop_run";

}  // namespace tarnsight::platform::desktop
