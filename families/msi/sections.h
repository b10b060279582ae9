// The report's MSI tabs: the package's tables shown page by page (files,
// registry, shortcuts, services, custom actions, sequences, features, a dozen
// further tables, properties and the database inventory) and the closing note
// about custom tables.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "families/msi/context.h"
#include "formats/msidb/msidb.h"
#include "model/report.h"

namespace tarnsight::msi {

// The most rows the files, registry and further tables show.
inline constexpr size_t kSectionRowCap = 25000;

// Appends the tabs, always in the same order, then at most one note.
void build_msi_table_sections(const MsiContext& context, const QueryResult& file_rows,
                              const QueryResult& custom_actions, const SequenceTables& sequences,
                              const std::vector<SummaryProperty>& summary,
                              const std::vector<std::string>& table_names, Report& report);

// The "When" cell of a component's rows: "default", the condition text, or
// "off by default: …" / "on by default: …".
std::string component_when_text(const MsiContext& context, std::string_view component);

// Plain byte order of the texts, a shorter text first on a common prefix.
inline int cmp_str(std::string_view a, std::string_view b) { return a.compare(b); }

// The tabs one by one, in report order. The Files tab stops at its cap; every
// file then also goes to `all_files`, when given.
Tab files_tab(const MsiContext& context, const QueryResult& file_rows,
              std::vector<SetupFile>* all_files = nullptr);
std::optional<Tab> registry_tab(const MsiContext& context);
std::optional<Tab> shortcuts_tab(const MsiContext& context);
std::optional<Tab> services_tab(const MsiContext& context);
std::optional<Tab> custom_actions_tab(const MsiContext& context, const QueryResult& custom_actions,
                                      const SequenceTables& sequences);
Tab sequence_tab(const MsiContext& context, const SequenceTables& sequences);
std::optional<Tab> features_tab(const MsiContext& context);
std::optional<Tab> other_tab(const MsiContext& context);
Tab properties_tab(const MsiContext& context);
Tab database_tab(const MsiContext& context, const std::vector<SummaryProperty>& summary,
                 const std::vector<std::string>& table_names);
std::optional<Note> custom_tables_note(const std::vector<std::string>& table_names);

}  // namespace tarnsight::msi
