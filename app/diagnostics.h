// The support text behind Help → Copy diagnostics: product and build, the
// operating system, the log's path, a warning, and the log's last 200 lines.
#pragma once

#include <string>
#include <string_view>

namespace tarnsight {

inline constexpr size_t kDiagnosticsLogLines = 200;

// The last 200 lines of a log text (CR before LF removed, a final LF adds no
// line), joined with LF; "(empty)" when that is empty or the text is not UTF-8.
std::string log_tail(std::string_view log_text);

// The whole text, lines joined with LF and no LF after the last.
std::string diagnostics_text(std::string_view log_text, std::string_view os_text,
                             std::string_view log_path);

// The command: reads the log file and the operating system's description.
std::string diagnostics();

// "Tarnsight 1.0.0 (commit {commit}, built {date})"
std::string product_line();

// {"version":…,"commit":…,"date":…}
std::string build_info_json();

}  // namespace tarnsight
