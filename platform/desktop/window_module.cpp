// The window module: GTK 3 windows, each holding one WebKitGTK web view that
// shows the embedded page from the tarnsight:// scheme. Every decision is the
// program's (DesktopHost); this file only carries requests, pushes, dialogs
// and window operations between GTK and the program, always on the main
// thread.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <string>

#include "platform/desktop/desktop_host.h"

namespace tarnsight::platform::desktop {

namespace {

// GApplication registers this name on the session bus; a later start with the same name finds the
// first instance through it.
constexpr const char* kAppId = "com.brindlecote.tarnsight";
constexpr const char* kPageUri = "tarnsight://localhost/index.html";
// The closing slash is part of the test: without it, any host name that merely begins with
// localhost would match too.
constexpr const char* kOwnPrefix = "tarnsight://localhost/";
// How long a page that listens for closing may leave a close request unanswered before its window
// is destroyed.
constexpr guint kCloseWatchdogMs = 3000;
// 256 MiB for one request body; a larger one is dropped whole and flagged, not cut short.
constexpr gsize kMaxBody = gsize{256} << 20;

// Runs `f` on the main thread (at once when already there).
void on_main(std::function<void()> f) {
  // GLib passes a single pointer, so the function lives on the heap until the destroy notification
  // deletes it. On the main thread it has already run when on_main returns, so callers there must
  // expect its effects at once.
  auto* p = new std::function<void()>(std::move(f));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        // One run is enough; G_SOURCE_CONTINUE would call the function again and again.
        return G_SOURCE_REMOVE;
      },
      p, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

bool starts_with(const char* s, const char* prefix) { return s && g_str_has_prefix(s, prefix); }

// The page of one window: its label tells the page which tabs are its own.
std::string page_uri(const std::string& label) {
  // The label goes in as it stands, so it has to be text that needs no escaping in a query.
  return std::string(kPageUri) + "?window=" + label;
}

// State of one window, used on the main thread. Module::windows_ owns the struct, while GTK owns
// the widgets it points to; the "destroy" handler removes the struct when the widget goes.
struct Window {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // While false, the close button closes the window without asking the page.
  bool listens_close = false;
  // Id of the close request the page has yet to answer; 0 means none, which is why ids start at 1.
  uint64_t pending_close = 0;
  // GLib source id, 0 when no timer runs. It has to be zeroed when the timer ends, or a later
  // g_source_remove would name a source that is gone.
  guint watchdog = 0;
  gint64 close_asked_at = 0;  // monotonic microseconds of the pending request
  // Set when the web process ends and cleared once a new load commits; in between there is no page
  // to ask about closing.
  bool page_gone = false;
  // Makes find and find_view treat the window as gone while GTK is still taking it apart.
  bool destroying = false;
  // Drag state: the paths are asked for once per drag.
  bool drag_data_asked = false;
  // Tells drag_data that the data it receives belongs to a drop and not to the start of a drag.
  bool drag_dropping = false;
  // Set once "enter" was pushed; "over" and "leave" are pushed only after it, so the page sees
  // them in order.
  bool drag_entered = false;
  std::string drag_uris;
  // Timer that holds back "leave" for a moment; 0 when none is waiting.
  guint drag_leave_source = 0;
};

class Module;
// The signal handlers are plain functions, many without user data, and reach the module through
// this pointer. It must be set before run starts.
Module* g_module = nullptr;

// quit, push, request_close and the Dialogs calls move themselves to the main thread. The
// remaining window operations touch windows_ directly and without a lock, so they must be called
// there.
class Module final : public WindowModule, public Dialogs {
 public:
  explicit Module(DesktopHost* host) : host_(host) {}

  Dialogs& dialogs() override { return *this; }

  // The code is stored before the loop is told to stop, because run reads it as soon as
  // g_application_run returns.
  void quit(int code) override {
    on_main([this, code] {
      exit_code_ = code;
      g_application_quit(G_APPLICATION(app_));
    });
  }

  void push(const std::string& label, const std::string& kind, const std::string& payload,
            std::function<void(bool)> done) override {
    // Everything is captured by value: from another thread, push returns before this runs and the
    // caller's strings may be gone.
    on_main([this, label, kind, payload, done = std::move(done)]() mutable {
      push_now(label, kind, payload, std::move(done));
    });
  }

  std::optional<std::string> create_window(const std::string& label) override {
    // Looks in the map itself and not through find, so a label whose window is still being
    // destroyed is refused too. Replacing that entry would free a Window still in use.
    if (windows_.count(label)) return "window " + label + " already exists";
    Window* w = make_window(label, 1200, 760);
    // make_window shows only the web view inside; the top-level window stays hidden until this
    // call.
    gtk_widget_show(GTK_WIDGET(w->window));
    return std::nullopt;
  }

  // Closes without asking the page, unlike request_close. An unknown label is ignored.
  void destroy_window(const std::string& label) override {
    if (Window* w = find(label)) destroy(w);
  }

  // The page names its window each time what it shows changes (another tab,
  // a report in place of the reading panel): the hover and the tooltip then
  // follow the new content at once, as after a move of a pointer that stays
  // still, so that a tooltip of what went away does not stay on screen.
  void set_window_title(const std::string& label, const std::string& title) override {
    Window* w = find(label);
    if (!w) return;
    gtk_window_set_title(w->window, title.c_str());
    hover_again(w);
  }

  // Sends the view a made-up motion event at the pointer's present position, so WebKit works out
  // again what lies under it. Each early return covers a case where no such position exists or the
  // pointer is elsewhere.
  static void hover_again(Window* w) {
    GtkWidget* widget = GTK_WIDGET(w->view);
    // An unrealized widget has no GdkWindow to ask, and an unmapped one is not on screen.
    if (!gtk_widget_get_realized(widget) || !gtk_widget_get_mapped(widget)) return;
    GdkWindow* gw = gtk_widget_get_window(widget);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!gw || !pointer) return;
    // Only a pointer over this very view: not over a dialog above it, nor
    // over another window.
    gint under_x = 0, under_y = 0;
    // GDK answers null when the pointer is over a window of another program.
    GdkWindow* under = gdk_device_get_window_at_position(pointer, &under_x, &under_y);
    if (!under || gdk_window_get_toplevel(under) != gdk_window_get_toplevel(gw)) return;
    gint x = 0, y = 0;
    GdkModifierType mask{};
    gdk_window_get_device_position(gw, pointer, &x, &y, &mask);
    // The pointer can be in the same top-level window yet outside the view. For a view 1200 wide,
    // x from 0 to 1199 passes.
    if (x < 0 || y < 0 || x >= gdk_window_get_width(gw) || y >= gdk_window_get_height(gw)) return;
    gint root_x = 0, root_y = 0;
    gdk_window_get_root_coords(gw, x, y, &root_x, &root_y);
    GdkEvent* e = gdk_event_new(GDK_MOTION_NOTIFY);
    // gdk_event_free drops a reference to the event's window, so the event needs one of its own.
    e->motion.window = GDK_WINDOW(g_object_ref(gw));
    e->motion.send_event = TRUE;
    e->motion.time = GDK_CURRENT_TIME;
    e->motion.x = x;
    e->motion.y = y;
    e->motion.x_root = root_x;
    e->motion.y_root = root_y;
    e->motion.state = mask;
    // GDK expects a motion event to carry its device; gdk_event_new leaves it unset.
    gdk_event_set_device(e, pointer);
    gtk_widget_event(widget, e);
    gdk_event_free(e);
  }

  void listen_close(const std::string& label, bool on) override {
    if (Window* w = find(label)) w->listens_close = on;
  }

  // Tells that the page took the request; it stops the watchdog but closes nothing. Only the
  // pending id counts: with request 4 out, a late answer to 3 changes nothing. Afterwards another
  // click on the close button starts a new request.
  void close_ack(const std::string& label, uint64_t id) override {
    Window* w = find(label);
    if (!w || w->pending_close == 0 || w->pending_close != id) return;
    w->pending_close = 0;
    if (w->watchdog) g_source_remove(w->watchdog);
    w->watchdog = 0;
  }

  // gtk_window_close raises "delete-event", so the page is asked just as for a click. The label is
  // looked up when the call runs, since the window may have closed by then.
  void request_close(const std::string& label) override {
    on_main([this, label] {
      if (Window* w = find(label)) gtk_window_close(w->window);
    });
  }

  void open_dialog(const OpenDialogRequest& r,
                   std::function<void(std::optional<std::string>)> done) override {
    // Without a matching window the dialog is shown with no parent.
    Window* w = find(r.window);
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        r.title.c_str(), w ? w->window : nullptr,
        r.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    for (const OpenFilter& f : r.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const std::string& ext : f.extensions) {
        gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
      }
      // The chooser takes over the new filter's floating reference, so nothing is released here.
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    }
    if (r.in_downloads) {
      // Where no download folder is configured the chooser keeps its own starting folder.
      if (const char* dl = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), dl);
      }
    }
    run_chooser(chooser, std::move(done));
  }

  // Dialogs, asked from pool threads: shown on the main thread while the
  // asking thread waits.
  std::optional<std::filesystem::path> save_file(const SaveRequest& r) override {
    // Must be called off the main thread, as wait_for_dialog explains. The request is copied into
    // the function that builds the dialog later.
    return wait_for_dialog([this, r](std::function<void(std::optional<std::string>)> done) {
      Window* w = find(r.owner.window);
      GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
          r.title.c_str(), w ? w->window : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
      // The user is asked before an existing file is chosen, so the returned path may name a file
      // that already exists.
      gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), r.name.c_str());
      if (r.filter) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, r.filter->name.c_str());
        gtk_file_filter_add_pattern(filter, any_case_pattern(r.filter->extension).c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
      }
      run_chooser(chooser, std::move(done));
    });
  }

  std::optional<std::filesystem::path> pick_folder(const DialogOwner& owner,
                                                   std::string_view title) override {
    // A string_view need not end in a zero byte, which GTK's title argument requires.
    const std::string t(title);
    return wait_for_dialog([this, owner, t](std::function<void(std::optional<std::string>)> done) {
      Window* w = find(owner.window);
      GtkFileChooserNative* chooser =
          gtk_file_chooser_native_new(t.c_str(), w ? w->window : nullptr,
                                      GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
      run_chooser(chooser, std::move(done));
    });
  }

  int run(int argc, char** argv);

  // Returns null for a window being destroyed as well as for an unknown label. Timers and signal
  // handlers look windows up here again instead of keeping a Window pointer, which dies with the
  // window.
  Window* find(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() || it->second->destroying ? nullptr : it->second.get();
  }

  // WebKit's signals name the view, not the label, so the windows are searched one by one.
  Window* find_view(WebKitWebView* view) {
    for (auto& [label, w] : windows_) {
      if (w->view == view && !w->destroying) return w.get();
    }
    return nullptr;
  }

  // Builds a glob that matches an extension in either case, as glob patterns are case-sensitive:
  // "7z" becomes "*.7[zZ]" and "tar.gz" becomes "*.[tT][aA][rR].[gG][zZ]". Letters outside ASCII
  // are kept byte for byte.
  static std::string any_case_pattern(const std::string& ext) {
    std::string p = "*.";
    for (char c : ext) {
      if (g_ascii_isalpha(c)) {
        p += '[';
        p += g_ascii_tolower(c);
        p += g_ascii_toupper(c);
        p += ']';
      } else if (c == '*' || c == '?' || c == '[' || c == ']') {
        // Brackets make a glob character stand for itself: "*" becomes "[*]".
        p += '[';
        p += c;
        p += ']';
      } else {
        p += c;
      }
    }
    return p;
  }

  // Takes over the caller's reference to the chooser and returns at once. The response handler
  // passes on the answer, then frees the callback and the chooser, so the caller must not use the
  // chooser afterwards.
  void run_chooser(GtkFileChooserNative* chooser,
                   std::function<void(std::optional<std::string>)> done) {
    auto* cb = new std::function<void(std::optional<std::string>)>(std::move(done));
    g_signal_connect(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
          auto* f = static_cast<std::function<void(std::optional<std::string>)>*>(data);
          // The dialog can answer again while it hides; the first answer counts.
          g_signal_handlers_disconnect_by_data(d, data);
          std::optional<std::string> chosen;
          if (response == GTK_RESPONSE_ACCEPT) {
            // A choice without a local path counts as cancelled.
            if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
              // The name is copied into the optional before GLib's string is freed.
              chosen = name;
              g_free(name);
            }
          }
          (*f)(std::move(chosen));
          delete f;
          g_object_unref(d);
        }),
        cb);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  // Blocks the calling thread until the dialog is answered. On the main thread this would hang:
  // the wait would stop the loop that has to deliver the answer.
  std::optional<std::filesystem::path> wait_for_dialog(
      std::function<void(std::function<void(std::optional<std::string>)>)> show) {
    // Shared because std::function needs a target that can be copied, and a promise can only be
    // moved.
    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    auto answer = promise->get_future();
    on_main([show = std::move(show), promise] {
      show([promise](std::optional<std::string> chosen) { promise->set_value(std::move(chosen)); });
    });
    // Relies on the response handler calling back once: no call would leave this waiting, and a
    // second set_value would throw.
    auto chosen = answer.get();
    if (!chosen) return std::nullopt;
    return std::filesystem::path(*chosen);
  }

  // Runs the delivery script in the target pages and calls done once, after the last page has
  // answered. The result is true if at least one page took the push. Main thread only.
  void push_now(const std::string& label, const std::string& kind, const std::string& payload,
                std::function<void(bool)> done) {
    // Collected first so that the number of answers to expect is known before the first script
    // starts.
    std::vector<Window*> targets;
    if (label.empty()) {
      for (auto& [l, w] : windows_) {
        if (!w->destroying) targets.push_back(w.get());
      }
    } else if (Window* w = find(label)) {
      targets.push_back(w);
    }
    if (targets.empty()) {
      // With no window to push to, done runs before this function returns.
      if (done) done(false);
      return;
    }
    struct Tally {
      size_t remaining = 0;
      bool delivered = false;
    };
    // Shared by the callbacks of this push. For three windows remaining goes 3, 2, 1, 0, and the
    // callback that reaches 0 reports. Callbacks run on the main thread, so plain counters do.
    auto tally = std::make_shared<Tally>(Tally{targets.size(), false});
    auto shared_done = std::make_shared<std::function<void(bool)>>(std::move(done));
    for (Window* w : targets) {
      // kind and payload travel as named arguments, not as script text, so quotes and line breaks
      // in them need no escaping.
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&b, "{sv}", "kind", g_variant_new_string(kind.c_str()));
      g_variant_builder_add(&b, "{sv}", "payload", g_variant_new_string(payload.c_str()));
      struct Pending {
        std::shared_ptr<Tally> tally;
        std::shared_ptr<std::function<void(bool)>> done;
      };
      auto* pending = new Pending{tally, shared_done};
      // A page whose process ended, or a page still loading, takes nothing.
      webkit_web_view_call_async_javascript_function(
          w->view,
          "if (!window.__tarnsightHost) return false;\n"
          "window.__tarnsightHost.deliver(kind, payload);\nreturn true;",
          -1, g_variant_builder_end(&b), nullptr, kOwnPrefix, nullptr,
          +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* p = static_cast<Pending*>(data);
            GError* error = nullptr;
            // Returns null with an error when the script throws or the web process is gone. Such a
            // page counts as not delivered, but is still subtracted from remaining; otherwise done
            // would never run.
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            if (v && jsc_value_is_boolean(v) && jsc_value_to_boolean(v)) p->tally->delivered = true;
            if (v) g_object_unref(v);
            if (error) g_error_free(error);
            // Tests the function inside the shared pointer, since callers such as drag_push pass
            // none.
            if (--p->tally->remaining == 0 && *p->done) (*p->done)(p->tally->delivered);
            delete p;
          },
          pending);
    }
  }

  Window* make_window(const std::string& label, int width, int height);
  // Ends a window without asking its page. The Window is freed inside gtk_widget_destroy, through
  // the "destroy" handler, so w must not be used after this call.
  void destroy(Window* w) {
    if (w->destroying) return;
    // Set before the widgets go, so that handlers running during the teardown no longer find the
    // window.
    w->destroying = true;
    if (w->watchdog) g_source_remove(w->watchdog);
    // Zeroed so that the "destroy" handler does not remove the same source again.
    w->watchdog = 0;
    if (w->drag_leave_source) g_source_remove(w->drag_leave_source);
    w->drag_leave_source = 0;
    gtk_widget_destroy(GTK_WIDGET(w->window));
  }
  void setup_main_window();
  void set_icons(GtkWindow* window);
  // The payload is built from drag_uris as it is now: callers set it before the push and clear it
  // only afterwards.
  void drag_push(Window* w, const char* type) {
    push_now(w->label, "drag", host_->drag_payload(type, w->drag_uris), nullptr);
  }

 public:
  DesktopHost* host_;
  GtkApplication* app_ = nullptr;
  // Made in run for the first instance only. All windows share it, and with it the registered
  // scheme and the stored web data.
  WebKitWebContext* context_ = nullptr;
  // The Window objects sit behind pointers and keep their address as the map changes; signal
  // handlers hold pointers to the labels inside them.
  std::map<std::string, std::unique_ptr<Window>> windows_;
  uint64_t next_close_id_ = 1;
  int exit_code_ = 0;
  // Keeps a repeated local command line from making a second main window.
  bool main_made_ = false;
  GList* icons_ = nullptr;
};

// ---- web requests ----

void read_body(WebKitURISchemeRequest* req, platform::WebRequest& r) {
  GInputStream* body = webkit_uri_scheme_request_get_http_body(req);
  if (!body) return;
  char buf[65536];
  while (true) {
    GError* error = nullptr;
    const gssize n = g_input_stream_read(body, buf, sizeof buf, nullptr, &error);
    if (error) {
      g_error_free(error);
      break;
    }
    if (n <= 0) break;
    // Tested before appending, so the body never grows past the limit. Clearing it leaves the flag
    // to tell an oversized body from a missing one.
    if (r.body.size() + static_cast<size_t>(n) > kMaxBody) {
      r.body_too_large = true;
      r.body.clear();
      break;
    }
    r.body.append(buf, static_cast<size_t>(n));
  }
  g_object_unref(body);
}

// Main thread only. The body is copied into GLib memory, so resp may go once this returns; the
// stream and the response then keep what they need alive after the unrefs here.
void finish_request(WebKitURISchemeRequest* req, const platform::WebResponse& resp) {
  GBytes* bytes = g_bytes_new(resp.body.data(), resp.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(resp.body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(resp.status), nullptr);
  if (!resp.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response, resp.content_type.c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!resp.content_type.empty()) {
    soup_message_headers_replace(headers, "Content-Type", resp.content_type.c_str());
  }
  // Appending, unlike replacing, keeps several headers with the same name.
  for (const auto& h : resp.headers) {
    soup_message_headers_append(headers, h.name.c_str(), h.value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(req, response);
  g_object_unref(response);
}

// Turns a request for the page's own scheme into a WebRequest and hands it to the program. The
// answer may come later and from another thread, and is carried back to the main thread.
void on_scheme_request(WebKitURISchemeRequest* req, gpointer) {
  Module* m = g_module;
  platform::WebRequest r;
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
  // A view that is missing, or whose window is being destroyed, leaves known_view at its default
  // and the window label empty.
  if (Window* w = view ? m->find_view(view) : nullptr) {
    r.known_view = true;
    r.window = w->label;
  }
  if (view) {
    if (const char* uri = webkit_web_view_get_uri(view)) r.page_uri = uri;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  r.method = method ? method : "GET";
  const char* uri = webkit_uri_scheme_request_get_uri(req);
  std::string path = uri ? uri : "";
  if (path.rfind("tarnsight://localhost", 0) == 0) {
    path = path.substr(21);
  } else if (const char* p = webkit_uri_scheme_request_get_path(req)) {
    path = p;
  }
  r.path = path;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(req)) {
    soup_message_headers_foreach(
        headers,
        +[](const char* name, const char* value, gpointer data) {
          static_cast<platform::WebRequest*>(data)->headers.push_back({name, value});
        },
        &r);
  }
  read_body(req, r);
  // Keeps the request alive until the answer is sent; the unref after finish_request gives this
  // reference back. That pair allows for one answer: a second would use a request already
  // released.
  g_object_ref(req);
  m->host_->handle_request(std::move(r), [req](platform::WebResponse resp) {
    on_main([req, resp = std::move(resp)] {
      finish_request(req, resp);
      g_object_unref(req);
    });
  });
}

// ---- view signals ----

struct Signals {
  // Keeps the views on the program's own pages. TRUE means the decision was made here, FALSE
  // leaves it to WebKit, which then goes ahead with the load.
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // Decisions about responses are left to WebKit.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    const bool main_frame = webkit_navigation_action_get_frame_name(action) == nullptr &&
                            !webkit_navigation_action_is_redirect(action);
    (void)main_frame;
    if (starts_with(uri, kOwnPrefix)) return FALSE;
    if (uri && (g_strcmp0(uri, "about:blank") == 0 || g_strcmp0(uri, "about:srcdoc") == 0)) {
      return FALSE;  // print frames and the like
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // Null tells WebKit that no view is provided, so a script's attempt to open a window yields
  // none.
  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                               gpointer) {
    // TRUE keeps WebKit's own context menu from showing.
    return TRUE;
  }

  static gboolean permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
#if WEBKIT_CHECK_VERSION(2, 42, 0)
    // Clipboard requests have their own type only from WebKitGTK 2.42 on, hence the check at
    // compile time. With older headers each request ends in the denial below.
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request) &&
        starts_with(webkit_web_view_get_uri(view), kOwnPrefix)) {
      webkit_permission_request_allow(request);
      return TRUE;
    }
#endif
    webkit_permission_request_deny(request);
    return TRUE;
  }

  // The page's web process ended: a window that was closing closes; any other
  // loads its page again, which reopens its tabs as the program decides.
  static void process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                           gpointer) {
    Module* m = g_module;
    Window* w = m->find_view(view);
    if (!w) return;
    w->page_gone = true;
    // The listener went with the old page; the reloaded one has to ask for close requests again.
    w->listens_close = false;
    // Nobody is left to answer the request, so the window closes now instead of waiting for the
    // watchdog.
    if (w->pending_close) {
      m->destroy(w);
      return;
    }
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                          ? "exceeded its memory limit"
                          : "was ended";
    // The answer is put straight after "?window=LABEL", so a non-empty one has to bring its own
    // "&".
    const std::string query = m->host_->page_crashed(w->label, why);
    webkit_web_view_load_uri(view, (page_uri(w->label) + query).c_str());
  }

  // FALSE lets WebKit print as usual. In the test build TRUE stops that, and the line is flushed
  // so that a reader on a pipe sees it at once.
  static gboolean print(WebKitWebView*, WebKitPrintOperation*, gpointer) {
    if (!g_module->host_->test_build()) return FALSE;
    std::fputs("e2e-print\n", stdout);
    std::fflush(stdout);
    return TRUE;
  }

  static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    Module* m = g_module;
    Window* w = m->find_view(view);
    // From the commit on the new page is in place, so closing can go through it again.
    if (w && event == WEBKIT_LOAD_COMMITTED) w->page_gone = false;
    // The check's script runs in every page the main window loads: a page
    // loaded again after its process ended runs it afresh.
    if (event != WEBKIT_LOAD_FINISHED || !m->host_->test_build()) return;
    if (!w || w->label != "main") return;
    const std::string text = m->host_->e2e_script();
    if (text.empty()) return;
    // On a loaded machine the page's module script can still be pending when
    // the load reports finished: the check starts once the page's host
    // object exists.
    const std::string script =
        "(function start() {\n  if (!window.__tarnsightHost) { setTimeout(start, 20); return; }\n" +
        text + "\n})();";
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, kOwnPrefix, nullptr, nullptr, nullptr);
  }

  // TRUE keeps the window open, FALSE lets GTK destroy it. A page that listens is sent
  // "close-requested" with a new id; then either close_ack stops the watchdog, or the watchdog
  // destroys the window.
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    Module* m = g_module;
    Window* w = m->find(*static_cast<std::string*>(data));
    if (!w || !w->listens_close || w->page_gone) return FALSE;
    // More clicks while a request is out neither send another one nor restart the watchdog.
    if (w->pending_close) return TRUE;  // a request is out already
    const uint64_t id = m->next_close_id_++;
    w->pending_close = id;
    w->close_asked_at = g_get_monotonic_time();
    m->push_now(w->label, "close-requested", "{\"id\":" + std::to_string(id) + "}", nullptr);
    // The timer carries its own copy of the label and looks the window up when it fires. The copy
    // is freed with the source, whether that fired or was removed.
    auto* label = new std::string(w->label);
    w->watchdog = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kCloseWatchdogMs,
        +[](gpointer d) -> gboolean {
          Module* mod = g_module;
          if (Window* win = mod->find(*static_cast<std::string*>(d))) {
            // This source ends by returning below, so destroy must not find its id and remove it
            // as well.
            win->watchdog = 0;
            // The test build says how long the request went unanswered, as
            // measured here, so a check of the figure holds however busy the
            // machine.
            if (mod->host_->test_build()) {
              const gint64 ms = (g_get_monotonic_time() - win->close_asked_at) / 1000;
              std::printf("close watchdog after %" G_GINT64_FORMAT " ms\n", ms);
              std::fflush(stdout);
            }
            mod->destroy(win);
          }
          return G_SOURCE_REMOVE;
        },
        label, [](gpointer d) { delete static_cast<std::string*>(d); });
    return TRUE;
  }

  // Runs however the window came to its end, by destroy or by GTK after delete_event returned
  // FALSE, and is the place where the Window is freed.
  static void destroyed(GtkWidget*, gpointer data) {
    Module* m = g_module;
    // A copy, because data points into the Window that is erased below and the label is still
    // needed after that.
    const std::string label = *static_cast<std::string*>(data);
    auto it = m->windows_.find(label);
    if (it == m->windows_.end()) return;
    Window* w = it->second.get();
    // Still set when GTK closed the window by itself, without going through destroy.
    if (w->watchdog) g_source_remove(w->watchdog);
    if (w->drag_leave_source) g_source_remove(w->drag_leave_source);
    m->windows_.erase(it);
    // Told last, so the program already finds the window gone from the map.
    m->host_->window_closed(label);
  }

  // Drops: the shell reads the paths; WebKit's own file drop never runs.
  static gboolean drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                              gpointer data) {
    // Runs ahead of WebKit's default handler and keeps it from seeing the signal; the other drag
    // handlers do the same.
    g_signal_stop_emission_by_name(widget, "drag-motion");
    Module* m = g_module;
    Window* w = m->find(*static_cast<std::string*>(data));
    if (!w) return FALSE;
    // The pointer is back before the delay ran out, so the waiting "leave" is dropped.
    if (w->drag_leave_source) {
      g_source_remove(w->drag_leave_source);
      w->drag_leave_source = 0;
    }
    // The first motion only asks for the paths, and "enter" follows when they arrive. Motions
    // until then push nothing, so "over" cannot come before "enter".
    if (!w->drag_data_asked) {
      w->drag_data_asked = true;
      gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    } else if (w->drag_entered) {
      m->drag_push(w, "over");
    }
    // GDK expects a status for each motion; this one tells the source that a copy would be
    // accepted.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
  }

  static void drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
    g_signal_stop_emission_by_name(widget, "drag-leave");
    Module* m = g_module;
    Window* w = m->find(*static_cast<std::string*>(data));
    if (!w || w->drag_leave_source) return;
    // GTK sends leave before drop: wait a moment to see whether a drop follows.
    auto* label = new std::string(w->label);
    w->drag_leave_source = g_timeout_add_full(
        G_PRIORITY_DEFAULT, 50,
        +[](gpointer d) -> gboolean {
          Module* mod = g_module;
          if (Window* win = mod->find(*static_cast<std::string*>(d))) {
            win->drag_leave_source = 0;
            // After a drop has begun the state stays as it is: drag_data still needs it and resets
            // it.
            if (!win->drag_dropping) {
              if (win->drag_entered) mod->drag_push(win, "leave");
              // Reset even if "enter" was never pushed, so that the next drag asks for its paths
              // afresh.
              win->drag_data_asked = false;
              win->drag_entered = false;
              win->drag_uris.clear();
            }
          }
          return G_SOURCE_REMOVE;
        },
        label, [](gpointer d) { delete static_cast<std::string*>(d); });
  }

  // Only asks for the data again; the "drop" push is sent by drag_data once it arrives.
  static gboolean drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                            gpointer data) {
    g_signal_stop_emission_by_name(widget, "drag-drop");
    Module* m = g_module;
    Window* w = m->find(*static_cast<std::string*>(data));
    if (!w) return FALSE;
    if (w->drag_leave_source) {
      g_source_remove(w->drag_leave_source);
      w->drag_leave_source = 0;
    }
    w->drag_dropping = true;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
  }

  // Receives the answers to both requests, the one from the first motion and the one from the
  // drop; drag_dropping tells them apart.
  static void drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint,
                        GtkSelectionData* selection, guint, guint time, gpointer data) {
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    Module* m = g_module;
    Window* w = m->find(*static_cast<std::string*>(data));
    if (!w) return;
    const guchar* bytes = gtk_selection_data_get_data(selection);
    const gint length = gtk_selection_data_get_length(selection);
    // Missing data becomes an empty list, and the push still goes out. The length is passed along
    // so the copy does not depend on a closing zero byte.
    w->drag_uris = bytes && length > 0 ? std::string(reinterpret_cast<const char*>(bytes),
                                                     static_cast<size_t>(length))
                                       : std::string();
    if (w->drag_dropping) {
      m->drag_push(w, "drop");
      // Success is TRUE, and the FALSE after it tells the source not to delete its originals, as
      // this was a copy.
      gtk_drag_finish(context, TRUE, FALSE, time);
      w->drag_dropping = false;
      w->drag_data_asked = false;
      w->drag_entered = false;
      w->drag_uris.clear();
    } else if (!w->drag_entered) {
      w->drag_entered = true;
      m->drag_push(w, "enter");
    }
  }

  // Runs in the first instance, both for its own start and for each later start that GApplication
  // forwards. Its own start makes the main window; a forwarded one goes to the program.
  static gint command_line(GApplication*, GApplicationCommandLine* cl, gpointer) {
    Module* m = g_module;
    if (!g_application_command_line_get_is_remote(cl)) {
      if (!m->main_made_) {
        m->main_made_ = true;
        m->make_window("main", 1360, 880);
        m->setup_main_window();
      }
      return 0;
    }
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(cl, &argc);
    std::vector<std::string> args;
    for (gint i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(cl);
    // The later start's folder goes along because relative paths in its arguments are meant from
    // there, not from this process's folder.
    m->host_->second_instance(args, cwd ? cwd : "");
    // Brings the main window forward if it still exists; other windows are left alone.
    if (Window* w = m->find("main")) {
      gtk_window_deiconify(w->window);
      gtk_window_present(w->window);
    }
    return 0;
  }
};

// Builds a window and starts loading its page, but leaves the top-level window hidden. The label
// must be free: an existing entry under it would be replaced.
Window* Module::make_window(const std::string& label, int width, int height) {
  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->label = label;
  windows_[label] = std::move(owned);
  // Points into the Window itself, so it stays valid for the handlers until that entry is erased.
  auto* key = &windows_[label]->label;

  // Belongs to the application, which by default keeps running as long as it has a window.
  GtkWidget* win = gtk_application_window_new(app_);
  w->window = GTK_WINDOW(win);
  gtk_window_set_title(w->window, "Tarnsight");
  gtk_window_set_default_size(w->window, width, height);
  GdkGeometry hints{};
  hints.min_width = 820;
  hints.min_height = 520;
  gtk_window_set_geometry_hints(w->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (icons_) gtk_window_set_icon_list(w->window, icons_);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  const bool test = host_->test_build();
  webkit_settings_set_enable_developer_extras(settings, test);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, test);
  // The web context can be set only while the view is constructed, hence g_object_new with
  // properties.
  w->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings, nullptr));
  g_object_unref(settings);

  // The handlers are connected before the load below, so the first navigation already passes
  // through them.
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(Signals::decide_policy), nullptr);
  g_signal_connect(w->view, "create", G_CALLBACK(Signals::create), nullptr);
  g_signal_connect(w->view, "context-menu", G_CALLBACK(Signals::context_menu), nullptr);
  g_signal_connect(w->view, "permission-request", G_CALLBACK(Signals::permission), nullptr);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(Signals::process_gone), nullptr);
  g_signal_connect(w->view, "print", G_CALLBACK(Signals::print), nullptr);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(Signals::load_changed), nullptr);
  g_signal_connect(w->view, "drag-motion", G_CALLBACK(Signals::drag_motion), key);
  g_signal_connect(w->view, "drag-leave", G_CALLBACK(Signals::drag_leave), key);
  g_signal_connect(w->view, "drag-drop", G_CALLBACK(Signals::drag_drop), key);
  g_signal_connect(w->view, "drag-data-received", G_CALLBACK(Signals::drag_data), key);
  g_signal_connect(win, "delete-event", G_CALLBACK(Signals::delete_event), key);
  g_signal_connect(win, "destroy", G_CALLBACK(Signals::destroyed), key);

  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));
  webkit_web_view_load_uri(w->view, page_uri(label).c_str());
  return w;
}

// Sizes, centres and shows the main window, which make_window must have made before.
void Module::setup_main_window() {
  host_->setup_step();
  Window* w = find("main");
  if (!w) return;
  GtkWidget* widget = GTK_WIDGET(w->window);
  // Realizing creates the GdkWindow without showing it, so the monitor can be found and the size
  // set before anything appears.
  gtk_widget_realize(widget);
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* gw = gtk_widget_get_window(widget)) {
    monitor = gdk_display_get_monitor_at_window(display, gw);
  }
  // Not every display names a primary monitor, so the first one is the last resort. Without any,
  // the default size stays.
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (monitor) {
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int factor = gdk_monitor_get_scale_factor(monitor);
    int width = 0;
    int height = 0;
    // GDK gives the area in scaled units: 1920x1080 at factor 2 is passed on as 3840x2160. The
    // answer is used in GTK's units, without dividing by the factor.
    host_->main_window_size(static_cast<double>(area.width) * factor,
                            static_cast<double>(area.height) * factor, factor, width, height);
    if (width > 0 && height > 0) {
      gtk_window_resize(w->window, width, height);
      // Centres within that monitor: with x 1920, width 1920 and a window 1360 wide, the left edge
      // is 1920 + 280 = 2200.
      gtk_window_move(w->window, area.x + (area.width - width) / 2,
                      area.y + (area.height - height) / 2);
    }
  }
  gtk_window_present(w->window);
}

void Module::set_icons(GtkWindow*) {}

// Registers first, so that the program knows whether it is the first instance before it makes its
// states. Then it prepares what windows share and runs the loop.
int Module::run(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return host_->no_display();
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

  app_ = gtk_application_new(kAppId, G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app_, "command-line", G_CALLBACK(Signals::command_line), nullptr);
  GError* error = nullptr;
  StartInfo info;
  if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
    host_->log("ERROR", std::string("single-instance registration failed: ") +
                            (error ? error->message : "unknown error"));
    if (error) g_error_free(error);
    // primary stays true, so a start without registration carries on as an instance of its own.
    info.has_bus = false;
  } else {
    info.primary = !g_application_get_is_remote(G_APPLICATION(app_));
    info.has_bus = g_application_get_dbus_connection(G_APPLICATION(app_)) != nullptr;
  }
  if (!info.has_bus)
    host_->log("ERROR", "no session bus: running without single-instance hand-over");
  host_->registered(info, *this);

  // A later start opens no window: g_application_run passes its command line to the first
  // instance, so none of this is needed.
  if (info.primary) {
    // Icons, web data and the scheme, shared by every window.
    const std::string svg = host_->icon_svg();
    for (int size : {16, 24, 32, 48, 64, 256}) {
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
      // Without an SVG loader the other sizes would fail too. The icon list then stays empty, and
      // windows get no icon from it.
      if (!loader) break;
      gdk_pixbuf_loader_set_size(loader, size, size);
      if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg.data()), svg.size(),
                                  nullptr) &&
          gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader)) {
          // The pixbuf belongs to the loader, which is released below, so the list takes its own
          // reference.
          icons_ = g_list_append(icons_, g_object_ref(pb));
        }
      } else {
        // A loader has to be closed before its last reference goes, even after a failed write.
        gdk_pixbuf_loader_close(loader, nullptr);
      }
      g_object_unref(loader);
    }
    gchar* data_dir = g_build_filename(g_get_user_data_dir(), "Tarnsight", "webview", nullptr);
    gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), "Tarnsight", "webview", nullptr);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
    g_free(data_dir);
    g_free(cache_dir);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // Has to be in place before the first page loads, since the pages themselves come from this
    // scheme. That load starts in command_line, during g_application_run.
    webkit_web_context_register_uri_scheme(context_, "tarnsight", on_scheme_request, nullptr,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, "tarnsight");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tarnsight");
  }

  const int status = g_application_run(G_APPLICATION(app_), argc, argv);
  g_list_free_full(icons_, g_object_unref);
  icons_ = nullptr;
  // A code given to quit wins unless it is 0: quit(3) yields 3, quit(0) yields the loop's own
  // status.
  return exit_code_ != 0 ? exit_code_ : status;
}

}  // namespace

// C linkage and default visibility keep the symbol findable under its plain name,
// kDesktopRunSymbol.
extern "C" __attribute__((visibility("default"))) int tarnsight_desktop_run(DesktopHost* host,
                                                                            int argc, char** argv) {
  // Built on the first call and kept until the process ends; a later call would still use the
  // first host.
  static Module module(host);
  g_module = &module;
  return module.run(argc, argv);
}

}  // namespace tarnsight::platform::desktop
