/*
 * Reads the tables of an open MSI database into one MsiContext and works out what a default
 * install would do with properties, folders and features. Properties and caller settings come
 * first, because install scope, folders and install level are derived from them. Searches and
 * custom actions are then applied on top: they either give a property or folder a definite value
 * or mark it as known only at install time. Conditions are evaluated against the half-built
 * context on the way, so the order of the steps affects the result. Installed paths are built once
 * from the tables and again if a custom action moved a folder.
 */
#include "families/msi/context_build.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/case_fold.h"
#include "base/number_text.h"
#include "base/text.h"
#include "families/msi/condition.h"
#include "families/msi/custom_action_type.h"
#include "families/msi/evidence.h"
#include "families/msi/feature_states.h"
#include "model/build.h"

namespace tarnsight::msi {

namespace {

// Callers join folder and file name with a backslash of their own, so "C:\App\" must become
// "C:\App" first. A bare root loses its backslash too: "C:\" becomes "C:".
void trim_trailing_backslashes(std::string& s) {
  while (!s.empty() && s.back() == '\\') s.pop_back();
}

// Returns a pointer into the map, valid only while that entry exists. Null means the property is
// absent, while a property with an empty value gives a pointer to an empty string.
const std::string* property(const std::map<std::string, std::string>& props, const char* name) {
  auto it = props.find(name);
  return it == props.end() ? nullptr : &it->second;
}

// A decimal i32 with one optional sign; anything else is 1.
int32_t install_level_of(const std::map<std::string, std::string>& props) {
  const std::string* v = property(props, "INSTALLLEVEL");
  if (!v) return 1;
  return parse_decimal_i32(*v).value_or(1);
}

// The first entry with this id decides. If its value is not text the result is null, and later
// entries with the same id are not tried. The pointer refers into the summary passed in.
const std::string* summary_text(const std::vector<SummaryProperty>& summary, uint32_t pid) {
  for (const SummaryProperty& p : summary) {
    if (p.pid != pid) continue;
    auto* t = std::get_if<SummaryText>(&p.value);
    return t ? &t->value : nullptr;
  }
  return nullptr;
}

// Like summary_text, the first entry with this id decides, even when it holds another type.
std::optional<int32_t> summary_int(const std::vector<SummaryProperty>& summary, uint32_t pid) {
  for (const SummaryProperty& p : summary) {
    if (p.pid != pid) continue;
    if (auto* i = std::get_if<SummaryInt>(&p.value)) return i->value;
    return std::nullopt;
  }
  return std::nullopt;
}

// Property 7 is the Template, a platform and languages split by a semicolon: "x64;1033" is cut to
// "x64" and matches. Without a semicolon find returns npos and the whole text is kept. A missing
// Template gives an empty platform, hence false. The comparison is exact, including case.
bool is_64bit_template(const std::vector<SummaryProperty>& summary) {
  const std::string* t = summary_text(summary, 7);
  std::string_view platform = t ? std::string_view(*t) : std::string_view();
  platform = platform.substr(0, platform.find(';'));
  return platform == "Intel64" || platform == "x64" || platform == "AMD64" || platform == "Arm64";
}

std::string settings_text(const std::vector<std::pair<std::string, std::string>>& settings) {
  std::vector<std::string> parts;
  for (const auto& [name, value] : settings) {
    // An empty value is shown as a pair of quotes so that it stays visible in the note: A set to 1
    // and B set to nothing give A=1 B="".
    parts.push_back(fmt::format("{}={}", name, value.empty() ? "\"\"" : value));
  }
  return fmt::format("{}", fmt::join(parts, " "));
}

std::map<std::string, SequenceEntry> read_sequence(const MsiHandle& db, std::string_view table) {
  std::map<std::string, SequenceEntry> out;
  QueryResult rows = read_table_rows(db, table);
  for (size_t r = 0; r < rows.rows.size(); ++r) {
    // A missing sequence number becomes 0. The code that applies custom actions asks for at least
    // 1, so such a row counts as not scheduled, as do rows with negative numbers. If an action
    // name repeats, the last row wins.
    out[cell_text(rows, r, "Action")] = {cell_int(rows, r, "Sequence").value_or(0),
                                         cell_text(rows, r, "Condition")};
  }
  return out;
}

// Whether an AppSearch row searches for data of the package itself.
std::set<std::string> self_search_properties(const MsiHandle& db, const MsiContext& ctx,
                                             const QueryResult& appsearch) {
  std::set<std::string> self;
  // Expansion draws on the properties, folders and file paths already in the context, so those
  // must be filled in before this runs.
  const FormatScope scope = ctx.format_scope();
  std::set<std::string> registry_keys;
  QueryResult registry = read_table_rows(db, "Registry");
  for (size_t r = 0; r < registry.rows.size(); ++r) {
    // Keys are expanded and lowered on both sides of the comparison, because registry key names
    // ignore case. Component ids are put in upper case for the same purpose.
    registry_keys.insert(ascii_lower_copy(expand_formatted(scope, cell_text(registry, r, "Key"))));
  }
  std::set<std::string> component_ids;
  QueryResult components = read_table_rows(db, "Component");
  for (size_t r = 0; r < components.rows.size(); ++r) {
    component_ids.insert(ascii_upper_copy(cell_text(components, r, "ComponentId")));
  }
  QueryResult reg_locators = read_table_rows(db, "RegLocator");
  QueryResult comp_locators = read_table_rows(db, "CompLocator");
  // A multimap, since several locator rows may share a signature; one match among them is enough.
  std::multimap<std::string, std::string> reg_keys_by_signature;
  for (size_t r = 0; r < reg_locators.rows.size(); ++r) {
    reg_keys_by_signature.emplace(cell_text(reg_locators, r, "Signature_"),
                                  cell_text(reg_locators, r, "Key"));
  }
  std::multimap<std::string, std::string> comp_ids_by_signature;
  for (size_t r = 0; r < comp_locators.rows.size(); ++r) {
    comp_ids_by_signature.emplace(cell_text(comp_locators, r, "Signature_"),
                                  cell_text(comp_locators, r, "ComponentId"));
  }
  for (size_t r = 0; r < appsearch.rows.size(); ++r) {
    const std::string signature = cell_text(appsearch, r, "Signature_");
    bool is_self = false;
    auto [rb, re] = reg_keys_by_signature.equal_range(signature);
    for (auto it = rb; it != re && !is_self; ++it) {
      if (registry_keys.count(ascii_lower_copy(expand_formatted(scope, it->second))))
        is_self = true;
      // A key that refers to an upgrade property also counts as the package's own data, as that
      // property names a related product found on the machine. The raw text is searched: with
      // OLDFOUND in upgrade_properties, "Software\[OLDFOUND]" matches.
      for (const std::string& name : ctx.upgrade_properties) {
        if (it->second.find(fmt::format("[{}]", name)) != std::string::npos) is_self = true;
      }
    }
    auto [cb, ce] = comp_ids_by_signature.equal_range(signature);
    for (auto it = cb; it != ce && !is_self; ++it) {
      if (component_ids.count(ascii_upper_copy(it->second))) is_self = true;
    }
    if (is_self) self.insert(cell_text(appsearch, r, "Property"));
  }
  return self;
}

// The numeric order matters: apply_set_property_actions sorts by it, so ui must stay below
// execute, just as the UI sequence runs before the execute sequence.
enum class SequenceTable { ui = 0, execute = 1 };

// One scheduled run of a property-setting action. An action listed in both sequence tables yields
// two records, each with its own condition and number.
struct SetPropertyRecord {
  std::string property;
  std::string target;
  std::string condition;
  int32_t sequence;
  SequenceTable table;
};

// A folder change whose condition was judged True. Unlike SetPropertyRecord it has no table or
// condition, because one entry has already been chosen and judged.
struct SetDirectoryRecord {
  std::string action;
  std::string source;
  int32_t sequence;
  std::string target;
};

}  // namespace

// Derives the scope from ALLUSERS and MSIINSTALLPERUSER. The pair 2 and 1 has to be tested before
// ALLUSERS=2 alone, or the switchable case would never be reached. An empty ALLUSERS counts as not
// set, and a value other than 1 or 2, such as 3, is taken as per-machine.
InstallScope install_scope_of(const std::map<std::string, std::string>& props) {
  const std::string* all_users = property(props, "ALLUSERS");
  const std::string* per_user = property(props, "MSIINSTALLPERUSER");
  InstallScope s;
  if (all_users && *all_users == "2" && per_user && *per_user == "1") {
    s.wording =
        "Per-user by default (ALLUSERS=2, MSIINSTALLPERUSER=1); can be switched to per-machine";
    s.per_user_switchable = true;
  } else if (all_users && *all_users == "2") {
    s.wording = "Per-machine when run as administrator, otherwise per-user (ALLUSERS=2)";
    s.per_machine = true;
  } else if (all_users && *all_users == "1") {
    s.wording = "Per-machine (for all users; needs administrator rights)";
    s.per_machine = true;
  } else if (!all_users || all_users->empty()) {
    s.wording = "Per-user (ALLUSERS is not set)";
  } else {
    s.wording = fmt::format("Per-machine (ALLUSERS={})", *all_users);
    s.per_machine = true;
  }
  return s;
}

// Recomputes both maps from scratch, so it can be called again after folders change. It needs
// ctx.components and ctx.dirs to be filled. Component folders come first because each file path is
// looked up through its component.
void rebuild_installed_paths(MsiContext& ctx, const QueryResult& file_rows) {
  ctx.component_dirs.clear();
  for (const auto& [id, row] : ctx.components) {
    ctx.component_dirs[id] = resolve_directory(ctx.dirs, row.directory, 0);
  }
  ctx.files.clear();
  for (size_t r = 0; r < file_rows.rows.size(); ++r) {
    auto dir = ctx.component_dirs.find(cell_text(file_rows, r, "Component_"));
    // A file whose component is not in the table still gets a path, for example "[?]\a.exe". The
    // folder is a copy, so trimming it leaves component_dirs as resolved.
    std::string folder = dir == ctx.component_dirs.end() ? "[?]" : dir->second;
    trim_trailing_backslashes(folder);
    ctx.files[cell_text(file_rows, r, "File")] =
        fmt::format("{}\\{}", folder, msi_long_name(cell_text(file_rows, r, "FileName")));
  }
}

// Collects the scheduled runs of property-setting actions, sorts them into running order and plays
// them through into action_properties. A property whose value hangs on an undecided condition goes
// into install_time_properties instead.
void apply_set_property_actions(MsiContext& ctx, const SequenceTables& seq,
                                const QueryResult& cas) {
  std::vector<SetPropertyRecord> records;
  std::vector<std::string> dialog_set;
  for (size_t r = 0; r < cas.rows.size(); ++r) {
    auto type = decode_custom_action_type(cell_int(cas, r, "Type").value_or(0));
    const std::string source = cell_text(cas, r, "Source");
    // An action whose source is a Directory key changes a folder and is left to
    // apply_set_directory_actions.
    if (type.kind != CustomActionKind::set_property || ctx.dirs.directories.count(source)) continue;
    const std::string action = cell_text(cas, r, "Action");
    const std::string target = cell_text(cas, r, "Target");
    if (auto ui = seq.ui.find(action); ui != seq.ui.end() && ui->second.sequence >= 1) {
      records.push_back(
          {source, target, ui->second.condition, ui->second.sequence, SequenceTable::ui});
    }
    if (auto ex = seq.execute.find(action); ex != seq.execute.end() && ex->second.sequence >= 1) {
      records.push_back(
          {source, target, ex->second.condition, ex->second.sequence, SequenceTable::execute});
    }
    if (auto d = seq.do_actions.find(action); d != seq.do_actions.end() && !d->second.empty()) {
      dialog_set.push_back(source);
    }
  }
  // All UI runs come before all execute runs, so a UI run at 900 precedes an execute run at 100.
  // The stable sort keeps CustomAction row order for equal numbers.
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    if (a.table != b.table) return a.table < b.table;
    return a.sequence < b.sequence;
  });
  for (const SetPropertyRecord& rec : records) {
    // A property already known only at install time is left alone. This also skips later runs for
    // a property that an earlier run in this loop marked.
    if (ctx.install_time_properties.count(rec.property)) continue;
    if (!trim_text(rec.condition).empty()) {
      ConditionValue v = evaluate_condition(rec.condition, ctx);
      if (v == ConditionValue::False) continue;
      if (v == ConditionValue::Unknown) {
        // The action may or may not run, so a value stored by an earlier run is no longer certain.
        // If P was set to "a" at 10 and the run at 20 is Unknown, "a" is dropped and P is marked.
        ctx.action_properties.erase(rec.property);
        ctx.install_time_properties.insert(rec.property);
        continue;
      }
    }
    // A target of "{}" is the usual way to clear a property in an MSI, so it is stored as an empty
    // string rather than expanded. A later run overwrites the value of an earlier one.
    ctx.action_properties[rec.property] = trim_text(rec.target) == "{}"
                                              ? std::string()
                                              : expand_formatted(ctx.format_scope(), rec.target);
  }
  // Marked only after the loop, so that an action also scheduled in a sequence is still applied
  // there; the loop would skip a property marked beforehand.
  for (const std::string& p : dialog_set) ctx.install_time_properties.insert(p);
}

// Turns folder-setting actions into directory overrides. A True condition changes the folder, an
// Unknown one only adds a note and keeps the Directory table's folder, and a False one is ignored.
void apply_set_directory_actions(MsiContext& ctx, const SequenceTables& seq, const QueryResult& cas,
                                 Report& report) {
  std::vector<SetDirectoryRecord> records;
  for (size_t r = 0; r < cas.rows.size(); ++r) {
    auto type = decode_custom_action_type(cell_int(cas, r, "Type").value_or(0));
    const std::string source = cell_text(cas, r, "Source");
    if ((type.kind != CustomActionKind::set_property &&
         type.kind != CustomActionKind::set_directory) ||
        !ctx.dirs.directories.count(source)) {
      continue;
    }
    const std::string action = cell_text(cas, r, "Action");
    // With the action in both sequences, the entry with the lower number is used, and a tie keeps
    // the execute entry. Execute at 1000 and UI at 800 selects the UI entry and its condition.
    const SequenceEntry* entry = nullptr;
    if (auto ex = seq.execute.find(action); ex != seq.execute.end() && ex->second.sequence >= 1) {
      entry = &ex->second;
    }
    if (auto ui = seq.ui.find(action); ui != seq.ui.end() && ui->second.sequence >= 1) {
      if (!entry || ui->second.sequence < entry->sequence) entry = &ui->second;
    }
    if (!entry) continue;
    // While its own condition is judged, the folder is not marked as an install-time value, so a
    // condition that tests the folder itself is not judged with that mark. The mark is put back
    // afterwards, but only if it was there before.
    const bool was_install_time = ctx.install_time_properties.erase(source) > 0;
    ConditionValue v = trim_text(entry->condition).empty()
                           ? ConditionValue::True
                           : evaluate_condition(entry->condition, ctx);
    if (was_install_time) ctx.install_time_properties.insert(source);
    const std::string target = cell_text(cas, r, "Target");
    if (v == ConditionValue::True) {
      records.push_back({action, source, entry->sequence, target});
    } else if (v == ConditionValue::Unknown) {
      Note note = note_new(NoteLevel::Limit,
                           fmt::format("Folder {} may be changed at install time", source));
      note = note_with_detail(
          std::move(note),
          fmt::format(
              "Custom action '{}' sets it to {} if {}; paths below use the Directory table.",
              action, target, entry->condition));
      report_push_note(
          report, note_with_evidence(std::move(note), msi_row_evidence("CustomAction", action)));
    }
  }
  // The comparison covers every field, so records that tie are identical and the outcome does not
  // depend on table row order.
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return std::tie(a.sequence, a.action, a.source, a.target) <
           std::tie(b.sequence, b.action, b.source, b.target);
  });
  for (const SetDirectoryRecord& rec : records) {
    std::string folder = expand_formatted(ctx.format_scope(), rec.target);
    trim_trailing_backslashes(folder);
    ctx.dirs.directory_overrides[rec.source] = folder;
    // Folders resolved so far may lie below the one just changed, so they are dropped before the
    // next target is expanded. That lets a later action build on an earlier override. The paths in
    // component_dirs and files stay as they were until the caller rebuilds them.
    ctx.dirs.resolved.clear();
  }
}

// Takes the part of the first ModuleID from its last dot on and turns hyphens into underscores:
// "Mod.12AB-34CD" gives ".12AB_34CD". No row, no dot or nothing after the dot gives an empty
// suffix.
std::string module_directory_suffix(const MsiHandle& db) {
  QueryResult rows = read_table_rows(db, "ModuleSignature");
  if (rows.rows.empty()) return {};
  const std::string id = cell_text(rows, 0, "ModuleID");
  const size_t dot = id.rfind('.');
  if (dot == std::string::npos || dot + 1 == id.size()) return {};
  std::string suffix = id.substr(dot);
  std::replace(suffix.begin(), suffix.end(), '-', '_');
  return suffix;
}

// Runs the numbered steps in order; most read what earlier ones stored. Problems worth telling the
// user go to the report as notes.
MsiAnalysisContext build_msi_context(
    const MsiHandle& db, const std::vector<SummaryProperty>& summary,
    const std::vector<std::pair<std::string, std::string>>& settings, Report& report,
    bool merge_module) {
  MsiAnalysisContext out;
  MsiContext& ctx = out.context;
  // Only the pointer is kept, so the database must outlive the returned context.
  ctx.database = &db;

  // 1. Properties, then the caller's settings over them.
  QueryResult property_rows = read_table_rows(db, "Property");
  for (size_t r = 0; r < property_rows.rows.size(); ++r) {
    ctx.properties[cell_text(property_rows, r, "Property")] = cell_text(property_rows, r, "Value");
  }
  for (const auto& [name, value] : settings) ctx.properties[name] = value;
  if (!settings.empty()) {
    report_push_note(
        report, note_with_detail(note_new(NoteLevel::Info, "Analysed with command-line properties"),
                                 fmt::format("{}. Conditions marked 'default install' are "
                                             "judged with these values.",
                                             settings_text(settings))));
  }

  // 2-3. Install scope and platform.
  InstallScope scope = install_scope_of(ctx.properties);
  out.install_scope = scope.wording;
  ctx.per_machine = scope.per_machine;

  // 4-5. Directories.
  QueryResult directory_rows = read_table_rows(db, "Directory");
  for (size_t r = 0; r < directory_rows.rows.size(); ++r) {
    ctx.dirs.directories[cell_text(directory_rows, r, "Directory")] = {
        msi_long_name(cell_text(directory_rows, r, "DefaultDir")),
        cell_text_nonempty(directory_rows, r, "Directory_Parent")};
  }
  // Must follow the settings, so that folder resolution sees the caller's values rather than the
  // table's.
  ctx.dirs.properties = ctx.properties;
  ctx.dirs.per_machine = scope.per_machine;
  ctx.dirs.per_user_switchable = scope.per_user_switchable;
  ctx.dirs.is_64bit = is_64bit_template(summary);
  if (merge_module) ctx.dirs.module_suffix = module_directory_suffix(db);

  // 6. INSTALLLEVEL.
  ctx.install_level = install_level_of(ctx.properties);

  // 7. Features.
  QueryResult feature_rows = read_table_rows(db, "Feature");
  for (size_t r = 0; r < feature_rows.rows.size(); ++r) {
    auto attributes = cell_int(feature_rows, r, "Attributes");
    ctx.features[cell_text(feature_rows, r, "Feature")] = {
        cell_text(feature_rows, r, "Title"), cell_text_nonempty(feature_rows, r, "Feature_Parent"),
        cell_int(feature_rows, r, "Level").value_or(0),
        attributes.has_value() && (*attributes & 0x0C) == 0x04, ConditionValue::Unknown};
  }

  // 8-9. Components and their features.
  QueryResult component_rows = read_table_rows(db, "Component");
  for (size_t r = 0; r < component_rows.rows.size(); ++r) {
    ctx.components[cell_text(component_rows, r, "Component")] = {
        cell_text(component_rows, r, "Directory_"),
        {},
        cell_text_nonempty(component_rows, r, "Condition"),
        cell_text_nonempty(component_rows, r, "KeyPath"),
        cell_int(component_rows, r, "Attributes").value_or(0)};
  }
  QueryResult feature_components = read_table_rows(db, "FeatureComponents");
  for (size_t r = 0; r < feature_components.rows.size(); ++r) {
    // Rows that name a component missing from the Component table are dropped.
    auto c = ctx.components.find(cell_text(feature_components, r, "Component_"));
    if (c != ctx.components.end())
      c->second.features.push_back(cell_text(feature_components, r, "Feature_"));
  }

  // 10-11. Component folders and installed file paths.
  out.file_rows = read_table_rows(db, "File");
  // This first pass is needed before steps 14 to 16, which expand formatted text against these
  // paths.
  rebuild_installed_paths(ctx, out.file_rows);

  // 12. Searches, custom actions, sequences and dialog actions.
  QueryResult appsearch = read_table_rows(db, "AppSearch");
  // Every searched property starts out as an install-time value; step 14 takes out those that only
  // look for the package's own data.
  for (size_t r = 0; r < appsearch.rows.size(); ++r) {
    ctx.install_time_properties.insert(cell_text(appsearch, r, "Property"));
  }
  out.custom_actions = read_table_rows(db, "CustomAction");
  out.sequences.execute = read_sequence(db, "InstallExecuteSequence");
  out.sequences.ui = read_sequence(db, "InstallUISequence");
  QueryResult control_events = read_table_rows(db, "ControlEvent");
  for (size_t r = 0; r < control_events.rows.size(); ++r) {
    if (cell_text(control_events, r, "Event") != "DoAction") continue;
    out.sequences.do_actions[cell_text(control_events, r, "Argument")].push_back(
        {fmt::format("{} / {}", cell_text(control_events, r, "Dialog_"),
                     cell_text(control_events, r, "Control_")),
         cell_text(control_events, r, "Condition")});
  }

  // 13. Upgrade and checkbox properties, product name, database version.
  QueryResult upgrade_rows = read_table_rows(db, "Upgrade");
  for (size_t r = 0; r < upgrade_rows.rows.size(); ++r) {
    if (auto p = cell_text_nonempty(upgrade_rows, r, "ActionProperty"))
      ctx.upgrade_properties.insert(*p);
  }
  // A property the caller has set has a chosen value, so it must not be treated as the result of
  // an upgrade search.
  for (const auto& [name, value] : settings) ctx.upgrade_properties.erase(name);
  QueryResult checkbox_rows = read_table_rows(db, "CheckBox");
  for (size_t r = 0; r < checkbox_rows.rows.size(); ++r) {
    ctx.checkbox_properties.insert(cell_text(checkbox_rows, r, "Property"));
  }
  if (const std::string* name = property(ctx.properties, "ProductName")) ctx.product_name = *name;
  ctx.version_database = summary_int(summary, 14);

  // 14. Searches for the package's own data are not install-time values.
  if (!appsearch.rows.empty()) {
    // Has to wait for upgrade_properties, which self_search_properties reads.
    for (const std::string& p : self_search_properties(db, ctx, appsearch)) {
      ctx.install_time_properties.erase(p);
    }
  }

  // 15-16. Custom actions that set properties and folders on a default install.
  apply_set_property_actions(ctx, out.sequences, out.custom_actions);
  apply_set_directory_actions(ctx, out.sequences, out.custom_actions, report);
  // Without an override the paths from step 10 still hold, so the second pass is skipped.
  if (!ctx.dirs.directory_overrides.empty()) rebuild_installed_paths(ctx, out.file_rows);

  // 17. Feature default states.
  std::vector<FeatureConditionRow> condition_rows;
  QueryResult conditions = read_table_rows(db, "Condition");
  for (size_t r = 0; r < conditions.rows.size(); ++r) {
    condition_rows.push_back({cell_text(conditions, r, "Feature_"),
                              cell_int(conditions, r, "Level").value_or(0),
                              cell_text(conditions, r, "Condition")});
  }
  compute_feature_default_states(ctx, condition_rows);

  // From here on the context only changes through evaluation, so the action
  // states of components can be remembered once worked out in full.
  ctx.complete = true;
  // Lookups made during the build are set aside and the counter restarts at 0, so they do not use
  // up the bounded count for the analysis that follows.
  ctx.lookups_while_built = ctx.component_lookups;
  ctx.component_lookups = 0;
  return out;
}

}  // namespace tarnsight::msi
