// The desktop process's managed states and the start-up and hand-over pieces
// that touch them: the launch file, the files handed over by later starts,
// the running scans' cancel flags, the last extracted folder and the files the
// page has reports of. Each state has its own lock and no code path holds two.
#pragma once

#include <optional>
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
  bool ready = false;
  std::vector<std::string> pending;  // oldest first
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

// A later start handed over its arguments and working folder: its launch file
// (relative names resolved against `cwd`) goes to every page when the pages
// are ready, else waits in the pending list.
void on_second_instance(AppState& state, platform::EventSink& events,
                        const std::vector<std::string>& args, const std::string& cwd);

// Sets the ready flag and answers the pending paths, oldest first, as a JSON
// array of texts.
std::string opens_ready(AppState& state);

// The launch file, once: a JSON text, then "null".
std::string take_launch_path(AppState& state);

}  // namespace tarnsight
