// The report steps of the Windows Installer analyser, in the order it calls
// them after building the analysis context. Each reads the context and
// appends to the report; none fails. Each step hands over to the reader of
// its tables.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "families/msi/analyser.h"
#include "families/msi/context.h"
#include "formats/msidb/msidb.h"
#include "model/report.h"

namespace tarnsight::msi {

// The notes about TARGETDIR and about how "default install" is decided.
void step_context_notes(const MsiContext& context, Report& report);

// Identity, install scope, elevation, codes, platform and languages, creation
// time, support links. `kind` is "msi" or "msm".
void step_product_facts(const MsiContext& context, const std::vector<SummaryProperty>& summary,
                        std::string_view kind, std::string_view install_scope, Report& report);

// The merged modules of a package, or the facts and note of a merge module.
void step_merge_modules(const MsiContext& context, std::string_view kind, Report& report);

// The Add/Remove Programs flag that hides the Uninstall button.
void step_arp_no_remove(const MsiContext& context, Report& report);

// The package's files by install area, notable files and kernel drivers.
void step_file_changes(const MsiContext& context, const QueryResult& file_rows, Report& report);

// Registry rows as changes; true when an Add/Remove Programs entry was written
// by the Registry table itself.
bool step_registry(const MsiContext& context, Report& report);

// The notes about a hidden Add/Remove Programs entry.
void step_hidden_arp_notes(const MsiContext& context, bool registry_wrote_arp, Report& report);

// Shortcuts, services, service control, failure actions and environment.
void step_shortcuts_services_environment(const MsiContext& context, Report& report);

// Upgrade and RemoveExistingProducts.
void step_upgrades(const MsiContext& context, const SequenceTables& sequences, Report& report);

// Custom actions, standard system tables and extension tables.
void step_custom_actions(const MsiContext& context, const QueryResult& custom_actions,
                         const SequenceTables& sequences, Report& report);
void step_system_tables(const MsiContext& context, const SequenceTables& sequences, Report& report);
void step_extension_tables(const MsiContext& context, const QueryResult& custom_actions,
                           const SequenceTables& sequences, Report& report);

// Launch conditions as requirements.
void step_launch_conditions(const MsiContext& context, Report& report);

// The Add/Remove Programs registration that Windows Installer makes.
void step_arp_registration(const MsiContext& context, Report& report);

// The Media plan; when `package_files` is given, one PackageFile per File
// row; then the payloads and media notes.
void step_media_and_payloads(const MsiContext& context, const QueryResult& file_rows,
                             std::vector<PackageFile>* package_files, Report& report);

// The report's MSI tabs and tables.
void step_table_sections(const MsiContext& context, const QueryResult& file_rows,
                         const QueryResult& custom_actions, const SequenceTables& sequences,
                         const std::vector<SummaryProperty>& summary,
                         const std::vector<std::string>& table_names, Report& report);

}  // namespace tarnsight::msi
