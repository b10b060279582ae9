// The "Commands" and "Shortcuts" tabs of an NSIS report: programs the script
// runs, DLL registrations, plug-in calls, shortcuts and restart requests, with
// their changes and the notes about work done by other programs.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/case_fold.h"
#include "base/text.h"
#include "base/utf8.h"
#include "families/nsis/conditions.h"
#include "families/nsis/names.h"
#include "families/nsis/report_helpers.h"
#include "families/nsis/script.h"
#include "families/nsis/walk.h"
#include "model/build.h"
#include "model/classify.h"

namespace tarnsight::nsis {

namespace {

// Handles the entries that start programs, register DLLs, call plug-ins, create shortcuts or ask
// for a restart. Each handler that lists its entry adds the table row first, then stops if the
// entry is unreached, so dead code is listed but yields no changes. Reached entries become changes
// with the condition, certainty and evidence of their place in the script. What a handler cannot
// turn into a change is gathered in the shared findings, which push_walk_notes turns into notes
// once the walk is over.
constexpr uint64_t kArgumentWalk = 64;

bool reached(const WalkEntry& e) { return e.owner.reach_class != ReachClass::Unreached; }

// Certain and likely entries give likely changes for what a command line says.
Certainty raised(Certainty c) {
  // That an entry runs can be certain, but what its command does is inferred from the wording, so
  // the result never goes above Likely.
  return c == Certainty::CantTell ? Certainty::CantTell : Certainty::Likely;
}

// Looks up the entry's condition itself, but takes the certainty from the caller, so a handler can
// lower it without losing the condition text or the evidence.
Change entry_change(const ReportWork& w, uint64_t entry, ChangeCategory category,
                    Certainty certainty, std::string_view summary) {
  const EntryCondition c = entry_condition(w.model, entry);
  Change change = change_new(category, certainty, summary);
  change.condition = c.text;
  return change_with_evidence(std::move(change), walk_evidence(w, entry));
}

void push_command_changes(ReportWork& w, uint64_t entry, std::string_view command,
                          Certainty certainty) {
  // A command can fall into several categories and gives one change for each; a command the
  // classifier does not recognise adds none. The full text is classified, and only the shown
  // target is shortened.
  for (auto& [category, text] : classify_command(command)) {
    Change change =
        entry_change(w, entry, category, raised(certainty), fmt::format("Command {}", text));
    change.target = truncate_chars(command, 400);
    report_push_change(w.report, std::move(change));
  }
}

// Runs the program part of Exec, ExecWait and ExecShell.
void report_program(ReportWork& w, const WalkEntry& e, std::string_view kind,
                    const std::string& command, const std::string& plain,
                    const std::string& program) {
  // The row is added ahead of the reached test, so unreached commands still show in the table with
  // the word for how they run.
  table_push_row(w.commands, {std::string(kind), truncate_chars(command, 600), std::string(e.runs),
                              std::string(e.where)});
  if (!reached(e)) return;
  // Searches the script's own wording, because the variable names that mark a temporary folder may
  // be replaced in the display text. The entry is kept with the command so the note can point at
  // its evidence.
  if (plain.find("$PLUGINSDIR") != std::string::npos || plain.find("$TEMP") != std::string::npos) {
    w.found.temporary_programs.emplace_back(command, e.index);
  }
  // Compared in lower case, so "MsiExec.exe" matches too. It is not an alternative to the test
  // above: a command can be in both lists.
  if (ascii_lower_copy(plain).find("msiexec") != std::string::npos) {
    w.found.msiexec_commands.push_back(command);
  }
  const EntryCondition c = entry_condition(w.model, e.index);
  Change change =
      entry_change(w, e.index, ChangeCategory::RunsCode, c.certainty,
                   fmt::format("{} {}", kind == "ExecWait" ? "Runs and waits for" : "Runs",
                               file_name_of(program)));
  change.target = truncate_chars(command, 600);
  // The original wording is added only if it holds a variable and differs from what is shown;
  // otherwise it would repeat the target.
  if (plain.find('$') != std::string::npos && plain != command) {
    change.context = fmt::format("as written in the script: {}", truncate_chars(plain, 300));
  }
  report_push_change(w.report, std::move(change));
  // Adds to the change above rather than replacing it: one change says a program runs, the others
  // say what its command line suggests.
  push_command_changes(w, e.index, command, c.certainty);
}

}  // namespace

// Takes the program out of a command line. "C:\My App\a.exe" in quotes followed by /S gives the
// path between the quotes, blanks included; without quotes, setup.exe /S gives setup.exe.
std::string program_name_of(std::string_view command) {
  if (command.starts_with('"')) {
    const std::string_view rest = command.substr(1);
    // If the closing quote is missing, find returns npos and substr takes everything after the
    // opening quote.
    return std::string(rest.substr(0, rest.find('"')));
  }
  size_t i = 0, start = std::string_view::npos;
  while (i < command.size()) {
    const size_t here = i;
    const bool blank = is_unicode_white_space(utf8_next(command, i));
    // Until start is set, blanks are skipped; after that, the first blank ends the word. Positions
    // are taken before utf8_next moves on, so a multi-byte blank is left out whole.
    if (start == std::string_view::npos) {
      if (!blank) start = here;
    } else if (blank) {
      return std::string(command.substr(start, here - start));
    }
  }
  // Nothing but blanks, or nothing at all: the command goes back unchanged, so the caller still
  // has the original text to show.
  if (start == std::string_view::npos) return std::string(command);
  return std::string(command.substr(start));
}

// Matches lower-case copies, so the tables here must be in lower case. An empty result means the
// effect is unknown, and on_plugin_call then decides whether to mention the call. The last field
// says that the first argument is itself a command to classify; only the entries that run
// something set it.
std::optional<PluginEffect> plugin_effect(std::string_view plugin, std::string_view function) {
  const std::string p = ascii_lower_copy(plugin);
  const std::string f = ascii_lower_copy(function);
  auto has = [&](std::string_view word) { return f.find(word) != std::string::npos; };
  auto is_one_of = [&](std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), p) != names.end();
  };
  using C = ChangeCategory;
  if (is_one_of({"inetc", "nsisdl", "nscurl", "inetload"})) {
    return PluginEffect{C::Downloads, "downloads from the network", false};
  }
  if (is_one_of({"nsexec", "execdos", "execcmd"})) {
    return PluginEffect{C::RunsCode, "runs a command", true};
  }
  if (p == "envar") return PluginEffect{C::Environment, "changes environment variables", false};
  if (p == "nsis7z") return PluginEffect{C::Files, "extracts a 7-Zip archive", false};
  if (is_one_of({"simplefc", "nsisfirewall", "nsisfirewallex", "firewallmanager"})) {
    return PluginEffect{C::Firewall, "changes Windows Firewall rules", false};
  }
  if (is_one_of({"killproc", "nsprocess", "processwork"})) {
    return PluginEffect{C::Other, "closes or looks for a running program", false};
  }
  if (p == "accesscontrol") return PluginEffect{C::Permissions, "changes permissions", false};
  if (is_one_of({"nsscm", "simplesc", "servicelib"})) {
    if (has("install") || has("create")) {
      return PluginEffect{C::Service, "installs a Windows service", false};
    }
    if (has("remove") || has("delete")) {
      return PluginEffect{C::Service, "removes a Windows service", false};
    }
    return PluginEffect{C::Service, "controls a Windows service", false};
  }
  // For this plug-in the function matters: those that match neither word fall through to the empty
  // result instead of being told as running code.
  if (p == "stdutils" && (has("exec") || has("shellverb"))) {
    return PluginEffect{C::RunsCode, "runs a program / shell verb", true};
  }
  // Functions that neither kill nor run anything also end in the empty result.
  if (p == "nsis_tauri_utils") {
    if (has("kill")) return PluginEffect{C::Other, "closes a running program", false};
    if (has("run")) return PluginEffect{C::RunsCode, "runs a program", true};
  }
  return std::nullopt;
}

bool is_quiet_plugin(std::string_view plugin) {
  // Names must be lower case, because the plug-in name is lowered before the comparison. Keep the
  // size equal to the number of names: a larger one would add empty entries, which would match an
  // empty plug-in name.
  static constexpr std::array<std::string_view, 29> kQuiet = {
      "uac",          "math",          "nsweb",          "logex",          "banner",
      "splash",       "dialer",        "locate",         "md5dll",         "crypto",
      "langdll",      "bgimage",       "nsarray",        "wininfo",        "nsisdlg",
      "nsisunz",      "userinfo",      "nsresize",       "winshell",       "inetc_ex",
      "registry",     "nsdialogs",     "startmenu",      "advsplash",      "spiderbanner",
      "litefirewall", "applicationid", "installoptions", "skinnedcontrols"};
  const std::string p = ascii_lower_copy(plugin);
  return std::find(kQuiet.begin(), kQuiet.end(), p) != kQuiet.end();
}

// Arguments are pushed last to first, so walking back from the call meets them in their written
// order. With Push "b" at 10, Push "a" at 11, a SetFlag at 12 and the call at 13, the result is
// "a", "b".
std::vector<std::string> plugin_arguments(const ReportWork& w, uint64_t entry) {
  const std::vector<ScriptEntry>& entries = w.model.header.entries;
  std::vector<std::string> args;
  // k <= entry keeps the index from going below zero, and a call at entry 0 has no arguments.
  // Skipped entries count towards the 64 steps as well.
  for (uint64_t k = 1; k <= kArgumentWalk && k <= entry; k++) {
    const ScriptEntry& x = entries[entry - k];
    // These can stand between the pushes and the call without touching the stack, so the search
    // goes on past them.
    if (x.opcode == op::SetFlag || x.opcode == op::File) continue;
    // The opcode also covers stack operations other than a plain push, told apart by the next two
    // parameters. Beyond one of those, or any other instruction, the pushes can no longer be tied
    // to this call.
    if (x.opcode != op::Push || x.params[1] != 0 || x.params[2] != 0) break;
    args.push_back(text_of(w, x.params[0]));
  }
  return args;
}

void on_exec(ReportWork& w, const WalkEntry& e) {
  const auto& p = e.entry.params;
  const std::string command = display_of(w, p[0]);
  // A nonzero p[2] means the script waits for the program. The program name is taken from the
  // display text, while the raw text goes along for the variable tests in report_program.
  report_program(w, e, p[2] != 0 ? "ExecWait" : "Exec", command, text_of(w, p[0]),
                 program_name_of(command));
}

void on_exec_shell(ReportWork& w, const WalkEntry& e) {
  const auto& p = e.entry.params;
  // ExecShell names a file, not a command line: its path is never quoted, so
  // the whole of it is the program.
  const std::string file = display_of(w, p[1]);
  std::string command = file;
  // The blank is added only when there are arguments, so a bare file name gets no trailing space.
  if (const std::string args = display_of(w, p[2]); !args.empty()) command += " " + args;
  // The raw text starts with the verb from p[0], which the displayed command leaves out, and does
  // not hold the arguments. A variable in the arguments alone therefore adds no "as written"
  // context.
  report_program(w, e, "ExecShell", command,
                 fmt::format("{} {}", text_of(w, p[0]), text_of(w, p[1])), file);
}

void on_dll_registration(ReportWork& w, const WalkEntry& e) {
  const auto& p = e.entry.params;
  const std::string dll = display_of(w, p[0]);
  const std::string function = text_of(w, p[1]);
  table_push_row(w.commands, {"RegDLL", fmt::format("{} ({})", dll, function), std::string(e.runs),
                              std::string(e.where)});
  // The row lists a call to any exported function, but only this one registers a COM server. The
  // match is exact, as export names are case-sensitive.
  if (!reached(e) || function != "DllRegisterServer") return;
  const EntryCondition c = entry_condition(w.model, e.index);
  Change change = entry_change(w, e.index, ChangeCategory::ComRegistration, c.certainty,
                               fmt::format("Registers COM server {}", file_name_of(dll)));
  change.target = dll;
  report_push_change(w.report, dll_register_context(std::move(change)));
}

void on_create_shortcut(ReportWork& w, const WalkEntry& e) {
  const auto& p = e.entry.params;
  // The link is a path the script writes to, so it is worked out from the entry and its owner, as
  // for an installed file. The shortcut's target and arguments are only text, and display_of is
  // enough for them.
  const std::string link = installed_file_target(w.model, e.index, static_cast<uint32_t>(p[0]),
                                                 e.owner.found, e.owner.reach)
                               .first;
  const std::string target = display_of(w, p[1]);
  const std::string arguments = display_of(w, p[2]);
  table_push_row(w.shortcuts, {link, target, arguments, std::string(e.runs)});
  if (!reached(e)) return;
  const std::string name = file_stem_of(link);
  ChangeCategory category = ChangeCategory::Shortcut;
  std::string summary;
  // The link's location decides the category: a shortcut in the Startup folder runs at sign-in and
  // must be told as that, not as a plain shortcut. An unrecognised location keeps the Shortcut
  // category set above.
  if (auto c = classify_file_path(link)) {
    category = c->first;
    summary = c->first == ChangeCategory::StartsAtSignIn
                  ? fmt::format("Adds a Startup-folder shortcut '{}' (starts at sign-in)", name)
                  : fmt::format("Creates {} '{}'", c->second, name);
  } else {
    summary = fmt::format("Creates shortcut '{}'", name);
  }
  const EntryCondition c = entry_condition(w.model, e.index);
  Change change = entry_change(w, e.index, category, c.certainty, summary);
  change.target = link;
  // The context holds what the shortcut opens, since the change's target is already the link
  // itself.
  change.context = fmt::format("\u2192 {}{}", target, arguments.empty() ? "" : " " + arguments);
  report_push_change(w.report, std::move(change));
}

void on_set_flag(ReportWork& w, const WalkEntry& e) {
  const auto& p = e.entry.params;
  // Only flag 4 concerns a restart, and storing "0" clears it. Other flags leave no trace here,
  // not even a table row.
  if (p[0] != 4 || text_of(w, p[1]) == "0" || !reached(e)) return;
  const EntryCondition c = entry_condition(w.model, e.index);
  // Setting the flag only asks for a restart at the end of setup, so a certain entry still gives
  // no more than a likely restart. A lower certainty is kept as it is.
  Change change = reboot_change(c.certainty == Certainty::Certain ? Certainty::Likely : c.certainty,
                                "Sets the reboot flag (asks to restart Windows when setup ends)");
  // reboot_change builds its own Change, so the condition and the evidence that entry_change would
  // add are set by hand, here and in on_reboot.
  change.condition = c.text;
  report_push_change(w.report, change_with_evidence(std::move(change), walk_evidence(w, e.index)));
}

void on_reboot(ReportWork& w, const WalkEntry& e) {
  if (!reached(e)) return;
  const EntryCondition c = entry_condition(w.model, e.index);
  // The entry's certainty is passed on unchanged, unlike for the reboot flag, because this
  // instruction itself restarts Windows.
  Change change = reboot_change(c.certainty, "Restarts Windows");
  change.condition = c.text;
  report_push_change(w.report, change_with_evidence(std::move(change), walk_evidence(w, e.index)));
}

void on_plugin_call(ReportWork& w, const WalkEntry& e) {
  const auto& p = e.entry.params;
  std::string dll = text_of(w, p[0]);
  // Brings the path to one kind of separator before the stem is taken, so "$PLUGINSDIR/nsExec.dll"
  // and its backslash form both give nsExec.
  std::replace(dll.begin(), dll.end(), '/', '\\');
  const std::string plugin = file_stem_of(dll);
  const std::string function = text_of(w, p[1]);
  const std::vector<std::string> args = plugin_arguments(w, e.index);
  std::string call = fmt::format("{}::{}", plugin, function);
  for (const std::string& a : args) call += " " + quote_for_script(a);
  table_push_row(w.commands,
                 {"Plugin", truncate_chars(call, 600), std::string(e.runs), std::string(e.where)});
  if (!reached(e)) return;

  // A known effect ends the handling below, so such a call is never also counted as uninterpreted
  // or passed to the System classifier.
  if (auto effect = plugin_effect(plugin, function)) {
    const EntryCondition c = entry_condition(w.model, e.index);
    Change change = entry_change(w, e.index, effect->category, c.certainty,
                                 fmt::format("Plugin {}::{} {}", plugin, function, effect->effect));
    change.target = truncate_chars(call, 400);
    // An archive's contents land in the output folder in effect at this entry, which the call
    // itself does not name. If that folder cannot be worked out, the change goes without a
    // context.
    if (ascii_lower_copy(plugin) == "nsis7z") {
      if (auto dir = outdir_at(w.model, e.index, e.owner.found, e.owner.reach, 0)) {
        change.context =
            fmt::format("into {}", render_string_parts(w.model.header, *dir, &w.display_context));
      }
    }
    report_push_change(w.report, std::move(change));
    // The argument is classified like an Exec command, as a second set of changes next to the
    // plug-in's own. A call with no recovered argument, or an empty first one, gives only the
    // plug-in change.
    if (effect->classify_argument && !args.empty() && !args.front().empty()) {
      push_command_changes(w, e.index, args.front(), c.certainty);
    }
    return;
  }
  const bool system = is_system_plugin(plugin);
  // Calls are counted by plug-in and function together, so repeats become one item with a number.
  // Quiet plug-ins are left out because a note on them would only distract.
  if (!system && !is_quiet_plugin(plugin)) {
    w.found.uninterpreted_calls[fmt::format("{}::{}", plugin, function)]++;
  }
  // The first argument holds the description of the system call. Without it there is nothing to
  // classify, and the call remains only as a table row.
  if (system && !args.empty()) {
    classify_system_call(w.report, w.model, e.index, args.front(), w.model.names, w.storage_text);
  }
}

// Call once, after the walk: it reads the findings gathered from all walked entries and would
// repeat its notes if called again. The three notes are independent of each other, and each
// appears only if its list has something in it.
void push_walk_notes(ReportWork& w) {
  const WalkFindings& f = w.found;
  if (!f.temporary_programs.empty()) {
    // Only the first command is quoted, with its own entry as evidence; as the walk goes upwards,
    // that is the one with the lowest entry index.
    const auto& [command, entry] = f.temporary_programs.front();
    report_push_note(
        w.report,
        note_with_evidence(
            note_with_detail(
                note_new(NoteLevel::Limit,
                         "Part of the installation is done by a program this setup runs; its "
                         "changes are not in the NSIS script"),
                fmt::format("The script extracts a program to a temporary folder and runs it "
                            "({}). Whatever that program writes cannot be read from this "
                            "installer; watch the install to see it.",
                            truncate_chars(command, 200))),
            walk_evidence(w, entry)));
  }
  if (!f.msiexec_commands.empty()) {
    report_push_note(
        w.report,
        note_with_detail(
            note_new(NoteLevel::Info, "This setup runs a Windows Installer package (msiexec)"),
            fmt::format("Command: {}. The MSI does the actual installation; open the embedded "
                        "package from the Embedded tab to see what it changes.",
                        truncate_chars(f.msiexec_commands.front(), 200))));
  }
  if (!f.uninterpreted_calls.empty()) {
    std::string items;
    for (const auto& [text, count] : f.uninterpreted_calls) {
      if (!items.empty()) items += ", ";
      // A call seen once is listed plainly; one seen three times gets "×3" after its name. The
      // joined list is cut to 600 characters when the note is made.
      items += count == 1 ? text : fmt::format("{} \u00d7{}", text, count);
    }
    report_push_note(
        w.report,
        note_with_detail(
            note_new(NoteLevel::Limit, "Plugin calls whose effects Tarnsight does not interpret"),
            fmt::format("Listed in Commands and plugins: {}", truncate_chars(items, 600))));
  }
}

}  // namespace tarnsight::nsis
