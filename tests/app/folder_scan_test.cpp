/*
 * Scans small trees of tiny files and checks the rows, the summary and the log that come out. A
 * scan lists the installers of a folder, gives each one to a worker process, passes every row to
 * the sink as its run ends, and answers with a JSON summary. The workers are the test executable
 * itself, run plainly, with a fault set through the environment, or behind a gate. Tests of
 * stopping and of parallel runs start the scan on another thread, wait until the workers are held,
 * act, open the gate and only then collect the answer; another order would make their counts
 * depend on timing.
 */
#include "app/folder_scan.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "app/testing/test_commands.h"
#include "support/json_literal.h"
#include "worker_env.h"

namespace tarnsight {
namespace {

namespace fs = std::filesystem;
using testing::WorkerEnv;

// Makes the missing parent folders as well, so callers can name nested files directly. The one
// zero byte gives the file a size of 1 but no installer content.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p).put('\0');
}

// The installers of the tree, in natural order, and everything that is not.
fs::path make_tree(const fs::path& base) {
  const fs::path root = base / "tree";
  // Seven of these ten count as installers. The two with a further extension and the bare ".msi",
  // which has no stem before its dot, do not.
  for (const char* name : {"SETUP.EXE", "Package.MsI", "update.mst", "notes.msi.txt", "x.msi.bak",
                           ".msi", "a/x.msi", "a b/y.msi", "B.msi", "a.msi"}) {
    touch(root / name);
  }
  // This folder lies beside the root, so its two files can be reached only through the links made
  // below. A scan that followed links would count more than seven files.
  touch(base / "elsewhere/one.msi");
  touch(base / "elsewhere/two.exe");
  fs::create_directory_symlink(base / "elsewhere", root / "linked");
  fs::create_symlink(base / "elsewhere/one.msi", root / "link.msi");
  ::mkfifo((root / "f.msi").c_str(), 0600);
  return root;
}

// Keeps the order of the input, so a test can compare the sort order and the names in one step.
std::vector<std::string> relative(const fs::path& root, const std::vector<fs::path>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(fs::relative(f, root).string());
  return out;
}

// Collects the rows of one or more scans. The sink is called from scan threads, hence the mutex,
// and it holds a pointer to this object, so the object must outlive the scan. Tests read `texts`
// directly only once the scan has answered; while it still runs they go through count(), which
// takes the lock.
struct Rows {
  std::mutex mutex;
  std::vector<std::string> texts;
  RowSink sink() {
    return [this](const std::string& row) {
      std::lock_guard lock(mutex);
      texts.push_back(row);
      return true;
    };
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return texts.size();
  }
};

// Polls `done` every 10 ms for at most 30 s: a wait for something the test
// has set going, long enough for any machine however busy.
template <typename Done>
bool eventually(Done done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more look after the last sleep, so that a condition met during it still counts.
  return done();
}

// Workers that count themselves and wait at a gate the test opens: each signs
// in under running/, writes how many are signed in then to a line of
// "starts", and (when its job names `held`, or always when that is empty)
// waits until the gate opens, at most 60 s, before it signs out and runs its
// job as the test executable. The test sees how many workers were started and
// how many ran at once, whatever the speed of the machine.
class GatedWorkers {
 public:
  // Each gate in a test needs its own name: "starts" is only appended to, so a shared folder would
  // mix the counts of two scans.
  GatedWorkers(WorkerEnv& env, const std::string& name, const std::string& held = "")
      : dir_(env.dir() / name) {
    fs::create_directories(dir_ / "running");
    const std::string d = "'" + dir_.string() + "'";
    // The script reads the whole job from standard input to look for `held`, so it has to print it
    // again for the real worker. With `held` empty the pattern is *''*, which matches every job.
    // The wait is 6000 turns of 0.01 s, the 60 s limit, and it keeps a failed test from hanging
    // for good. The sign-out comes before exec, since nothing of the script runs after it.
    options_ = env.script_worker(fmt::format(
        "job=$(cat)\n"
        "touch {0}/running/$$\n"
        "ls {0}/running | wc -l >> {0}/starts\n"
        "case \"$job\" in *'{1}'*)\n"
        "  i=0; while [ ! -e {0}/open ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done;;\n"
        "esac\n"
        "rm -f {0}/running/$$\n"
        "printf '%s' \"$job\" | exec '{2}' \"$@\"",
        d, held, TARNSIGHT_TEST_EXE));
  }
  const RunOptions& options() const { return options_; }
  void open() const { touch(dir_ / "open"); }
  // Counts the files in running/, one for each worker that has signed in and not yet signed out. A
  // worker let through the gate no longer counts, even while it runs its job.
  size_t running() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_ / "running"), {}));
  }
  // The count of workers started, and the most that were signed in at once.
  size_t started() const { return starts().size(); }
  size_t most_at_once() const {
    // Kept in a local because starts() returns a new vector at each call, and both iterators must
    // come from the same one.
    const auto all = starts();
    return all.empty() ? 0 : *std::max_element(all.begin(), all.end());
  }

 private:
  std::vector<size_t> starts() const {
    std::vector<size_t> out;
    std::ifstream f(dir_ / "starts");
    // Stops at the end of the file or when it could not be opened, so before the first worker
    // starts the list is empty and the counts are 0.
    for (size_t n = 0; f >> n;) out.push_back(n);
    return out;
  }
  fs::path dir_;
  RunOptions options_;
};

TEST(FolderScan, ListsInstallersOnlyAndNeverFollowsLinks) {
  WorkerEnv env;
  const fs::path root = make_tree(env.dir());
  // The listing is sorted here, so the test does not depend on the order in which the file system
  // returns entries.
  auto sorted = [&](bool recurse) {
    auto files = list_installer_files(root, recurse);
    std::sort(files.begin(), files.end(), natural_path_less);
    return relative(root, files);
  };
  // Paths compare folder by folder: "a" comes before "a b", and that before "a.msi". Comparing the
  // whole strings byte by byte would put "a b/y.msi" before "a/x.msi", because a space sorts
  // before a slash.
  EXPECT_EQ(sorted(true), (std::vector<std::string>{"B.msi", "Package.MsI", "SETUP.EXE", "a/x.msi",
                                                    "a b/y.msi", "a.msi", "update.mst"}));
  EXPECT_EQ(sorted(false),
            (std::vector<std::string>{"B.msi", "Package.MsI", "SETUP.EXE", "a.msi", "update.mst"}));
}

TEST(FolderScan, InstallerExtensions) {
  // Case does not matter, and a leading dot is fine as long as something stands before the last
  // one: ".x.msi" and "..msi" pass, ".msi" does not.
  for (const char* yes : {"a.msi", "A.MSP", "t.mst", "m.msm", "s.exe", "p.msix", "p.MsixBundle",
                          "p.appx", "p.appxbundle", ".x.msi", "..msi"}) {
    EXPECT_TRUE(has_installer_extension(yes)) << yes;
  }
  // The extension must match to its end, so "a.exe " fails for its trailing space and "a.ms" for
  // being cut short.
  for (const char* no : {".msi", "msi", "a.msi.txt", "a.ms", "a.", "a.exe ", "a.m\xC3\xA9si"}) {
    EXPECT_FALSE(has_installer_extension(no)) << no;
  }
}

TEST(FolderScan, ScansEveryInstallerWithTheRealWorker) {
  WorkerEnv env;
  const fs::path root = make_tree(env.dir());
  ScanCancel cancel;
  Rows rows;
  auto answer = scan_folder(root.string(), true, rows.sink(), cancel, "scan", env.test_worker());
  ASSERT_TRUE(answer) << answer.error();
  const auto summary = testing::json_literal(*answer);
  EXPECT_EQ(summary["files"], 7);
  EXPECT_EQ(summary["scanned"], 7);
  EXPECT_EQ(summary["errors"], 0);
  EXPECT_EQ(summary["cancelled"], false);
  // The prefix also fixes the order of the fields, which the parsed checks above can't see. It
  // ends at "millis" because that value differs from run to run.
  EXPECT_TRUE(answer->starts_with(
      fmt::format(R"({{"root":"{}","files":7,"scanned":7,"vbscriptPackages":0,"vbscriptActions":0,)"
                  R"("embeddedMsis":0,"embeddedUnread":0,"embeddedUnreadFiles":0,"errors":0,)"
                  R"("cancelled":false,"millis":)",
                  root.string())))
      << *answer;
  ASSERT_EQ(rows.texts.size(), 7u);
  for (const auto& row : rows.texts) {
    EXPECT_TRUE(row.starts_with(R"({"path":")")) << row;
    EXPECT_EQ(row.find("\"error\""), std::string::npos) << row;
  }

  // A scan may go without a sink and still count. Without recursion the files in "a" and "a b"
  // drop out, which leaves 7 - 2 = 5.
  auto flat = scan_folder(root.string(), false, nullptr, cancel, "scan", env.test_worker());
  ASSERT_TRUE(flat) << flat.error();
  EXPECT_EQ(testing::json_literal(*flat)["files"], 5);
}

TEST(FolderScan, EmptyFoldersAndPathsThatAreNoFolder) {
  WorkerEnv env;
  ScanCancel cancel;
  Rows rows;
  fs::create_directory(env.dir() / "empty");
  touch(env.dir() / "empty-but-notes/readme.txt");
  // A folder with no installer in it is a success with zero counts and no rows, whether it is
  // empty or holds other files.
  for (const char* name : {"empty", "empty-but-notes"}) {
    const std::string path = (env.dir() / name).string();
    auto answer = scan_folder(path, true, rows.sink(), cancel, "scan", env.test_worker());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->starts_with(fmt::format(
        R"({{"root":"{}","files":0,"scanned":0,"vbscriptPackages":0,"vbscriptActions":0,)"
        R"("embeddedMsis":0,"embeddedUnread":0,"embeddedUnreadFiles":0,"errors":0,"cancelled":false,"millis":)",
        path)));
  }
  EXPECT_TRUE(rows.texts.empty());
  touch(env.dir() / "file.msi");
  for (std::string path :
       {(env.dir() / "file.msi").string(), (env.dir() / "none").string(), std::string()}) {
    // A path that names a file or nothing at all is an error of the whole scan, not a row, and the
    // message repeats the path as it was given.
    auto answer = scan_folder(path, true, rows.sink(), cancel, "scan", env.test_worker());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), path + ": not a folder");
  }
}

TEST(FolderScan, FailedAndTimedOutFilesCountOnceAsErrors) {
  WorkerEnv env;
  const fs::path root = env.dir() / "three";
  for (const char* name : {"crash.msi", "slow.msi", "fine.msi"}) touch(root / name);
  // Each file gets its own fault through the path filter of the fault steps.
  ::setenv("TARNSIGHT_TEST_FAULT_PATH", "crash", 1);
  env.fault("exit:101");
  ScanCancel cancel;
  Rows rows;
  // Both scans put their rows into the same collector: 2 x 3 = 6 rows, of which one in each scan
  // carries an error.
  auto first = scan_folder(root.string(), false, rows.sink(), cancel, "scan", env.test_worker());
  // A timeout test: the slow file would take a minute, the limit is 15 s, and
  // the other two, which end in a fraction of a second, must end within it
  // however busy the machine (1 s was too little for a sanitizer build on a
  // busy one).
  ::setenv("TARNSIGHT_TEST_FAULT_PATH", "slow", 1);
  env.fault("sleep:60");
  auto second = scan_folder(root.string(), false, rows.sink(), cancel, "scan", env.test_worker(15));
  ::unsetenv("TARNSIGHT_TEST_FAULT_PATH");
  // A failed file still counts as scanned, so each summary has 3 scanned and 1 error, not 2 and 1.
  for (const auto* answer : {&first, &second}) {
    ASSERT_TRUE(*answer) << answer->error();
    const auto s = testing::json_literal(**answer);
    EXPECT_EQ(s["files"], 3);
    EXPECT_EQ(s["scanned"], 3);
    EXPECT_EQ(s["errors"], 1);
  }
  std::vector<nlohmann::json> failed;
  for (const auto& text : rows.texts) {
    auto row = testing::json_literal(text);
    if (row.contains("error")) failed.push_back(row);
  }
  ASSERT_EQ(failed.size(), 2u);
  // Rows arrive as runs end, so they are sorted by path before they are compared; "crash.msi" then
  // comes before "slow.msi".
  std::sort(failed.begin(), failed.end(),
            [](const auto& a, const auto& b) { return a["path"] < b["path"]; });
  EXPECT_EQ(failed[0]["path"], (root / "crash.msi").string());
  EXPECT_EQ(failed[0]["error"],
            "The engine stopped while reading this file (an internal error). Nothing else is "
            "affected; Help \xE2\x86\x92 Copy diagnostics has the details.");
  EXPECT_EQ(failed[0]["kind"], "unknown");
  EXPECT_EQ(failed[0]["kindLabel"], "Couldn't be read");
  EXPECT_EQ(failed[1]["error"],
            "The engine stopped while reading this file (no answer after 15 s). Nothing else is "
            "affected; Help \xE2\x86\x92 Copy diagnostics has the details.");
  // The failed row carries the time spent waiting, so it can't be less than the limit of 15 s.
  EXPECT_GE(failed[1]["millis"].get<uint64_t>(), 15000u);
  EXPECT_EQ(env.log_entries("ERROR").size(), 2u);
}

TEST(FolderScan, RowsThatCarryTheirOwnErrorAreForwardedAndCounted) {
  WorkerEnv env;
  const fs::path root = env.dir() / "one";
  touch(root / "a.msi");
  // The path differs from that of the file scanned on purpose: it shows below that the worker's
  // row is passed on unchanged instead of being rebuilt from the file list.
  ScanRow own = unreadable_scan_row("/elsewhere/a.msi", "Could not open the file", 3);
  own.embedded_unread = 2;
  own.vbscript = 1;
  env.fault("ok:" + scan_row_to_value(own).dump());
  ScanCancel cancel;
  Rows rows;
  auto answer = scan_folder(root.string(), false, rows.sink(), cancel, "scan", env.test_worker());
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(rows.texts.size(), 1u);
  EXPECT_EQ(rows.texts[0], scan_row_to_json(own));
  const auto s = testing::json_literal(*answer);
  // The worker itself succeeded, so this error comes from the row's own error field. The two
  // embedded packages that could not be read add 2 to "embeddedUnread" but only 1 to
  // "embeddedUnreadFiles", which counts the files that hold them.
  EXPECT_EQ(s["errors"], 1);
  EXPECT_EQ(s["vbscriptPackages"], 1);
  EXPECT_EQ(s["vbscriptActions"], 1);
  EXPECT_EQ(s["embeddedUnread"], 2);
  EXPECT_EQ(s["embeddedUnreadFiles"], 1);
}

TEST(FolderScan, NamesThatAreNotUtf8AndPathsThatCannotBeOpenedAreUnreadableRows) {
  WorkerEnv env;
  const fs::path root = env.dir() / "names";
  touch(root / "good.msi");
  // The bytes FF and FE occur in no valid UTF-8 text. The four bytes of content let the test see
  // that the row still reports the size.
  std::ofstream(root / "bad\xFF\xFE.msi") << "four";
  ScanCancel cancel;
  Rows rows;
  auto answer = scan_folder(root.string(), false, rows.sink(), cancel, "scan", env.test_worker());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(testing::json_literal(*answer)["errors"], 1);
  ASSERT_EQ(rows.texts.size(), 2u);
  // The two rows can come in either order, so the bad one is found as the row whose text lacks
  // "good".
  const auto bad = testing::json_literal(
      rows.texts[0].find("good") == std::string::npos ? rows.texts[0] : rows.texts[1]);
  EXPECT_EQ(bad["error"], "The file name is not valid UTF-8, so Tarnsight can't open it.");
  EXPECT_EQ(bad["kindLabel"], "Couldn't be read");
  EXPECT_EQ(bad["size"], 4);

  // What the worker is asked to scan but cannot open: gone, a FIFO, a folder.
  ::mkfifo((root / "fifo.msi").c_str(), 0600);
  fs::create_directory(root / "folder.msi");
  for (const char* name : {"gone.msi", "fifo.msi", "folder.msi"}) {
    // The job is run directly, without a listing, which would not contain a missing file and
    // leaves out a FIFO. The call itself succeeds; the failure is in the row.
    auto row = run_scan_file_job(job::ScanFile{(root / name).string(), true}, env.test_worker());
    ASSERT_TRUE(row) << row.error();
    EXPECT_EQ(row->kind_label, "Couldn't be read") << name;
    ASSERT_TRUE(row->error) << name;
    EXPECT_TRUE(row->error->starts_with("Tarnsight can't open the file: ")) << *row->error;
  }
}

// Makes f00.msi, f01.msi and so on, all directly in the new folder, so a scan without recursion
// finds exactly `count` files.
fs::path folder_of(WorkerEnv& env, const std::string& name, int count) {
  const fs::path root = env.dir() / name;
  for (int i = 0; i < count; ++i) touch(root / fmt::format("f{:02}.msi", i));
  return root;
}

TEST(FolderScan, StoppingLetsRunningFilesFinishAndStartsNoMore) {
  WorkerEnv env;
  const fs::path root = folder_of(env, "ten", 10);
  const GatedWorkers workers(env, "gate");
  ScanCancel cancel;
  Rows rows;
  // The thread uses the cancel state, the rows and the workers by reference, so they are declared
  // before the future. Locals are destroyed in reverse order, and a future from std::async waits
  // for its thread when destroyed, so they outlive the scan even if an assertion leaves the test
  // early.
  auto scan = std::async(std::launch::async, [&] {
    return scan_folder(root.string(), false, rows.sink(), cancel, "scan", workers.options());
  });
  EXPECT_TRUE(eventually([&] { return workers.running() >= 4; }));
  // The stop must come while the gate is closed. Once it opens, each worker that ends frees a
  // place for the next file, and more than four could start before the stop.
  EXPECT_EQ(*cancel_scan(cancel), "null");
  workers.open();
  auto answer = scan.get();
  ASSERT_TRUE(answer) << answer.error();
  const auto s = testing::json_literal(*answer);
  EXPECT_EQ(s["files"], 10);
  // Four of the ten files were running at the stop; they finish and deliver their rows, and the
  // other six never get a worker.
  EXPECT_EQ(s["scanned"], 4);
  EXPECT_EQ(s["cancelled"], true);
  EXPECT_EQ(rows.texts.size(), 4u);
  EXPECT_EQ(workers.started(), 4u);  // none after the stop
  // A later stop touches only the finished scan's flag.
  EXPECT_EQ(*cancel_scan(cancel), "null");
}

TEST(FolderScan, RowsArriveInTheOrderTheRunsFinish) {
  WorkerEnv env;
  const fs::path root = env.dir() / "order";
  for (const char* name : {"a-slow.msi", "b.msi", "c.msi"}) touch(root / name);
  // Only the job whose text contains "a-slow" waits at the gate. Three files fit into the four
  // places, so the other two can finish while it is held.
  const GatedWorkers workers(env, "gate", "a-slow");
  ScanCancel cancel;
  Rows rows;
  auto scan = std::async(std::launch::async, [&] {
    return scan_folder(root.string(), false, rows.sink(), cancel, "scan", workers.options());
  });
  // Exactly two rows while the gate is closed shows that rows are sent as runs end, not in list
  // order or all together at the end.
  EXPECT_TRUE(eventually([&] { return rows.count() == 2; }));
  workers.open();
  auto answer = scan.get();
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(rows.texts.size(), 3u);
  EXPECT_EQ(testing::json_literal(rows.texts[2])["path"], (root / "a-slow.msi").string());
}

TEST(FolderScan, FourFilesRunAtATimeAndScansStopOnlyByTheirOwnKey) {
  WorkerEnv env;
  const fs::path root = folder_of(env, "eight", 8);
  ScanCancel cancel;
  {
    const GatedWorkers workers(env, "gate1");
    auto whole = std::async(std::launch::async, [&] {
      return scan_folder(root.string(), false, nullptr, cancel, "scan", workers.options());
    });
    EXPECT_TRUE(eventually([&] { return workers.running() >= 4; }));
    // A fifth worker, were one started beside the four, would sign in meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    workers.open();
    auto answer = whole.get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(testing::json_literal(*answer)["scanned"], 8);
    EXPECT_EQ(workers.started(), 8u);
    // Each worker writes how many were signed in when it started, so the largest line is the peak.
    // A value of 4 with 8 starts shows that the places were used again and not exceeded.
    EXPECT_EQ(workers.most_at_once(), 4u);
    // A finished scan leaves no flag behind, so the shared state does not grow with each scan.
    EXPECT_TRUE(cancel.flags.empty());
  }

  // A second scan under another key leaves the first running.
  fs::create_directory(env.dir() / "nothing");
  {
    const GatedWorkers workers(env, "gate2");
    auto first = std::async(std::launch::async, [&] {
      // The two keys differ only in their last character, so this also shows that the whole key is
      // compared.
      return scan_folder(root.string(), false, nullptr, cancel, "main\n__CHANNEL__:1",
                         workers.options());
    });
    EXPECT_TRUE(eventually([&] { return workers.running() >= 4; }));
    // The empty folder makes this scan end at once, while the workers of the first are still held
    // at their gate.
    auto second = scan_folder((env.dir() / "nothing").string(), false, nullptr, cancel,
                              "main\n__CHANNEL__:2", env.test_worker());
    ASSERT_TRUE(second);
    workers.open();
    auto kept = first.get();
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(testing::json_literal(*kept)["scanned"], 8);
    EXPECT_EQ(testing::json_literal(*kept)["cancelled"], false);
  }

  // The same key again (the same page, reloaded) stops the earlier scan.
  const GatedWorkers workers(env, "gate3");
  auto earlier = std::async(std::launch::async, [&] {
    return scan_folder(root.string(), false, nullptr, cancel, "scan", workers.options());
  });
  EXPECT_TRUE(eventually([&] { return workers.running() >= 4; }));
  // Starting a scan under the key is what stops the earlier one, so an empty folder is enough. It
  // has to run before the gate opens, for the counts of 4 below to hold.
  ASSERT_TRUE(scan_folder((env.dir() / "nothing").string(), false, nullptr, cancel, "scan",
                          env.test_worker()));
  workers.open();
  auto stopped = earlier.get();
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(testing::json_literal(*stopped)["scanned"], 4);
  EXPECT_EQ(workers.started(), 4u);
  EXPECT_EQ(testing::json_literal(*stopped)["cancelled"], true);
}

TEST(FolderScan, PoisonedCancelLockAndFailingScanThreads) {
  WorkerEnv env;
  ScanCancel cancel;
  try {
    // The guard is destroyed while the exception unwinds, and that marks the lock as poisoned for
    // later users.
    PoisonMutex::Guard guard(cancel.lock);
    throw std::runtime_error("failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
  fs::create_directory(env.dir() / "d");
  auto answer =
      scan_folder((env.dir() / "d").string(), false, nullptr, cancel, "scan", env.test_worker());
  // With a poisoned lock a new scan answers with an error instead of starting, while a stop still
  // answers as usual.
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(*cancel_scan(cancel), "null");

  // A row sink that fails inside a scan thread: the other threads finish the
  // list and the scan answers the internal-error sentence.
  const fs::path root = env.dir() / "d";
  for (int i = 0; i < 6; ++i) touch(root / fmt::format("f{}.msi", i));
  int calls = 0;
  std::mutex m;
  const RowSink throwing = [&](const std::string&) -> bool {
    std::lock_guard lock(m);
    // Only the first call throws. The sink's own lock is released by the unwinding, so the calls
    // from the other threads can go on.
    if (++calls == 1) throw std::runtime_error("sink broke");
    return true;
  };
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // Called with a flag of its own, so the cancel lock poisoned above plays no part.
  auto failed = scan_folder_blocking(root.string(), false, flag, throwing, env.test_worker());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), kInternalErrorText);
  // All six files reached the sink, the failing call included: one broken thread does not keep the
  // others from the rest of the list. The failure is logged once.
  EXPECT_EQ(calls, 6);
  ASSERT_EQ(env.log_entries("PANIC").size(), 1u);
  EXPECT_NE(env.log_entries("PANIC")[0].find("sink broke"), std::string::npos);
}

TEST(FolderScan, TestExecutableEntryPoints) {
  WorkerEnv env;
  const fs::path root = env.dir() / "two";
  touch(root / "a.msi");
  touch(root / "b.exe");
  std::vector<std::string> args = {"tarnsight-test", "--scan-folder", root.string(),
                                   "--worker-program", TARNSIGHT_TEST_EXE};
  std::vector<char*> argv;
  // argv points into the strings of `args`, so these must not change while it is in use. When
  // `args` gets new values further down, argv is cleared and filled again.
  for (auto& a : args) argv.push_back(a.data());
  ::testing::internal::CaptureStdout();
  auto code = run_test_command(static_cast<int>(argv.size()), argv.data());
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(code, 0) << out;
  std::vector<std::string> lines;
  // Takes only text that ends in a line break, so a last line without one would be missing from
  // the count: two rows and then the summary.
  for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
    lines.push_back(out.substr(at, nl - at));
  }
  ASSERT_EQ(lines.size(), 3u) << out;
  EXPECT_TRUE(lines[2].starts_with(R"({"root":)"));
  EXPECT_EQ(testing::json_literal(lines[2])["scanned"], 2);

  env.fault("panic");
  args = {"tarnsight-test", "--run-job", R"({"op":"inspect","path":"/p/x.exe","transforms":[]})",
          "--worker-program", TARNSIGHT_TEST_EXE};
  argv.clear();
  for (auto& a : args) argv.push_back(a.data());
  ::testing::internal::CaptureStdout();
  code = run_test_command(static_cast<int>(argv.size()), argv.data());
  // A failed job prints the sentence meant for users on standard output and returns 1.
  EXPECT_EQ(code, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "The engine stopped while reading this file (an internal error). Nothing else is "
            "affected; Help \xE2\x86\x92 Copy diagnostics has the details.\n");
  char* not_ours[] = {argv[0], const_cast<char*>("--other")};
  // No value at all, unlike 0 or 1, means the arguments hold no test command and the caller should
  // go on.
  EXPECT_EQ(run_test_command(2, not_ours), std::nullopt);
}

}  // namespace
}  // namespace tarnsight
