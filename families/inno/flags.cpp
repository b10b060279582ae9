/*
 * Turns one flag value into the word the reports show for it. Each overload holds a table of names
 * in enumerator order and indexes it with the flag's numeric value, so position is the only link
 * between flag and word. join_flags walks the bits of a FlagSet from 0 upward and casts each set
 * position back to the enum, whose type then selects the overload. The static_assert under each
 * table compares the number of names with the last enumerator plus one. It checks length, not
 * order, so names and enumerators must be kept in step by hand.
 */
#include "families/inno/flags.h"

#include <iterator>

namespace tarnsight::inno {

// A set with Fixed (0) and Exclusive (3) makes join_flags call this twice and gives "Fixed,
// Exclusive".
std::string_view flag_name(ComponentFlag flag) {
  // The views point at string literals, which live as long as the program, so the result stays
  // valid after the call.
  static constexpr std::string_view kNames[] = {"Fixed", "Restart", "DisableNoUninstallWarning",
                                                "Exclusive", "DontInheritCheck"};
  // The array size is deduced from the names written, here 5 against 4 + 1. With a size written
  // out, missing names would become empty views and still pass.
  static_assert(std::size(kNames) == static_cast<size_t>(ComponentFlag::DontInheritCheck) + 1);
  // A scoped enum does not convert to an index by itself, hence the cast. There is no range check:
  // the flag must be a declared enumerator.
  return kNames[static_cast<size_t>(flag)];
}

// Exclusive is 0 here but 3 among the component flags, so a bare number has no meaning without its
// enum type.
std::string_view flag_name(TaskFlag flag) {
  static constexpr std::string_view kNames[] = {"Exclusive", "Unchecked", "Restart", "CheckedOnce",
                                                "DontInheritCheck"};
  // This must name the last enumerator. After appending a flag and its name behind
  // DontInheritCheck, the build stops at 6 against 5 until the new flag is named here.
  static_assert(std::size(kNames) == static_cast<size_t>(TaskFlag::DontInheritCheck) + 1);
  return kNames[static_cast<size_t>(flag)];
}

// These words fill the Flags column of the [Dirs] table. SetNtfsCompression is 3 here and 29 among
// the file flags.
std::string_view flag_name(DirectoryFlag flag) {
  static constexpr std::string_view kNames[] = {"NeverUninstall", "DeleteAfterInstall",
                                                "AlwaysUninstall", "SetNtfsCompression",
                                                "UnsetNtfsCompression"};
  // A flag inserted in the middle of the enum moves the last value from 4 to 5, so forgetting its
  // name here fails the build.
  static_assert(std::size(kNames) == static_cast<size_t>(DirectoryFlag::UnsetNtfsCompression) + 1);
  return kNames[static_cast<size_t>(flag)];
}

// The files tab prints these words through join_flags but tests flags such as RegisterServer by
// enumerator, so rewording a name changes the text shown and not those tests.
std::string_view flag_name(FileFlag flag) {
  static constexpr std::string_view kNames[] = {"ConfirmOverwrite",
                                                "NeverUninstall",
                                                "RestartReplace",
                                                "DeleteAfterInstall",
                                                "RegisterServer",
                                                "RegisterTypeLib",
                                                "SharedFile",
                                                "CompareTimeStamp",
                                                "FontIsNotTrueType",
                                                "SkipIfSourceDoesntExist",
                                                "OverwriteReadOnly",
                                                "OverwriteSameVersion",
                                                "CustomDestName",
                                                "OnlyIfDestFileExists",
                                                "NoRegError",
                                                "UninsRestartDelete",
                                                "OnlyIfDoesntExist",
                                                "IgnoreVersion",
                                                "PromptIfOlder",
                                                "DontCopy",
                                                "UninsRemoveReadOnly",
                                                "RecurseSubDirsExternal",
                                                "ReplaceSameVersionIfContentsDiffer",
                                                "DontVerifyChecksum",
                                                "UninsNoSharedFilePrompt",
                                                "CreateAllSubDirs",
                                                "Bits32",
                                                "Bits64",
                                                "ExternalSizePreset",
                                                "SetNtfsCompression",
                                                "UnsetNtfsCompression",
                                                "GacInstall",
                                                "Download",
                                                "ExtractArchive",
                                                "UndocumentedOption"};
  // 35 names against 34 + 1. The highest bit used is therefore 34, more than a 32-bit mask could
  // hold.
  static_assert(std::size(kNames) == static_cast<size_t>(FileFlag::UndocumentedOption) + 1);
  return kNames[static_cast<size_t>(flag)];
}

// ChunkEncrypted is 7 and ChunkCompressed 8, so a set with both reads "ChunkEncrypted,
// ChunkCompressed", whatever order the bits were set in.
std::string_view flag_name(DataFlag flag) {
  static constexpr std::string_view kNames[] = {"VersionInfoValid",
                                                "VersionInfoNotValid",
                                                "BZipped",
                                                "TimeStampInUTC",
                                                "IsUninstallerExe",
                                                "CallInstructionOptimized",
                                                "Touch",
                                                "ChunkEncrypted",
                                                "ChunkCompressed",
                                                "SolidBreak",
                                                "Sign",
                                                "SignOnce"};
  // SignOnce is 11, which requires 12 names.
  static_assert(std::size(kNames) == static_cast<size_t>(DataFlag::SignOnce) + 1);
  return kNames[static_cast<size_t>(flag)];
}

// Two neighbouring names swapped here would still compile and would mislabel both flags, so
// compare the table with the enum after any edit.
std::string_view flag_name(IconFlag flag) {
  static constexpr std::string_view kNames[] = {"NeverUninstall",
                                                "CreateOnlyIfFileExists",
                                                "UseAppPaths",
                                                "FolderShortcut",
                                                "ExcludeFromShowInNewInstall",
                                                "PreventPinning",
                                                "HasAppUserModelToastActivatorCLSID"};
  // Seven names against 6 + 1.
  static_assert(std::size(kNames) ==
                static_cast<size_t>(IconFlag::HasAppUserModelToastActivatorCLSID) + 1);
  return kNames[static_cast<size_t>(flag)];
}

// The three Unins names sit at 1 to 3, between CreateKeyIfDoesntExist at 0 and HasValue at 4. A
// set with only HasValue gives "HasValue" with no separator.
std::string_view flag_name(IniFlag flag) {
  static constexpr std::string_view kNames[] = {"CreateKeyIfDoesntExist", "UninsDeleteEntry",
                                                "UninsDeleteEntireSection",
                                                "UninsDeleteSectionIfEmpty", "HasValue"};
  static_assert(std::size(kNames) == static_cast<size_t>(IniFlag::HasValue) + 1);
  return kNames[static_cast<size_t>(flag)];
}

// Bits32 is 10 here, 26 among the file flags and 7 among the run flags. The word is the same but
// the positions differ, so each enum needs a table of its own.
std::string_view flag_name(RegistryFlag flag) {
  static constexpr std::string_view kNames[] = {"CreateValueIfDoesntExist",
                                                "UninsDeleteValue",
                                                "UninsClearValue",
                                                "UninsDeleteEntireKey",
                                                "UninsDeleteEntireKeyIfEmpty",
                                                "PreserveStringType",
                                                "DeleteKey",
                                                "DeleteValue",
                                                "NoError",
                                                "DontCreateKey",
                                                "Bits32",
                                                "Bits64"};
  // Bits64 is 11, so 12 names are required.
  static_assert(std::size(kNames) == static_cast<size_t>(RegistryFlag::Bits64) + 1);
  return kNames[static_cast<size_t>(flag)];
}

// The names stand four to a line, so positions run across the rows: the second row starts at 4
// with SkipIfSilent, and RunAsOriginalUser in the third is 9.
std::string_view flag_name(RunFlag flag) {
  static constexpr std::string_view kNames[] = {
      "ShellExec",    "SkipIfDoesntExist", "PostInstall",       "Unchecked",
      "SkipIfSilent", "SkipIfNotSilent",   "HideWizard",        "Bits32",
      "Bits64",       "RunAsOriginalUser", "DontLogParameters", "LogOutput"};
  // LogOutput closes the third row at 11, matching three rows of four names.
  static_assert(std::size(kNames) == static_cast<size_t>(RunFlag::LogOutput) + 1);
  return kNames[static_cast<size_t>(flag)];
}

// The longest table, with 66 names for the values 0 to 65. That is past what a 64-bit mask holds,
// but fits the 128 bits of a FlagSet.
std::string_view flag_name(SetupOption flag) {
  static constexpr std::string_view kNames[] = {"DisableStartupPrompt",
                                                "Uninstallable",
                                                "CreateAppDir",
                                                "DisableDirPage",
                                                "DisableProgramGroupPage",
                                                "AllowNoIcons",
                                                "AlwaysRestart",
                                                "AlwaysUsePersonalGroup",
                                                "WindowVisible",
                                                "WindowShowCaption",
                                                "WindowResizable",
                                                "WindowStartMaximized",
                                                "EnableDirDoesntExistWarning",
                                                "DisableAppendDir",
                                                "Password",
                                                "AllowRootDirectory",
                                                "DisableFinishedPage",
                                                "ChangesAssociations",
                                                "CreateUninstallRegKey",
                                                "UsePreviousAppDir",
                                                "BackColorHorizontal",
                                                "UsePreviousGroup",
                                                "UpdateUninstallLogAppName",
                                                "UsePreviousSetupType",
                                                "DisableReadyMemo",
                                                "AlwaysShowComponentsList",
                                                "FlatComponentsList",
                                                "ShowComponentSizes",
                                                "UsePreviousTasks",
                                                "DisableReadyPage",
                                                "AlwaysShowDirOnReadyPage",
                                                "AlwaysShowGroupOnReadyPage",
                                                "BzipUsed",
                                                "AllowUNCPath",
                                                "UserInfoPage",
                                                "UsePreviousUserInfo",
                                                "UninstallRestartComputer",
                                                "RestartIfNeededByRun",
                                                "ShowTasksTreeLines",
                                                "ShowLanguageDialog",
                                                "DetectLanguageUsingLocale",
                                                "AllowCancelDuringInstall",
                                                "WizardImageStretch",
                                                "AppendDefaultDirName",
                                                "AppendDefaultGroupName",
                                                "EncryptionUsed",
                                                "ChangesEnvironment",
                                                "ShowUndisplayableLanguages",
                                                "SetupLogging",
                                                "SignedUninstaller",
                                                "UsePreviousLanguage",
                                                "DisableWelcomePage",
                                                "CloseApplications",
                                                "RestartApplications",
                                                "AllowNetworkDrive",
                                                "ForceCloseApplications",
                                                "AppNameHasConsts",
                                                "UsePreviousPrivileges",
                                                "WizardResizable",
                                                "UninstallLogging",
                                                "WizardModern",
                                                "WizardBorderStyled",
                                                "WizardKeepAspectRatio",
                                                "WizardLightButtonsUnstyled",
                                                "RedirectionGuard",
                                                "WizardBevelsHidden"};
  // As the table is too long to check by eye, this is what catches a name added or dropped: 66
  // must equal 65 + 1.
  static_assert(std::size(kNames) == static_cast<size_t>(SetupOption::WizardBevelsHidden) + 1);
  return kNames[static_cast<size_t>(flag)];
}

// The words are lower-case and so differ from the enumerators' spelling. "unknown" is the name of
// the flag with value 0, not an answer for values outside the enum.
std::string_view flag_name(Architecture flag) {
  static constexpr std::string_view kNames[] = {"unknown", "x86", "x64", "ia64", "arm64"};
  // Arm64 is 4, so five names are needed, "unknown" included.
  static_assert(std::size(kNames) == static_cast<size_t>(Architecture::Arm64) + 1);
  return kNames[static_cast<size_t>(flag)];
}

// Both ways can be set at once, and join_flags then gives "commandline, dialog"; an empty set
// gives an empty string without a call to this overload.
std::string_view flag_name(PrivilegesOverride flag) {
  static constexpr std::string_view kNames[] = {"commandline", "dialog"};
  static_assert(std::size(kNames) == static_cast<size_t>(PrivilegesOverride::Dialog) + 1);
  return kNames[static_cast<size_t>(flag)];
}
}  // namespace tarnsight::inno
