// Interim updater analysis: no finding, no re-scans.
#include "engine/deploy.h"
#include "engine/updater.h"

namespace tarnsight {

std::optional<Updater> detect_updaters(const Report&) { return std::nullopt; }

void confirm_msi_updater_switches(const std::string&, Report&, Updater&,
                                  const std::vector<std::string>&) {}

}  // namespace tarnsight
