// Interim extraction of all files: not available until the cabinet reader.
#include "engine/extract_all.h"

namespace tarnsight {

Expected<Extracted, std::string> extract_msi_files(const std::string&, const std::string&,
                                                   const std::vector<std::string>&) {
  return unexpected(
      std::string("Extracting every file from Windows Installer packages is not available yet."));
}

}  // namespace tarnsight
