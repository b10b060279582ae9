/*
 * Sorts MSI table names into three groups with two fixed lists, and picks the texts that mention
 * Program Files out of a longer list. Both table questions use one linear search. The list of
 * tables the report reads is asked first, so a name on both lists, such as Class or CheckBox,
 * counts as read by the report. A name on neither list is taken for a custom or vendor table. The
 * path search keeps no state of its own: the caller holds the position and calls again until no
 * result comes back.
 */
#include "families/msi/table_names.h"

#include <algorithm>
#include <array>

namespace tarnsight::msi {

namespace {

// Tables whose rows the report reads itself.
constexpr std::array<std::string_view, 57> kReadTables = {"Property",
                                                          "Directory",
                                                          "Component",
                                                          "Feature",
                                                          "FeatureComponents",
                                                          "File",
                                                          "Registry",
                                                          "RemoveRegistry",
                                                          "Shortcut",
                                                          "ServiceInstall",
                                                          "ServiceControl",
                                                          "MsiServiceConfigFailureActions",
                                                          "CustomAction",
                                                          "InstallExecuteSequence",
                                                          "InstallUISequence",
                                                          "ControlEvent",
                                                          "Binary",
                                                          "Environment",
                                                          "Upgrade",
                                                          "Media",
                                                          "Condition",
                                                          "AppSearch",
                                                          "IniFile",
                                                          "RemoveFile",
                                                          "SelfReg",
                                                          "Extension",
                                                          "Class",
                                                          "TypeLib",
                                                          "Font",
                                                          "LockPermissions",
                                                          "MsiLockPermissionsEx",
                                                          "MsiDriverPackages",
                                                          "Wix4FirewallException",
                                                          "WixFirewallException",
                                                          "Wix4User",
                                                          "User",
                                                          "Wix4SecureObject",
                                                          "SecureObjects",
                                                          "Wix4RemoveFolderEx",
                                                          "WixRemoveFolderEx",
                                                          "Wix4XmlFile",
                                                          "XmlFile",
                                                          "ModuleSignature",
                                                          "RegLocator",
                                                          "ProgId",
                                                          "Verb",
                                                          "CheckBox",
                                                          "AI_FirewallException",
                                                          "AI_TxtUpdateSet",
                                                          "AI_TxtUpdate",
                                                          "AI_XmlFile",
                                                          "AI_XmlElement",
                                                          "AI_XmlAttribute",
                                                          "Wix4InternetShortcut",
                                                          "WixInternetShortcut",
                                                          "Wix5FirewallException",
                                                          "Wix6FirewallException"};

// Other well-known tables: user interface, validation, assemblies, patches,
// merge-module bookkeeping and the system tables.
constexpr std::array<std::string_view, 67> kKnownTables = {"LaunchCondition",
                                                           "_Validation",
                                                           "AdminExecuteSequence",
                                                           "AdminUISequence",
                                                           "AdvtExecuteSequence",
                                                           "AdvtUISequence",
                                                           "BBControl",
                                                           "Billboard",
                                                           "CheckBox",
                                                           "ComboBox",
                                                           "Control",
                                                           "ControlCondition",
                                                           "Dialog",
                                                           "EventMapping",
                                                           "Icon",
                                                           "ListBox",
                                                           "ListView",
                                                           "RadioButton",
                                                           "TextStyle",
                                                           "UIText",
                                                           "Error",
                                                           "ActionText",
                                                           "MsiFileHash",
                                                           "Signature",
                                                           "DrLocator",
                                                           "CompLocator",
                                                           "IniLocator",
                                                           "MsiAssembly",
                                                           "MsiAssemblyName",
                                                           "MIME",
                                                           "AppId",
                                                           "CreateFolder",
                                                           "DuplicateFile",
                                                           "MoveFile",
                                                           "ReserveCost",
                                                           "Patch",
                                                           "PatchPackage",
                                                           "MsiPatchHeaders",
                                                           "MsiPatchCertificate",
                                                           "MsiDigitalCertificate",
                                                           "MsiDigitalSignature",
                                                           "ModuleComponents",
                                                           "ModuleDependency",
                                                           "ModuleExclusion",
                                                           "ModuleIgnoreTable",
                                                           "ModuleSubstitution",
                                                           "ModuleConfiguration",
                                                           "ModuleInstallExecuteSequence",
                                                           "ModuleInstallUISequence",
                                                           "ModuleAdminExecuteSequence",
                                                           "ModuleAdminUISequence",
                                                           "ModuleAdvtExecuteSequence",
                                                           "WixUI",
                                                           "WixShortcutProperty",
                                                           "MsiShortcutProperty",
                                                           "Wix4ShortcutProperty",
                                                           "MsiEmbeddedChainer",
                                                           "MsiEmbeddedUI",
                                                           "_Streams",
                                                           "_Storages",
                                                           "Isolatedcomponent",
                                                           "IsolatedComponent",
                                                           "PublishComponent",
                                                           "Class",
                                                           "MsiServiceConfig",
                                                           "ServiceConfig",
                                                           "Wix4ServiceConfig"};

// The length is deduced from the argument, so lists of 57 and 67 names share one search. The size
// written in each declaration has to match its number of names: one name too many does not
// compile, while one too few leaves an empty view at the end, and an empty table name would then
// count as listed. Change the size together with the list.
template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
  // Whole names are compared with their case, so "file" does not match "File", and each spelling
  // that should be accepted needs its own entry, as with Isolatedcomponent and IsolatedComponent.
  // The search does not rely on any order, so a new name can go anywhere in a list.
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

// False does not mean that a name is foreign. Dialog gives false here although it is a well-known
// table on the second list; standard_table_kind is needed to tell it from a vendor table.
bool is_interpreted_table(std::string_view table) { return listed(kReadTables, table); }

// Registry stops at the first test with false. Dialog passes that test, is found on the second
// list and gives false as well. A name such as MyVendorData is on neither list and gives true, and
// so does an empty name. True therefore marks a table outside the known set, and a caller that
// wants the well-known ones has to negate the answer.
bool standard_table_kind(std::string_view table) {
  // Settles the tables of the first list, so the second need not repeat them. Registry and Upgrade
  // stand only on the first list and would be answered with true without this line.
  if (is_interpreted_table(table)) return false;
  // Adding a name to the second list turns this answer from true to false and leaves
  // is_interpreted_table as it was.
  return !listed(kKnownTables, table);
}

// A search that can be resumed over a vector the caller owns. The position is the only memory
// between calls, so a loop passes the same variable until the result is empty, as read_permissions
// does. Both iterators must come from the same vector, which must not grow or shrink during the
// loop, since that can invalidate them. If the position is already at the end, the result is empty
// at once and nothing moves.
std::optional<std::string> first_program_files_path(std::vector<std::string>::const_iterator& pos,
                                                    std::vector<std::string>::const_iterator end) {
  // With three texts of which the second and third match, the first call skips one, returns the
  // second and stops on the third. The next call returns the third and stops at the end, and the
  // call after that returns nothing.
  while (pos != end) {
    // Steps forward before the test, so a match already lies behind the position on return.
    // Otherwise the next call would find the same text again and the caller's loop would never
    // finish.
    const auto here = pos++;
    // There is no closing backslash in the pattern, so "C:\Program Files (x86)\App" matches too.
    // The match may be anywhere in the text, and the whole text is returned, including words
    // around the path.
    if (here->find("\\Program Files") != std::string::npos) return *here;
  }
  // Reached only with the position at the end, so an empty result tells the caller that no text is
  // left to test.
  return std::nullopt;
}

}  // namespace tarnsight::msi
