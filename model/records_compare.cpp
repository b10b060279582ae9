/*
 * Gives verdict levels and change categories their fixed names, using the enumerator's numeric
 * value as an array index. Level names come from the shared EnumNames table, the CamelCase
 * category names from a table kept here.
 */
#include "model/records_compare.h"

#include <array>

#include "model/record_enums.h"

namespace tarnsight {

namespace {

// Must keep the same order as EnumNames<ChangeCategory>: index 1 is ScheduledTask here and
// scheduled-task there.
constexpr std::array<std::string_view, kChangeCategoryCount> kVariantNames = {
    "StartsAtSignIn",
    "ScheduledTask",
    "Service",
    "Driver",
    "Firewall",
    "RootCertificate",
    "DefenderExclusion",
    "UserAccount",
    "Permissions",
    "RunsCode",
    "Downloads",
    "RemovesSoftware",
    "ShellExtension",
    "BrowserExtension",
    "FileAssociation",
    "ComRegistration",
    "Environment",
    "HostsFile",
    "Shortcut",
    "UninstallEntry",
    "Files",
    "Registry",
    "Reboot",
    "Other",
};

}  // namespace

std::string_view verdict_level_str(VerdictLevel level) { return enum_name(level); }

std::string_view category_variant_name(ChangeCategory c) {
  return kVariantNames[static_cast<size_t>(c)];
}

}  // namespace tarnsight
