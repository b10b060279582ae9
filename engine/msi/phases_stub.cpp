// Report steps that are not read yet: each adds nothing. A step's reader
// replaces its stub here when it lands.
#include "engine/msi/phases.h"

namespace tarnsight::msi {

void step_context_notes(const MsiContext&, Report&) {}
void step_product_facts(const MsiContext&, const std::vector<SummaryProperty>&, std::string_view,
                        std::string_view, Report&) {}
void step_merge_modules(const MsiContext&, std::string_view, Report&) {}
void step_arp_no_remove(const MsiContext&, Report&) {}
void step_file_changes(const MsiContext&, const QueryResult&, Report&) {}
bool step_registry(const MsiContext&, Report&) { return false; }
void step_hidden_arp_notes(const MsiContext&, bool, Report&) {}
void step_shortcuts_services_environment(const MsiContext&, Report&) {}
void step_upgrades(const MsiContext&, const SequenceTables&, Report&) {}
void step_custom_actions(const MsiContext&, const QueryResult&, const SequenceTables&, Report&) {}
void step_system_tables(const MsiContext&, const SequenceTables&, Report&) {}
void step_extension_tables(const MsiContext&, const QueryResult&, const SequenceTables&,
                           Report&) {}
void step_launch_conditions(const MsiContext&, Report&) {}
void step_arp_registration(const MsiContext&, Report&) {}
void step_media_and_payloads(const MsiContext&, const QueryResult&, std::vector<PackageFile>*,
                             Report&) {}
void step_table_sections(const MsiContext&, const QueryResult&, const QueryResult&,
                              const SequenceTables&, const std::vector<SummaryProperty>&,
                              const std::vector<std::string>&, Report&) {}

}  // namespace tarnsight::msi
