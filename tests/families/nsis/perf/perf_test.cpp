#include <fmt/format.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "../script_builder.h"
#include "families/nsis/conditions.h"
#include "families/nsis/family.h"
#include "formats/pe/pe.h"
#include "model/report.h"
#include "support/cpu_time.h"
#include "support/temp_dir.h"
#include "support/worker_job.h"

namespace tarnsight {
namespace {

using namespace nsis_test;
uint64_t peak_memory_bytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return uint64_t(u.ru_maxrss) * 1024;
}

constexpr uint64_t kTwoGiB = 2ull << 30;

// liblzma decoding the raw LZMA stream that follows the installer's
// FirstHeader to its end, into a small buffer; the bytes it gave.
uint64_t decode_with_liblzma(const Bytes& file) {
  static constexpr uint8_t kMagic[] = {0xEF, 0xBE, 0xAD, 0xDE, 'N', 'u', 'l', 'l',
                                       's',  'o',  'f',  't',  'I', 'n', 's', 't'};
  const auto at = std::search(file.begin(), file.end(), std::begin(kMagic), std::end(kMagic));
  if (at == file.end() || at - file.begin() < 4) return 0;
  const size_t start = size_t(at - file.begin()) - 4 + 28;
  // The .lzma form: the 5 property bytes, an unknown size, the coded bytes.
  Bytes alone(file.begin() + ptrdiff_t(start), file.begin() + ptrdiff_t(start) + 5);
  alone.insert(alone.end(), 8, 0xFF);
  alone.insert(alone.end(), file.begin() + ptrdiff_t(start) + 5, file.end());
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&s, UINT64_MAX) != LZMA_OK) return 0;
  std::vector<uint8_t> out(1 << 20);
  s.next_in = alone.data();
  s.avail_in = alone.size();
  for (;;) {
    s.next_out = out.data();
    s.avail_out = out.size();
    // makensis writes no end marker: the stream ends with its input.
    if (lzma_code(&s, LZMA_FINISH) != LZMA_OK) break;
  }
  const uint64_t total = s.total_out;
  lzma_end(&s);
  return total;
}

// The report reads the uninstaller behind 100 MB of one solid LZMA stream, so
// it decodes all of it: it costs no more than a few times what liblzma takes
// to decode that stream here.
TEST(NsisPerf, LargeSolidInstallerWithItsUninstaller) {
  const std::string path = std::string(TARNSIGHT_FIXTURES_OUT) + "/nsis-perf/perf-solid.exe";
  auto source = open_file_source(path);
  ASSERT_TRUE(source);
  const Bytes file = source->read_vec_at(0, source->len(), source->len()).value();
  uint64_t decoded = 0;
  const auto liblzma = testing::thread_cpu_time_of([&] { decoded = decode_with_liblzma(file); });
  EXPECT_GT(decoded, 100000000u);
  Report r;
  const auto took = testing::thread_cpu_time_of([&] {
    auto pe = parse_pe_headers(*source);
    ASSERT_TRUE(pe);
    ASSERT_TRUE(nsis_analyze(*source, *pe, r));
  });
  EXPECT_TRUE(testing::at_most_times(took, 3, liblzma));
  std::vector<std::string> ids;
  for (const Payload& p : r.payloads) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"nsis:file:1", "nsis:file:2", "nsis:header",
                                           "nsis:uninstaller:3"}));
  ASSERT_FALSE(r.tabs.empty());
  EXPECT_EQ(r.tabs.back().id, "nsis-uninstaller");
  RecordProperty("ratio", fmt::format("{:.2f}", double(took.count()) / double(liblzma.count())));
}

// Analyses a stored archive of the script; the report and the processor time
// it took. This process's peak stays within 2 GiB (about 400 MiB with the
// scripts themselves; reaches kept for every walk would take many GiB).
std::pair<Report, std::chrono::nanoseconds> analyse_hostile(ScriptBuilder& b) {
  Bytes file(512, 0);
  append(file, non_solid_archive(b.bytes(), false, {}));
  b.entries.clear();
  b.entries.shrink_to_fit();
  MemorySource src(std::move(file));
  PeImage pe;
  pe.overlay.present = true;
  pe.overlay.start = 512;
  pe.image_end = 512;
  Report r;
  const auto took = testing::thread_cpu_time_of([&] { EXPECT_TRUE(nsis_analyze(src, pe, r)); });
  EXPECT_LT(peak_memory_bytes(), kTwoGiB);
  return {std::move(r), took};
}

// One section of `entries` DetailPrint: the analysis a hostile script of that
// length is measured against.
ScriptBuilder plain_script(int32_t entries) {
  ScriptBuilder b;
  b.entries.reserve(size_t(entries));
  const int32_t x = b.str("x");
  while (b.entries.size() < size_t(entries - 1)) b.add(ops::DetailPrint, {x});
  b.add(ops::Return);
  b.section("Main", 17, 0, 0);
  return b;
}

// The walks of the functions stop at the model's budget of reach entries
// (without it, 4,000 walks of the whole tail: eight billion entries), and the
// analysis costs a few times that of a plain script of the same length.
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
  {
    const nsis::ProgramModel m = nsis::build_program_model(b.header(), false);
    uint64_t held = 0;
    for (const nsis::CodeReach& reach : m.reaches) held += reach.entries.size();
    EXPECT_LE(held, nsis::ModelLimits{}.reach_entries + kEntries);
  }
  ScriptBuilder plain = plain_script(kEntries);
  const auto reference = analyse_hostile(plain).second;
  const auto [r, took] = analyse_hostile(b);
  EXPECT_TRUE(testing::at_most_times(took, 40, reference));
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

// Every condition asks which answers lead to the entry; those walks draw on
// the model's budget of visits, so 2,000,000 entries behind a million
// branches cost no more than a few times a plain script of that length.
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
  {
    const nsis::ProgramModel m = nsis::build_program_model(b.header(), false);
    const uint64_t budget = m.can_reach_budget;
    uint64_t worded = 0;
    for (uint64_t e = 0; e < m.header.entries.size(); e++) {
      if (nsis::owners_of(m, e).empty()) continue;
      const nsis::EntryCondition c = nsis::entry_condition(m, e);
      if (c.text && c.text->starts_with("Only if the user")) worded++;
    }
    EXPECT_GT(worded, 0u);
    EXPECT_LT(m.can_reach_budget, budget);  // the walks drew on it
  }
  EXPECT_LT(peak_memory_bytes(), kTwoGiB);
  ScriptBuilder plain = plain_script(kEntries);
  const auto reference = analyse_hostile(plain).second;
  const auto [r, took] = analyse_hostile(b);
  EXPECT_TRUE(testing::at_most_times(took, 40, reference));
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
  EXPECT_LT(peak, 64ull << 20);  // about 20 MiB
  RecordProperty("peak_mb", fmt::format("{}", peak >> 20));
}

}  // namespace
}  // namespace tarnsight
