// Report steps that are not read yet: each adds nothing. A step's reader
// replaces its stub here when it lands.
#include "engine/msi/phases.h"

namespace tarnsight::msi {

void step_custom_actions(const MsiContext&, const QueryResult&, const SequenceTables&, Report&) {}
void step_system_tables(const MsiContext&, const SequenceTables&, Report&) {}
void step_extension_tables(const MsiContext&, const QueryResult&, const SequenceTables&,
                           Report&) {}
void step_table_sections(const MsiContext&, const QueryResult&, const QueryResult&,
                              const SequenceTables&, const std::vector<SummaryProperty>&,
                              const std::vector<std::string>&, Report&) {}

}  // namespace tarnsight::msi
