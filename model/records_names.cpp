/*
 * Gives the report's enums their text: JSON names come from the shared enum_name lookup, while the
 * display titles of change categories come from a table here that is indexed by the enum's numeric
 * value.
 */
#include <array>

#include "model/record_enums.h"
#include "model/report.h"

namespace tarnsight {
namespace {

// Entry i titles the ChangeCategory whose value is i, so Reboot, value 22, gives "Restart". Too
// few entries would still compile and leave empty titles at the end, so a new category needs its
// title at the same position.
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

std::string_view certainty_str(Certainty c) { return enum_name(c); }
std::string_view note_level_str(NoteLevel l) { return enum_name(l); }
std::string_view change_category_str(ChangeCategory c) { return enum_name(c); }
std::string_view column_kind_str(ColumnKind k) { return enum_name(k); }
std::string_view updater_verdict_str(UpdaterVerdict v) { return enum_name(v); }
std::string_view signature_status_str(SignatureStatus s) { return enum_name(s); }
std::string_view diff_kind_str(DiffKind k) { return enum_name(k); }

std::string_view change_category_title(ChangeCategory c) {
  return kCategoryTitles[static_cast<size_t>(c)];
}

}  // namespace tarnsight
