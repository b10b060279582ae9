// What the commands ask of the desktop around them: native dialogs, events to
// the pages and the application's life. The window module gives the real
// ones; tests and the command test tool give their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnsight::platform {

struct SaveFilter {
  std::string name;       // e.g. "CSV"
  std::string extension;  // e.g. "csv"
};

// Who asks for a dialog: the window it belongs to, and the asking call's
// number where the caller numbers its calls (the command test tool does).
struct DialogOwner {
  std::string window = "main";
  uint64_t call = 0;
};

struct SaveRequest {
  DialogOwner owner;
  std::string title;
  std::string name;  // pre-filled file name
  std::optional<SaveFilter> filter;
};

// Both calls block the calling (pool) thread until the user answers; none
// means cancelled.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual std::optional<std::filesystem::path> save_file(const SaveRequest& request) = 0;
  virtual std::optional<std::filesystem::path> pick_folder(const DialogOwner& owner,
                                                           std::string_view title) = 0;
};

class EventSink {
 public:
  virtual ~EventSink() = default;
  // The "open-file" event, to every window's page.
  virtual void emit_open_file(const std::string& path) = 0;
  // The "open-problem" event, to every window's page: a sentence about a
  // later start that opens nothing (a missing file, a folder).
  virtual void emit_open_problem(const std::string& sentence) = 0;
};

class AppControl {
 public:
  virtual ~AppControl() = default;
  // Ends the application with the exit code.
  virtual void quit(int code) = 0;
};

}  // namespace tarnsight::platform
