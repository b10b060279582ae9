// Hostile headers: strings and records that name each other many times over,
// offsets and counts that point anywhere. Every case must end quickly with a
// bounded result.
#include <gtest/gtest.h>

#include <chrono>
#include <utility>

#include "families/nsis/family.h"
#include "families/nsis/header.h"
#include "families/nsis/program.h"
#include "families/nsis/script.h"
#include "families/nsis/walk.h"
#include "formats/pe/pe.h"
#include "model/report.h"
#include "script_builder.h"
#include "support/cpu_time.h"

namespace tarnsight::nsis {
namespace {

using namespace nsis_test;

std::string repeated(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; i++) out += piece;
  return out;
}

Report analyse(ScriptBuilder& b) {
  Bytes file(512, 0);
  append(file, non_solid_archive(b.bytes(), false, {}));
  MemorySource source(file);
  PeImage pe;
  pe.overlay.present = true;
  pe.overlay.start = 512;
  pe.image_end = 512;
  pe.machine = 0x14C;
  Report report;
  auto ok = nsis_analyze(source, pe, report);
  EXPECT_TRUE(ok) << (ok ? "" : ok.error());
  return report;
}

// A language string that names itself (or the next one) hundreds of times used
// to expand once per reference at every level: hundreds to the sixth power.
// One rendering now expands at most 64 of them.
TEST(NsisHostile, LanguageStringsNamingThemselvesStayBounded) {
  struct Case {
    const char* name;
    std::vector<std::string> language;
  };
  const Case cases[] = {
      {"self", {"A" + repeated(lang(0), 500)}},
      {"chain",
       {repeated(lang(1), 400), repeated(lang(2), 400), repeated(lang(3), 400),
        repeated(lang(4), 400), repeated(lang(5), 400), repeated(lang(6), 400), "x"}},
      {"empty leaves",
       {repeated(lang(1), 400), repeated(lang(2), 400), repeated(lang(3), 400),
        repeated(lang(4), 400), repeated(lang(5), 400), ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptBuilder b;
    b.language = c.language;
    const int32_t top = b.str("<" + lang(0) + ">");
    const NsisHeader h = b.header();
    uint64_t expansions = 0;
    const std::string text = render_nsis_string(h, top, expansions);
    EXPECT_EQ(expansions, 64u);
    EXPECT_LT(text.size(), 2u << 20);
    EXPECT_TRUE(text.starts_with("<"));
    EXPECT_TRUE(text.ends_with(">"));
  }
}

// Nested language strings of a real size still expand in full.
TEST(NsisHostile, ShallowLanguageStringsStillExpand) {
  ScriptBuilder b;
  b.language = {"Setup of " + lang(1), lang(2) + " " + lang(2), "Kit"};
  const int32_t top = b.str(lang(0) + "!");
  const NsisHeader h = b.header();
  EXPECT_EQ(render_nsis_string(h, top), "Setup of Kit Kit!");
}

// Output folders built from $OUTDIR many times over, level after level.
TEST(NsisHostile, RepeatedFolderSubstitutionStaysBounded) {
  StringPart outdir;
  outdir.kind = StringPart::Kind::Var;
  outdir.value = 22;
  StringPart wide_text;
  wide_text.text = std::string(60000, 'x');
  const std::vector<StringPart> many(1000, outdir);
  std::vector<StringPart> level = {wide_text};
  for (int i = 0; i < 5; i++) level = substitute_variable(many, 22, level);
  size_t text = 0;
  for (const StringPart& p : level) text += p.text.size();
  EXPECT_LE(level.size(), 5000u);
  EXPECT_LE(text, 1u << 20);

  // A few references are all replaced.
  StringPart sep;
  sep.text = "\\";
  const std::vector<StringPart> two = {outdir, sep, outdir};
  const auto out = substitute_variable(two, 22, {wide_text});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].text.size(), 60000u);
  EXPECT_EQ(out[2].text.size(), 60000u);
}

// Thousands of lines quoting one 60 000-character string: the listing stops
// at a size a report can carry, and says where.
TEST(NsisHostile, ListingOfLongStringsStopsBySize) {
  ScriptBuilder b;
  const int32_t wide_text = b.str(std::string(60000, 'w'));
  b.entries.assign(3000, Entry{ops::DetailPrint, {wide_text}});
  b.section("All", 1, 0, 3000);
  const ProgramModel m = build_program_model(b.header(), false);
  const std::string listing = write_script_listing(m);
  EXPECT_LT(listing.size(), 10u << 20);
  EXPECT_NE(listing.find("\n      0  DetailPrint \"www"), std::string::npos);
  EXPECT_NE(listing.find(" lines (3000 entries total)\n"), std::string::npos);
}

// Thousands of reached instructions that each name a 60 000-character path:
// the tables stop once they have rendered their budget, and a note says so.
TEST(NsisHostile, EntryWalkStopsAfterItsTextBudget) {
  ScriptBuilder b;
  const int32_t wide_text = b.str(std::string(60000, 'd'));
  for (int i = 0; i < 1500; i++) b.add(ops::Delete, {wide_text});
  b.add(ops::Return);
  b.section("Main", 17, 0, int32_t(b.entries.size()));
  const Report report = analyse(b);
  bool noted = false;
  for (const Note& n : report.notes) {
    noted = noted || n.title == "Only part of the NSIS script is shown in the tables";
  }
  EXPECT_TRUE(noted);
  size_t deletes = 0;
  for (const Tab& tab : report.tabs) {
    for (const tarnsight::Block& block : tab.blocks) {
      if (auto* t = std::get_if<Table>(&block.base()); t && t->id == "nsis-other") {
        deletes = t->rows.size();
      }
    }
  }
  EXPECT_GT(deletes, 100u);
  EXPECT_LT(deletes, 1500u);
}

// A thousand File instructions that each name a 60 000-character path: the
// model keeps the files up to its text budget and says where it stopped.
TEST(NsisHostile, InstalledFileListStopsAfterItsTextBudget) {
  ScriptBuilder b;
  const int32_t wide_text = b.str(std::string(60000, 'f'));
  for (int i = 0; i < 1500; i++) b.add(ops::File, {0, wide_text, 0});
  b.add(ops::Return);
  b.section("Main", 17, 0, int32_t(b.entries.size()));
  const ProgramModel m = build_program_model(b.header(), false);
  ASSERT_TRUE(m.installed_files_cut_at);
  EXPECT_GT(m.installed_files.size(), 100u);
  EXPECT_LT(m.installed_files.size(), 1500u);
  EXPECT_EQ(*m.installed_files_cut_at, m.installed_files.size());

  // A list of ordinary size is whole.
  ScriptBuilder small;
  for (int i = 0; i < 50; i++) small.add(ops::File, {0, small.str("f.txt"), 0});
  small.add(ops::Return);
  small.section("Main", 17, 0, int32_t(small.entries.size()));
  const ProgramModel whole = build_program_model(small.header(), false);
  EXPECT_FALSE(whole.installed_files_cut_at);
  EXPECT_EQ(whole.installed_files.size(), 50u);
}

// Tens of thousands of distinct switches pushed before calls: each is
// compared with those seen before it by lookup, not by a scan of all of them,
// so the work grows with the switches, not with their pairs.
TEST(NsisHostile, ManyDistinctSwitchesListQuickly) {
  auto model = [](int switches) {
    ScriptBuilder b;
    const int32_t cmdline = b.str(var(20));
    for (int i = 0; i < switches; i++) {
      b.add(ops::Push, {cmdline});
      b.add(ops::Push, {b.str("/s" + std::to_string(i))});
      b.add(ops::Call, {0});
    }
    b.add(ops::Return);
    const int32_t helper = int32_t(b.entries.size());
    b.add(ops::Return);
    for (auto& e : b.entries) {
      if (e.raw == ops::Call) e.p[0] = helper + 1;
    }
    b.section("Main", 1, 0, helper);
    return build_program_model(b.header(), false);
  };
  constexpr int kSwitches = 40000;
  const ProgramModel few = model(kSwitches / 32);
  const ProgramModel m = model(kSwitches);
  const auto small = testing::thread_cpu_time_of([&] { (void)nsis_tab_tables(few); });
  std::vector<Table> tables;
  const auto large = testing::thread_cpu_time_of([&] { tables = nsis_tab_tables(m); });
  EXPECT_TRUE(testing::grows_linearly(large, small, 32));
  const Table* switches = nullptr;
  for (const Table& t : tables) {
    if (t.id == "nsis-switches") switches = &t;
  }
  ASSERT_TRUE(switches);
  ASSERT_EQ(switches->rows.size(), size_t(kSwitches));
  EXPECT_EQ(switches->rows.back()[0], "/s" + std::to_string(kSwitches - 1));
}

// The processor time `analyse` spends on the script `b`, and its report.
std::pair<Report, std::chrono::nanoseconds> timed_analyse(ScriptBuilder& b) {
  Report report;
  const auto took = testing::thread_cpu_time_of([&] { report = analyse(b); });
  return {std::move(report), took};
}

// One right-click verb written for tens of thousands of file types: each type
// is checked against those listed by lookup, and all are told in one change.
TEST(NsisHostile, VerbForManyFileTypesGroupsQuickly) {
  auto script = [](int types) {
    ScriptBuilder b;
    const int32_t command = b.str("open.exe");
    for (int i = 0; i < types; i++) {
      const std::string key = "SystemFileAssociations\\.t" + std::to_string(i) + "\\shell\\Open";
      b.add(ops::WriteReg, {int32_t(0x80000000u), b.str(key), 0, command, 1, 0});
    }
    b.add(ops::Return);
    b.section("Main", 17, 0, int32_t(b.entries.size()));
    return b;
  };
  constexpr int kTypes = 40000;
  ScriptBuilder few = script(kTypes / 32), many = script(kTypes);
  const auto small = timed_analyse(few).second;
  const auto [report, large] = timed_analyse(many);
  EXPECT_TRUE(testing::grows_linearly(large, small, 32));
  size_t verbs = 0;
  for (const Change& c : report.changes) {
    if (c.summary.find("for 40000 file types: .t0, .t1, ") != std::string::npos) verbs++;
  }
  EXPECT_EQ(verbs, 1u);
}

// A function reached only behind a check, placed after tens of thousands of
// other functions, with thousands of commands: the condition of each command
// finds its function by lookup, not by a scan of all functions.
TEST(NsisHostile, ConditionsInALateFunctionAreQuick) {
  auto script = [](int functions, int commands) {
    ScriptBuilder b;
    const int32_t tiny = 3 + functions;
    const int32_t late = tiny + functions;
    b.add(ops::IfFileExists, {b.str("C:\\flag"), 0, 3});
    b.add(ops::Call, {late + 1});
    for (int i = 0; i < functions; i++) b.add(ops::Call, {tiny + i + 1});
    b.add(ops::Return);
    for (int i = 0; i < functions; i++) b.add(ops::Return);
    const int32_t command = b.str("C:\\Tools\\run.exe");
    for (int i = 0; i < commands; i++) b.add(ops::Exec, {command, 0, 0});
    b.add(ops::Return);
    b.section("Main", 17, 0, tiny);
    return b;
  };
  constexpr int kFunctions = 20000, kCommands = 20000;
  ScriptBuilder few = script(kFunctions / 32, kCommands / 32), many = script(kFunctions, kCommands);
  const auto small = timed_analyse(few).second;
  const auto [report, large] = timed_analyse(many);
  EXPECT_TRUE(testing::grows_linearly(large, small, 32));
  size_t runs = 0;
  for (const Change& c : report.changes) runs += c.category == ChangeCategory::RunsCode ? 1 : 0;
  EXPECT_EQ(runs, size_t(kCommands));
}

}  // namespace
}  // namespace tarnsight::nsis
