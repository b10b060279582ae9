/*
 * Exercises the scan for Windows Installer packages nested in an installer, first its selection
 * and counting helpers, then whole runs. In most runs extraction and analysis are replaced by
 * fakes: the scan asks for packages by id, stores what the fake extractor delivers in a work
 * folder, and passes each file's path to the fake analysis, whose report supplies the payloads of
 * the next level. Reports must be registered before a run starts, and the fixture records which
 * packages were analysed and how many extraction passes were made. One test drives the real
 * extraction on a solid Inno Setup file.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

#include "engine/nested.h"
#include "families/inno/data.h"
#include "model/build.h"
#include "support/inno_writer.h"
#include "support/temp_dir.h"

namespace tarnsight {
namespace {

namespace fs = std::filesystem;

// The defaults describe a payload that the scan will extract. Tests change one property at a time
// to make it ineligible.
Payload msi(std::string id, std::optional<std::string> hash = std::nullopt, bool inspectable = true,
            std::string kind = "msi") {
  Payload p;
  p.id = std::move(id);
  p.name = p.id;
  p.kind = std::move(kind);
  p.inspectable = inspectable;
  p.location = "in the file";
  p.declared_hash = std::move(hash);
  return p;
}

std::vector<std::string> ids(const std::vector<const Payload*>& list) {
  std::vector<std::string> out;
  for (const Payload* p : list) out.push_back(p->id);
  return out;
}

TEST(NestedScan, PicksMsiPayloadsOnceByDeclaredHash) {
  // "d" is dropped because "c" already stands for its hash. Kinds are compared without regard to
  // case, so "f" stays, but as whole words, so "msix" and "msm" are left out.
  const std::vector<Payload> payloads = {
      msi("a", "sha256:1", false),
      msi("b"),
      msi("c", "sha256:1", true),
      msi("d", "sha256:1", true),
      msi("e"),
      msi("f", std::nullopt, true, "MSI"),
      msi("g", std::nullopt, true, "msix"),
      msi("h", std::nullopt, true, "msm"),
  };
  // "c" takes the place of the uninspectable "a"; two without a hash both count.
  EXPECT_EQ(ids(nested_msi_payloads(payloads)), (std::vector<std::string>{"c", "b", "e", "f"}));
}

// The table id can be changed so that a test can build a table with the right columns that the
// counter must still ignore.
Tab actions_tab(std::vector<std::string> columns, std::vector<std::vector<std::string>> rows,
                std::string id = "msi-custom-actions") {
  std::vector<Column> cols;
  for (auto& c : columns) cols.push_back(text_column(c));
  Table table = table_new(id, "Custom actions", std::move(cols));
  for (auto& r : rows) table_push_row(table, std::move(r));
  Tab tab = tab_new("msi-actions", "Actions");
  tab.blocks.push_back(std::move(table));
  return tab;
}

TEST(NestedScan, CountsVbscriptActions) {
  struct Case {
    std::vector<Tab> tabs;
    uint64_t actions, scheduled;
  };
  // Only A and B count: the lower-case spelling in C and the other language in D don't match. B
  // isn't scheduled, which leaves one scheduled action. E has fewer cells than the table has
  // columns and must not cause a read past its end.
  const std::vector<std::vector<std::string>> rows = {
      {"A", "VBScript (embedded)", "InstallExecute"},
      {"B", "VBScript file", "not scheduled"},
      {"C", "vbscript", "InstallExecute"},
      {"D", "JScript", "InstallExecute"},
      {"E"}};
  // Without "When" the actions still count but none is scheduled; without "Kind" nothing counts.
  // In the fourth case the first table with the expected id decides, even though it is empty and a
  // fuller one follows.
  const Case cases[] = {
      {{actions_tab({"Action", "Kind", "When"}, rows)}, 2, 1},
      {{actions_tab({"Action", "Kind"}, rows)}, 2, 0},
      {{actions_tab({"Action", "Type", "When"}, rows)}, 0, 0},
      {{actions_tab({"Kind"}, {}), actions_tab({"Action", "Kind", "When"}, rows)}, 0, 0},
      {{actions_tab({"Action", "Kind", "When"}, rows, "msi-other")}, 0, 0},
  };
  for (const Case& c : cases) {
    Report r;
    r.tabs = c.tabs;
    VbscriptCounts got = count_vbscript_actions(r);
    EXPECT_EQ(got.actions, c.actions);
    EXPECT_EQ(got.scheduled, c.scheduled);
  }
}

TEST(NestedScan, UnreadSummary) {
  EXPECT_EQ(unread_summary({}), std::nullopt);
  // Reasons are grouped and listed by code, not by order of arrival: the two 3s come before the
  // single 4.
  EXPECT_EQ(unread_summary({4, 3, 3}),
            "2 nested more than 3 deep; 1 not reached in the time allowed");
  EXPECT_EQ(unread_summary({6, 0, 1, 2, 5}),
            "1 not in the file (downloaded, or kept beside it); 1 can't be extracted from the "
            "file; 1 larger than 512 MB; 1 couldn't be extracted; 1 not readable as a Windows "
            "Installer package");
}

// Synthetic packages: extraction hands out the payload id as the file's
// bytes, analysis reads the file back and answers the report of that id.
class NestedScanRun : public ::testing::Test {
 protected:
  fs::path base() const { return testing::private_temp_below(dir_.path()); }
  fs::path root() const { return base() / "vantor-scan-embedded"; }

  NestedScanOps ops() {
    NestedScanOps o;
    o.extract = [this](const std::string&, std::span<const std::string> ids, uint64_t limit,
                       ByteSinkBatch& batch) {
      EXPECT_EQ(limit, kNestedSizeLimit);
      ++passes_;
      for (size_t i = 0; i < ids.size(); ++i) {
        const std::string& id = ids[i];
        // A null sink means that the batch doesn't want this package, so it is skipped without
        // being closed.
        ByteSink* sink = batch.open(i);
        if (!sink) continue;
        if (id == "broken") {
          // The sink was opened but gets no bytes; closing with an error fails this package alone
          // and the loop goes on to the next.
          batch.close(i, unexpected(std::string("damaged")));
        } else if (!sink->take(Bytes(id.begin(), id.end()))) {
          batch.close(i, unexpected(std::string("refused")));
        } else {
          batch.close(i, uint64_t{id.size()});
        }
      }
    };
    o.analyse = [this](const std::string& path, const ScanRequest& request) {
      EXPECT_TRUE(request.skip_signature);
      EXPECT_TRUE(request.no_updater_rescan);
      struct stat st {};
      EXPECT_EQ(::stat(fs::path(path).parent_path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);  // the work folder is private
      std::ifstream in(path, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      analysed_.push_back(s.str());
      // An id without a registered report gets an empty one, which keeps the lookup from adding
      // entries to the map.
      auto it = reports_.find(s.str());
      return it == reports_.end() ? Report{} : it->second;
    };
    return o;
  }
  static Report msi_report(std::vector<Payload> payloads, std::string kind = "msi") {
    Report r;
    r.kind.id = std::move(kind);
    r.payloads = std::move(payloads);
    return r;
  }

  testing::TempDir dir_;
  // Must be declared after dir_, because its initialiser uses that folder and members are built in
  // order of declaration. It is also destroyed first, while the folder still exists.
  testing::TmpdirScope tmpdir_{dir_.path(), dir_ / "run"};
  std::map<std::string, Report> reports_;
  std::vector<std::string> analysed_;
  int passes_ = 0;  // extraction passes asked for
};

// The six outer packages each meet a different fate: "l1" starts a chain of nested packages, "far"
// isn't in the file, "hidden" can't be extracted, "huge" is too large, "broken" fails during
// extraction, and "patch" is extracted but turns out to be of the wrong kind.
TEST_F(NestedScanRun, WholeRecursion) {
  Payload far = msi("far");
  far.location = "Not in this file";
  far.inspectable = false;
  Payload hidden = msi("hidden", std::nullopt, false);
  Payload huge = msi("huge");
  // Above 512 MB by either definition, so the declared size alone rules it out and nothing is
  // extracted.
  huge.size = 600000000;
  reports_["l1"] = msi_report({msi("l2")});
  reports_["l1"].tabs.push_back(
      actions_tab({"Action", "Kind", "When"},
                  {{"A", "VBScript", "InstallExecute"}, {"B", "VBScript", "not scheduled"}}));
  // A merge module is accepted as the result of analysis, and its payloads are followed, although
  // a payload listed with that kind isn't picked.
  reports_["l2"] = msi_report({msi("l3")}, "msm");
  reports_["l3"] = msi_report({msi("l4")});
  reports_["l4"] = msi_report({});
  reports_["patch"] = msi_report({}, "msp");
  const Report outer = msi_report({msi("l1"), far, hidden, huge, msi("broken"), msi("patch")});

  NestedScanStats stats;
  run_nested_scan("/outer.exe", outer, stats, ops());
  // The order is depth first: everything below "l1" is read before "patch". "l4" is missing
  // because it lies a level too deep, and "broken" because its extraction failed.
  EXPECT_EQ(analysed_, (std::vector<std::string>{"l1", "l2", "l3", "patch"}));
  EXPECT_EQ(stats.seen, 9u);  // six outer, three nested
  // Packages that are never extracted are counted first, then the others as
  // their pass reaches them; each package is read before the next is decoded.
  EXPECT_EQ(stats.unread_reasons, (std::vector<uint8_t>{0, 1, 2, 3, 5, 6}));
  // "l3" does list a package, but that one is beyond the depth limit, so no pass is spent on it.
  EXPECT_EQ(passes_, 3);  // one per file that has packages to extract: outer, l1, l2
  EXPECT_EQ(stats.vbscript, 2u);
  EXPECT_EQ(stats.vbscript_scheduled, 1u);
  EXPECT_EQ(stats.with_vbscript, 1u);
  // Nothing of this scan is left in the root.
  ASSERT_TRUE(fs::is_directory(root()));
  EXPECT_TRUE(fs::is_empty(root()));
  struct stat st {};
  ASSERT_EQ(::stat(root().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The packages of a solid Inno Setup installer come out of one pass over its
// chunk, with the setup data read once, whatever their number.
TEST_F(NestedScanRun, PackagesOfASolidChunkComeOutOfOnePass) {
  const fs::path exe = dir_ / "many.exe";
  {
    const auto f = testing::write_inno_installer(
        testing::inno_preset("many", testing::inno_version(6, 0, 0), true));
    std::ofstream(exe, std::ios::binary)
        .write(reinterpret_cast<const char*>(f.bytes.data()),
               static_cast<std::streamsize>(f.bytes.size()));
  }
  ScanRequest request;
  request.skip_signature = true;
  const Report report = analyse_file(exe.string(), request);
  ASSERT_EQ(nested_msi_payloads(report.payloads).size(), 300u);
  // The counters are running totals. They are sampled after analyse_file, so that its own reads
  // don't count, and compared as differences.
  const uint64_t reads = inno::extraction_work().setup_reads;
  const uint64_t passes = inno::extraction_work().chunk_passes;
  NestedScanStats stats;
  run_nested_scan(exe.string(), report, stats);
  EXPECT_EQ(inno::extraction_work().setup_reads - reads, 1u);
  EXPECT_EQ(inno::extraction_work().chunk_passes - passes, 1u);
  EXPECT_EQ(stats.seen, 300u);
  EXPECT_EQ(unread_summary(stats.unread_reasons),
            "300 not readable as a Windows Installer package");
  EXPECT_TRUE(fs::is_empty(root()));
}

TEST_F(NestedScanRun, ExpiredDeadline) {
  fs::create_directories(dir_ / "work");
  WorkFolder work{TempFile(dir_ / "work"), 0};
  NestedScanStats stats;
  // Already over when the scan starts, so both packages are still counted as seen but get reason 4
  // instead of being analysed.
  const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  scan_nested_payloads("/outer.exe", msi_report({msi("a"), msi("b")}), 1, past, work, stats, ops());
  EXPECT_EQ(stats.unread_reasons, (std::vector<uint8_t>{4, 4}));
  EXPECT_EQ(stats.seen, 2u);
  EXPECT_TRUE(analysed_.empty());
}

TEST_F(NestedScanRun, RootThatIsNotPrivate) {
  fs::create_directories(root());
  ::chmod(base().c_str(), 0700);
  // Two ways to be unsuitable: a folder open to every user, then a symbolic link. The parent is
  // set to 0700 beforehand so that only the root itself can be the cause.
  for (bool link : {false, true}) {
    fs::remove_all(root());
    if (link) {
      // The link's target is private, so a check that followed the link would accept it. The
      // refusal must come from the link itself.
      fs::create_directories(dir_ / "elsewhere");
      ::chmod((dir_ / "elsewhere").c_str(), 0700);
      fs::create_directory_symlink(dir_ / "elsewhere", root());
    } else {
      fs::create_directory(root());
      ::chmod(root().c_str(), 0777);
    }
    NestedScanStats stats;
    run_nested_scan("/outer.exe", msi_report({msi("a"), msi("b"), msi("c")}), stats, ops());
    EXPECT_EQ(stats.seen, 3u);
    // A refused root ends the scan before any analysis, yet each package is still reported, with
    // reason 5.
    EXPECT_EQ(stats.unread_reasons, (std::vector<uint8_t>{5, 5, 5}));
    EXPECT_EQ(unread_summary(stats.unread_reasons), "3 couldn't be extracted");
    EXPECT_TRUE(analysed_.empty());
  }
}

TEST_F(NestedScanRun, SweepRemovesOnlyStaleEntries) {
  fs::create_directories(root());
  ::chmod(base().c_str(), 0700);
  ::chmod(root().c_str(), 0700);
  // The age limit lies somewhere between 30 minutes and two hours. An entry dated in the future is
  // kept, so its negative age must not wrap round to a large one.
  const auto now = fs::file_time_type::clock::now();
  fs::create_directory(root() / "old");
  fs::last_write_time(root() / "old", now - std::chrono::hours(2));
  fs::create_directory(root() / "recent");
  fs::last_write_time(root() / "recent", now - std::chrono::minutes(30));
  fs::create_directory(root() / "future");
  fs::last_write_time(root() / "future", now + std::chrono::hours(2));
  NestedScanStats stats;
  run_nested_scan("/outer.exe", msi_report({msi("a")}), stats, ops());
  EXPECT_FALSE(fs::exists(root() / "old"));
  EXPECT_TRUE(fs::exists(root() / "recent"));
  EXPECT_TRUE(fs::exists(root() / "future"));
  // Nothing nested: no folders at all.
  fs::remove_all(base());
  run_nested_scan("/outer.exe", msi_report({}), stats, ops());
  EXPECT_FALSE(fs::exists(base()));
}

TEST(NestedScan, TempFileRemovesItsTree) {
  testing::TempDir dir;
  fs::create_directories(dir / "t" / "sub");
  std::ofstream(dir / "t" / "sub" / "f") << "x";
  { TempFile t(dir / "t"); }
  EXPECT_FALSE(fs::exists(dir / "t"));
  fs::create_directories(dir / "u");
  // The temporary's destructor runs after remove() has already deleted the folder, so it must cope
  // with a path that no longer exists.
  EXPECT_TRUE(TempFile(dir / "u").remove());
  EXPECT_FALSE(fs::exists(dir / "u"));
}

}  // namespace
}  // namespace tarnsight
