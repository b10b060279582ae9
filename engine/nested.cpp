/*
 * Looks for installer packages inside a scanned package, unpacks and analyses each one, and adds
 * up their VBScript actions. `run_nested_scan` makes a private work folder and starts
 * `scan_nested_payloads` at depth 1, which picks the payloads and passes their ids to
 * `ops.extract`. The extraction drives a `NestedPackages` batch, whose `close` analyses the
 * finished copy and calls `scan_nested_payloads` again one level deeper. All levels share one
 * deadline, one work folder and one set of statistics, where each package that can't be read
 * leaves a reason.
 */
#include "engine/nested.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>

#include "base/file.h"
#include "engine/compare/verdicts.h"
#include "engine/payload_output.h"
#include "engine/registry.h"
#include "model/report_words.h"
#include "model/table_access.h"
#include "platform/private_temp.h"

namespace tarnsight {

namespace fs = std::filesystem;

// Called at the start of a nested scan when set; null means no call.
void (*nested_scan_fault_hook)() = nullptr;

namespace {

// Indexed by the number of an `UnreadReason`, so the order here must follow that enum.
constexpr const char* kReasonTexts[] = {
    "not in the file (downloaded, or kept beside it)",
    "can't be extracted from the file",
    "larger than 512 MB",
    "nested more than 3 deep",
    "not reached in the time allowed",
    "couldn't be extracted",
    "not readable as a Windows Installer package",
};

// Numbers the work folders of this process; being atomic, it gives scans on different threads
// different names.
std::atomic<uint64_t> g_work_counter{0};

void record(NestedScanStats& stats, UnreadReason reason) {
  stats.unread_reasons.push_back(static_cast<uint8_t>(reason));
}

// Folds ASCII letters by hand, so the result doesn't depend on the locale. The length test comes
// first because three characters are read.
bool is_msi_kind(std::string_view kind) {
  if (kind.size() != 3) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  return lower(kind[0]) == 'm' && lower(kind[1]) == 's' && lower(kind[2]) == 'i';
}

// Removes the root's entries whose last write lies more than an hour back.
void sweep(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return;
  const auto now = fs::file_time_type::clock::now();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::error_code tec;
    // `last_write_time` would follow a link and give its target's age, so links get the minimum
    // time and are skipped below, as are entries with an unreadable or future time.
    const auto written = fs::symlink_status(it->path(), tec).type() == fs::file_type::symlink
                             ? fs::file_time_type::min()
                             : fs::last_write_time(it->path(), tec);
    if (tec || written == fs::file_time_type::min() || written > now) continue;
    if (now - written > kNestedStaleAge) {
      std::error_code rec;
      fs::remove_all(it->path(), rec);
    }
  }
}

// The process id a work folder is named after ("{pid}-{counter}"), if any.
std::optional<int64_t> owner_of(const std::string& name) {
  const size_t dash = name.find('-');
  // At most ten digits, enough for any 32-bit id and far from overflowing int64. "4121-0" gives
  // 4121; "-3" and "12a-0" give nothing. What follows the dash isn't checked.
  if (dash == std::string::npos || dash == 0 || dash > 10) return std::nullopt;
  int64_t pid = 0;
  for (size_t i = 0; i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    pid = pid * 10 + (name[i] - '0');
  }
  return pid;
}

// Removes the root's entries whose owner `remove` picks.
template <class Pick>
void remove_work_folders(Pick remove) {
  const fs::path root = nested_scan_root();
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const auto owner = owner_of(it->path().filename().string());
    if (!owner || !remove(*owner)) continue;
    // Separate from `ec`, so that a folder which can't be removed doesn't end the walk.
    std::error_code rec;
    fs::remove_all(it->path(), rec);
  }
}

}  // namespace

fs::path nested_scan_root() {
  return platform::private_temp_folder_path() / "vantor-scan-embedded";
}

void remove_orphaned_nested_work() {
  remove_work_folders([](int64_t pid) {
    // Signal 0 only asks whether the process exists. ESRCH means it doesn't; a process of another
    // user gives EPERM and keeps its folder. The range test comes first because 0 would address
    // the caller's own group and a larger number would be cut to a different id.
    return pid > 0 && pid <= INT32_MAX && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
  });
}

// Doesn't test whether the process still runs, so the caller must know that its work has ended.
void remove_nested_work_of(int64_t pid) {
  remove_work_folders([pid](int64_t owner) { return owner == pid; });
}

TempFile::~TempFile() {
  // An empty path means that `remove` has taken over. Errors are dropped here, since a destructor
  // has no way to return them.
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

Expected<void, std::string> TempFile::remove() && {
  fs::path path = std::move(path_);
  // A moved-from path need not be empty. Clearing it keeps the destructor from trying again, even
  // when the removal below fails.
  path_.clear();
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return unexpected(fmt::format("{}: {}", path.string(), ec.message()));
  return {};
}

NestedScanOps default_nested_ops() {
  return {[](const std::string& path, std::span<const std::string> ids, uint64_t limit,
             ByteSinkBatch& batch) { extract_payloads_to(path, ids, limit, batch); },
          [](const std::string& path, const ScanRequest& request) {
            return analyse_file(path, request);
          }};
}

// The pointers lead into `payloads`, which must outlive the result and not be resized.
std::vector<const Payload*> nested_msi_payloads(const std::vector<Payload>& payloads) {
  std::vector<const Payload*> taken;
  for (const Payload& p : payloads) {
    if (!is_msi_kind(p.kind)) continue;
    if (!p.declared_hash) {
      taken.push_back(&p);
      continue;
    }
    // Payloads with the same declared hash count once. The first keeps its place unless it can't
    // be inspected and a later one can: A (hash h, not inspectable), B (no hash), C (hash h,
    // inspectable) gives C, B.
    auto same = std::find_if(taken.begin(), taken.end(), [&](const Payload* t) {
      return t->declared_hash && *t->declared_hash == *p.declared_hash;
    });
    if (same == taken.end()) {
      taken.push_back(&p);
    } else if (p.inspectable && !(*same)->inspectable) {
      *same = &p;
    }
  }
  return taken;
}

VbscriptCounts count_vbscript_actions(const Report& report) {
  const Table* table = find_table(report, words::msi::kTableCustomActions);
  VbscriptCounts counts;
  if (!table) return counts;
  std::optional<size_t> kind, when;
  for (size_t i = 0; i < table->columns.size(); ++i) {
    if (!kind && table->columns[i].name == "Kind") kind = i;
    if (!when && table->columns[i].name == "When") when = i;
  }
  if (!kind) return counts;
  for (const auto& row : table->rows) {
    if (!is_vbscript_kind(row, *kind)) continue;
    ++counts.actions;
    // Without a "When" column, or in a row too short for it, the action is counted but not as
    // scheduled.
    if (when && *when < row.size() && row[*when] != "not scheduled") ++counts.scheduled;
  }
  return counts;
}

std::optional<std::string> unread_summary(const std::vector<uint8_t>& reasons) {
  if (reasons.empty()) return std::nullopt;
  // Sorting a copy brings equal codes together, so each run becomes one phrase: 2, 5, 2 gives "2
  // larger than 512 MB; 1 couldn't be extracted".
  std::vector<uint8_t> sorted = reasons;
  std::sort(sorted.begin(), sorted.end());
  std::string out;
  for (size_t i = 0; i < sorted.size();) {
    size_t j = i;
    while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
    if (!out.empty()) out += "; ";
    const uint8_t code = sorted[i];
    out += fmt::format("{} {}", j - i,
                       code < std::size(kReasonTexts) ? kReasonTexts[code] : "unknown reason");
    i = j;
  }
  return out;
}

namespace {

// The packages of one level as the reader hands them out: each written to
// its work copy, then read and searched before the next one starts.
class NestedPackages final : public ByteSinkBatch {
 public:
  NestedPackages(size_t count, int depth, std::chrono::steady_clock::time_point deadline,
                 WorkFolder& work, NestedScanStats& stats, const NestedScanOps& ops)
      : done_(count), depth_(depth), deadline_(deadline), work_(work), stats_(stats), ops_(ops) {}

  ByteSink* open(size_t i) override {
    if (i >= done_.size() || done_[i]) return nullptr;
    // The time is looked at once per package, before its extraction; an
    // analysis that has started is not interrupted.
    if (std::chrono::steady_clock::now() >= deadline_) {
      // Also marks the package as done, so `finish` doesn't record a second reason for it.
      end(i, UnreadReason::OutOfTime);
      return nullptr;
    }
    // The number runs on through all levels because `work_` is shared, so a nested copy can't
    // overwrite its parent's, which is still in use.
    package_ = work_.dir.path() / fmt::format("{}.msi", work_.files + 1);
    // The copy on disk is what gets read; it is written as it is decoded.
    sink_ =
        std::make_unique<PayloadFileSink>(package_.string(), PayloadFileSink::Mode::PrivateFile);
    open_ = i;
    return sink_.get();
  }

  void close(size_t i, Expected<uint64_t, std::string> result) override {
    // Ignores a close without an open sink or for another index, such as one that `open` refused.
    if (!sink_ || open_ != i) return;
    done_[i] = true;
    const bool written = result && sink_->failure().empty() && sink_->finish();
    sink_.reset();  // a copy not finished goes with its sink
    if (!written) {
      record(stats_, UnreadReason::NotExtracted);
      return;
    }
    // Must precede the recursion: while 1.msi is being searched, the packages inside it are
    // written as 2.msi and up. A failed copy doesn't reach this line, so its number is used again.
    ++work_.files;
    {
      ScanRequest request;
      request.skip_signature = true;
      request.no_updater_rescan = true;
      Report nested = ops_.analyse(package_.string(), request);
      if (nested.kind.id == words::kind::kMsi || nested.kind.id == words::kind::kMsm) {
        const VbscriptCounts vb = count_vbscript_actions(nested);
        stats_.vbscript += vb.actions;
        stats_.vbscript_scheduled += vb.scheduled;
        if (vb.actions != 0) ++stats_.with_vbscript;
        // Reads its payloads from this copy, which is therefore deleted only after the whole
        // subtree is done.
        scan_nested_payloads(package_.string(), nested, depth_ + 1, deadline_, work_, stats_, ops_);
      } else {
        record(stats_, UnreadReason::NotMsi);
      }
    }
    ::unlink(package_.c_str());
  }

  // Packages the reader never handed out could not be extracted.
  void finish() {
    for (size_t i = 0; i < done_.size(); ++i) {
      if (!done_[i]) end(i, UnreadReason::NotExtracted);
    }
  }

 private:
  void end(size_t i, UnreadReason reason) {
    done_[i] = true;
    record(stats_, reason);
  }

  std::vector<bool> done_;
  int depth_;
  std::chrono::steady_clock::time_point deadline_;
  WorkFolder& work_;
  NestedScanStats& stats_;
  // These references are not owned; the batch must not outlive the call that made it.
  const NestedScanOps& ops_;
  std::unique_ptr<PayloadFileSink> sink_;
  size_t open_ = 0;
  fs::path package_;
};

}  // namespace

void scan_nested_payloads(const std::string& path, const Report& report, int depth,
                          std::chrono::steady_clock::time_point deadline, WorkFolder& work,
                          NestedScanStats& stats, const NestedScanOps& ops) {
  std::vector<std::string> ids;
  for (const Payload* payload : nested_msi_payloads(report.payloads)) {
    ++stats.seen;
    // The first test that fails gives the reason, so each package gets one at most. An
    // uninspectable payload that is also too large counts as not in the file or not extractable.
    if (!payload->inspectable) {
      record(stats, payload->location == "Not in this file" ? UnreadReason::NotInFile
                                                            : UnreadReason::NotExtractable);
      continue;
    }
    // An undeclared size passes; the same limit goes to `ops.extract` below.
    if (payload->size && *payload->size > kNestedSizeLimit) {
      record(stats, UnreadReason::TooLarge);
      continue;
    }
    // Depth 1 is the scanned file's own payloads. Packages are opened at depths 1 to 3; those
    // found inside a third-level package arrive with depth 4 and are recorded.
    if (depth > 3) {
      record(stats, UnreadReason::TooDeep);
      continue;
    }
    ids.push_back(payload->id);
  }
  if (ids.empty()) return;
  // The batch knows packages by their position in `ids`, so its count must equal the list's size.
  NestedPackages packages(ids.size(), depth, deadline, work, stats, ops);
  ops.extract(path, ids, kNestedSizeLimit, packages);
  packages.finish();
}

void run_nested_scan(const std::string& path, const Report& report, NestedScanStats& stats) {
  run_nested_scan(path, report, stats, default_nested_ops());
}

void run_nested_scan(const std::string& path, const Report& report, NestedScanStats& stats,
                     const NestedScanOps& ops) {
  if (nested_scan_fault_hook) nested_scan_fault_hook();
  const size_t picked = nested_msi_payloads(report.payloads).size();
  if (picked == 0) return;
  // Without a work folder nothing can be unpacked, so each picked package is counted as seen and
  // not extracted.
  auto folders_not_made = [&] {
    stats.seen = picked;
    stats.unread_reasons.insert(stats.unread_reasons.end(), picked,
                                static_cast<uint8_t>(UnreadReason::NotExtracted));
  };
  auto base = platform::private_temp_folder();
  if (!base) return folders_not_made();
  const fs::path root = nested_scan_root();
  if (!platform::make_private_folder(root)) return folders_not_made();
  sweep(root);
  const fs::path folder = root / fmt::format("{}-{}", ::getpid(), g_work_counter.fetch_add(1));
  {
    std::error_code ec;
    // Clears what an earlier process with the same id may have left, as mkdir fails on an existing
    // name.
    fs::remove_all(folder, ec);
  }
  if (::mkdir(folder.c_str(), 0700) != 0) return folders_not_made();
  // Owns the folder from here on and removes it with its contents on return.
  WorkFolder work{TempFile(folder), 0};
  // One time limit for the whole tree, not per level, on a clock that changes to the system time
  // don't affect.
  const auto deadline = std::chrono::steady_clock::now() + kNestedTimeBudget;
  scan_nested_payloads(path, report, 1, deadline, work, stats, ops);
}

}  // namespace tarnsight
