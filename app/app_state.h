// The desktop process's managed states and the start-up and hand-over pieces
// that touch them: the launch file, the files handed over by later starts,
// the running scans' cancel flags, the last extracted folder and the files the
// page has reports of. Each state has its own lock and no code path holds two.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/extract_all_command.h"
#include "app/folder_scan.h"
#include "app/opened_files.h"
#include "app/poison_mutex.h"
#include "platform/desktop_services.h"

namespace tarnsight {

struct LaunchFile {
  PoisonMutex lock;
  std::optional<std::string> path;
};

struct HandedOver {
  PoisonMutex lock;
  // The windows whose page listens for hand-overs; a page that ended leaves
  // it until its reloaded page says it is ready again.
  std::set<std::string> ready;
  std::vector<std::string> pending;   // paths, oldest first
  std::vector<std::string> problems;  // sentences about starts that open nothing, oldest first
};

struct AppState {
  LaunchFile launch;
  HandedOver handed_over;
  ScanCancel scans;
  LastExtracted last_extracted;
  OpenedFiles opened;
};

// The first argument after the program path that, trimmed of Unicode white
// space, is not empty, does not begin with "-", and names an existing file
// that is not a folder (links followed); its trimmed text. A relative name is
// tested against `cwd` when one is given, and is then answered absolute.
std::optional<std::string> launch_file_from_args(const std::vector<std::string>& args,
                                                 const std::string& cwd = {});

// The states as start-up makes them, with the launch file of `args`.
std::unique_ptr<AppState> make_app_state(const std::vector<std::string>& args);

// "start 1.0.0 ({commit}, built {date})", written at INFO.
std::string start_line_text();
void log_start_line();

// What a later start hands over: its launch file, or, when its first named
// path is missing or a folder, the sentence that says so ("Tarnsight can't
// open …: no such file", "… is a folder: use Scan a Folder to read the
// installers in it"); neither when it names nothing.
struct HandOver {
  std::optional<std::string> path;
  std::optional<std::string> problem;
};
HandOver hand_over_of(const std::vector<std::string>& args, const std::string& cwd);

// A later start handed over its arguments and working folder: its launch file
// (relative names resolved against `cwd`) goes to every page when a page is
// ready, else waits in the pending list; a problem sentence is logged and
// goes the same way as an "open-problem" event.
void on_second_instance(AppState& state, platform::EventSink& events,
                        const std::vector<std::string>& args, const std::string& cwd);

// The window's page is ready: answers the pending paths, oldest first, as a
// JSON array of texts, and sends the pending problems as events.
std::string opens_ready(AppState& state, platform::EventSink& events, const std::string& window);

// An "open-file" event that no page took: true when a page is ready since
// and `may_resend` allows sending it once more; otherwise the path waits in
// the pending list for the next page that says it is ready.
bool hand_over_undelivered(AppState& state, const std::string& path, bool may_resend);

// The window's page ended (its process died, or the window closed): until its
// page is ready again, hand-overs wait for it, unless another page listens.
void page_ended(AppState& state, const std::string& window);

// The launch file, once: a JSON text, then "null".
std::string take_launch_path(AppState& state);

}  // namespace tarnsight
