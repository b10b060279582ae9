// Building the analysis context of a package or merge module, once, after the
// transforms are applied: the tables every report step reads, the custom
// actions a default install runs, and the feature default states.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "families/msi/context.h"
#include "formats/msidb/msidb.h"
#include "model/report.h"

namespace tarnsight::msi {

// The context, plus what the analyser keeps beside it for later steps.
struct MsiAnalysisContext {
  MsiContext context;
  SequenceTables sequences;
  QueryResult custom_actions;  // the CustomAction table as read
  QueryResult file_rows;       // the File table as read
  std::string install_scope;   // the install-scope wording
};

// Reads the context from an open database. `summary` is the database's summary
// information, `settings` the caller's property settings in the order given.
// Notes about the analysis go into `report`. `merge_module` is true for a
// module (kind "msm"), whose standard folders carry the module id. Never fails.
MsiAnalysisContext build_msi_context(
    const MsiHandle& database, const std::vector<SummaryProperty>& summary,
    const std::vector<std::pair<std::string, std::string>>& settings, Report& report,
    bool merge_module = false);

// "." and the GUID part of the module's ModuleSignature ModuleID, "-" as "_";
// empty when the table has no such id.
std::string module_directory_suffix(const MsiHandle& database);

// Install-scope wording and per-machine flag from ALLUSERS and MSIINSTALLPERUSER.
struct InstallScope {
  std::string wording;
  bool per_machine = false;
  bool per_user_switchable = false;
};
InstallScope install_scope_of(const std::map<std::string, std::string>& properties);

// The two custom-action steps of a default install: set-property actions fill
// `action_properties` and change `install_time_properties`; set-directory
// actions override folders (and note the ones decided only at install time).
void apply_set_property_actions(MsiContext& context, const SequenceTables& sequences,
                                const QueryResult& custom_actions);
void apply_set_directory_actions(MsiContext& context, const SequenceTables& sequences,
                                 const QueryResult& custom_actions, Report& report);

// Rebuilds `component_dirs` and `files` from the resolver and the File rows.
void rebuild_installed_paths(MsiContext& context, const QueryResult& file_rows);

}  // namespace tarnsight::msi
