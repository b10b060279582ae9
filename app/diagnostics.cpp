/*
 * Builds the text a user copies for support, and the build values as JSON. diagnostics gathers the
 * log, the system's description and the log's path; diagnostics_text only joins what it is given,
 * and log_tail cuts the log to its last lines. A log that cannot be opened reads as empty text, so
 * the report is still made.
 */
#include "app/diagnostics.h"

#include <deque>
#include <fstream>

#include "app/build_values.h"
#include "base/utf8.h"
#include "model/json_write.h"
#include "platform/log.h"
#include "platform/os_description.h"

namespace tarnsight {

namespace {

// The log is rotated past 1 MiB; anything much bigger is read no further.
constexpr size_t kMaxLogRead = 4u << 20;

std::string read_log(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text;
  char buf[65536];
  // The last, partly filled read fails but still has bytes, which gcount reports. The limit is
  // tested before each block: 64 full blocks make exactly 4 MiB.
  while (text.size() < kMaxLogRead && (in.read(buf, sizeof buf) || in.gcount() > 0)) {
    text.append(buf, static_cast<size_t>(in.gcount()));
  }
  return text;
}

}  // namespace

std::string log_tail(std::string_view text) {
  if (!utf8_valid(text)) return "(empty)";
  std::deque<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    const bool has_lf = end != std::string_view::npos;
    if (!has_lf) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (has_lf && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lines.size() > kDiagnosticsLogLines) lines.pop_front();
    // Without a final LF this passes the end and stops the loop.
    pos = end + 1;
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out.append(lines[i]);
  }
  // A log of a single blank line joins to nothing and also gives "(empty)".
  return out.empty() ? "(empty)" : out;
}

std::string product_line() {
  const BuildValues& b = build_values();
  return "Tarnsight " + b.version + " (commit " + b.commit + ", built " + b.date + ")";
}

std::string diagnostics_text(std::string_view log_text, std::string_view os_text,
                             std::string_view log_path) {
  std::string out = product_line();
  out += "\nOS: ";
  out += os_text;
  out += ' ';
  out += kArchitecture;
  out += "\nLog: ";
  out += log_path;
  out += "\n\nThe log lists file paths you opened. Read it before sending.\n\n--- last ";
  out += std::to_string(kDiagnosticsLogLines);
  out += " log lines ---\n";
  out += log_tail(log_text);
  return out;
}

std::string diagnostics() {
  const std::string path = platform::log_file_path().string();
  // The file is opened by its raw path; only the shown copy is made valid UTF-8.
  return diagnostics_text(read_log(path), platform::os_description(), utf8_lossy(path));
}

std::string build_info_json() {
  const BuildValues& b = build_values();
  std::string out;
  JsonObjectWriter w(out);
  w.open();
  json_field_str(w, "version", b.version);
  json_field_str(w, "commit", b.commit);
  json_field_str(w, "date", b.date);
  w.close();
  return out;
}

}  // namespace tarnsight
