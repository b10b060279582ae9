// The analyser's steps for custom actions, system tables, extension tables and
// the table sections.
#include "families/msi/custom_actions.h"
#include "families/msi/extension_tables.h"
#include "families/msi/phases.h"
#include "families/msi/sections.h"
#include "families/msi/system_tables.h"

namespace tarnsight::msi {

// Passes everything on unchanged; `report` is the only argument the reader receives as non-const.
void step_custom_actions(const MsiContext& context, const QueryResult& custom_actions,
                         const SequenceTables& sequences, Report& report) {
  read_custom_actions(context, custom_actions, sequences, report);
}

void step_system_tables(const MsiContext& context, const SequenceTables& sequences,
                        Report& report) {
  read_system_tables(context, sequences, report);
}

// Needs the custom-action rows as well as the sequences, since the reader behind it takes both;
// the system-table step gets by with the sequences alone.
void step_extension_tables(const MsiContext& context, const QueryResult& custom_actions,
                           const SequenceTables& sequences, Report& report) {
  read_extension_tables(context, custom_actions, sequences, report);
}

// Pushes its tabs onto `report` on each call, so running it twice for one package would push them
// all again. `file_rows` must hold the File table's rows, which the Files tab looks up by column
// name.
void step_table_sections(const MsiContext& context, const QueryResult& file_rows,
                         const QueryResult& custom_actions, const SequenceTables& sequences,
                         const std::vector<SummaryProperty>& summary,
                         const std::vector<std::string>& table_names, Report& report) {
  build_msi_table_sections(context, file_rows, custom_actions, sequences, summary, table_names,
                           report);
}

}  // namespace tarnsight::msi
