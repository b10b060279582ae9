// The services, custom-actions and sequence tabs.
#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"
#include "families/msi/action_when.h"
#include "families/msi/condition.h"
#include "families/msi/custom_action_type.h"
#include "families/msi/known_actions.h"
#include "families/msi/sections.h"
#include "model/build.h"
#include "model/report_words.h"

namespace tarnsight::msi {

namespace {

// Tests the bits one by one, so a value can give several words in the order of the list: 0x110
// reads "own process, interactive". Bits not listed are dropped when at least one word was found;
// with no word at all the number itself is shown, so 0 gives "0x0". The cast makes a negative
// value print as its 32-bit pattern.
std::string service_type_text(int32_t type) {
  static const std::pair<int32_t, std::string_view> words[] = {{0x1, "kernel driver"},
                                                               {0x2, "file system driver"},
                                                               {0x10, "own process"},
                                                               {0x20, "shared process"},
                                                               {0x100, "interactive"}};
  std::vector<std::string_view> set;
  for (const auto& [bit, word] : words) {
    if (type & bit) set.push_back(word);
  }
  if (set.empty()) return fmt::format("0x{:X}", static_cast<uint32_t>(type));
  return fmt::format("{}", fmt::join(set, ", "));
}

std::string start_type_text(int32_t start) {
  switch (start) {
    case 0:
      return "boot";
    case 1:
      return "system";
    case 2:
      return "automatic";
    case 3:
      return "on demand";
    case 4:
      return "disabled";
    default:
      // Unknown numbers are shown as they are, including the -1 that `services_tab` passes for a
      // missing start type.
      return std::to_string(start);
  }
}

std::string_view source_word(std::optional<CustomActionSource> source) {
  // An absent source is treated as inline text, so both end in the default branch and read
  // "inline".
  switch (source.value_or(CustomActionSource::inline_text)) {
    case CustomActionSource::binary_table:
      return "stored in the package";
    case CustomActionSource::installed_file:
      return "installed by this package";
    case CustomActionSource::directory:
      return "on the PC";
    case CustomActionSource::property:
      return "named by a property";
    default:
      return "inline";
  }
}

std::string custom_action_kind_text(const CustomActionType& type, std::string_view target) {
  using K = CustomActionKind;
  switch (type.kind) {
    case K::dll: {
      std::string text = fmt::format("DLL function ({})", source_word(type.code_source));
      // Only DLL actions are looked up: their target is the function called, and a known one adds
      // its description after a colon. The lookup needs the raw target, which is why the caller
      // cleans and shortens only the copy it displays.
      if (auto known = known_action_description(target)) {
        text = fmt::format("{}: {}", text, known->description);
      }
      return text;
    }
    case K::exe:
      return fmt::format("Program ({})", source_word(type.code_source));
    case K::jscript:
      return fmt::format("JScript ({})", source_word(type.code_source));
    case K::vbscript:
      return fmt::format("VBScript ({})", source_word(type.code_source));
    case K::set_property:
      return "Sets a property";
    case K::set_directory:
      return "Sets a directory";
    case K::error:
      return "Shows an error and stops";
    case K::nested_install:
      return "Nested installation";
    default:
      // Kinds without a wording of their own show the raw type number, so the row still tells what
      // the package stored.
      return fmt::format("Type {}", static_cast<int32_t>(type.raw_type));
  }
}

// Joins the account and the moment an action runs. On a per-machine install, a deferred action
// with `no_impersonate` reads "LocalSystem (elevated, not as you); deferred (during the install
// script)"; the same action on a per-user install starts with "you".
std::string runs_as_text(const CustomActionType& type, bool per_machine) {
  using K = CustomActionKind;
  // Setting a property or directory, showing an error and unknown kinds get an empty cell; only
  // the kinds listed here are given an account.
  if (type.kind != K::dll && type.kind != K::exe && type.kind != K::jscript &&
      type.kind != K::vbscript && type.kind != K::nested_install) {
    return {};
  }
  std::string_view who = "you";
  // Both conditions are needed: an immediate action, or any action of a per-user install, keeps
  // the plain "you" even when `no_impersonate` is set.
  if (type.deferred && per_machine) {
    who = type.no_impersonate ? "LocalSystem (elevated, not as you)" : "you, with elevated rights";
  }
  // The order of the tests matters: a rollback or commit action may carry the deferred flag too,
  // and testing that first would hide the more specific word.
  std::string_view timing = type.rollback   ? "rollback (only if the install fails)"
                            : type.commit   ? "commit (after the install succeeds)"
                            : type.deferred ? "deferred (during the install script)"
                                            : "immediate";
  return fmt::format("{}; {}", who, timing);
}

Table sequence_table(const MsiContext& context, const std::map<std::string, SequenceEntry>& map,
                     std::string_view id, std::string_view title) {
  // Holds pointers into `map` instead of copies of the entries, so the map must stay unchanged
  // until the table is filled. The map is ordered by action name, hence the separate list for
  // ordering by sequence number.
  std::vector<std::pair<const std::string*, const SequenceEntry*>> entries;
  for (const auto& [action, entry] : map) entries.emplace_back(&action, &entry);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    if (a.second->sequence != b.second->sequence) return a.second->sequence < b.second->sequence;
    // Actions that share a sequence number are ordered by the bytes of their names, which keeps
    // the table the same from run to run.
    if (int c = cmp_str(*a.first, *b.first)) return c < 0;
    return cmp_str(a.second->condition, b.second->condition) < 0;
  });
  Table table = new_table_block(std::string(id), title,
                                {number_column("#"), mono_column("Action"),
                                 mono_column("Condition"), text_column("Default install")});
  for (const auto& [action, entry] : entries) {
    std::string_view verdict = "runs";
    // A condition that is empty or only blanks is not evaluated and keeps the verdict "runs". Any
    // result other than true or false becomes "depends".
    if (!trim_text(entry->condition).empty()) {
      switch (evaluate_condition(entry->condition, context)) {
        case ConditionValue::True:
          verdict = "runs";
          break;
        case ConditionValue::False:
          verdict = "skipped";
          break;
        default:
          verdict = "depends";
          break;
      }
    }
    table_push_row(
        table, {std::to_string(entry->sequence), *action, entry->condition, std::string(verdict)});
  }
  return table;
}

}  // namespace

std::optional<Tab> services_tab(const MsiContext& context) {
  if (!context.database) return std::nullopt;
  const QueryResult installs = read_table_rows(*context.database, "ServiceInstall");
  const QueryResult controls = read_table_rows(*context.database, "ServiceControl");
  // One of the two tables is enough for a tab: a package may control a service it does not
  // install. Each table becomes a block only when it has rows.
  if (installs.rows.empty() && controls.rows.empty()) return std::nullopt;
  const FormatScope scope = context.format_scope();
  Tab tab = tab_new("services", "Services");
  if (!installs.rows.empty()) {
    Table table =
        new_table_block("msi-services", "Services installed",
                        {mono_column("Name"), text_column("Display name"), text_column("Type"),
                         text_column("Start"), mono_column("Account"), mono_column("Arguments")});
    for (size_t i = 0; i < installs.rows.size(); ++i) {
      std::string account = cell_text(installs, i, "StartName");
      // In Windows Installer a service without a start name runs under LocalSystem, so the blank
      // is spelled out.
      if (account.empty()) account = "LocalSystem";
      // The fallbacks differ on purpose in effect: a missing service type becomes 0 and shows as
      // "0x0", but a missing start type becomes -1, since 0 would read as "boot".
      table_push_row(table, {expand_formatted(scope, cell_text(installs, i, "Name")),
                             expand_formatted(scope, cell_text(installs, i, "DisplayName")),
                             service_type_text(cell_int(installs, i, "ServiceType").value_or(0)),
                             start_type_text(cell_int(installs, i, "StartType").value_or(-1)),
                             std::move(account),
                             expand_formatted(scope, cell_text(installs, i, "Arguments"))});
    }
    tab.blocks.push_back(std::move(table));
  }
  if (!controls.rows.empty()) {
    Table table = new_table_block("msi-service-control", "Service control",
                                  {mono_column("Name"), text_column("On install"),
                                   text_column("On uninstall"), text_column("Wait")});
    for (size_t i = 0; i < controls.rows.size(); ++i) {
      const int32_t event = cell_int(controls, i, "Event").value_or(0);
      // One event number holds both columns: the low masks are start, stop and delete on install,
      // and the same three shifted left by four bits apply on uninstall. An event of 0x21
      // therefore means start on install and stop on uninstall.
      table_push_row(table, {expand_formatted(scope, cell_text(controls, i, "Name")),
                             service_control_text(event, 0x1, 0x2, 0x8),
                             service_control_text(event, 0x10, 0x20, 0x80),
                             cell_int(controls, i, "Wait") == 1 ? "yes" : "no"});
    }
    tab.blocks.push_back(std::move(table));
  }
  return tab;
}

std::optional<Tab> custom_actions_tab(const MsiContext& context, const QueryResult& rows,
                                      const SequenceTables& sequences) {
  if (rows.rows.empty()) return std::nullopt;
  Table table =
      new_table_block(std::string(words::msi::kTableCustomActions), "Custom actions",
                      {mono_column("Action"), text_column("Kind"), mono_column("Source"),
                       mono_column("Target"), text_column("When"), text_column("Runs as")});
  for (size_t i = 0; i < rows.rows.size(); ++i) {
    const std::string action = cell_text(rows, i, "Action");
    // A missing type is decoded as 0, so the action still gets a row.
    const CustomActionType type = decode_custom_action_type(cell_int(rows, i, "Type").value_or(0));
    const std::string target = cell_text(rows, i, "Target");
    // An action found in no sequence reads "not scheduled" and is listed all the same. The target
    // is cleaned first and then cut, so the limit of 600 counts displayed characters.
    table_push_row(table,
                   {action, custom_action_kind_text(type, target), cell_text(rows, i, "Source"),
                    truncate_chars(clean_display_text(target), 600),
                    sequence_when_text(context, sequences, action).value_or("not scheduled"),
                    runs_as_text(type, context.per_machine)});
  }
  Tab tab = tab_new("custom-actions", "Custom actions");
  tab.blocks.push_back(std::move(table));
  return tab;
}

// Returns a tab even when both sequences are empty; it then has no blocks. The execute sequence
// comes before the UI sequence, and each is shown only when it has entries.
Tab sequence_tab(const MsiContext& context, const SequenceTables& sequences) {
  Tab tab = tab_new("sequence", "Sequence");
  if (!sequences.execute.empty()) {
    tab.blocks.push_back(
        sequence_table(context, sequences.execute, "msi-seq-exec", "Install (execute) sequence"));
  }
  if (!sequences.ui.empty()) {
    tab.blocks.push_back(
        sequence_table(context, sequences.ui, "msi-seq-ui", "Install UI sequence"));
  }
  return tab;
}

}  // namespace tarnsight::msi
