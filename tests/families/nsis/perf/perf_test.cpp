#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "../script_builder.h"
#include "formats/pe/pe.h"
#include "model/report.h"
#include "families/nsis/analyze.h"
#include "families/nsis/family.h"
#include "support/temp_dir.h"
#include "support/worker_job.h"

namespace tarnsight {
namespace {

using namespace nsis_test;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Processor time of this process: unlike the wall clock, it does not grow
// when the machine is busy with other work.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

uint64_t peak_memory_bytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return uint64_t(u.ru_maxrss) * 1024;
}

constexpr uint64_t kTwoGiB = 2ull << 30;

TEST(NsisPerf, LargeSolidInstallerWithItsUninstaller) {
  auto source = open_file_source(std::string(TARNSIGHT_FIXTURES_OUT) + "/nsis-perf/perf-solid.exe");
  ASSERT_TRUE(source);
  const double start = cpu_seconds();
  auto pe = parse_pe_headers(*source);
  ASSERT_TRUE(pe);
  Report r;
  ASSERT_TRUE(nsis_analyze(*source, *pe, r));
  const double took = cpu_seconds() - start;
  EXPECT_LT(took, 5.0);
  std::vector<std::string> ids;
  for (const Payload& p : r.payloads) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"nsis:file:1", "nsis:file:2", "nsis:header",
                                           "nsis:uninstaller:3"}));
  ASSERT_FALSE(r.tabs.empty());
  EXPECT_EQ(r.tabs.back().id, "nsis-uninstaller");
  RecordProperty("seconds", fmt::format("{:.2f}", took));
}

// Analyses a stored archive of the script, within 60 s and 2 GiB.
Report analyse_hostile(ScriptBuilder& b) {
  Bytes file(512, 0);
  append(file, non_solid_archive(b.bytes(), false, {}));
  b.entries.clear();
  b.entries.shrink_to_fit();
  MemorySource src(std::move(file));
  PeImage pe;
  pe.overlay.present = true;
  pe.overlay.start = 512;
  pe.image_end = 512;
  const auto start = Clock::now();
  Report r;
  EXPECT_TRUE(nsis_analyze(src, pe, r));
  EXPECT_LT(seconds_since(start), 60.0);
  EXPECT_LT(peak_memory_bytes(), kTwoGiB);
  return r;
}

TEST(NsisPerf, ThousandsOfFunctionsIntoOneSharedTail) {
  constexpr int32_t kEntries = 2000000, kCalls = 4000;
  ScriptBuilder b;
  b.entries.reserve(kEntries);
  const int32_t x = b.str("x");
  for (int32_t i = 0; i < kCalls; i++) b.add(ops::Call, {kCalls + 2 + i});
  b.add(ops::Return);
  while (b.entries.size() < size_t(kEntries - 1)) b.add(ops::DetailPrint, {x});
  b.add(ops::Return);
  b.section("Main", 17, 0, kCalls + 1);
  const Report r = analyse_hostile(b);
  const std::string script = fmt::format("1 sections, ");
  bool found = false;
  for (const Fact& f : r.facts) {
    if (f.label != "Script") continue;
    found = true;
    EXPECT_TRUE(f.value.starts_with(script)) << f.value;
    EXPECT_NE(f.value.find(" functions, 2000000 instructions;"), std::string::npos) << f.value;
  }
  EXPECT_TRUE(found);
}

TEST(NsisPerf, LongRunsOfMessageBoxGuardedEntries) {
  constexpr int32_t kEntries = 2000000;
  ScriptBuilder b;
  b.entries.reserve(kEntries);
  const int32_t x = b.str("x"), prompt = b.str("Go on?");
  // MessageBox MB_YESNO IDYES +2 / DetailPrint, repeated.
  while (b.entries.size() + 2 < size_t(kEntries)) {
    const int32_t i = int32_t(b.entries.size());
    b.add(ops::MessageBox, {4, prompt, 6, i + 3, 0});
    b.add(ops::DetailPrint, {x});
  }
  b.add(ops::Return);
  b.section("Main", 17, 0, kEntries);
  const nsis::NsisHeader header = b.header();
  const auto start = Clock::now();
  const nsis::ProgramModel m = nsis::build_program_model(header, false);
  // Every condition asks which answers lead to the entry.
  uint64_t worded = 0;
  for (uint64_t e = 0; e < m.header.entries.size(); e++) {
    if (nsis::owners_of(m, e).empty()) continue;
    const nsis::EntryCondition c = nsis::entry_condition(m, e);
    if (c.text && c.text->starts_with("Only if the user")) worded++;
  }
  EXPECT_GT(worded, 0u);
  EXPECT_LT(seconds_since(start), 60.0);
  EXPECT_LT(peak_memory_bytes(), kTwoGiB);
  const Report r = analyse_hostile(b);
  EXPECT_FALSE(r.tabs.empty());
}


// This process's own resident memory now.
uint64_t resident_memory_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// An 80 MB item is written as it is decoded, never held whole.
TEST(NsisPerf, ExtractingALargeItemHoldsLittleOfIt) {
  // A forked child starts with this process's resident pages counted as its
  // own, so the figure only means something from a small process (as CTest
  // runs every test in one of its own).
  if (resident_memory_bytes() > (32ull << 20)) GTEST_SKIP() << "run this test on its own";
  testing::TempDir tmp;
  const std::string out = (tmp / "text.txt").string();
  const nlohmann::json job = {
      {"op", "extract_to"},
      {"path", std::string(TARNSIGHT_FIXTURES_OUT) + "/nsis-perf/perf-solid.exe"},
      {"payload_id", "nsis:file:2"},
      {"out", out}};
  const auto run = testing::run_worker_measured(job.dump());
  EXPECT_TRUE(testing::exited_cleanly(run));
  const uint64_t peak = run.peak_bytes;
  EXPECT_EQ(run.reply, "{\"ok\":80000000}");
  EXPECT_EQ(std::filesystem::file_size(out), 80000000u);
  EXPECT_LT(peak, 64ull << 20);
  RecordProperty("peak_mb", fmt::format("{}", peak >> 20));
}

}  // namespace
}  // namespace tarnsight
