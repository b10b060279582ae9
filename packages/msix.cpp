// Interim MSIX readers: packages are not read yet.
#include "packages/msix.h"

namespace tarnsight {

void msix_analyze(std::string_view, const Evidence&, std::string_view, Report&) {}

void msix_file_table(const std::vector<ZipEntryInfo>&, std::string_view, std::string_view,
                     Report&) {}

void msix_signature_facts(const std::vector<ZipEntryInfo>&, Report&) {}

}  // namespace tarnsight
