// The flag lists the writer packs, by record kind and setup data version.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/inno_writer.h"

namespace tarnsight::testing {

namespace {

// Each list is a table of name and present pairs, built anew for a version, in which the order of
// the present rows is the bit order. Both the name filter and the bit packer walk the same table,
// so the flags reported as kept are the ones that get packed. Absent rows take no bit, which moves
// later flags down. Bounds are compared as packed integers, most significant part first, so plain
// less-than follows version order while each part stays below 256.
constexpr uint32_t V(uint32_t a, uint32_t b, uint32_t c, uint32_t d = 0) {
  return inno_version(a, b, c, d);
}

using Rows = std::vector<std::pair<const char*, bool>>;

Rows header_rows(uint32_t ver, bool unicode) {
  const bool win = ver <= V(6, 4, 0);
  const bool previous = ver < V(6, 7, 0);  // later the UsePrevious values are texts
  return {
      {"DisableStartupPrompt", true},
      {"Uninstallable", ver < V(5, 3, 10)},
      {"CreateAppDir", true},
      {"DisableDirPage", ver < V(5, 3, 3)},
      {"DisableProgramGroupPage", ver < V(5, 3, 3)},
      {"AllowNoIcons", true},
      {"AlwaysRestart", true},
      {"AlwaysUsePersonalGroup", true},
      {"WindowVisible", win},
      {"WindowShowCaption", win},
      {"WindowResizable", win},
      {"WindowStartMaximized", win},
      {"EnableDirDoesntExistWarning", true},
      {"DisableAppendDir", ver < V(4, 1, 2)},
      {"Password", true},
      {"AllowRootDirectory", true},
      {"DisableFinishedPage", true},
      {"ChangesAssociations", ver < V(5, 6, 1)},
      {"CreateUninstallRegKey", ver < V(5, 3, 8)},
      {"UsePreviousAppDir", previous},
      {"BackColorHorizontal", win},
      {"UsePreviousGroup", previous},
      {"UpdateUninstallLogAppName", true},
      {"UsePreviousSetupType", previous},
      {"DisableReadyMemo", true},
      {"AlwaysShowComponentsList", true},
      {"FlatComponentsList", true},
      {"ShowComponentSizes", true},
      {"UsePreviousTasks", previous},
      {"DisableReadyPage", true},
      {"AlwaysShowDirOnReadyPage", true},
      {"AlwaysShowGroupOnReadyPage", true},
      {"BzipUsed", ver < V(4, 1, 5)},
      {"AllowUNCPath", true},
      {"UserInfoPage", true},
      {"UsePreviousUserInfo", previous},
      {"UninstallRestartComputer", true},
      {"RestartIfNeededByRun", true},
      {"ShowTasksTreeLines", true},
      {"ShowLanguageDialog", ver < V(4, 0, 10)},
      {"DetectLanguageUsingLocale", ver >= V(4, 0, 1) && ver < V(4, 0, 10)},
      {"AllowCancelDuringInstall", ver >= V(4, 0, 9)},
      {"WizardImageStretch", ver >= V(4, 1, 3)},
      {"AppendDefaultDirName", ver >= V(4, 1, 8)},
      {"AppendDefaultGroupName", ver >= V(4, 1, 8)},
      {"EncryptionUsed", ver >= V(4, 2, 2) && ver < V(6, 5, 0)},
      {"ChangesEnvironment", ver >= V(5, 0, 4) && ver < V(5, 6, 1)},
      {"ShowUndisplayableLanguages", ver >= V(5, 1, 7) && !unicode},
      {"SetupLogging", ver >= V(5, 1, 13)},
      {"SignedUninstaller", ver >= V(5, 2, 1)},
      {"UsePreviousLanguage", ver >= V(5, 3, 8)},
      {"DisableWelcomePage", ver >= V(5, 3, 9)},
      {"CloseApplications", ver >= V(5, 5, 0)},
      {"RestartApplications", ver >= V(5, 5, 0)},
      {"AllowNetworkDrive", ver >= V(5, 5, 0)},
      {"ForceCloseApplications", ver >= V(5, 5, 7)},
      {"AppNameHasConsts", ver >= V(6, 0, 0)},
      {"UsePreviousPrivileges", ver >= V(6, 0, 0)},
      {"WizardResizable", ver >= V(6, 0, 0) && ver < V(6, 6, 0)},
      {"UninstallLogging", ver >= V(6, 3, 0)},
      {"WizardModern", ver >= V(6, 6, 0)},
      {"WizardBorderStyled", ver >= V(6, 6, 0)},
      {"WizardKeepAspectRatio", ver >= V(6, 6, 0)},
      {"WizardLightButtonsUnstyled", ver >= V(6, 6, 0) && ver < V(6, 7, 0)},
      {"RedirectionGuard", ver >= V(6, 7, 0)},
      {"WizardBevelsHidden", ver >= V(6, 7, 0)},
  };
}

// Only the header list depends on the Unicode setting, through ShowUndisplayableLanguages. The
// pairs point at string literals, so the returned table holds no dangling names.
Rows rows_for(std::string_view list, uint32_t ver, bool unicode) {
  if (list == "header") return header_rows(ver, unicode);
  // With 4.2.2 this gives four bits; from 4.2.3 DontInheritCheck adds a fifth, value 0x10.
  if (list == "component") {
    return {{"Fixed", true},
            {"Restart", true},
            {"DisableNoUninstallWarning", true},
            {"Exclusive", true},
            {"DontInheritCheck", ver >= V(4, 2, 3)}};
  }
  if (list == "task") {
    return {{"Exclusive", true},
            {"Unchecked", true},
            {"Restart", true},
            {"CheckedOnce", true},
            {"DontInheritCheck", ver >= V(4, 2, 3)}};
  }
  if (list == "dir") {
    return {{"NeverUninstall", true},
            {"DeleteAfterInstall", true},
            {"AlwaysUninstall", true},
            {"SetNtfsCompression", ver >= V(5, 2, 0)},
            {"UnsetNtfsCompression", ver >= V(5, 2, 0)}};
  }
  // The twenty names in the loop exist in each version and take bits 0 to 19, so the
  // version-dependent rows start at bit 20.
  if (list == "file") {
    Rows rows;
    for (const char* n : {"ConfirmOverwrite",  "NeverUninstall",
                          "RestartReplace",    "DeleteAfterInstall",
                          "RegisterServer",    "RegisterTypeLib",
                          "SharedFile",        "CompareTimeStamp",
                          "FontIsNotTrueType", "SkipIfSourceDoesntExist",
                          "OverwriteReadOnly", "OverwriteSameVersion",
                          "CustomDestName",    "OnlyIfDestFileExists",
                          "NoRegError",        "UninsRestartDelete",
                          "OnlyIfDoesntExist", "IgnoreVersion",
                          "PromptIfOlder",     "DontCopy"}) {
      rows.push_back({n, true});
    }
    // The rows keep bit order, not the order in which versions introduced them. At 6.5.0 Bits32
    // and Bits64 are bits 26 and 27 and ExternalSizePreset is bit 28; at 7.0.0 the two disappear
    // and ExternalSizePreset drops to bit 26.
    rows.insert(rows.end(), {{"UninsRemoveReadOnly", ver >= V(4, 0, 5)},
                             {"RecurseSubDirsExternal", ver >= V(4, 1, 8)},
                             {"ReplaceSameVersionIfContentsDiffer", ver >= V(4, 2, 1)},
                             {"DontVerifyChecksum", ver >= V(4, 2, 5)},
                             {"UninsNoSharedFilePrompt", ver >= V(5, 0, 3)},
                             {"CreateAllSubDirs", ver >= V(5, 1, 0)},
                             {"Bits32", ver >= V(5, 1, 2) && ver < V(7, 0, 0)},
                             {"Bits64", ver >= V(5, 1, 2) && ver < V(7, 0, 0)},
                             {"ExternalSizePreset", ver >= V(5, 2, 0)},
                             {"SetNtfsCompression", ver >= V(5, 2, 0)},
                             {"UnsetNtfsCompression", ver >= V(5, 2, 0)},
                             {"GacInstall", ver >= V(5, 2, 5)},
                             {"Download", ver >= V(6, 5, 0)},
                             {"ExtractArchive", ver >= V(6, 5, 0)}});
    return rows;
  }
  // FolderShortcut sits in the middle, so its removal shifts the rest: ExcludeFromShowInNewInstall
  // is bit 4 at 5.5.0 but bit 3 at 6.3.0.
  if (list == "icon") {
    return {{"NeverUninstall", true},
            {"CreateOnlyIfFileExists", true},
            {"UseAppPaths", true},
            {"FolderShortcut", ver >= V(5, 0, 3) && ver < V(6, 3, 0)},
            {"ExcludeFromShowInNewInstall", ver >= V(5, 4, 2)},
            {"PreventPinning", ver >= V(5, 5, 0)},
            {"HasAppUserModelToastActivatorCLSID", ver >= V(6, 1, 0)}};
  }
  if (list == "ini") {
    return {{"CreateKeyIfDoesntExist", true},
            {"UninsDeleteEntry", true},
            {"UninsDeleteEntireSection", true},
            {"UninsDeleteSectionIfEmpty", true},
            {"HasValue", true}};
  }
  if (list == "registry") {
    Rows rows;
    for (const char* n :
         {"CreateValueIfDoesntExist", "UninsDeleteValue", "UninsClearValue", "UninsDeleteEntireKey",
          "UninsDeleteEntireKeyIfEmpty", "PreserveStringType", "DeleteKey", "DeleteValue",
          "NoError", "DontCreateKey"}) {
      rows.push_back({n, true});
    }
    // The bitness pair starts at a different version in each list: 5.1.0 here, 5.1.2 for files and
    // 5.1.10 for run entries. The bounds can't be shared.
    rows.push_back({"Bits32", ver >= V(5, 1, 0) && ver < V(7, 0, 0)});
    rows.push_back({"Bits64", ver >= V(5, 1, 0) && ver < V(7, 0, 0)});
    return rows;
  }
  if (list == "run") {
    Rows rows;
    for (const char* n : {"ShellExec", "SkipIfDoesntExist", "PostInstall", "Unchecked",
                          "SkipIfSilent", "SkipIfNotSilent", "HideWizard"}) {
      rows.push_back({n, true});
    }
    // These follow seven fixed flags. RunAsOriginalUser is therefore bit 7 at 5.2.0 only if the
    // bitness pair is absent, which it isn't until 7.0.0; before that it is bit 9.
    rows.insert(rows.end(), {{"Bits32", ver >= V(5, 1, 10) && ver < V(7, 0, 0)},
                             {"Bits64", ver >= V(5, 1, 10) && ver < V(7, 0, 0)},
                             {"RunAsOriginalUser", ver >= V(5, 2, 0)},
                             {"DontLogParameters", ver >= V(6, 1, 0)},
                             {"LogOutput", ver >= V(6, 3, 0)}});
    return rows;
  }
  if (list == "data") {
    // Several flags leave together at 6.4.3, so the layout closes up. ChunkCompressed is bit 7 at
    // 6.0.0, in a set of eleven, and bit 4 at 6.4.3, in a set of five.
    const bool old = ver < V(6, 4, 3);
    return {{"VersionInfoValid", true},
            {"VersionInfoNotValid", old},
            {"BZipped", ver < V(4, 0, 1)},
            {"TimeStampInUTC", ver >= V(4, 0, 10)},
            {"IsUninstallerExe", ver >= V(4, 1, 0) && old},
            {"CallInstructionOptimized", ver >= V(4, 1, 8)},
            {"Touch", ver >= V(4, 2, 0) && old},
            {"ChunkEncrypted", ver >= V(4, 2, 2)},
            {"ChunkCompressed", ver >= V(4, 2, 5)},
            {"SolidBreak", ver >= V(5, 1, 13) && old},
            {"Sign", ver >= V(5, 5, 7) && ver < V(6, 3, 0)},
            {"SignOnce", ver >= V(5, 5, 7) && ver < V(6, 3, 0)}};
  }
  // "unknown" occupies bit 0, so x86 and x64 together pack to 6, not 3.
  if (list == "arch") {
    return {{"unknown", true},
            {"x86", true},
            {"x64", true},
            {"ia64", true},
            {"arm64", ver >= V(5, 6, 0)}};
  }
  if (list == "overrides") return {{"commandline", true}, {"dialog", true}};
  // An unrecognised list name yields an empty table, so callers get no kept names or zero bits
  // rather than an error.
  return {};
}

}  // namespace

// The result follows table order and holds a name once even if the caller repeats it. Names that
// are misspelt or not stored in this version are dropped silently.
std::vector<std::string> inno_flags_kept(std::string_view list, uint32_t version, bool unicode,
                                         const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& [name, present] : rows_for(list, version, unicode)) {
    if (present && std::find(names.begin(), names.end(), name) != names.end()) {
      out.emplace_back(name);
    }
  }
  return out;
}

// The bits a list's set occupies at least: from 6.7.0 the header's and the
// files' sets are stored as 57 flags.
size_t inno_flag_set_bits(std::string_view list, uint32_t version) {
  // Zero means no minimum, leaving the named rows to set the width. The minimum exceeds the named
  // rows: the file list has 34 at 6.7.0, so the remaining bits have no name here.
  return version >= V(6, 7, 0) && (list == "header" || list == "file") ? 57 : 0;
}

// The packed bits of `names` for a list, and how many bits the list has.
std::pair<uint64_t, size_t> inno_flag_bits(std::string_view list, uint32_t version, bool unicode,
                                           const std::vector<std::string>& names) {
  uint64_t bits = 0;
  size_t n = 0;
  for (const auto& [name, present] : rows_for(list, version, unicode)) {
    // An absent row must be skipped before the counter moves, otherwise it would leave a gap and
    // misplace each later flag.
    if (!present) continue;
    // The one is widened to 64 bits before the shift because positions pass 31: ExtractArchive is
    // bit 33 at 6.5.0. Repeated names only set the same bit again.
    if (std::find(names.begin(), names.end(), name) != names.end()) bits |= uint64_t{1} << n;
    // The position advances whether or not the flag was requested, so the final count is the
    // list's width and also the first position after its named bits.
    ++n;
  }
  return {bits, n};
}

}  // namespace tarnsight::testing
