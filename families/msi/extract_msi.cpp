// The extract_all job's extraction: the analyser lists the package's files,
// then every one is written out.
#include <filesystem>

#include "families/msi/analyse.h"
#include "families/msi/extract.h"
#include "families/msi/extract_all.h"
#include "model/build.h"

namespace tarnsight {

Expected<Extracted, std::string> extract_msi_files(const std::string& path, const std::string& out,
                                                   const std::vector<std::string>& transforms) {
  Report scratch =
      unknown_report(FileFacts{std::filesystem::path(path).filename().string(), path, 0});
  MsiCollector collector;
  if (auto analysed = analyse_msi(path, scratch, {}, transforms, &collector); !analysed) {
    return unexpected(std::move(analysed).error());
  }
  return msi::extract_package_files(path, collector.package_files, out);
}

}  // namespace tarnsight
