// Changes declared by the standard system tables: self-registration, file
// associations, COM classes, type libraries, fonts, INI values, deletions,
// permissions, driver packages and the restart request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "families/msi/context.h"
#include "model/report.h"

namespace tarnsight::msi {

// "Users", "Everyone", "Administrators", "SYSTEM", "Authenticated Users",
// "NETWORK SERVICE" or "LOCAL SERVICE" for the account names Windows Installer
// and the authoring tools use; any other text comes back unchanged.
std::string account_display_name(std::string_view account);

// "full control", "modify", "write" or "read & execute" for an access mask.
std::string_view permission_text(uint32_t mask);

// The permission entries collected for one locked object.
struct PermissionGroup {
  std::vector<std::string> entries;
  std::string row_key;
  bool descriptor = false;  // the first row came from MsiLockPermissionsEx
};

void read_system_tables(const MsiContext& context, const SequenceTables& sequences, Report& report);

}  // namespace tarnsight::msi
