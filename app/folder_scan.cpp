/*
 * Turns a folder path into a stream of rows and one summary. scan_folder puts a cancel flag under
 * the scan's key, runs scan_folder_blocking and then releases the entry. The blocking part fills a
 * ScanState completely before it starts its threads; each scan_worker then claims indexes from the
 * shared counter, sends its row to the sink and stores it in that file's slot. Only after the
 * threads are joined are the slots gathered and tallied. cancel_scan reaches a running scan only
 * through the flag that both sides share.
 */
#include "app/folder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <set>
#include <thread>
#include <utility>

#include "base/utf8.h"
#include "platform/fatal.h"

namespace tarnsight {

namespace {

constexpr int kScanThreads = 4;

constexpr const char* kNameNotUtf8 =
    "The file name is not valid UTF-8, so Tarnsight can't open it.";

constexpr std::string_view kInstallerExtensions[] = {
    "msi", "msp", "mst", "msm", "exe", "msix", "msixbundle", "appx", "appxbundle"};

// Folds A to Z on both sides by adding 32, so 'M' (77) meets 'm' (109); other bytes, those of
// non-ASCII letters included, must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The cast drops the fraction: 1999 microseconds give 1.
uint64_t whole_millis(std::chrono::steady_clock::duration d) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

ScanSummary tally(const std::string& root, size_t files, const std::vector<ScanRow>& rows,
                  bool flag_set) {
  ScanSummary s;
  s.root = root;
  s.files = files;
  s.scanned = rows.size();
  for (const ScanRow& r : rows) {
    // A package with 2 actions of its own and 3 in embedded packages adds one to the packages and
    // five to the actions.
    const uint64_t vbscript = r.vbscript + r.embedded_vbscript;
    if (vbscript != 0) ++s.vbscript_packages;
    s.vbscript_actions += vbscript;
    s.embedded_msis += r.embedded_msis;
    s.embedded_unread += r.embedded_unread;
    if (r.embedded_unread != 0) ++s.embedded_unread_files;
    if (r.error) ++s.errors;
  }
  // A flag set after the last file was claimed does not count: 10 rows of 10 files is a complete
  // scan, 7 of 10 with the flag set is a cancelled one.
  s.cancelled = s.scanned < s.files && flag_set;
  return s;
}

}  // namespace

std::string write_scan_summary_json(const ScanSummary& s) { return scan_summary_to_json(s); }

// Only the text after the last dot counts: "setup.old.MSI" passes, "setup.msi.bak" does not, and
// "setup." has an empty extension that matches nothing.
bool has_installer_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  return std::any_of(std::begin(kInstallerExtensions), std::end(kInstallerExtensions),
                     [&](std::string_view e) { return ascii_iequal(ext, e); });
}

// Walks with an explicit stack instead of recursion. The order of the result follows readdir and
// the stack, so the caller has to sort it.
std::vector<std::filesystem::path> list_installer_files(const std::filesystem::path& root,
                                                        bool recurse) {
  std::vector<std::filesystem::path> files;
  std::set<std::pair<dev_t, ino_t>> visited;
  struct stat root_st {};
  // The root's own identity goes in first, so a folder below that is the root again, such as a
  // bind mount, is not walked a second time.
  if (::stat(root.c_str(), &root_st) == 0) visited.emplace(root_st.st_dev, root_st.st_ino);
  std::vector<std::filesystem::path> folders{root};
  while (!folders.empty()) {
    const std::filesystem::path folder = std::move(folders.back());
    folders.pop_back();
    DIR* dir = ::opendir(folder.c_str());
    // A folder that can't be opened adds no files and raises no error; for the root this means an
    // empty list.
    if (!dir) continue;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        // The insert fails for a device and inode pair already seen, which keeps the walk finite
        // when one folder can be reached by two paths.
        if (recurse && visited.emplace(st.st_dev, st.st_ino).second) {
          folders.push_back(folder / entry->d_name);
        }
      } else if (S_ISREG(st.st_mode) && has_installer_extension(name)) {
        files.push_back(folder / entry->d_name);
      }
    }
    ::closedir(dir);
  }
  return files;
}

// Comparing by component keeps a folder's files together: "a/x" comes before "a-b/x", though '-'
// sorts before '/' in a plain string comparison. Digits get no special order, so "a10.msi" comes
// before "a2.msi".
bool natural_path_less(const std::filesystem::path& a, const std::filesystem::path& b) {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](const std::filesystem::path& x, const std::filesystem::path& y) {
        return x.native() < y.native();
      });
}

Expected<ScanRow, std::string> run_scan_file_job(const Job& job, const RunOptions& options) {
  return run_job_as<ScanRow>(
      job, [](nlohmann::json&& v) { return scan_row_from_value(v); }, options);
}

void scan_worker(ScanState& state) {
  // The flag is looked at between files only; a file already claimed still gets its row and its
  // slot.
  while (!state.cancel->load(std::memory_order_relaxed)) {
    // The atomic increment gives each thread an index of its own. The counter may run past the
    // list, once per thread, so the bound is checked after the claim.
    const size_t index = state.next.fetch_add(1, std::memory_order_seq_cst);
    if (index >= state.files.size()) return;
    const auto start = std::chrono::steady_clock::now();
    const std::string& native = state.files[index].native();
    const std::string path = utf8_lossy(native);
    ScanRow row;
    if (!utf8_valid(native)) {
      // The lossy name names no file: the worker could not open it.
      row = unreadable_scan_row(path, kNameNotUtf8, 0);
      struct stat st {};
      // This stat uses the native bytes, not the lossy text, so the size comes from the real file.
      if (::stat(native.c_str(), &st) == 0) row.size = static_cast<uint64_t>(st.st_size);
    } else {
      auto run = run_scan_file_job(job::ScanFile{path, true}, state.options);
      // A failed job becomes a row with the error and the time spent, so one bad file neither ends
      // the scan nor goes missing from the totals.
      row = run ? std::move(*run)
                : unreadable_scan_row(path, run.error(),
                                      whole_millis(std::chrono::steady_clock::now() - start));
    }
    // Sent before the row is moved away below, and outside the lock: several threads may be in the
    // sink at once, and rows arrive in order of completion, not of the list. A failed delivery
    // does not stop the scan.
    if (state.on_row) (void)state.on_row(scan_row_to_json(row));
    PoisonMutex::Guard guard(state.results_lock);
    if (guard.poisoned()) panic(std::string(kPoisonedLockText));
    state.results[index] = std::move(row);
  }
}

Expected<ScanSummary, std::string> scan_folder_blocking(const std::string& path, bool recurse,
                                                        const CancelFlag& cancel,
                                                        const RowSink& on_row,
                                                        const RunOptions& options) {
  return run_guarded([&]() -> Expected<ScanSummary, std::string> {
    struct stat st {};
    // stat follows links, so a link to a folder is accepted as the root.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return unexpected(path + ": not a folder");
    }
    const auto start = std::chrono::steady_clock::now();
    ScanState state;
    state.files = list_installer_files(path, recurse);
    std::sort(state.files.begin(), state.files.end(), natural_path_less);
    // All slots exist before a thread starts, so the vector never reallocates while workers write
    // to it.
    state.results.resize(state.files.size());
    state.cancel = cancel;
    state.on_row = on_row;
    state.options = options;

    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kScanThreads; ++i) {
      // Starting a thread can throw. Catching it here lets the loop below join the threads already
      // running; destroying a joinable std::thread would end the process.
      try {
        threads.emplace_back([&state, &failed] {
          // An exception that leaves a thread's function ends the process, so it is logged and
          // turned into the shared failure mark.
          try {
            scan_worker(state);
          } catch (...) {
            log_caught_failure();
            failed = true;
          }
        });
      } catch (...) {
        log_caught_failure();
        failed = true;
      }
    }
    for (std::thread& t : threads) t.join();
    // One failed thread makes the whole scan an error, even though rows may already have reached
    // the sink.
    if (failed) return unexpected(std::string(kInternalErrorText));

    std::vector<ScanRow> rows;
    {
      PoisonMutex::Guard guard(state.results_lock);
      if (guard.poisoned()) panic(std::string(kPoisonedLockText));
      for (auto& slot : state.results) {
        // Empty slots belong to files that were not claimed before a cancel. The others are
        // collected in the sorted order of the files.
        if (slot) rows.push_back(std::move(*slot));
      }
    }
    ScanSummary summary =
        tally(path, state.files.size(), rows, cancel->load(std::memory_order_relaxed));
    // The time includes the walk and the sort, since the clock started before them.
    summary.millis = whole_millis(std::chrono::steady_clock::now() - start);
    return summary;
  });
}

std::string scan_key(std::string_view window, std::string_view reference) {
  std::string key(window);
  // The line break keeps the parts apart: "a" with "bc" and "ab" with "c" would otherwise give the
  // same key.
  key.push_back('\n');
  key.append(reference);
  return key;
}

Expected<CancelFlag, std::string> install_scan_flag(ScanCancel& cancel, const std::string& key) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  PoisonMutex::Guard guard(cancel.lock);
  if (guard.poisoned()) return unexpected(std::string(kPoisonedLockText));
  CancelFlag& slot = cancel.flags[key];
  // A new key gets a null pointer from the map, hence the test. An old flag is set before it is
  // replaced, because afterwards cancel_scan could no longer reach that scan.
  if (slot) slot->store(true, std::memory_order_relaxed);
  slot = flag;
  cancel.latest = key;
  return flag;
}

void release_scan_flag(ScanCancel& cancel, const std::string& key, const CancelFlag& flag) {
  PoisonMutex::Guard guard(cancel.lock);
  if (guard.poisoned()) return;
  auto it = cancel.flags.find(key);
  // Compares the pointers, not the values: when a second scan has taken over the key, the first
  // one's release leaves the second one's entry in place.
  if (it != cancel.flags.end() && it->second == flag) cancel.flags.erase(it);
}

CommandAnswer cancel_scan(ScanCancel& cancel, const std::optional<std::string>& key) {
  PoisonMutex::Guard guard(cancel.lock);
  if (guard.poisoned()) return std::string("null");
  // The latest key stays recorded after its scan ends; the lookup then finds no entry and nothing
  // is set.
  auto it = cancel.flags.find(key ? *key : cancel.latest);
  if (it != cancel.flags.end()) it->second->store(true, std::memory_order_relaxed);
  return std::string("null");
}

CommandAnswer scan_folder(const std::string& path, bool recurse, const RowSink& on_row,
                          ScanCancel& cancel, const std::string& key, const RunOptions& options) {
  auto flag = install_scan_flag(cancel, key);
  if (!flag) return unexpected(std::move(flag).error());
  auto summary = scan_folder_blocking(path, recurse, *flag, on_row, options);
  // Comes before the result is examined, so a failed scan gives up its entry too.
  release_scan_flag(cancel, key, *flag);
  if (!summary) return unexpected(std::move(summary).error());
  return write_scan_summary_json(*summary);
}

}  // namespace tarnsight
