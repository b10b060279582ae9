// Updater detection: what in a finished report installs or carries a
// self-updater, whether each piece is on by default, and the switches of the
// installer's own tables that leave it out.
#include <algorithm>
#include <unordered_set>

#include "base/case_fold.h"
#include "engine/deploy/ascii_text.h"
#include "engine/updater.h"
#include "engine/updater/names.h"
#include "engine/updater/switches.h"
#include "model/classify.h"
#include "model/report_words.h"
#include "model/table_access.h"

namespace tarnsight {

namespace {

using deploy::contains;

// The three answers used for every part: true is on, false is off, and nullopt means that it is
// decided at install time or not known from the package.
std::optional<bool> on_by_default_of(std::optional<std::string_view> condition) {
  switch (default_state_kind(condition)) {
    case DefaultState::Off:
      return false;
    case DefaultState::On:
      return true;
    case DefaultState::AtInstallTime:
      return std::nullopt;
  }
  return std::nullopt;
}

// The working state that the detection steps pass along. It refers to the report without copying
// it, so the report must outlive it. detect_updaters() initialises it by position, so a field
// added or moved here must be matched there.
struct Detection {
  const Report& report;
  Updater updater;
  // The texts of the parts added so far, which changes() consults to avoid listing the same thing
  // twice.
  std::unordered_set<std::string> whats;
  // Set by omaha_and_squirrel(); changes() then ignores downloads and programs() does not fall
  // back to the payloads.
  bool omaha = false;
  bool from_payloads = false;
  // A fixed remark for the whole result. When set, it takes the place of the general "No switch
  // found" remark in detect_updaters().
  std::optional<std::string> note;
  // Updater-like NSIS sections: name and whether selected by default.
  std::vector<std::pair<std::string, bool>> sections;

  void add_part(std::string_view kind, std::string what, Certainty certainty,
                std::optional<bool> on, std::vector<Evidence> evidence = {}) {
    // The text must be copied into the set before it is moved into the part below. The set does
    // not reject duplicates here; a caller that cares has to look first.
    whats.insert(what);
    updater.parts.push_back(
        UpdaterPart{std::string(kind), std::move(what), certainty, on, std::move(evidence)});
  }
};

// The result points into report.changes and is null when nothing matches. The test is a plain
// function pointer, so only lambdas without captures fit.
const Change* first_change(const Report& report, bool (*test)(const Change&)) {
  for (const auto& change : report.changes) {
    if (test(change)) return &change;
  }
  return nullptr;
}

std::vector<Evidence> evidence_of(const Change* change) {
  return change ? change->evidence : std::vector<Evidence>{};
}

// Finds updaters that come with the package format itself. Either a tab or a change summary is
// enough to show Google's updater, and Squirrel is known by the report's kind. These parts are
// marked as on because no condition of the package governs them here.
void omaha_and_squirrel(Detection& d) {
  const Report& r = d.report;
  bool omaha = false;
  for (const auto& tab : r.tabs)
    omaha = omaha || tab.id == words::stub::kTabOmaha || tab.id == words::stub::kTabUpdater;
  for (const auto& change : r.changes) {
    omaha = omaha || change.summary.starts_with("Installs Google's updater");
  }
  if (omaha) {
    // This search is wider than the test above: a tab may have been the only sign, and then a
    // change made "through Google's updater" can still supply the evidence. With no such change
    // the part has no evidence.
    const Change* source = first_change(r, [](const Change& c) {
      return c.summary.starts_with("Installs Google's updater") ||
             contains(c.summary, "through Google's updater");
    });
    d.add_part(words::updater_part::kFormat,
               "Google's updater (Omaha), which this file installs first and which keeps running "
               "to update the app",
               Certainty::Certain, true, evidence_of(source));
    d.omaha = true;
    d.note = "No switch in the installer turns it off.";
  }
  if (r.kind.id == words::kind::kSquirrel) {
    const Change* source =
        first_change(r, [](const Change& c) { return c.summary.starts_with("Runs Update.exe"); });
    d.add_part(words::updater_part::kFormat,
               "Squirrel's Update.exe, installed next to the app, which the app runs to update "
               "itself",
               Certainty::Certain, true, evidence_of(source));
    d.note =
        "No switch in the installer turns it off: Squirrel apps update themselves through "
        "Update.exe.";
  }
  // The feed is recorded here with its own wording, and changes() skips the same summary so that
  // it is not listed again as a download.
  if (const Change* feed = first_change(
          r, [](const Change& c) { return c.summary.starts_with("Declares an update feed"); })) {
    d.add_part(words::updater_part::kFeed,
               "An update feed: run again, the bundle can fetch a newer version of itself (its UI "
               "decides whether to check)",
               Certainty::Likely, true, feed->evidence);
  }
}

// Looks for updaters among the changes that start something or download something. Other
// categories leave kind empty and are passed over.
void changes(Detection& d) {
  for (const auto& change : d.report.changes) {
    std::string_view kind;
    switch (change.category) {
      case ChangeCategory::StartsAtSignIn:
        kind = words::updater_part::kStartup;
        break;
      case ChangeCategory::ScheduledTask:
        kind = words::updater_part::kTask;
        break;
      case ChangeCategory::Service:
        kind = words::updater_part::kService;
        break;
      case ChangeCategory::Downloads:
        // With Google's updater already recorded, downloads are left out by giving them an empty
        // kind.
        kind = d.omaha ? "" : words::updater_part::kDownload;
        break;
      default:
        break;
    }
    if (kind.empty() || change.summary.starts_with("Declares an update feed")) continue;
    std::optional<std::string> name;
    // The first candidate name that looks like an updater is enough, and it is the one shown in
    // the part. A change with no such name is dropped.
    for (auto& candidate : change_candidate_names(change)) {
      if (looks_like_updater(candidate)) {
        name = std::move(candidate);
        break;
      }
    }
    if (!name) continue;
    // Script code decides at run time whether it makes the change, so the condition is not
    // consulted and the state stays undecided.
    const bool code = change.summary.starts_with("[Code]");
    const std::optional<bool> on = code ? std::nullopt : on_by_default_of(change.condition);
    std::string what;
    if (kind == words::updater_part::kStartup) what = "Startup entry '" + *name + "'";
    if (kind == words::updater_part::kTask) what = "Scheduled task '" + *name + "'";
    if (kind == words::updater_part::kService) what = "Service '" + *name + "'";
    if (kind == words::updater_part::kDownload) what = change.summary;
    if (code) what += ", created by the setup's [Code]";
    // Two changes that give the same text, such as two for one service name, make one part. The
    // first keeps its evidence and its default state.
    if (d.whats.contains(what)) continue;
    d.add_part(kind, std::move(what), Certainty::Likely, on, change.evidence);
  }
}

// Takes the first row of the types table as the default setup type, in lower case. Without a
// table, a row or a name there is no default type, and inno_tables() then offers no component
// switches.
std::optional<std::string> default_setup_type(const Report& report) {
  const Table* types = find_table(report, words::inno::kTableTypes);
  if (!types || types->rows.empty()) return std::nullopt;
  const auto name = cell_at(types->rows[0], column_index(*types, words::inno::kColumnName));
  if (!name) return std::nullopt;
  return ascii_lower_copy(*name);
}

// Reads the wizard's tasks and components. A row counts when its name or its description looks
// like an updater, and each such row becomes a part with certainty Certain, because the table
// states the choice outright.
void inno_tables(Detection& d) {
  if (const Table* tasks = find_table(d.report, words::inno::kTableTasks)) {
    const auto name_at = column_index(*tasks, words::inno::kColumnName),
               description_at = column_index(*tasks, words::inno::kColumnDescription),
               default_at = column_index(*tasks, words::inno::kColumnDefault),
               condition_at = column_index(*tasks, words::inno::kColumnCondition);
    for (const auto& row : tasks->rows) {
      const auto name = cell_at(row, name_at);
      if (!name) continue;
      const auto description = cell_at(row, description_at);
      if (!looks_like_updater(*name) && !(description && looks_like_updater(*description)))
        continue;
      const auto default_cell = cell_at(row, default_at);
      // Tests the start of the cell, so "unchecked" does not pass as ticked.
      const bool ticked = default_cell && default_cell->starts_with("checked");
      const auto condition = cell_at(row, condition_at);
      // An unticked task is off whatever its condition says. A ticked one is on without a
      // condition and undecided with one.
      const std::optional<bool> on =
          !ticked ? std::optional<bool>(false)
                  : (!condition || condition->empty() ? std::optional<bool>(true) : std::nullopt);
      d.add_part(words::updater_part::kOption,
                 "Wizard task '" + std::string(*name) + "' (" +
                     std::string(description.value_or("")) + "), " +
                     (ticked ? "ticked by default" : "unticked by default"),
                 Certainty::Certain, on);
      // Only a ticked task needs a switch to leave it out; an unticked one is off already.
      if (ticked) d.updater.switches.push_back(inno_task_switch(d.report.changes, *name));
    }
  }
  if (const Table* components = find_table(d.report, words::inno::kTableComponents)) {
    const auto default_type = default_setup_type(d.report);
    const auto name_at = column_index(*components, words::inno::kColumnName),
               description_at = column_index(*components, words::inno::kColumnDescription),
               flags_at = column_index(*components, words::inno::kColumnFlags),
               check_at = column_index(*components, words::inno::kColumnCheck);
    for (const auto& row : components->rows) {
      const auto name = cell_at(row, name_at);
      if (!name) continue;
      const auto description = cell_at(row, description_at);
      if (!looks_like_updater(*name) && !(description && looks_like_updater(*description)))
        continue;
      const bool in_default = component_in_default_setup(*components, row, default_type);
      const auto check = cell_at(row, check_at);
      // A Check matters only for a component in the default setup: with one the state is
      // undecided, without one it is on. Outside the default setup the component is off either
      // way.
      const std::optional<bool> on =
          in_default && check && !check->empty() ? std::nullopt : std::optional<bool>(in_default);
      d.add_part(words::updater_part::kOption,
                 "Wizard component '" + std::string(*name) + "' (" +
                     std::string(description.value_or("")) + "), " +
                     (in_default ? "in the default setup type" : "not in the default setup type"),
                 Certainty::Certain, on);
      const auto flags = cell_at(row, flags_at);
      const bool fixed = flags && contains(*flags, "Fixed");
      // No switch is offered for a component that is off by default or marked Fixed, nor when the
      // default setup type is unknown.
      if (in_default && !fixed && default_type) {
        d.updater.switches.push_back(inno_component_switch(*components, *name, default_type));
      }
    }
  }
}

// Tells from the spelling whether a switch disables something. Leading slashes and dashes are
// dropped, so "/NoUpdate" becomes "noupdate" and matches "no" at the start.
bool nsis_switch_turns_off(std::string_view switch_text) {
  const std::string lower = ascii_lower_copy(switch_text);
  // A view into lower, which therefore has to stay alive and unchanged while bare is in use.
  std::string_view bare = lower;
  while (!bare.empty() && (bare.front() == '/' || bare.front() == '-')) bare.remove_prefix(1);
  for (const std::string_view prefix : {"no", "disable", "skip", "without", "off"}) {
    if (bare.starts_with(prefix)) return true;
    // Further inside the text the word counts only with a separator after it: "/update_skip_check"
    // matches through "skip_", while "/autoupdate=1" matches nothing.
    const std::string dash = std::string(prefix) + "-", underscore = std::string(prefix) + "_";
    if (contains(lower, dash) || contains(lower, underscore)) return true;
  }
  return false;
}

// Records sections that look like updaters, then the switches that turn an updater off. It must
// run before programs(), which uses the recorded sections to judge files.
void nsis_tables(Detection& d) {
  if (const Table* sections = find_table(d.report, words::nsis::kTableSections)) {
    const auto name_at = column_index(*sections, words::nsis::kColumnName),
               default_at = column_index(*sections, words::nsis::kColumnDefault);
    for (const auto& row : sections->rows) {
      const auto name = cell_at(row, name_at);
      if (!name) continue;
      const auto default_cell = cell_at(row, default_at);
      // A group row is a heading around sections, not something that can be installed by itself.
      if (default_cell && *default_cell == "group") continue;
      if (!looks_like_updater(*name)) continue;
      const bool selected = default_cell && default_cell->starts_with("on");
      // Kept under the exact name from the table, because nsis_file_on() compares it with the
      // section named in a file's location.
      d.sections.emplace_back(std::string(*name), selected);
      d.add_part(words::updater_part::kOption,
                 "Section '" + std::string(*name) + "', " +
                     (selected ? "selected by default" : "not selected by default"),
                 Certainty::Certain, selected);
    }
  }
  if (const Table* switches = find_table(d.report, words::nsis::kTableSwitches)) {
    const auto switch_at = column_index(*switches, words::nsis::kColumnSwitch),
               read_at = column_index(*switches, words::nsis::kColumnReadIn);
    for (const auto& row : switches->rows) {
      const auto text = cell_at(row, switch_at);
      if (!text || !looks_like_updater(ascii_lower_copy(*text))) continue;
      // Switches alone do not make a finding: if no step adds a part, detect_updaters() returns
      // none and these are dropped.
      if (nsis_switch_turns_off(*text)) {
        d.updater.switches.push_back(nsis_switch(*text, cell_at(row, read_at)));
      }
    }
  }
}

void msi_properties(Detection& d) {
  const Table* properties = find_table(d.report, words::msi::kTableProperties);
  if (!properties) return;
  const auto name_at = column_index(*properties, words::msi::kColumnProperty),
             value_at = column_index(*properties, words::msi::kColumnValue);
  for (const auto& row : properties->rows) {
    const auto name = cell_at(row, name_at);
    if (!name) continue;
    // Windows Installer lets only public properties, whose names have no lower-case letters, be
    // set from the command line. So AUTOUPDATE can pass and AutoUpdate cannot. Names that start
    // with ARP, such as the standard ARPURLUPDATEINFO, describe the Add/Remove Programs entry and
    // are skipped.
    bool letter = false, lower = false;
    for (char c : *name) {
      letter = letter || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      lower = lower || (c >= 'a' && c <= 'z');
    }
    if (!letter || lower || name->starts_with("ARP") || !looks_like_updater(*name)) continue;
    // The default value is shown but not interpreted, so the state stays undecided and the part is
    // only Likely.
    d.add_part(words::updater_part::kOption,
               "Property " + std::string(*name) + " (default " +
                   std::string(cell_at(row, value_at).value_or("")) + ")",
               Certainty::Likely, std::nullopt);
  }
}

// Works out a file's default state, first from how its code is reached and then from the section
// that holds it. A section that nsis_tables() did not record leaves the state unknown.
std::optional<bool> nsis_file_on(std::optional<std::string_view> runs,
                                 std::optional<std::string_view> where, const Detection& d) {
  if (runs && (*runs == "always" || *runs == "default")) return true;
  if (runs && *runs == "optional") return false;
  constexpr std::string_view open = "section '";
  // The length test matters for the bare text "section '": it starts and ends correctly, but the
  // subtraction below would wrap around to a huge length.
  if (!where || !where->starts_with(open) || where->size() < open.size() + 1 ||
      where->back() != '\'') {
    return std::nullopt;
  }
  // For "section 'Updater'", 17 characters, this takes 17 - 9 - 1 = 7 characters from position 9,
  // which gives Updater.
  const std::string_view section = where->substr(open.size(), where->size() - open.size() - 1);
  for (const auto& [name, selected] : d.sections) {
    if (name == section) return selected;
  }
  return std::nullopt;
}

// The files a Files table lists: the family's whole list when the table
// stops at its display cap, else the table's own rows.
std::vector<SetupFile> files_of(const Report& r, const Table& t, std::optional<size_t> path_at,
                                std::optional<size_t> when_at, std::optional<size_t> where_at) {
  // When the whole list is present the table and its column positions are not used.
  if (!r.deploy_reading.all_files.empty()) return r.deploy_reading.all_files;
  return setup_files_of(t, path_at, when_at, where_at);
}

// Collects updater programs from the file tables, each with its own rule for the default state,
// and turns them into parts at the end. It relies on d.omaha and d.sections from the earlier
// steps.
void programs(Detection& d) {
  UpdaterPrograms found;
  const Report& r = d.report;
  const Table* msi_files = find_table(r, words::msi::kTableFiles);
  const Table* inno_files = find_table(r, words::inno::kTableFiles);
  const Table* nsis_files = find_table(r, words::nsis::kTableFiles);
  if (msi_files) {
    const Table& t = *msi_files;
    // If the column for the condition is not found by name, position 4 is read in its place.
    const auto files = files_of(r, t, column_index(t, words::msi::kColumnInstalledTo),
                                column_index(t, words::msi::kColumnWhen).value_or(4), std::nullopt);
    for (const SetupFile& file : files) {
      if (!file.path) continue;
      const auto& when = file.when;
      // An absent, empty or "default" entry means that the file is installed by default; other
      // texts are judged as conditions.
      const std::optional<bool> on = !when || when->empty() || *when == "default"
                                         ? std::optional<bool>(true)
                                         : on_by_default_of(*when);
      add_updater_program(found, *file.path, on);
    }
  }
  if (inno_files) {
    const Table& t = *inno_files;
    const auto files =
        files_of(r, t, column_index(t, words::inno::kColumnDestination),
                 column_index(t, words::inno::kColumnCondition).value_or(2), std::nullopt);
    for (const SetupFile& file : files) {
      const auto& path = file.path;
      // Files that go to the temporary folder serve the setup itself and do not stay as an
      // installed updater.
      if (!path || contains(*path, "%Temp%") || path->starts_with("{tmp}")) continue;
      add_updater_program(found, *path, on_by_default_of(file.when));
    }
  }
  if (nsis_files) {
    const Table& t = *nsis_files;
    const auto files = files_of(r, t, column_index(t, words::nsis::kColumnInstalledTo),
                                column_index(t, words::nsis::kColumnRuns),
                                column_index(t, words::nsis::kColumnWhereInScript));
    for (const SetupFile& file : files) {
      if (!file.path) continue;
      const auto& runs = file.when;
      // Files that are only temporary, or that no path through the script reaches, are not left on
      // the machine.
      if (runs && (*runs == "temporary" || *runs == "unreached")) continue;
      add_updater_program(found, *file.path, nsis_file_on(runs, file.where, d));
    }
  }
  // Payload names are the last resort, used when none of the three file tables exists. Squirrel
  // and Google's updater are left out because their updater is already a part. A payload name says
  // nothing about defaults, so the state is nullopt.
  if (!msi_files && !inno_files && !nsis_files && r.kind.id != words::kind::kSquirrel && !d.omaha) {
    for (const auto& payload : r.payloads) {
      if (contains(payload.name, "(temporary)")) continue;
      add_updater_program(found, payload.name, std::nullopt);
    }
    d.from_payloads = true;
  }
  // Moves programs with "updater" in the file name to the front, and both groups keep their order.
  // decide() names the first part that fits, so AppUpdater.exe is preferred to an Update.exe found
  // earlier.
  std::stable_partition(found.list.begin(), found.list.end(), [](const UpdaterProgram& p) {
    return contains(file_stem_of_path(unicode_lower(p.text)), "updater");
  });
  for (auto& program : found.list) {
    std::string what = "Updater program " + program.text;
    if (d.from_payloads) what += ", in the payload the setup installs from";
    d.add_part(words::updater_part::kProgram, std::move(what), Certainty::Likely,
               program.on_by_default);
  }
}

// The order of the parts in the finished result, lowest first. Kinds without a case of their own,
// programs among them, come last.
int rank_of(std::string_view kind) {
  if (kind == words::updater_part::kFormat) return 0;
  if (kind == words::updater_part::kTask || kind == words::updater_part::kService ||
      kind == words::updater_part::kStartup || kind == words::updater_part::kDownload)
    return 1;
  if (kind == words::updater_part::kOption) return 2;
  if (kind == words::updater_part::kFeed) return 3;
  return 4;
}

// Chooses verdict, summary and certainty from the parts, which must not be empty. The tests go
// from strongest to weakest and each returns, so a later test may assume that the earlier ones
// failed. Updaters that run on their own are judged before programs and feeds that the app uses.
void decide(Detection& d) {
  Updater& u = d.updater;
  const auto& parts = u.parts;
  auto first = [&](auto test) -> const UpdaterPart* {
    for (const auto& p : parts) {
      if (test(p)) return &p;
    }
    return nullptr;
  };
  const auto depends_what = [&] {
    const UpdaterPart* p = first([](const UpdaterPart& p) {
      // On an optional, ! tests for a missing value and not for false, so this picks undecided
      // parts. The value is read only after that test has shown that there is one.
      return !p.on_by_default || (p.kind == words::updater_part::kOption && *p.on_by_default);
    });
    return p ? p->what : std::string();
  };
  const auto first_program = [&] {
    const UpdaterPart* p =
        first([](const UpdaterPart& p) { return p.kind == words::updater_part::kProgram; });
    return p ? p->what : std::string();
  };
  const bool has_option =
      first([](const UpdaterPart& p) { return p.kind == words::updater_part::kOption; }) != nullptr;
  // Comparing the optional with true is false for nullopt, so undecided parts do not count as on.
  const UpdaterPart* self_on = first(
      [](const UpdaterPart& p) { return is_updater_kind_word(p.kind) && p.on_by_default == true; });
  if (self_on) {
    u.verdict = UpdaterVerdict::Installs;
    u.summary = "Installs an updater that runs on its own: " + self_on->what;
    // Looks at all self-running parts that are on, not only the one in the summary: a single
    // Certain one makes the verdict Certain.
    const bool certain = first([](const UpdaterPart& p) {
                           return is_updater_kind_word(p.kind) && p.on_by_default == true &&
                                  p.certainty == Certainty::Certain;
                         }) != nullptr;
    u.certainty = certain ? Certainty::Certain : Certainty::Likely;
    return;
  }
  u.certainty = Certainty::Likely;
  if (first(
          [](const UpdaterPart& p) { return is_updater_kind_word(p.kind) && !p.on_by_default; })) {
    u.verdict = UpdaterVerdict::Depends;
    u.summary =
        "May set up an updater; whether it does is decided at install time: " + depends_what();
    return;
  }
  const UpdaterPart* app_on = first(
      [](const UpdaterPart& p) { return is_program_or_feed(p.kind) && p.on_by_default == true; });
  if (app_on) {
    u.verdict = UpdaterVerdict::Ships;
    u.summary = d.from_payloads ? "Carries an updater the app runs itself: " + first_program()
                                : "Installs an updater the app runs itself: " + app_on->what;
    return;
  }
  const bool app_any = first([](const UpdaterPart& p) { return is_program_or_feed(p.kind); });
  // Programs known only from payload names are undecided, which would end in Depends below.
  // Without an option that could leave them out they count as shipped.
  if (d.from_payloads && app_any && !has_option) {
    u.verdict = UpdaterVerdict::Ships;
    u.summary = "Carries an updater the app runs itself: " + first_program();
    return;
  }
  // An option that is on also leads here: it shows that the wizard would set up an updater, but
  // the user can still change the choice.
  if (first([](const UpdaterPart& p) {
        return (is_program_or_feed(p.kind) && !p.on_by_default) ||
               (p.kind == words::updater_part::kOption && (!p.on_by_default || *p.on_by_default));
      })) {
    u.verdict = UpdaterVerdict::Depends;
    u.summary =
        "May set up an updater; whether it does is decided at install time: " + depends_what();
    return;
  }
  // What is left is known to be off, so the first part can stand for the rest.
  u.verdict = UpdaterVerdict::Optional;
  u.summary = "Has an updater that's off by default: " + parts.front().what;
}

}  // namespace

// The order of the steps matters: omaha_and_squirrel() sets the flag that changes() and programs()
// read, and nsis_tables() fills the sections that programs() needs. decide() sees the parts in the
// order in which they were found, before they are sorted for display.
std::optional<Updater> detect_updaters(const Report& report) {
  Detection d{report, {}, {}, false, false, std::nullopt, {}};
  omaha_and_squirrel(d);
  changes(d);
  inno_tables(d);
  nsis_tables(d);
  msi_properties(d);
  programs(d);
  if (d.updater.parts.empty()) return std::nullopt;
  decide(d);
  // A stable sort keeps parts of equal rank in the order of detection.
  std::stable_sort(
      d.updater.parts.begin(), d.updater.parts.end(),
      [](const UpdaterPart& a, const UpdaterPart& b) { return rank_of(a.kind) < rank_of(b.kind); });
  // The remark about a missing switch would be wrong if one was found, and is of little use when
  // the updater is off or undecided by default. In those cases it is left out.
  const bool quiet = !d.updater.switches.empty() || d.updater.verdict == UpdaterVerdict::Optional ||
                     d.updater.verdict == UpdaterVerdict::Depends;
  if (d.note) {
    d.updater.note = d.note;
  } else if (!quiet) {
    d.updater.note = "No switch found in the package that turns it off.";
  }
  return std::move(d.updater);
}

}  // namespace tarnsight
