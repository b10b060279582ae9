/*
 * Sorts a web view's request into a route and builds the responses that go back. gate_request
 * decides from the path, method, headers and window details, and yields a name only for commands
 * and shell operations. command_call_from then packs a command request into a call, and
 * answer_response turns the command's answer into a status and body. shell_operation_allowed is a
 * separate check on the operation's name, which the gate itself does not make.
 */
#include "app/ipc_gate.h"

#include "app/asset_serving.h"

namespace tarnsight {

namespace {

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

constexpr std::string_view kIpcPrefix = "/__ipc/";
constexpr std::string_view kShellPrefix = "/__shell/";

// Cuts at the first '?' or '#', so "/__ipc/scan?x=1" is judged as "/__ipc/scan".
std::string_view path_only(std::string_view path) {
  const size_t cut = path.find_first_of("?#");
  return cut == std::string_view::npos ? path : path.substr(0, cut);
}

WebResponse text_response(int status, std::string text) {
  return WebResponse{
      status, "text/plain; charset=utf-8", {{"Cache-Control", "no-store"}}, std::move(text)};
}

}  // namespace

// The pointer leads into the given vector and holds only while that vector lives unchanged.
const std::string* find_header(const std::vector<WebHeader>& headers, std::string_view name) {
  for (const WebHeader& h : headers) {
    if (iequal(h.name, name)) return &h.value;
  }
  return nullptr;
}

bool is_app_window_label(std::string_view label) {
  // "win-" alone has length 4 and fails; at least one character must follow it.
  return label == "main" || (label.size() > 4 && label.substr(0, 4) == "win-");
}

GateDecision gate_request(const WebRequest& r) {
  const std::string_view path = path_only(r.path);
  const bool ipc = path.substr(0, kIpcPrefix.size()) == kIpcPrefix;
  const bool shell = path.substr(0, kShellPrefix.size()) == kShellPrefix;
  // Outside the two prefixes only GET passes. "/__ipc" without its closing slash lands here too
  // and is treated as a file path.
  if (!ipc && !shell) {
    if (r.method == "GET") return {Route::asset, {}};
    return {Route::refused, {}};
  }
  if (r.method != "POST") return {Route::refused, {}};
  const std::string* marker = find_header(r.headers, "X-Tarnsight-IPC");
  if (!marker || *marker != "1") return {Route::refused, {}};
  if (!r.known_view || !is_app_window_label(r.window)) return {Route::refused, {}};
  // The slash is part of the match, so a host that merely begins with the app's host name does not
  // pass.
  const std::string own_prefix = std::string(kAppOrigin) + "/";
  if (r.page_uri.substr(0, own_prefix.size()) != own_prefix) return {Route::refused, {}};
  // A request without an Origin header goes on; one that has it must match the app's origin
  // exactly, with no trailing slash.
  if (const std::string* origin = find_header(r.headers, "Origin");
      origin && *origin != kAppOrigin) {
    return {Route::refused, {}};
  }
  const std::string_view name = path.substr(ipc ? kIpcPrefix.size() : kShellPrefix.size());
  return {ipc ? Route::command : Route::shell_operation, std::string(name)};
}

bool shell_operation_allowed(std::string_view label, bool own_origin, std::string_view op) {
  if (!own_origin || !is_app_window_label(label)) return false;
  static constexpr std::string_view kGranted[] = {
      "dialog_open", "window_create", "window_destroy", "window_set_title",
      "listen",      "unlisten",      "close_ack"};
  // Exact comparison, case included; an operation missing from the list is denied.
  for (std::string_view g : kGranted) {
    if (g == op) return true;
  }
  return false;
}

std::string operation_refused_text(std::string_view operation) {
  return std::string(operation) + " is not permitted for this window";
}

WebResponse refused_response() { return text_response(403, "refused"); }

WebResponse too_large_response() { return text_response(413, "the request is too large"); }

WebResponse answer_response(Answer a) {
  switch (a.kind) {
    case Answer::Kind::json:
      return WebResponse{
          200, "application/json", {{"Cache-Control", "no-store"}}, std::move(a.text)};
    case Answer::Kind::bytes:
      return WebResponse{200,
                         "application/octet-stream",
                         {{"Cache-Control", "no-store"}},
                         std::string(a.bytes.begin(), a.bytes.end())};
    case Answer::Kind::error:
      // Leaves the switch for the 400 response below, which carries the error sentence as plain
      // text.
      break;
  }
  return text_response(400, std::move(a.text));
}

WebResponse asset_response(std::string_view path) {
  auto asset = serve_asset(path);
  if (!asset) return text_response(404, "not found");
  WebResponse r{200, asset->content_type, {}, std::move(asset->body)};
  // The policy header is added only for assets that bring one.
  if (asset->csp) r.headers.push_back({"Content-Security-Policy", *asset->csp});
  return r;
}

CommandCall command_call_from(const WebRequest& request, const std::string& command) {
  CommandCall call;
  call.name = command;
  call.payload = request.body;
  const std::string* type = find_header(request.headers, "Content-Type");
  // 24 is the length of "application/octet-stream", so parameters after the type don't matter. The
  // comparison is case-sensitive, and a missing header means the payload is not treated as bytes.
  call.bytes_payload = type && type->substr(0, 24) == "application/octet-stream";
  call.caller.window = request.window;
  return call;
}

}  // namespace tarnsight
