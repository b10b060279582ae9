/*
 * Reports what a package's custom actions would do on a default install. A first pass over the
 * CustomAction rows gathers the values that set-property actions assign; a second pass filters the
 * rows by kind and schedule and turns each survivor into changes. Calls to unknown DLL functions
 * are held back and grouped by DLL after the loop, and the closing notes on unreadable code and
 * VBScript draw on what the loop collected. All results go into the report in the order they are
 * pushed.
 */
#include "families/msi/custom_actions.h"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/text.h"
#include "families/msi/action_when.h"
#include "families/msi/condition.h"
#include "families/msi/custom_action_type.h"
#include "families/msi/evidence.h"
#include "families/msi/known_actions.h"
#include "model/build.h"
#include "model/classify.h"

namespace tarnsight::msi {

namespace {

// Cleaning comes before cutting, so the limit n applies to the text as shown and not to characters
// that cleaning changes.
std::string cleaned_cut(std::string_view text, size_t n) {
  return truncate_chars(clean_display_text(text), n);
}

// Returns a pointer into the map, or null when the key is missing. It doesn't depend on the key
// string, so looking up a temporary name is fine, but it must not be used after its entry is
// erased.
const std::string* find_in(const std::unordered_map<std::string, std::string>& map,
                           const std::string& key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

const std::string* find_in(const std::map<std::string, std::string>& map, const std::string& key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// What one row needs for its changes.
struct RowTexts {
  // These fields are filled once per row, before the switch on kind, because the push helpers copy
  // them into every change the row produces.
  std::string action;
  std::string when;
  std::string runs_as;
  std::string phase;
  std::string raw;
};

// Builds one change for the row itself. The evidence carries row.raw, the cells as stored, so a
// reader can compare the expanded target with its source.
void push_row_change(Report& report, const RowTexts& row, ChangeCategory category,
                     std::string_view summary, std::string target) {
  Change change = change_new(category, Certainty::Certain, summary);
  change.target = std::move(target);
  change.condition = row.when;
  change =
      change_with_context(std::move(change), fmt::format("runs as {}; {}", row.runs_as, row.phase));
  Evidence evidence = msi_row_evidence("CustomAction", row.action);
  evidence.raw = row.raw;
  report_push_change(report, change_with_evidence(std::move(change), std::move(evidence)));
}

// Adds one change for each effect classify_command finds in the command line, and none when it
// finds none. `raw` is the unexpanded Target, or empty when the command line came from somewhere
// other than this row's Target.
void push_command_changes(Report& report, const RowTexts& row, std::string_view command,
                          std::optional<std::string> raw) {
  for (const auto& [category, text] : classify_command(command)) {
    Change change = change_new(category, Certainty::Certain,
                               fmt::format("Custom action '{}' {}", row.action, text));
    change.target = cleaned_cut(command, 400);
    change.condition = row.when;
    change = change_with_context(std::move(change), fmt::format("runs as {}", row.runs_as));
    Evidence evidence = msi_row_evidence("CustomAction", row.action);
    evidence.raw = raw;
    report_push_change(report, change_with_evidence(std::move(change), std::move(evidence)));
  }
}

std::string_view plural(uint64_t n, std::string_view suffix) { return n == 1 ? "" : suffix; }

}  // namespace

// Whether some schedule of the action may run on a default install.
bool may_run_by_default(const MsiContext& context, const SequenceTables& sequences,
                        const std::string& action) {
  // The list points at conditions held in `sequences`, from three places: both sequences and the
  // dialog buttons. An action found in none leaves it empty, and the result is then false.
  std::vector<const std::string*> conditions;
  // A number of 0 or below doesn't count as a schedule here. Dialog button events have no such
  // number, so they are all taken.
  if (const auto it = sequences.execute.find(action);
      it != sequences.execute.end() && it->second.sequence > 0) {
    conditions.push_back(&it->second.condition);
  }
  if (const auto it = sequences.ui.find(action);
      it != sequences.ui.end() && it->second.sequence > 0) {
    conditions.push_back(&it->second.condition);
  }
  if (const auto it = sequences.do_actions.find(action); it != sequences.do_actions.end()) {
    for (const DoActionEvent& event : it->second) conditions.push_back(&event.condition);
  }
  for (const std::string* condition : conditions) {
    // One passing schedule is enough. A blank condition always lets the action run, and a
    // condition that can't be settled counts as possible because only a definite False rules it
    // out.
    if (trim_text(*condition).empty()) return true;
    if (evaluate_condition(*condition, context) != ConditionValue::False) return true;
  }
  return false;
}

void read_custom_actions(const MsiContext& context, const QueryResult& rows,
                         const SequenceTables& sequences, Report& report) {
  const FormatScope scope = context.format_scope();
  // A null or non-integer Type becomes 0, which decodes to kind other, so such a row is passed
  // over by both loops.
  auto type_of = [&rows](size_t i) {
    return decode_custom_action_type(cell_int(rows, i, "Type").value_or(0));
  };

  // Maps property name (Source) to its unexpanded value (Target). This takes a pass of its own
  // because a set-property row may stand after the DLL action that uses it. When several rows set
  // the same property, the last one in table order wins.
  std::unordered_map<std::string, std::string> set_property_values;
  for (size_t i = 0; i < rows.rows.size(); ++i) {
    if (type_of(i).kind != CustomActionKind::set_property) continue;
    set_property_values.insert_or_assign(cell_text(rows, i, "Source"),
                                         cell_text(rows, i, "Target"));
  }

  std::vector<std::string> vbscript_actions;
  uint64_t opaque_code_count = 0;
  // Keyed by the DLL's label, so calls into the same DLL end up in one change, and the ordered map
  // keeps the output in a stable order.
  std::map<std::string, std::vector<UnlistedDllCall>> unlisted_dll_calls;

  for (size_t i = 0; i < rows.rows.size(); ++i) {
    RowTexts row;
    row.action = cell_text(rows, i, "Action");
    const CustomActionType type = type_of(i);
    using K = CustomActionKind;
    using S = CustomActionSource;
    // Set-property, set-directory, error and unrecognised actions stop here; they run no code of
    // the kinds reported below.
    if (type.kind != K::dll && type.kind != K::exe && type.kind != K::jscript &&
        type.kind != K::vbscript && type.kind != K::nested_install) {
      continue;
    }
    // Rollback actions run only when an installation fails, so they are no part of a successful
    // default install.
    if (type.rollback) continue;
    std::optional<std::string> when = sequence_when_text(context, sequences, row.action);
    if (!when) continue;
    row.when = std::move(*when);
    // Collected before the default-install test below, so the VBScript warning also names
    // scheduled actions whose condition is false by default. They would be hit by the loss of
    // VBScript all the same.
    if (type.kind == K::vbscript) vbscript_actions.push_back(row.action);
    if (!may_run_by_default(context, sequences, row.action)) continue;

    const std::string source = cell_text(rows, i, "Source");
    const std::string target = cell_text(rows, i, "Target");
    // Elevation needs both a deferred action and a per-machine install; an immediate action runs
    // as the user whatever its no_impersonate bit says. The DLL grouping after the loop searches
    // these strings for "LocalSystem" and "elevated", so rewording them means changing those tests
    // too.
    if (type.deferred && context.per_machine) {
      row.runs_as =
          type.no_impersonate ? "LocalSystem (elevated, not as you)" : "you, with elevated rights";
    } else {
      row.runs_as = "you";
    }
    // Commit is tested first because a commit action also has deferred set and would otherwise be
    // labelled as deferred.
    row.phase = type.commit     ? "commit (after the install succeeds)"
                : type.deferred ? "deferred (during the install script)"
                                : "immediate";
    // The cast back to signed prints the Type number as the table holds it, also when it is
    // negative.
    row.raw = fmt::format("Type={} Source={} Target={}", static_cast<int32_t>(type.raw_type),
                          source, truncate_chars(target, 200));

    switch (type.kind) {
      case K::exe: {
        std::string program;
        // The directory source has no case of its own: `program` stays empty and the expanded
        // Target is the whole command line. For the other sources the Target holds only the
        // arguments, which are put after the program.
        switch (type.code_source.value_or(S::directory)) {
          case S::binary_table:
            program = fmt::format("embedded program '{}'", source);
            break;
          case S::installed_file: {
            const std::string* path = find_in(context.files, source);
            // A File key without a known path is shown as the key itself, so the program is still
            // named.
            program = path ? *path : source;
            break;
          }
          case S::property: {
            const std::string* value = find_in(context.properties, source);
            program = value ? *value : fmt::format("[{}]", source);
            break;
          }
          default:
            break;
        }
        const std::string arguments = expand_formatted(scope, target);
        const std::string command =
            program.empty() ? arguments : fmt::format("{} {}", program, arguments);
        // The specific effects go in first, then the general "Runs a program" change, so one
        // action can give several entries. The evidence gets the unexpanded target, while the
        // command has its properties filled in.
        push_command_changes(report, row, command, target);
        push_row_change(report, row, ChangeCategory::RunsCode,
                        fmt::format("Runs a program: {}", cleaned_cut(command, 160)),
                        cleaned_cut(command, 400));
        break;
      }
      case K::jscript:
      case K::vbscript: {
        const std::string_view language = type.kind == K::jscript ? "JScript" : "VBScript";
        std::string description;
        switch (type.code_source.value_or(S::inline_text)) {
          case S::inline_text:
            description = fmt::format("inline {}", language);
            break;
          case S::binary_table:
            description = fmt::format("{} '{}' stored in the package", language, source);
            break;
          default:
            description = fmt::format("{} from {}", language, source);
            break;
        }
        push_row_change(report, row, ChangeCategory::RunsCode, fmt::format("Runs {}", description),
                        cleaned_cut(target, 400));
        // The script's effects aren't analysed, so each script reported here adds to the count for
        // the closing Limit note.
        ++opaque_code_count;
        break;
      }
      case K::nested_install:
        // The target is package text of any length: shown cleaned and cut like
        // every other target.
        push_row_change(report, row, ChangeCategory::RunsCode,
                        fmt::format("Runs a nested installation '{}'", source),
                        cleaned_cut(target, 400));
        break;
      case K::dll: {
        std::string label;
        if (type.code_source == S::binary_table) {
          label = fmt::format("embedded DLL '{}'", source);
        } else {
          const std::string* path = find_in(context.files, source);
          label = path ? *path : source;
        }
        // For a DLL action the Target is the function name. An unknown function is only queued
        // here; its change is written after the loop, when all calls into the same DLL are known.
        const std::optional<KnownAction> known = known_action_description(target);
        if (!known) {
          unlisted_dll_calls[label].push_back({row.action, target, row.runs_as});
          break;
        }
        // A known action without a category is recognised but gives no change, and it isn't
        // counted as opaque either.
        if (!known->category) break;
        std::string summary = fmt::format("{}: {} in {}", known->description, target, label);
        std::string change_target = fmt::format("{}!{}", label, target);
        if (target.starts_with("WixShellExec") || target.starts_with("Wix4ShellExec")) {
          const std::string name = "WixShellExecTarget";
          // A value assigned by a custom action takes precedence over the property's value in the
          // context, since it is set while setup runs. With neither, the generic summary stays.
          const std::string* value = find_in(set_property_values, name);
          if (!value) value = find_in(context.properties, name);
          if (value) {
            summary = fmt::format("Launches {} when setup finishes",
                                  cleaned_cut(expand_formatted(scope, *value), 200));
          }
        }
        // These functions take their command line from a property. The action's own name is tried
        // first because a deferred action receives its data through the property named after it;
        // the shared names follow. Set-property values are searched through all names before the
        // context's properties are looked at.
        if (known->quiet_exec) {
          const std::string* command_line = nullptr;
          for (const std::string& name :
               {row.action, std::string("WixQuietExecCmdLine"), std::string("QtExecCmdLine"),
                std::string("WixQuietExec64CmdLine")}) {
            if ((command_line = find_in(set_property_values, name))) break;
          }
          if (!command_line) {
            for (const std::string& name :
                 {row.action, std::string("WixQuietExecCmdLine"), std::string("QtExecCmdLine")}) {
              if ((command_line = find_in(context.properties, name))) break;
            }
          }
          if (command_line) {
            const std::string command = expand_formatted(scope, *command_line);
            summary = fmt::format("Runs a command silently: {}", cleaned_cut(command, 160));
            // Package text of any length: cleaned and cut like every other target.
            change_target = cleaned_cut(command, 400);
            // No raw text is passed: this row's Target is the function name, and the command line
            // came from a property.
            push_command_changes(report, row, command, std::nullopt);
          } else {
            summary += " (command line set at run time)";
          }
        }
        push_row_change(report, row, *known->category, summary, std::move(change_target));
        break;
      }
      default:
        break;
    }
  }

  // Each DLL gives one change, but the opaque count grows by its number of calls: three calls into
  // one DLL show as "Calls 3 functions in ..." and add 3.
  for (const auto& [label, calls] : unlisted_dll_calls) {
    const uint64_t n = calls.size();
    opaque_code_count += n;
    Change change =
        change_new(ChangeCategory::RunsCode, Certainty::Certain,
                   n == 1 ? fmt::format("Calls function '{}' in {}", calls.front().function, label)
                          : fmt::format("Calls {} functions in {}", n, label));
    std::vector<std::string_view> functions;
    for (const UnlistedDllCall& call : calls) functions.push_back(call.function);
    change.target = truncate_chars(fmt::format("{}", fmt::join(functions, ", ")), 600);
    // The LocalSystem wording contains "elevated" as well, so both flags can be set by one call.
    // The choice below therefore asks for local_system first, to keep the stronger statement.
    bool local_system = false, elevated = false;
    for (const UnlistedDllCall& call : calls) {
      if (call.runs_as.starts_with("LocalSystem")) local_system = true;
      if (call.runs_as.find("elevated") != std::string::npos) elevated = true;
    }
    change = change_with_context(std::move(change),
                                 local_system ? "some run as LocalSystem (elevated, not as you)"
                                 : elevated   ? "some run elevated"
                                              : "all run as you");
    // At most 20 rows are attached as evidence. The summary still gives the full number of calls.
    for (size_t k = 0; k < calls.size() && k < 20; ++k) {
      change = change_with_evidence(std::move(change),
                                    msi_row_evidence("CustomAction", calls[k].action));
    }
    report_push_change(report, std::move(change));
  }

  if (opaque_code_count > 0) {
    report_push_note(
        report,
        note_with_detail(
            note_new(NoteLevel::Limit,
                     fmt::format("{} custom action{} run code whose effect can't be read from "
                                 "the tables",
                                 opaque_code_count, plural(opaque_code_count, "s"))),
            "Their code is in the package (Embedded tab, Binary table) and can be stepped into, "
            "but what it does at run time is not declared in the installer database."));
  }
  // The evidence points at the first action only; the others are named in the detail text, which
  // is cut at 300 characters.
  if (!vbscript_actions.empty()) {
    const uint64_t n = vbscript_actions.size();
    Note note =
        note_new(NoteLevel::Warn, fmt::format("{} VBScript custom action{}", n, plural(n, "s")));
    note = note_with_detail(
        std::move(note),
        fmt::format("Microsoft plans to stop enabling VBScript by default around 2027 and says "
                    "these custom actions may stop working after deprecation. Scheduled here: "
                    "{}.",
                    truncate_chars(fmt::format("{}", fmt::join(vbscript_actions, ", ")), 300)));
    report_push_note(
        report, note_with_evidence(std::move(note),
                                   msi_row_evidence("CustomAction", vbscript_actions.front())));
  }
}

}  // namespace tarnsight::msi
