#include <array>

#include "model/report.h"

namespace tarnsight {
namespace {

constexpr std::array<std::string_view, kChangeCategoryCount> kCategoryNames = {
    "starts-at-sign-in", "scheduled-task",    "service",          "driver",
    "firewall",          "root-certificate",  "defender-exclusion", "user-account",
    "permissions",       "runs-code",         "downloads",        "removes-software",
    "shell-extension",   "browser-extension", "file-association", "com-registration",
    "environment",       "hosts-file",        "shortcut",         "uninstall-entry",
    "files",             "registry",          "reboot",           "other",
};

constexpr std::array<std::string_view, kChangeCategoryCount> kCategoryTitles = {
    "Starts at sign-in",
    "Scheduled tasks",
    "Background services",
    "Drivers",
    "Firewall rules",
    "Trusted root certificates",
    "Defender exclusions",
    "User accounts",
    "Permission changes",
    "Runs code during install",
    "Downloads during install",
    "Removes other software",
    "Right-click menu / shell extensions",
    "Browser extensions",
    "File associations",
    "COM registration",
    "PATH / environment",
    "Hosts file",
    "Shortcuts",
    "Add/Remove Programs entry",
    "Files",
    "Registry",
    "Restart",
    "Other",
};

}  // namespace

std::string_view certainty_str(Certainty c) {
  static constexpr std::string_view names[] = {"certain", "likely", "cant-tell"};
  return names[static_cast<size_t>(c)];
}

std::string_view note_level_str(NoteLevel l) {
  static constexpr std::string_view names[] = {"warn", "info", "limit"};
  return names[static_cast<size_t>(l)];
}

std::string_view change_category_str(ChangeCategory c) {
  return kCategoryNames[static_cast<size_t>(c)];
}

std::string_view change_category_title(ChangeCategory c) {
  return kCategoryTitles[static_cast<size_t>(c)];
}

std::string_view column_kind_str(ColumnKind k) {
  static constexpr std::string_view names[] = {"text", "mono", "number", "path"};
  return names[static_cast<size_t>(k)];
}

std::string_view updater_verdict_str(UpdaterVerdict v) {
  static constexpr std::string_view names[] = {"installs", "optional", "depends", "ships"};
  return names[static_cast<size_t>(v)];
}

std::string_view signature_status_str(SignatureStatus s) {
  static constexpr std::string_view names[] = {"valid", "invalid", "not-signed", "unchecked"};
  return names[static_cast<size_t>(s)];
}

std::string_view diff_kind_str(DiffKind k) {
  static constexpr std::string_view names[] = {"added", "removed", "changed"};
  return names[static_cast<size_t>(k)];
}

}  // namespace tarnsight
