// Confirming an MSI's updater switches by scanning the package again with one
// property set at a time.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"
#include "engine/scan.h"
#include "families/msi/silent_options.h"
#include "model/report.h"

namespace tarnsight {

// The operations a confirmation uses; tests count re-scans and feed their own
// reports.
struct UpdaterRescanOps {
  std::function<Expected<msi::MsiOptions, std::string>(const std::string& path,
                                                       const std::vector<std::string>& transforms)>
      silent_options;
  std::function<Report(const std::string& path, const ScanRequest& request)> analyse;
  std::function<std::optional<Updater>(const Report& report)> detect;
};

// msi_silent_options, analyse_file and detect_updaters.
UpdaterRescanOps default_updater_rescan_ops();

// At most this many re-scans per confirmation.
inline constexpr int kMaxUpdaterRescans = 12;

void confirm_msi_updater_switches(const std::string& path, const Report& report, Updater& updater,
                                  const std::vector<std::string>& transforms,
                                  const UpdaterRescanOps& ops);

}  // namespace tarnsight
