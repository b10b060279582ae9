// The flag sets of the setup-0 records, one enum each, in the order the
// records store them: a version that lacks a flag leaves it out and keeps
// the others in this order. The names are the words the reports show.
#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tarnsight::inno {

// The flags of a [Components] entry.
enum class ComponentFlag : uint8_t {
  Fixed,
  Restart,
  DisableNoUninstallWarning,
  Exclusive,
  DontInheritCheck
};
std::string_view flag_name(ComponentFlag flag);

// The flags of a [Tasks] entry.
enum class TaskFlag : uint8_t { Exclusive, Unchecked, Restart, CheckedOnce, DontInheritCheck };
std::string_view flag_name(TaskFlag flag);

// The flags of a [Dirs] entry.
enum class DirectoryFlag : uint8_t {
  NeverUninstall,
  DeleteAfterInstall,
  AlwaysUninstall,
  SetNtfsCompression,
  UnsetNtfsCompression
};
std::string_view flag_name(DirectoryFlag flag);

// The flags of a [Files] entry.
enum class FileFlag : uint8_t {
  ConfirmOverwrite,
  NeverUninstall,
  RestartReplace,
  DeleteAfterInstall,
  RegisterServer,
  RegisterTypeLib,
  SharedFile,
  CompareTimeStamp,
  FontIsNotTrueType,
  SkipIfSourceDoesntExist,
  OverwriteReadOnly,
  OverwriteSameVersion,
  CustomDestName,
  OnlyIfDestFileExists,
  NoRegError,
  UninsRestartDelete,
  OnlyIfDoesntExist,
  IgnoreVersion,
  PromptIfOlder,
  DontCopy,
  UninsRemoveReadOnly,
  RecurseSubDirsExternal,
  ReplaceSameVersionIfContentsDiffer,
  DontVerifyChecksum,
  UninsNoSharedFilePrompt,
  CreateAllSubDirs,
  Bits32,
  Bits64,
  ExternalSizePreset,
  SetNtfsCompression,
  UnsetNtfsCompression,
  GacInstall,
  Download,
  ExtractArchive,
  UndocumentedOption
};
std::string_view flag_name(FileFlag flag);

// The flags of a file location (data) entry.
enum class DataFlag : uint8_t {
  VersionInfoValid,
  VersionInfoNotValid,
  BZipped,
  TimeStampInUTC,
  IsUninstallerExe,
  CallInstructionOptimized,
  Touch,
  ChunkEncrypted,
  ChunkCompressed,
  SolidBreak,
  Sign,
  SignOnce
};
std::string_view flag_name(DataFlag flag);

// The flags of an [Icons] entry.
enum class IconFlag : uint8_t {
  NeverUninstall,
  CreateOnlyIfFileExists,
  UseAppPaths,
  FolderShortcut,
  ExcludeFromShowInNewInstall,
  PreventPinning,
  HasAppUserModelToastActivatorCLSID
};
std::string_view flag_name(IconFlag flag);

// The flags of an [INI] entry.
enum class IniFlag : uint8_t {
  CreateKeyIfDoesntExist,
  UninsDeleteEntry,
  UninsDeleteEntireSection,
  UninsDeleteSectionIfEmpty,
  HasValue
};
std::string_view flag_name(IniFlag flag);

// The flags of a [Registry] entry.
enum class RegistryFlag : uint8_t {
  CreateValueIfDoesntExist,
  UninsDeleteValue,
  UninsClearValue,
  UninsDeleteEntireKey,
  UninsDeleteEntireKeyIfEmpty,
  PreserveStringType,
  DeleteKey,
  DeleteValue,
  NoError,
  DontCreateKey,
  Bits32,
  Bits64
};
std::string_view flag_name(RegistryFlag flag);

// The flags of a [Run] or [UninstallRun] entry.
enum class RunFlag : uint8_t {
  ShellExec,
  SkipIfDoesntExist,
  PostInstall,
  Unchecked,
  SkipIfSilent,
  SkipIfNotSilent,
  HideWizard,
  Bits32,
  Bits64,
  RunAsOriginalUser,
  DontLogParameters,
  LogOutput
};
std::string_view flag_name(RunFlag flag);

// The flags of the [Setup] header's options.
enum class SetupOption : uint8_t {
  DisableStartupPrompt,
  Uninstallable,
  CreateAppDir,
  DisableDirPage,
  DisableProgramGroupPage,
  AllowNoIcons,
  AlwaysRestart,
  AlwaysUsePersonalGroup,
  WindowVisible,
  WindowShowCaption,
  WindowResizable,
  WindowStartMaximized,
  EnableDirDoesntExistWarning,
  DisableAppendDir,
  Password,
  AllowRootDirectory,
  DisableFinishedPage,
  ChangesAssociations,
  CreateUninstallRegKey,
  UsePreviousAppDir,
  BackColorHorizontal,
  UsePreviousGroup,
  UpdateUninstallLogAppName,
  UsePreviousSetupType,
  DisableReadyMemo,
  AlwaysShowComponentsList,
  FlatComponentsList,
  ShowComponentSizes,
  UsePreviousTasks,
  DisableReadyPage,
  AlwaysShowDirOnReadyPage,
  AlwaysShowGroupOnReadyPage,
  BzipUsed,
  AllowUNCPath,
  UserInfoPage,
  UsePreviousUserInfo,
  UninstallRestartComputer,
  RestartIfNeededByRun,
  ShowTasksTreeLines,
  ShowLanguageDialog,
  DetectLanguageUsingLocale,
  AllowCancelDuringInstall,
  WizardImageStretch,
  AppendDefaultDirName,
  AppendDefaultGroupName,
  EncryptionUsed,
  ChangesEnvironment,
  ShowUndisplayableLanguages,
  SetupLogging,
  SignedUninstaller,
  UsePreviousLanguage,
  DisableWelcomePage,
  CloseApplications,
  RestartApplications,
  AllowNetworkDrive,
  ForceCloseApplications,
  AppNameHasConsts,
  UsePreviousPrivileges,
  WizardResizable,
  UninstallLogging,
  WizardModern,
  WizardBorderStyled,
  WizardKeepAspectRatio,
  WizardLightButtonsUnstyled,
  RedirectionGuard,
  WizardBevelsHidden
};
std::string_view flag_name(SetupOption flag);

// The flags of an architecture list of the [Setup] header.
enum class Architecture : uint8_t { Unknown, X86, X64, Ia64, Arm64 };
std::string_view flag_name(Architecture flag);

// The flags of the ways the [Setup] header lets the privileges be overridden.
enum class PrivilegesOverride : uint8_t { CommandLine, Dialog };
std::string_view flag_name(PrivilegesOverride flag);
// The flags of one set that a record has.
template <typename Flag>
struct FlagSet {
  std::bitset<128> bits;

  FlagSet() = default;
  FlagSet(std::initializer_list<Flag> flags) {
    for (Flag f : flags) set(f);
  }
  bool has(Flag f) const { return bits.test(static_cast<size_t>(f)); }
  void set(Flag f) { bits.set(static_cast<size_t>(f)); }
  bool empty() const { return bits.none(); }
  bool operator==(const FlagSet&) const = default;
};

// The names of the flags a set has, in stored order, joined by `sep`.
template <typename Flag>
std::string join_flags(const FlagSet<Flag>& flags, std::string_view sep = ", ") {
  std::string out;
  for (size_t i = 0; i < flags.bits.size(); ++i) {
    if (!flags.bits.test(i)) continue;
    if (!out.empty()) out += sep;
    out += flag_name(static_cast<Flag>(i));
  }
  return out;
}

}  // namespace tarnsight::inno
