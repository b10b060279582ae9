// Changes kept in the tables of authoring-tool extensions (firewall rules,
// text and XML edits, user accounts, object permissions, folder trees,
// internet shortcuts), with whether the custom action that applies them runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "families/msi/context.h"
#include "formats/msidb/msidb.h"
#include "model/report.h"

namespace tarnsight::msi {

enum class SchedulingStatus { runs, not_by_default, absent };

// The rows and name of the first of `names` that is a table of the database;
// an empty result and name when none is.
std::pair<QueryResult, std::string> read_first_existing_table(
    const MsiHandle& database, const std::vector<std::string_view>& names);

// Whether a custom action whose Target is one of `names` (any ASCII case, or
// the name followed by "_") runs on a default install.
SchedulingStatus scheduling_status(const QueryResult& custom_actions,
                                   const SequenceTables& sequences, const MsiContext& context,
                                   const std::vector<std::string_view>& names);

// The condition text a status gives the changes of a section about `subject`.
std::optional<std::string> scheduling_note(SchedulingStatus status, std::string_view subject);

// "from any address", "to the local subnet", "from 10.0.0.0/8"…
std::string firewall_scope_text(bool outbound, std::string_view value);

// "on domain and private networks only" and the like; none for no profile.
std::optional<std::string> firewall_profiles_text(std::string_view value);

void read_extension_tables(const MsiContext& context, const QueryResult& custom_actions,
                           const SequenceTables& sequences, Report& report);

}  // namespace tarnsight::msi
