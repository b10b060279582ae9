// GTK-free rules of the desktop window: the main window's size on its
// monitor, the paths a drop carries, and what the program says without a
// display.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnsight {

struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

// 90 % of the monitor in logical pixels (scale taken as at least 0.5), width
// clamped to 820–1360 and height to 520–900, upper bound first.
WindowSize window_size(double physical_width, double physical_height, double scale);

// Local paths of a text/uri-list: CR LF (or LF) lines, "#" comments skipped,
// file: URIs with an empty host or "localhost" only, percent escapes decoded;
// other schemes and hosts and malformed escapes are skipped.
std::vector<std::string> paths_from_uri_list(std::string_view text);

// The "drag" push's payload: {"type", "paths", "folders"}, where a drop's
// folders (links followed) are named again under "folders", so that the page
// scans them rather than reading them as files.
std::string drag_payload_json(const std::string& type, std::string_view uri_list);

// The lines written to standard error when no display can be opened.
std::string no_display_text(const std::string& program, const std::string* launch_file);

}  // namespace tarnsight
