/*
 * Maps the entry point names of custom actions to a plain description, an optional change category
 * and a flag for actions that run a command line. The data is written as groups of names that
 * share one meaning, and the first lookup flattens them into a hash table that later lookups
 * reuse. Names and descriptions are views of string literals, so nothing in the table or in a
 * returned result depends on a caller's memory.
 */
#include "families/msi/known_actions.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "base/text.h"

namespace tarnsight::msi {

namespace {

// One meaning and all the names that carry it. It serves only to build the table, and keeps
// variants of one action from drifting apart in wording or category.
struct KnownGroup {
  KnownAction action;
  // These views are copied into the table as keys and outlive this vector, so they must refer to
  // string literals and not to strings built at run time.
  std::vector<std::string_view> names;
};

using C = ChangeCategory;

const std::unordered_map<std::string_view, KnownAction>& known_table() {
  // A function-local static is built on the first call, and the language makes that safe when
  // several threads arrive together. After that the table is only read, so lookups need no lock.
  static const std::unordered_map<std::string_view, KnownAction> table = [] {
    // The braces fill description, category and quiet_exec in that order. The flag is true only
    // for the first group, whose actions take their command line from a property; the other groups
    // that run code, such as the shell and ngen ones, leave it false. A category of nullopt means
    // that the action is described but declares no change of its own. Names that differ only in a
    // suffix such as _X86 or _X64 are listed one by one, because the lookup does no prefix
    // matching.
    const std::vector<KnownGroup> groups = {
        {{"Runs a command line without a window (WiX QuietExec)", C::RunsCode, true},
         {"CAQuietExec", "CAQuietExec64", "WixQuietExec", "WixQuietExec64", "WixSilentExec",
          "WixSilentExec64", "Wix4QuietExec_X86", "Wix4QuietExec_X64", "Wix4QuietExec_A64",
          "Wix4SilentExec_X86", "Wix4SilentExec_X64"}},
        {{"Opens a file or program through the shell (usually 'launch the app' when setup "
          "finishes)",
          C::RunsCode, false},
         {"WixShellExec", "WixShellExecBinary", "Wix4ShellExec_X86", "Wix4ShellExec_X64"}},
        {{"Pre-compiles .NET assemblies with ngen.exe (WiX NetFx)", C::RunsCode, false},
         {"NetFxScheduleNativeImage", "NetFxExecuteNativeImageInstall",
          "NetFxExecuteNativeImageCommitInstall"}},
        {{"Sets service recovery actions (WiX Util ServiceConfig)", C::Service, false},
         {"ExecServiceConfig", "SchedServiceConfig", "Wix4SchedServiceConfig_X86",
          "Wix4SchedServiceConfig_X64"}},
        {{"Schedules a restart (WiX Util)", C::Reboot, false},
         {"ScheduleReboot", "WixScheduleReboot"}},
        {{"Deletes whole folder trees (WiX Util RemoveFolderEx)", C::Files, false},
         {"WixRemoveFoldersEx", "Wix4RemoveFoldersEx_X86", "Wix4RemoveFoldersEx_X64"}},
        {{"InstallShield helper (self-registration / UI)", C::ComRegistration, false},
         {"ISPrint", "ISSelfRegisterFiles", "ISSelfRegisterCosting", "ISSelfRegisterFinalize"}},
        {{"Registers event log manifests (WiX Util)", C::Other, false},
         {"EventManifest", "SchedEventManifests"}},
        {{"Creates or changes the user accounts listed in the User table (WiX Util)", std::nullopt,
          false},
         {"CreateUser", "RemoveUser", "ConfigureUsers", "Wix4ConfigureUsers_X86",
          "Wix4ConfigureUsers_X64"}},
        {{"Adds Windows Firewall rules listed in the firewall table (WiX Firewall extension)",
          std::nullopt, false},
         {"ExecFirewallExceptionsInstall", "ExecFirewallExceptionsUninstall",
          "SchedFirewallExceptionsInstall", "SchedFirewallExceptionsUninstall",
          "Wix4SchedFirewallExceptionsInstall_X86", "Wix4SchedFirewallExceptionsInstall_X64"}},
        {{"Applies the permissions listed in the SecureObjects table (WiX Util)", std::nullopt,
          false},
         {"ExecSecureObjects", "SchedSecureObjects", "Wix4SchedSecureObjects_X86",
          "Wix4SchedSecureObjects_X64"}},
        {{"Edits the XML files listed in the XmlFile table (WiX Util)", std::nullopt, false},
         {"ExecXmlFile", "SchedXmlFile", "ExecXmlConfig", "SchedXmlConfig", "Wix4SchedXmlFile_X86",
          "Wix4SchedXmlFile_X64"}},
        {{"Creates the internet shortcuts listed in the InternetShortcut table (WiX Util)",
          std::nullopt, false},
         {"WixCreateInternetShortcuts", "WixSchedInternetShortcuts",
          "Wix4SchedInternetShortcuts_X86", "Wix4SchedInternetShortcuts_X64"}},
        {{"Tells running programs that settings changed (WiX Util)", std::nullopt, false},
         {"WixBroadcastSettingChange", "WixBroadcastEnvironmentChange",
          "Wix4BroadcastEnvironmentChange_X86", "Wix4BroadcastEnvironmentChange_X64"}},
        {{"Closes or asks running applications to close (WiX Util)", std::nullopt, false},
         {"WixCloseApplications", "Wix4CloseApplications_X86", "Wix4CloseApplications_X64"}},
        {{"Registers files/processes with Restart Manager (WiX Util)", std::nullopt, false},
         {"WixRegisterRestartResources", "Wix4RegisterRestartResources_X86",
          "Wix4RegisterRestartResources_X64"}},
        {{"Checks whether a restart is needed (WiX Util)", std::nullopt, false},
         {"WixCheckRebootRequired", "Wix4CheckRebootRequired_X86", "Wix4CheckRebootRequired_X64"}},
        {{"Chooses per-user or per-machine install folders (WiX UI)", std::nullopt, false},
         {"WixSetPerUserFolder", "WixSetPerMachineFolder", "WixSetDefaultPerUserFolder",
          "WixSetDefaultPerMachineFolder"}},
        {{"Setup dialog helper (WiX UI)", std::nullopt, false},
         {"PrintEula", "ValidatePath", "WixUIPrintEula", "WixUIValidatePath"}},
        {{"Setup helper (WiX Util)", std::nullopt, false},
         {"WixQueryOsInfo", "WixQueryOsDirs", "WixQueryOsDriverInfo", "WixQueryOsWellKnownSID",
          "WixQueryNativeMachine", "WixFailWhenDeferred", "WixExitEarlyWithSuccess"}},
        {{"Edits the XML files listed in AI_XmlFile (Advanced Installer)", std::nullopt, false},
         {"OnXmlInstall", "OnXmlConfig", "OnXmlUninstall"}},
        {{"Edits the text files listed in AI_TxtUpdateSet (Advanced Installer)", std::nullopt,
          false},
         {"OnTxtUpdaterInstall", "OnTxtUpdaterConfig", "OnTxtUpdaterUninstall"}},
        {{"Adds the firewall rules listed in AI_FirewallException (Advanced Installer)",
          std::nullopt, false},
         {"OnFwInstall", "OnFwConfig", "OnFwUninstall"}},
        {{"Extracts InstallShield support files to a temp folder", std::nullopt, false},
         {"ISSetupFilesExtract", "ISSetupFilesCleanup"}},
    };
    std::unordered_map<std::string_view, KnownAction> out;
    // Each name becomes an entry with its own copy of the group's action: the eleven names of the
    // first group give eleven entries with the same description. The groups can go out of scope
    // afterwards, since the entries hold views of literals and no references into the vectors.
    for (const KnownGroup& group : groups) {
      // emplace keeps an existing entry, so if a name were listed in two groups, the earlier group
      // would win without any error.
      for (std::string_view name : group.names) out.emplace(name, group.action);
    }
    return out;
  }();
  return table;
}

}  // namespace

std::optional<KnownAction> known_action_description(std::string_view name) {
  const auto& table = known_table();
  // Only the white space around the name is forgiven: " WixShellExec " is found, while
  // "wixshellexec" is not.
  const auto it = table.find(trim_text(name));
  // An unlisted name is an ordinary outcome and gives nothing, which callers must tell apart from
  // a known action without a category.
  if (it == table.end()) return std::nullopt;
  // The result is a copy, so a caller may change it without touching the shared table.
  return it->second;
}

}  // namespace tarnsight::msi
