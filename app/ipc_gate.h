// The door between the page and the commands: which requests of a web view
// are served a file, carried to a command or a shell operation, or refused;
// what a window may ask of the shell; and how an answer travels back.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/command_surface.h"
#include "platform/web_request.h"

namespace tarnsight {

inline constexpr std::string_view kAppOrigin = "tarnsight://localhost";
inline constexpr uint64_t kMaxRequestBody = uint64_t{256} << 20;

using platform::WebHeader;
using platform::WebRequest;
using platform::WebResponse;

enum class Route { asset, command, shell_operation, refused };

struct GateDecision {
  Route route = Route::refused;
  std::string name;  // the command or operation
};

// Header lookup, ASCII case ignored; the first match.
const std::string* find_header(const std::vector<WebHeader>& headers, std::string_view name);

// "main" or "win-…".
bool is_app_window_label(std::string_view label);

// POST /__ipc/{command} and /__shell/{operation} with X-Tarnsight-IPC: 1 from
// an app window whose page is of the app's origin (and no foreign Origin);
// GET of anything else is a file; everything else is refused.
GateDecision gate_request(const WebRequest& request);

// The shell operations a window of the app's own origin may use.
bool shell_operation_allowed(std::string_view label, bool own_origin, std::string_view operation);

// "{operation} is not permitted for this window"
std::string operation_refused_text(std::string_view operation);

// 403 "refused"; 413 "the request is too large".
WebResponse refused_response();
WebResponse too_large_response();

// 200 JSON, 200 bytes, or 400 with the sentence; never cached.
WebResponse answer_response(Answer answer);

// The file a GET serves.
WebResponse asset_response(std::string_view path);

// The call a command request carries: JSON or raw bytes by its content type.
CommandCall command_call_from(const WebRequest& request, const std::string& command);

}  // namespace tarnsight
