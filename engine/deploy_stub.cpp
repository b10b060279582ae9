// Interim deployment analysis: no commands, no deployment facts, no re-scans.
#include "engine/deploy.h"

namespace tarnsight {

std::vector<InstallCommand> silent_commands(const Report&, std::string_view) { return {}; }

void build_deploy(Report&) {}

void confirm_msi_updater_switches(const std::string&, Report&, Updater&,
                                  const std::vector<std::string>&) {}

}  // namespace tarnsight
