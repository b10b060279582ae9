// The folder scan: every installer file of a folder (and, on request, its
// subfolders) read by its own engine worker, four at a time, one row sent per
// file as it finishes, and the totals at the end.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/engine_commands.h"
#include "app/poison_mutex.h"
#include "engine/scan_row.h"

namespace tarnsight {

// The scan's answer.
std::string write_scan_summary_json(const ScanSummary& s);

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The running scans' cancel flags by scan key, and the key of the scan
// started last. An entry goes when its scan ends.
struct ScanCancel {
  PoisonMutex lock;
  std::map<std::string, CancelFlag, std::less<>> flags;
  std::string latest;
};

// A scan's key: the calling window's label and the page's `onRow` reference.
std::string scan_key(std::string_view window, std::string_view reference);

// A fresh flag for the key; a scan still holding the key (the same page,
// reloaded) has its flag set and loses the entry. Never touches another
// key's flag. The broken-lock sentence when the lock is poisoned.
Expected<CancelFlag, std::string> install_scan_flag(ScanCancel& cancel, const std::string& key);

// Removes the key's entry when it still holds `flag`.
void release_scan_flag(ScanCancel& cancel, const std::string& key, const CancelFlag& flag);

// Sends one row's JSON text to the page; answers whether it was delivered.
using RowSink = std::function<bool(const std::string& row_text)>;

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

// Sets the flag of the scan with the key, or with none the latest scan's
// (when it still runs); answers "null" in every case, a broken lock included.
CommandAnswer cancel_scan(ScanCancel& cancel, const std::optional<std::string>& key = std::nullopt);

// A whole scan under the key: its flag installed, the scan, the entry released.
CommandAnswer scan_folder(const std::string& path, bool recurse, const RowSink& on_row,
                          ScanCancel& cancel, const std::string& key,
                          const RunOptions& options = {});

// The walk, the sort, four scan threads and the tally, guarded.
Expected<ScanSummary, std::string> scan_folder_blocking(const std::string& path, bool recurse,
                                                        const CancelFlag& cancel,
                                                        const RowSink& on_row,
                                                        const RunOptions& options = {});

// State shared by the four scan threads.
struct ScanState {
  std::vector<std::filesystem::path> files;  // sorted, read only
  std::atomic<size_t> next{0};
  PoisonMutex results_lock;
  std::vector<std::optional<ScanRow>> results;  // one slot per file
  CancelFlag cancel;
  RowSink on_row;
  RunOptions options;
};

// One scan thread: claims files until the flag is set or the list is done.
void scan_worker(ScanState& state);

Expected<ScanRow, std::string> run_scan_file_job(const Job& job, const RunOptions& options = {});

// "msi", "msp", "mst", "msm", "exe", "msix", "msixbundle", "appx", "appxbundle",
// ASCII case ignored; a name whose only dot leads has no extension.
bool has_installer_extension(std::string_view name);

// Regular files with an installer extension; links are never followed or
// listed, nor anything but regular files.
std::vector<std::filesystem::path> list_installer_files(const std::filesystem::path& root,
                                                        bool recurse);

// Component by component, each compared as bytes.
bool natural_path_less(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tarnsight
