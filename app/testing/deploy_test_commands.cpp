/*
 * Runs the deployment or comparison code once on a JSON document and prints one answer. The input
 * is read whole, parsed, then either turned into a report whose deployment facts are rebuilt, or
 * handed to compare_reports as its arguments. Each stage returns early with its error sentence, so
 * that sentence takes the place of the answer on standard output, and only the exit code tells the
 * two apart.
 */
#include "app/testing/deploy_test_commands.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "app/compare_command.h"
#include "base/expected.h"
#include "engine/deploy.h"
#include "model/json_text.h"
#include "model/report_json.h"
#include "platform/fatal.h"

namespace tarnsight {

namespace {

// Reports handed to these commands are JSON texts of at most this size.
constexpr size_t kMaxInputBytes = size_t{1} << 30;

void print_line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The whole file, or standard input for "-".
Expected<std::string, std::string> read_input(const std::string& path) {
  // Binary mode and fread keep the bytes as they are, embedded zeros included.
  FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!f) return unexpected(fmt::format("can't open {}: {}", path, std::strerror(errno)));
  std::string text;
  char buffer[65536];
  size_t n = 0;
  bool too_big = false;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    // Checked before appending, so the text never grows past the limit; input of exactly the limit
    // is still accepted.
    if (text.size() + n > kMaxInputBytes) {
      too_big = true;
      break;
    }
    text.append(buffer, n);
  }
  // The error flag must be read before fclose, after which the stream may no longer be used.
  // Standard input is left open.
  const bool failed = std::ferror(f) != 0;
  if (f != stdin) std::fclose(f);
  if (too_big) return unexpected(fmt::format("{} is larger than {} bytes", path, kMaxInputBytes));
  if (failed) return unexpected(fmt::format("can't read {}", path));
  return text;
}

Expected<nlohmann::json, std::string> read_json(const std::string& path) {
  auto text = read_input(path);
  if (!text) return unexpected(std::move(text).error());
  auto doc = parse_json_text(*text);
  if (!doc) return unexpected(doc.error().text());
  return std::move(doc->value);
}

Expected<std::string, std::string> deploy_facts(const std::string& path) {
  auto value = read_json(path);
  if (!value) return unexpected(std::move(value).error());
  auto report = report_from_value(std::move(*value));
  if (!report) return unexpected(std::move(report).error());
  // The commands are filled in before build_deploy, which is given the whole report, so keep this
  // order.
  report->commands = silent_commands(*report, report->file.name);
  build_deploy(*report);
  return report_to_json(*report);
}

void panic_in_compare_command() {
  panic("test fault: an internal check failed in the compare command");
}

// The desktop-side fault step of the compare command.
void arm_compare_fault() {
  const char* steps = std::getenv("TARNSIGHT_TEST_FAULT");
  if (!steps) return;
  std::string_view rest = steps;
  while (!rest.empty()) {
    // When no comma is left, find gives npos and substr takes all that remains, so the last step
    // is compared too. In "oom,panic-command:compare_reports" the second round matches; other
    // steps are passed over.
    const size_t comma = rest.find(',');
    if (rest.substr(0, comma) == "panic-command:compare_reports") {
      compare_command_fault_hook = panic_in_compare_command;
    }
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
}

Expected<std::string, std::string> compare_command(const std::string& path) {
  auto args = read_json(path);
  if (!args) return unexpected(std::move(args).error());
  // Armed only once the arguments have been read, so unreadable input still gives its plain error
  // sentence.
  arm_compare_fault();
  return compare_reports(*args);
}

}  // namespace

std::optional<int> run_deploy_test_command(int argc, char** argv) {
  // None means the arguments are not for these commands, which lets run_test_command go on to its
  // own.
  if (argc < 2) return std::nullopt;
  const std::string_view command = argv[1];
  if (command != "--deploy-facts" && command != "--compare-reports") return std::nullopt;
  if (argc != 3) {
    print_line(
        fmt::format("usage: {} --deploy-facts REPORT_FILE | --compare-reports ARGS_FILE", argv[0]));
    return 2;
  }
  const auto answer =
      command == "--deploy-facts" ? deploy_facts(argv[2]) : compare_command(argv[2]);
  print_line(answer ? *answer : answer.error());
  return answer ? 0 : 1;
}

}  // namespace tarnsight
