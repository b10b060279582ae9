// The nested MSI scan of the folder scan: every MSI package carried inside
// the scanned file is extracted to a private temporary folder, analysed and
// searched in turn, within a depth limit, a size limit and a time budget.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_sink.h"
#include "base/expected.h"
#include "base/source.h"
#include "engine/scan.h"
#include "model/report.h"

namespace tarnsight {

// Why a nested package was not read.
enum class UnreadReason : uint8_t {
  NotInFile = 0,       // "not in the file (downloaded, or kept beside it)"
  NotExtractable = 1,  // "can't be extracted from the file"
  TooLarge = 2,        // "larger than 512 MB"
  TooDeep = 3,         // "nested more than 3 deep"
  OutOfTime = 4,       // "not reached in the time allowed"
  NotExtracted = 5,    // "couldn't be extracted"
  NotMsi = 6,          // "not readable as a Windows Installer package"
};

struct NestedScanStats {
  std::vector<uint8_t> unread_reasons;  // reason codes, in the order met
  uint64_t seen = 0;
  uint64_t with_vbscript = 0;
  uint64_t vbscript = 0;
  uint64_t vbscript_scheduled = 0;
};

inline constexpr uint64_t kNestedSizeLimit = 536870912;
inline constexpr std::chrono::seconds kNestedTimeBudget{120};
inline constexpr std::chrono::seconds kNestedStaleAge{3600};

// A temporary folder whose whole tree is removed, errors ignored, when the
// value goes; remove() does the same now and answers the error.
class TempFile {
 public:
  explicit TempFile(std::filesystem::path path) : path_(std::move(path)) {}
  TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();
  const std::filesystem::path& path() const { return path_; }
  Expected<void, std::string> remove() &&;

 private:
  std::filesystem::path path_;
};

struct WorkFolder {
  TempFile dir;
  uint64_t files = 0;  // temporary packages written so far
};

// The two operations the recursion reaches, replaceable by tests.
struct NestedScanOps {
  // The payloads of one file handed to the batch as they are decoded
  // (payload i is ids[i]), each solid stream once.
  std::function<void(const std::string& path, std::span<const std::string> ids, uint64_t limit,
                     ByteSinkBatch& batch)>
      extract;
  std::function<Report(const std::string& path, const ScanRequest& request)> analyse;
};

// extract_payloads_to and analyse_file.
NestedScanOps default_nested_ops();

// The payloads of kind "msi" (any case) to scan, declared-hash duplicates
// dropped (an inspectable copy takes the place of one that is not).
std::vector<const Payload*> nested_msi_payloads(const std::vector<Payload>& payloads);

struct VbscriptCounts {
  uint64_t actions = 0;
  uint64_t scheduled = 0;
};

// VBScript custom actions in the report's first "msi-custom-actions" table.
VbscriptCounts count_vbscript_actions(const Report& report);

// The folder that holds the work folder of every nested scan, one per
// scanned file, named "{process id}-{counter}" after the worker.
std::filesystem::path nested_scan_root();

// Removes the work folders of workers that are no longer running (a worker
// killed mid-scan cannot remove its own), whatever their age.
void remove_orphaned_nested_work();

// Removes the work folders of worker `pid`, which ended without removing them.
void remove_nested_work_of(int64_t pid);

// The whole nested scan of one scanned file.
void run_nested_scan(const std::string& path, const Report& report, NestedScanStats& stats);
void run_nested_scan(const std::string& path, const Report& report, NestedScanStats& stats,
                     const NestedScanOps& ops);

// One level of the recursion: the packages of one file are extracted in one
// pass, each read (and searched in turn) as soon as it is complete, before
// the next one is decoded.
void scan_nested_payloads(const std::string& path, const Report& report, int depth,
                          std::chrono::steady_clock::time_point deadline, WorkFolder& work,
                          NestedScanStats& stats, const NestedScanOps& ops);

// "{count} {text}" per distinct reason, ascending, joined by "; ".
std::optional<std::string> unread_summary(const std::vector<uint8_t>& reasons);

// Set only by the test executable: runs at the start of run_nested_scan.
extern void (*nested_scan_fault_hook)();

}  // namespace tarnsight
