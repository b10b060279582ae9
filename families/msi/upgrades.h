// Products the package removes, its launch conditions as install
// requirements, and the Add/Remove Programs entry Windows Installer makes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "families/msi/context.h"
#include "model/report.h"

namespace tarnsight::msi {

// ("Windows 7 or later", "6.1") for the usual VersionNT conditions,
// ("64-bit Windows", none) for VersionNT64; none for anything else.
std::optional<std::pair<std::string, std::optional<std::string>>> windows_version_requirement(
    std::string_view condition);

// The Upgrade rows acted on by a scheduled RemoveExistingProducts.
void add_upgrade_changes(const MsiContext& context, const SequenceTables& sequences,
                         Report& report);

// One "Launch condition" requirement per LaunchCondition row; creates the
// report's deployment facts when the table has rows.
void add_launch_conditions(const MsiContext& context, Report& report);

// The Add/Remove Programs entry of every installed product, unless hidden or
// a merge module.
void add_product_registration(const MsiContext& context, bool merge_module, Report& report);

}  // namespace tarnsight::msi
