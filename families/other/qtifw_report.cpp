/*
 * Reports on a Qt Installer Framework file from the texts in its data block. The trailer gives the
 * block's place and size; the first part of it is read and searched as plain text for the
 * Installer and Updates elements and for script calls that add operations. The finds become facts,
 * changes and the blocks of one tab, with positions in the block turned into file offsets. Scripts
 * are scanned, not run: a small tokenizer splits a call's arguments, and the operation's name
 * picks the kind of change.
 */
#include "families/other/qtifw_report.h"

#include <fmt/format.h>

#include <array>

#include "base/text.h"
#include "base/utf8.h"
#include "families/other/qtifw_trailer.h"
#include "model/build.h"
#include "model/classify.h"
#include "model/report_kit.h"
#include "model/report_words.h"

namespace tarnsight {

namespace {

// 8 MiB; what lies further into the data block is not searched.
constexpr uint64_t kBlockRead = 8'388'608;
// Counted in decoded characters, not bytes; it bounds how far a single call is followed.
constexpr size_t kArgumentWindow = 4096;
constexpr size_t kMostOperations = 2000;
// This and the three below cut text for display. A command line cut in a summary still goes uncut
// into the change's target.
constexpr size_t kRawCall = 300;
constexpr size_t kScriptRunsCut = 120;
constexpr size_t kRunsCut = 160;
constexpr size_t kSettingCut = 80;

std::string hex_offset(uint64_t offset) { return fmt::format("0x{:X}", offset); }

Evidence with_raw_text(Evidence evidence, std::string raw) {
  evidence.raw = std::move(raw);
  return evidence;
}

Change change_of(ChangeCategory category, Certainty certainty, std::string summary,
                 std::optional<std::string> target, std::optional<std::string> context,
                 const Evidence& evidence) {
  Change change = change_new(category, certainty, summary);
  change.target = std::move(target);
  change.context = std::move(context);
  return change_with_evidence(std::move(change), evidence);
}

// ASCII letters and digits only; an empty text is refused.
bool is_alphanumeric_name(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Reads one call's arguments from the text after its "(".
void read_call(std::string_view block, size_t pattern_at, size_t open_end, bool elevated,
               std::vector<ScriptOperation>& out) {
  // Each argument grows in current, without its quotes and without the "+" between its parts. A
  // variable's name stays as written: "@TargetDir@" + sub gives @TargetDir@sub.
  std::vector<std::string> arguments;
  std::string current;
  int depth = 0;
  size_t i = open_end;
  size_t chars = 0;
  bool closed = false;
  std::string window_text;  // the decoded characters read so far
  // All reading goes through this helper, inside quotes too, so the window limit and window_text
  // cover the whole call. It answers false at the end of the window or of the block.
  auto next_char = [&](char32_t& c) {
    if (chars >= kArgumentWindow || i >= block.size()) return false;
    const size_t start = i;
    c = utf8_next(block, i);
    (void)start;
    append_utf8(window_text, c);
    ++chars;
    return true;
  };
  char32_t c = 0;
  while (next_char(c)) {
    if (c == '"' || c == '\'') {
      const char32_t quote = c;
      char32_t q = 0;
      // Blanks, commas and brackets are plain text in here. A string cut off by the window ends
      // this loop and then the outer one, which leaves the call unclosed.
      while (next_char(q)) {
        if (q == quote) break;
        // A backslash takes the next character as it is: "C:\\a" becomes C:\a, and \n becomes the
        // letter n.
        if (q == '\\') {
          char32_t literal = 0;
          if (!next_char(literal)) break;
          append_utf8(current, literal);
          continue;
        }
        append_utf8(current, q);
      }
      continue;
    }
    // This stands after the quote handling, so blanks are dropped between tokens but kept in
    // strings.
    if (is_unicode_white_space(c)) continue;
    // Brackets stay in the text and hide their commas, so ["a", "b"] arrives as the single
    // argument [a,b], which flatten_array_args can split later.
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
      append_utf8(current, c);
    } else if (c == ')' || c == ']' || c == '}') {
      // At depth 0 this is the partner of the "(" that ends the pattern. Deeper down it closes a
      // nested bracket, as in f(x), and stays in the argument.
      if (c == ')' && depth == 0) {
        closed = true;
        break;
      }
      if (depth > 0) --depth;
      append_utf8(current, c);
    } else if (c == '+' && depth == 0) {
      continue;
    } else if (c == ',' && depth == 0) {
      arguments.emplace_back(trim_text(current));
      current.clear();
      depth = 0;
    } else {
      append_utf8(current, c);
    }
  }
  // An unfinished call loses the argument being read but keeps those already ended by a comma, so
  // a very long one can still be reported.
  if (closed) arguments.emplace_back(trim_text(current));
  // The first argument is the operation's name. A call with empty brackets gives one empty
  // argument and is dropped here. The test also makes begin() + 1 valid below.
  if (arguments.empty() || !is_alphanumeric_name(arguments[0])) return;
  ScriptOperation op;
  op.name = arguments[0];
  op.arguments.assign(arguments.begin() + 1, arguments.end());
  op.call_text = utf8_lossy(block.substr(pattern_at, open_end - pattern_at)) + window_text;
  op.position = pattern_at;
  // i is a byte index, so this counts bytes, unlike the window: from the pattern's start to just
  // behind the last character read.
  op.span_length = i - pattern_at;
  op.elevated = elevated;
  out.push_back(std::move(op));
}

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) out += separator;
    out += texts[i];
  }
  return out;
}

void operation_changes(const ScriptOperation& op, const Evidence& evidence, Report& report) {
  const std::string context = op.elevated
                                  ? "added as an elevated operation"
                                  : "added by the install script; runs if the script reaches it";
  auto arg = [&](size_t n) {
    // A missing argument reads as empty text, so a short call still gives a change.
    return n < op.arguments.size() ? qtifw_path_display(op.arguments[n]) : std::string();
  };
  const std::string& name = op.name;
  auto push = [&](ChangeCategory category, std::string summary, std::optional<std::string> target) {
    report_push_change(report, change_of(category, Certainty::Likely, std::move(summary),
                                         std::move(target), context, evidence));
  };
  // These names give no change. Their rows still appear in the operations table, which the caller
  // fills before it comes here.
  static constexpr std::array<std::string_view, 8> kQuiet = {
      "Copy", "Move", "Mkdir", "Delete", "Replace", "AppendFile", "LineReplace", "PrependFile"};
  for (std::string_view quiet : kQuiet) {
    if (name == quiet) return;
  }
  if (name == "Execute") {
    std::vector<std::string> parts;
    // Flattened first, so that a command passed as an array reads as one line: [cmd,/c] and x
    // become "cmd /c x".
    for (const std::string& a : flatten_array_args(op.arguments))
      parts.push_back(qtifw_path_display(a));
    const std::string line = joined(parts, " ");
    // One line can give several classified changes or none; the RunsCode change below follows in
    // either case.
    for (const auto& [category, text] : classify_command(line)) {
      report_push_change(report, change_of(category, Certainty::Likely,
                                           fmt::format("Script runs {}: {}",
                                                       truncate_chars(line, kScriptRunsCut), text),
                                           std::nullopt, std::nullopt, evidence));
    }
    push(ChangeCategory::RunsCode, fmt::format("Runs {}", truncate_chars(line, kRunsCut)), line);
  } else if (name == "Settings" || name == "GlobalConfig") {
    const std::string a1 = arg(0);
    // Split at the first backslash: HKCU\Software\App gives the root HKCU and the key
    // Software\App. Without one, the whole text is the root and the key is empty.
    const size_t slash = a1.find('\\');
    const std::string root = slash == std::string::npos ? a1 : a1.substr(0, slash);
    const std::string key = slash == std::string::npos ? std::string() : a1.substr(slash + 1);
    std::optional<std::string_view> value_name;
    // The value name is passed on as the script wrote it, with placeholders unreplaced.
    if (op.arguments.size() > 1) value_name = op.arguments[1];
    const auto classified = classify_registry_key(root, key, value_name);
    push(classified ? classified->first : ChangeCategory::Registry,
         fmt::format("Writes setting {} = {}", arg(1), truncate_chars(arg(2), kSettingCut)), a1);
  } else if (name == "EnvironmentVariable") {
    push(ChangeCategory::Environment, fmt::format("Sets environment variable {}", arg(0)), arg(1));
  } else if (name == "RegisterFileType") {
    push(ChangeCategory::FileAssociation, fmt::format("Registers file type .{}", arg(0)), arg(1));
  } else if (name == "CreateShortcut") {
    push(ChangeCategory::Shortcut, fmt::format("Creates shortcut {}", arg(1)), arg(0));
  } else {
    // A name without a branch of its own is still reported, so it doesn't vanish from the changes.
    push(ChangeCategory::Other, fmt::format("Script operation {}", name), std::nullopt);
  }
}

}  // namespace

// Placeholders missing from this table stay as they are. The closing @ is part of the search text,
// so @ApplicationsDir@ doesn't match the start of @ApplicationsDirX64@. "@TargetDir@/bin" becomes
// "<install folder>/bin".
std::string qtifw_path_display(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kVariables = {{
      {"@TargetDir@", "<install folder>"},
      {"@StartMenuDir@", "<Start menu folder>"},
      {"@HomeDir@", "%UserProfile%"},
      {"@ApplicationsDirX64@", "C:\\Program Files"},
      {"@ApplicationsDirX86@", "C:\\Program Files (x86)"},
      {"@ApplicationsDir@", "C:\\Program Files"},
      {"@DesktopDir@", "%UserProfile%\\Desktop"},
      {"@RootDir@", "C:\\"},
  }};
  std::string out(text);
  for (const auto& [from, to] : kVariables) out = replace_all(std::move(out), from, to);
  return out;
}

std::vector<std::string> flatten_array_args(const std::vector<std::string>& arguments) {
  std::vector<std::string> out;
  for (const std::string& a : arguments) {
    // [a, b] gives a and b, [] gives one empty text, and an argument without both brackets passes
    // unchanged.
    if (a.size() >= 2 && a.front() == '[' && a.back() == ']') {
      std::string_view inner = std::string_view(a).substr(1, a.size() - 2);
      for (;;) {
        const size_t comma = inner.find(',');
        out.emplace_back(trim_text(inner.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        inner.remove_prefix(comma + 1);
      }
    } else {
      out.push_back(a);
    }
  }
  return out;
}

std::vector<ScriptOperation> find_script_operations(std::string_view block) {
  std::vector<ScriptOperation> ops;
  // "addElevatedOperation(" doesn't contain "addOperation(", so no call is found twice. Elevated
  // calls come first in the result, whatever their place in the block.
  for (const auto& [pattern, elevated] :
       {std::pair<std::string_view, bool>{"addElevatedOperation(", true},
        {"addOperation(", false}}) {
    // The search goes on right behind the pattern, not behind the call, so a call inside another
    // one's arguments is found too.
    for (size_t at = block.find(pattern); at != std::string_view::npos;
         at = block.find(pattern, at + pattern.size())) {
      // Tested before each read and shared by both patterns, so many elevated calls leave less
      // room for plain ones.
      if (ops.size() > kMostOperations) return ops;
      read_call(block, at, at + pattern.size(), elevated, ops);
    }
  }
  return ops;
}

Expected<void, std::string> read_qtifw_installer(const StubProbe& probe, const Evidence& identified,
                                                 Report& report) {
  const auto trailer = find_qtifw_trailer(probe);
  if (!trailer) return unexpected(std::string("Qt IFW trailer not found"));
  set_installer_kind(report, words::kind::kQtIfw, "Qt Installer Framework installer",
                     fmt::format("Qt Installer Framework ({})", qtifw_marker_kind(trailer->marker)),
                     Certainty::Certain, identified);
  report_push_fact(report, fact_from_strs("Data block",
                                          fmt::format("{} at {}", format_size(trailer->data_size),
                                                      hex_offset(trailer->data_start)),
                                          identified));
  auto bytes = probe.source.read_vec_at(trailer->data_start,
                                        std::min(trailer->data_size, kBlockRead), kBlockRead);
  // The kind and the data block fact are already in the report by now and stay there when this
  // read fails.
  if (!bytes) return unexpected(bytes.error().text());
  // This view and the spans cut from it point into bytes, which must live until the tab is built.
  const std::string_view block(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  const uint64_t base = trailer->data_start;
  Tab tab = tab_new("qt-ifw", "Qt IFW");

  if (const auto installer = xml_element_span(block, "Installer")) {
    // Decoding can change the length, so the evidence below takes its size from the span, not from
    // this copy.
    const std::string element = utf8_lossy(installer->second);
    const Evidence config = evidence_at("config.xml <Installer> in the data block",
                                        base + installer->first, installer->second.size());
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kFacts = {{
        {"Name", words::kFactProductName},
        {"Version", words::kFactProductVersion},
        {"Title", words::kFactTitle},
        {"Publisher", words::kFactPublisher},
        {"TargetDir", words::kFactDefaultInstallFolder},
        {"AdminTargetDir", "Default install folder (admin)"},
        {"StartMenuDir", "Start menu folder"},
        {"RunProgram", "Runs when finished"},
        {"MaintenanceToolName", "Maintenance tool"},
        {"ProductUrl", "Product URL"},
    }};
    for (const auto& [tag, label] : kFacts) {
      // A missing tag gives no fact. The shown value has its placeholders replaced, while the raw
      // text keeps them.
      if (auto text = xml_element_text(element, tag))
        report_push_fact(
            report, fact_from_strs(label, qtifw_path_display(*text), with_raw_text(config, *text)));
    }
    const auto target = xml_element_text(element, "TargetDir");
    if (target) {
      const std::string shown = qtifw_path_display(*target);
      report_push_change(
          report, change_of(ChangeCategory::Files, Certainty::Certain,
                            fmt::format("Installs to {}", shown), shown, std::nullopt, config));
    } else {
      report_push_change(
          report,
          change_of(ChangeCategory::Files, Certainty::Likely,
                    "Installs to the folder chosen in the wizard", std::nullopt,
                    "no default TargetDir in config.xml; the control script sets it", config));
    }
    if (auto menu = xml_element_text(element, "StartMenuDir")) {
      report_push_change(report, change_of(ChangeCategory::Shortcut, Certainty::Likely,
                                           fmt::format("Creates a Start menu folder '{}'", *menu),
                                           std::nullopt, std::nullopt, config));
    }
    if (auto tool = xml_element_text(element, "MaintenanceToolName")) {
      report_push_change(
          report,
          change_of(
              ChangeCategory::UninstallEntry, Certainty::Likely,
              fmt::format("Installs a maintenance tool '{}.exe' and an uninstall entry", *tool),
              std::nullopt, std::nullopt, config));
    }
    if (auto run = xml_element_text(element, "RunProgram")) {
      const std::string shown = qtifw_path_display(*run);
      report_push_change(report, change_of(ChangeCategory::RunsCode, Certainty::Certain,
                                           fmt::format("Offers to run {} when finished", shown),
                                           shown, std::nullopt, config));
    }
    if (element.find("<RemoteRepositories>") != std::string::npos) {
      report_push_change(
          report, change_of(ChangeCategory::Downloads, Certainty::Certain,
                            "Downloads components from remote repositories named in its config",
                            std::nullopt, std::nullopt, config));
    }
    tab.blocks.push_back(BlockText{"config.xml", element, true});
  }

  if (const auto updates = xml_element_span(block, "Updates")) {
    Table packages =
        table_new("qt-ifw-packages", "Components (Updates.xml)",
                  {text_column("Name"), text_column("Version"), text_column("Display name"),
                   text_column("Default"), text_column("Archives"), number_column("Unpacked size"),
                   text_column("Script")});
    std::string_view rest = updates->second;
    while (const auto package = xml_element_span(rest, "PackageUpdate")) {
      const std::string element = utf8_lossy(package->second);
      auto cell = [&](std::string_view tag) { return xml_element_text(element, tag).value_or(""); };
      std::string size;
      static constexpr std::string_view kSize = "UncompressedSize=\"";
      // The size is an attribute, so it is cut out between its quotes: UncompressedSize="2048"
      // gives 2048. Without the attribute the cell stays empty.
      if (const size_t at = element.find(kSize); at != std::string::npos) {
        const size_t from = at + kSize.size();
        const size_t quote = element.find('"', from);
        size = element.substr(from, quote == std::string::npos ? std::string::npos : quote - from);
      }
      table_push_row(packages, {cell("Name"), cell("Version"), cell("DisplayName"), cell("Default"),
                                cell("DownloadableArchives"), size, cell("Script")});
      // Both numbers are relative to rest: an element of 50 bytes at 100 removes 150. Without this
      // step the loop would find the same package forever.
      rest.remove_prefix(package->first + package->second.size());
    }
    packages.note = fmt::format("Updates.xml at {}", hex_offset(base + updates->first));
    tab.blocks.push_back(std::move(packages));
  }

  std::vector<ScriptOperation> ops = find_script_operations(block);
  if (!ops.empty()) {
    Table table = table_new("qt-ifw-ops", "Operations in its scripts",
                            {text_column("Operation"), mono_column("Arguments"),
                             text_column("Elevated"), mono_column("Offset")});
    // Needs one offset for each row, so the two pushes in the loop belong together.
    table.row_offsets.emplace();
    std::vector<Change> changes;
    for (const ScriptOperation& op : ops) {
      const uint64_t offset = base + op.position;
      table_push_row(table, {op.name, joined(op.arguments, ", "), op.elevated ? "yes" : "",
                             hex_offset(offset)});
      table.row_offsets->push_back(offset);
      const Evidence evidence =
          with_raw_text(evidence_at(fmt::format("{}Operation(\"{}\") in an installer script",
                                                op.elevated ? "addElevated" : "add", op.name),
                                    offset, op.span_length),
                        truncate_chars(op.call_text, kRawCall));
      operation_changes(op, evidence, report);
    }
    tab.blocks.push_back(std::move(table));
  }
  report_push_tab(report, std::move(tab));
  report_push_note(
      report, note_with_evidence(
                  note_with_detail(note_new(NoteLevel::Limit, "Script logic is not executed"),
                                   "Qt IFW scripts decide at run time which operations run. "
                                   "Operations found in the scripts are listed as Likely; files "
                                   "come from component archives that are not listed here."),
                  identified));
  return {};
}

}  // namespace tarnsight
