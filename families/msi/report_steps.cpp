// The analyser's report steps for facts, files, registry, shortcuts and
// services, upgrades, launch conditions, registration and payloads.
#include "families/msi/facts.h"
#include "families/msi/file_changes.h"
#include "families/msi/payloads.h"
#include "families/msi/phases.h"
#include "families/msi/registry.h"
#include "families/msi/shortcuts_services.h"
#include "families/msi/upgrades.h"

namespace tarnsight::msi {

namespace {

// Reads the kind from the report itself, for steps that are not handed one. The report's kind must
// therefore be set before those steps run.
bool is_merge_module(const Report& report) { return report.kind.id == "msm"; }

}  // namespace

void step_context_notes(const MsiContext& context, Report& report) {
  add_context_notes(context, report);
}

void step_product_facts(const MsiContext& context, const std::vector<SummaryProperty>& summary,
                        std::string_view kind, std::string_view install_scope, Report& report) {
  // Any kind other than exactly "msm" is handled as an ordinary package.
  add_product_facts(context, summary, kind == "msm", install_scope, report);
}

void step_merge_modules(const MsiContext& context, std::string_view kind, Report& report) {
  add_module_facts(context, kind == "msm", report);
}

void step_arp_no_remove(const MsiContext& context, Report& report) {
  add_no_remove_note(context, report);
}

void step_file_changes(const MsiContext& context, const QueryResult& file_rows, Report& report) {
  add_file_changes(context, file_rows, report);
}

bool step_registry(const MsiContext& context, Report& report) {
  // The result has to be kept: step_hidden_arp_notes takes it as registry_wrote_arp, so this step
  // must run before that one.
  return read_msi_registry(context, report);
}

void step_hidden_arp_notes(const MsiContext& context, bool registry_wrote_arp, Report& report) {
  // Combines the registry step's answer with the kind held in the report; the caller passes only
  // the former.
  add_hidden_entry_notes(context, is_merge_module(report), registry_wrote_arp, report);
}

void step_shortcuts_services_environment(const MsiContext& context, Report& report) {
  add_shortcut_service_environment_changes(context, report);
}

void step_upgrades(const MsiContext& context, const SequenceTables& sequences, Report& report) {
  add_upgrade_changes(context, sequences, report);
}

void step_launch_conditions(const MsiContext& context, Report& report) {
  add_launch_conditions(context, report);
}

void step_arp_registration(const MsiContext& context, Report& report) {
  // Here too the merge module flag comes from the report and not from a parameter, unlike in
  // step_product_facts and step_merge_modules.
  add_product_registration(context, is_merge_module(report), report);
}

void step_media_and_payloads(const MsiContext& context, const QueryResult& file_rows,
                             std::vector<PackageFile>* package_files, Report& report) {
  // A null package_files is a valid argument and is passed on as it is; a list that is given has
  // its contents replaced, not extended.
  add_media_and_payloads(context, file_rows, package_files, report);
}

}  // namespace tarnsight::msi
