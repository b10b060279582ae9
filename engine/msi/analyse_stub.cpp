// Interim Windows Installer analysis: databases are not read yet.
#include "engine/msi/analyse.h"

namespace tarnsight {

Expected<void, std::string> analyse_msi(const std::string&, Report&,
                                        const std::vector<std::pair<std::string, std::string>>&,
                                        const std::vector<std::string>&, MsiCollector*) {
  return unexpected(std::string("Windows Installer databases cannot be read yet."));
}

}  // namespace tarnsight
