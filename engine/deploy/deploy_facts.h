// The Intune deployment record of a finished report: run-as, restart,
// return codes, requirements, the minimum Windows release, detection and the
// updater finding.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "model/report.h"

namespace tarnsight {

// Replaces the report's `deploy` with the record its kind gets, starting from
// the record the family reader left there (the MSI launch conditions).
void build_deploy(Report& report);

DeployChoice deploy_choice(std::string_view value, std::string_view label, Certainty certainty,
                           std::string_view basis);

struct ReturnCodeRow {
  int32_t code;
  std::string_view kind;
  std::string_view meaning;
};

std::vector<ReturnCode> return_codes_from_table(std::span<const ReturnCodeRow> table);

// The run-as choice for an Add/Remove Programs key under `root` ("HKCU" gives
// the user); `subject` opens the basis ("Inno Setup", "The script", ...).
DeployChoice run_as_from_hive(std::string_view root, Certainty certainty, std::string_view subject);

inline constexpr ReturnCodeRow MSI_RETURN_CODES[] = {
    {0, "success", "Installed"},
    {1707, "success", "Installed (Windows Installer's own success code)"},
    {3010, "softReboot", "Installed; a restart is needed to finish"},
    {1641, "hardReboot", "Installed; the installer started a restart"},
    {1618, "retry", "Another installation is in progress"},
};

inline constexpr ReturnCodeRow INNO_RETURN_CODES[] = {
    {0, "success", "Installed"},
    {3010, "softReboot",
     "Installed; a restart is needed (because the command passes /RESTARTEXITCODE=3010)"},
    {8, "failed", "Setup can't proceed until Windows is restarted"},
};

inline constexpr ReturnCodeRow NSIS_RETURN_CODES[] = {
    {0, "success", "Installed"},
    {1, "failed", "Cancelled by the user"},
    {2, "failed", "Aborted by the script"},
};

struct WindowsRelease {
  std::string_view value;
  uint32_t build;
  std::string_view label;
};

// Intune's minimum Windows releases, oldest first.
inline constexpr WindowsRelease INTUNE_WINDOWS_RELEASES[] = {
    {"1607", 14393, "Windows 10 1607"},           {"1703", 15063, "Windows 10 1703"},
    {"1709", 16299, "Windows 10 1709"},           {"1803", 17134, "Windows 10 1803"},
    {"1809", 17763, "Windows 10 1809"},           {"1903", 18362, "Windows 10 1903"},
    {"1909", 18363, "Windows 10 1909"},           {"2004", 19041, "Windows 10 2004"},
    {"2H20", 19042, "Windows 10 20H2"},           {"21H1", 19043, "Windows 10 21H1"},
    {"Windows10_21H2", 19044, "Windows 10 21H2"}, {"Windows10_22H2", 19045, "Windows 10 22H2"},
    {"Windows11_21H2", 22000, "Windows 11 21H2"}, {"Windows11_22H2", 22621, "Windows 11 22H2"},
    {"Windows11_23H2", 22631, "Windows 11 23H2"},
};

}  // namespace tarnsight
