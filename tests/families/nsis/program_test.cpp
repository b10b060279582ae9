/*
 * Checks, on small hand-built scripts, how NSIS control flow is followed and what program model is
 * drawn from it. The first tests give single instructions and short lists straight to the flow
 * functions. The later ones fill a ScriptBuilder, pass its header to build_program_model and read
 * names, reach classes, owners, install scope and file paths from the result. Entry order matters
 * throughout: expected values are entry indexes, while jump and call operands hold the index plus
 * one, so inserting an entry shifts both.
 */
#include "families/nsis/program.h"

#include <gtest/gtest.h>

#include "script_builder.h"

namespace tarnsight::nsis {
namespace {

using namespace nsis_test;

// Parameters not given are filled with zero, and a zero jump operand means the next entry, so a
// short list such as {0} is still a complete instruction. Both opcode fields get the same value,
// as if no renumbering applied.
ScriptEntry entry(uint32_t opcode, std::array<int32_t, 6> p = {}) {
  ScriptEntry e;
  e.opcode = opcode;
  e.raw_opcode = opcode;
  e.params = p;
  return e;
}

// Copies the successor list into a vector so that one EXPECT_EQ can compare it. The order is kept,
// so the cases also fix the order in which successors are given.
std::vector<uint64_t> targets(const Successors& s) { return {s.list().begin(), s.list().end()}; }

// Each instruction is treated as standing at entry 5. A jump operand of 0 leads to 6, a positive n
// leads to n - 1, and a negative one names a variable, which makes the result Dynamic with no
// targets.
TEST(NsisControlFlow, Successors) {
  using K = Successors::Kind;
  struct Case {
    const char* name;
    ScriptEntry e;
    K kind;
    std::vector<uint64_t> targets;
  };
  // MessageBox packs two answers into its third parameter, and each half switches on one of the
  // jumps that follow. 0x00060007 uses both, so 11 and 21 add entries 10 and 20 to the
  // fall-through 6. With 7 alone the second jump is ignored, even when it is -1. Repeated targets
  // appear once: IntCmp with jumps 0, 0 and 9 gives 6 and 8, not 6 twice.
  const Case cases[] = {
      {"Return", entry(ops::Return), K::Return, {}},
      {"Abort", entry(ops::Abort), K::Stop, {}},
      {"Quit", entry(ops::Quit), K::Stop, {}},
      {"Goto next", entry(ops::Goto, {0}), K::Targets, {6}},
      {"Goto 3", entry(ops::Goto, {3}), K::Targets, {2}},
      {"Goto variable", entry(ops::Goto, {-2}), K::Dynamic, {}},
      {"Call continues", entry(ops::Call, {40}), K::Targets, {6}},
      {"MessageBox without answers", entry(ops::MessageBox, {4, 1, 0, 9, 9}), K::Targets, {6}},
      {"MessageBox answer to next", entry(ops::MessageBox, {4, 1, 7, 0, 0}), K::Targets, {6}},
      {"MessageBox two answers",
       entry(ops::MessageBox, {4, 1, 0x00060007, 11, 21}),
       K::Targets,
       {6, 10, 20}},
      {"MessageBox unused negative jump",
       entry(ops::MessageBox, {4, 1, 7, 3, -1}),
       K::Targets,
       {6, 2}},
      {"MessageBox through a variable", entry(ops::MessageBox, {4, 1, 7, -1, 0}), K::Dynamic, {}},
      {"IntCmp repeats dropped", entry(ops::IntCmp, {1, 2, 0, 0, 9}), K::Targets, {6, 8}},
      {"IfFileExists one variable", entry(ops::IfFileExists, {1, 0, -1}), K::Dynamic, {}},
      {"IfFlag", entry(ops::IfFlag, {2, 0}), K::Targets, {1, 6}},
      {"IsWindow", entry(ops::IsWindow, {0, 4, 5}), K::Targets, {3, 4}},
  };
  for (const Case& c : cases) {
    const Successors s = instruction_successors(c.e, 5);
    EXPECT_EQ(s.kind, c.kind) << c.name;
    EXPECT_EQ(targets(s), c.targets) << c.name;
  }
}

// Holds the three parallel lists of a CodeReach: always[i] and guard[i] describe entries[i]. The
// lists must keep equal length and order.
struct Shape {
  std::vector<uint32_t> entries;
  std::vector<bool> always;
  std::vector<uint32_t> guard;
};

// Without a range the walk may use the whole list. The start is checked here, so the tests compare
// only the remaining lists.
Shape shape_of(const std::vector<ScriptEntry>& list, uint64_t start,
               std::optional<std::pair<uint64_t, uint64_t>> range = std::nullopt) {
  CodeReach r = reachable_entries(list, start, range);
  EXPECT_EQ(r.start, start);
  return {r.entries, r.always, r.guard};
}

TEST(NsisControlFlow, ReachAlwaysAndGuards) {
  const uint32_t none = kNoGuard;
  // 0 jumps over 1 when the file exists; 2 runs either way.
  const std::vector<ScriptEntry> skip = {entry(ops::IfFileExists, {1, 3, 0}),
                                         entry(ops::DetailPrint), entry(ops::DetailPrint),
                                         entry(ops::Return)};
  Shape s = shape_of(skip, 0);
  EXPECT_EQ(s.entries, (std::vector<uint32_t>{0, 1, 2, 3}));
  // Both ways out of entry 0 meet again at 2, so 2 and 3 run whatever the test finds. Entry 1 lies
  // on one way only and takes 0 as its guard.
  EXPECT_EQ(s.always, (std::vector<bool>{true, false, true, true}));
  EXPECT_EQ(s.guard, (std::vector<uint32_t>{none, 0, none, none}));

  // The guard is the nearest branch up the dominator chain, past plain entries.
  const std::vector<ScriptEntry> chain = {entry(ops::StrCmp, {1, 2, 0, 4}), entry(ops::DetailPrint),
                                          entry(ops::DetailPrint), entry(ops::Return)};
  s = shape_of(chain, 0);
  // StrCmp goes on to 1 or jumps with operand 4 to entry 3. Entry 2 is dominated first by 1, a
  // plain entry, so the search for its guard goes on up to 0. Entry 3 is on both ways and needs no
  // guard.
  EXPECT_EQ(s.always, (std::vector<bool>{true, false, false, true}));
  EXPECT_EQ(s.guard, (std::vector<uint32_t>{none, 0, 0, none}));

  // A loop without an exit, and code that always ends the script.
  s = shape_of({entry(ops::Goto, {1})}, 0);
  EXPECT_EQ(s.entries, (std::vector<uint32_t>{0}));
  // Operand 1 sends entry 0 back to itself, so no path gets to the exit. "Always" is measured
  // against paths that reach the exit, which leaves even the start entry false.
  EXPECT_EQ(s.always, (std::vector<bool>{false}));
  EXPECT_EQ(s.guard, (std::vector<uint32_t>{none}));
  s = shape_of({entry(ops::IfFileExists, {1, 0, 3}), entry(ops::Abort), entry(ops::Quit)}, 0);
  // Operands 0 and 3 lead to Abort at 1 and Quit at 2. Neither counts as reaching the exit, so the
  // branch itself is not marked as always run, though both ends still have it as guard.
  EXPECT_EQ(s.always, (std::vector<bool>{false, false, false}));
  EXPECT_EQ(s.guard, (std::vector<uint32_t>{none, 0, 0}));

  // A range keeps the walk inside it; a jump out of it leads to the exit.
  const std::vector<ScriptEntry> ranged = {entry(ops::DetailPrint), entry(ops::IfFlag, {9, 0}),
                                           entry(ops::DetailPrint), entry(ops::DetailPrint),
                                           entry(ops::Return)};
  // The range is half open: (0, 3) admits entries 0, 1 and 2. IfFlag's operand 9 leads to entry 8,
  // outside it, so that way goes to the exit and entry 2 is on just one of two ways. That is why 2
  // is guarded by 1.
  s = shape_of(ranged, 0, std::pair<uint64_t, uint64_t>(0, 3));
  EXPECT_EQ(s.entries, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(s.always, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(s.guard, (std::vector<uint32_t>{none, none, 1}));

  // A dynamic jump ends its path; a start past the end reaches nothing.
  CodeReach d = reachable_entries(std::vector<ScriptEntry>{entry(ops::Goto, {-1})}, 0, {});
  EXPECT_TRUE(d.dynamic_jump);
  // Unlike the endless loop or Abort, a jump through a variable counts as a way out, so the entry
  // before it still is always run.
  EXPECT_EQ(d.always, (std::vector<bool>{true}));
  EXPECT_TRUE(reachable_entries(skip, 9, {}).entries.empty());
  EXPECT_TRUE(always_in_reach(reachable_entries(skip, 0, {}), 2));
  // Entry 7 is not in the reach at all. The lookup must answer false for it rather than fail.
  EXPECT_FALSE(always_in_reach(reachable_entries(skip, 0, {}), 7));
}

// Sections, callbacks, pages and calls, with the names and classes they give.
ScriptBuilder program_script() {
  ScriptBuilder b;
  // Filling the list first fixes the indexes, and each unassigned entry falls through to the next.
  // Function 10 is therefore the DetailPrint at 10 followed by the Return at 11. Entries 70 and 71
  // have no caller and serve as code that nobody owns.
  b.entries.resize(72, Entry{ops::DetailPrint, {}});
  auto at = [&](size_t i, uint32_t op, std::array<int32_t, 6> p = {}) { b.entries[i] = {op, p}; };
  at(0, ops::Call, {11});  // func_10, always
  at(1, ops::StrCmp, {b.str("a"), b.str("b"), 0, 4});
  at(2, ops::Call, {21});  // func_20, only when the strings match
  at(3, ops::Return);
  at(4, ops::Call, {11});
  at(5, ops::Call, {31});  // func_30, from the optional section
  at(6, ops::Return);
  at(11, ops::Return);
  at(21, ops::Return);
  at(30, ops::Call, {0});  // through a variable
  at(31, ops::Return);
  at(41, ops::Return);
  at(50, ops::Call, {41});  // reaches .onInit as a call first
  at(51, ops::Return);
  at(60, ops::Call, {61});  // calls itself
  at(61, ops::Return);
  at(71, ops::Return);
  b.section("-Core", 1, 0, 4);
  b.section("Tools", 0, 4, 3);
  b.section("", 2, 7, 0);  // a group marker
  // Callback 9 points to 5000, far past the 72 entries, and must not produce a function. Entry 50
  // is both callback 4 and a page function, which tests how two kinds of reference to one entry
  // are merged.
  b.callbacks = {{0, 40}, {3, 60}, {4, 50}, {9, 5000}};
  b.pages = {{2, -1, 50, -1}};
  return b;
}

TEST(NsisProgramModel, FunctionsNamesAndClasses) {
  ScriptBuilder b = program_script();
  const ProgramModel m = build_program_model(b.header(), false);
  ASSERT_EQ(m.sections.size(), 3u);
  // Labels, reaches and classes share one index. Sections take the first places in script order,
  // so 0 to 2 are sections here, and a function finds its own place through its reach field.
  EXPECT_EQ(m.owner_labels[0], "section '-Core'");
  EXPECT_EQ(m.owner_labels[2], "section '#2'");
  EXPECT_EQ(m.sections[1].start, 4u);
  EXPECT_EQ(m.sections[1].end, 7u);
  EXPECT_TRUE(m.reaches[2].entries.empty());

  struct Want {
    uint64_t entry;
    std::string name;
    ReachClass c;
    size_t refs;
  };
  // One function can be referenced in several ways. Entry 40 is called from the interactive
  // function 50 and is also .onInit: it takes the callback's name, not func_40, and the stronger
  // class Always. Entry 60 calls itself, which adds a reference but does not lift it above
  // Conditional.
  const Want wants[] = {{10, "func_10", ReachClass::Always, 1},
                        {20, "func_20", ReachClass::Conditional, 1},
                        {30, "func_30", ReachClass::Optional, 1},
                        {40, ".onInit", ReachClass::Always, 2},
                        {50, "page0_directory_show", ReachClass::Interactive, 2},
                        {60, ".onUserAbort", ReachClass::Conditional, 2}};
  // Six functions remain because neither the callback past the end nor the call through a variable
  // at entry 30 adds one.
  ASSERT_EQ(m.functions.size(), std::size(wants));
  for (const Want& w : wants) {
    SCOPED_TRACE(w.name);
    const NsisFunction& f = m.functions.at(w.entry);
    EXPECT_EQ(f.name, w.name);
    EXPECT_EQ(f.refs.size(), w.refs);
    EXPECT_EQ(m.classes[f.reach], w.c);
    EXPECT_EQ(m.reaches[f.reach].start, w.entry);
    EXPECT_EQ(m.owner_labels[f.reach], "function " + w.name);
    EXPECT_EQ(m.names.at(w.entry), w.name);
  }
  EXPECT_EQ(m.functions.at(40).refs[0].kind, FunctionRef::Kind::Called);
  EXPECT_EQ(m.functions.at(40).refs[1].callback, ".onInit");
  EXPECT_EQ(m.functions.at(50).refs[0].kind, FunctionRef::Kind::Page);
  EXPECT_EQ(m.functions.at(50).refs[1].callback, ".onGUIInit");
  EXPECT_EQ(m.functions.at(60).refs[1].kind, FunctionRef::Kind::Called);

  EXPECT_EQ(m.classes[0], ReachClass::Always);
  EXPECT_EQ(m.classes[1], ReachClass::Optional);
  EXPECT_EQ(m.classes[2], ReachClass::Unreached);
  EXPECT_TRUE(m.dynamic_call);
  EXPECT_FALSE(m.has_components_page);
  EXPECT_EQ(m.names.at(0), "section_0");
  EXPECT_EQ(m.names.at(4), "section_1");
  EXPECT_EQ(m.names.at(7), "section_2");
  // Entry 3 gets a label because the StrCmp at 1 jumps to it with operand 4. Entry 70 is the
  // target of no jump, call or table, so it has no name.
  EXPECT_EQ(m.names.at(3), "label_3");
  EXPECT_FALSE(m.names.count(70));

  // Owners and the best owner of an entry.
  EXPECT_EQ(std::vector<uint32_t>(owners_of(m, 0).begin(), owners_of(m, 0).end()),
            std::vector<uint32_t>{0});
  EXPECT_TRUE(owners_of(m, 70).empty());
  // For an entry outside each reach, the answer is a value with found set to false and class
  // Unreached, so callers should check found before using the reach index.
  const EntryOwner off = entry_owner(m, 70);
  EXPECT_FALSE(off.found);
  EXPECT_EQ(off.reach_class, ReachClass::Unreached);
  // Entry 2 belongs to section 0, whose class is Always, but it runs only when the strings
  // compared at entry 1 match. The class of an entry is lowered to Conditional in that case, while
  // entry 10 keeps the Always of its function.
  const EntryOwner guarded = entry_owner(m, 2);
  EXPECT_TRUE(guarded.found);
  EXPECT_EQ(guarded.reach, 0u);
  EXPECT_EQ(guarded.reach_class, ReachClass::Conditional);
  EXPECT_EQ(entry_owner(m, 10).reach_class, ReachClass::Always);
}

TEST(NsisProgramModel, SectionClassesFollowTheComponentsPage) {
  struct Case {
    std::string name;
    uint32_t flags;
    bool components;
    ReachClass want;
  };
  // A components page lets the user untick a section, so flags 1 gives Default with the page and
  // Always without it. A name that is empty or starts with '-' is not offered there, so it stays
  // Always. Group markers are Unreached even though the section here is given two entries.
  const Case cases[] = {
      {"Extras", 1, true, ReachClass::Default},
      {"Extras", 1, false, ReachClass::Always},
      {"-Hidden", 1, true, ReachClass::Always},
      {"Locked", 17, true, ReachClass::Always},
      {"", 1, true, ReachClass::Always},
      {"Extras", 0, true, ReachClass::Optional},
      {"Group", 1 | 2, true, ReachClass::Unreached},
      {"End", 4, true, ReachClass::Unreached},
  };
  for (const Case& c : cases) {
    ScriptBuilder b;
    b.add(ops::DetailPrint);
    b.add(ops::Return);
    b.section(c.name, c.flags, 0, 2);
    if (c.components) b.pages = {{1}};
    const ProgramModel m = build_program_model(b.header(), false);
    EXPECT_EQ(m.has_components_page, c.components);
    EXPECT_EQ(m.classes[0], c.want) << c.name << " flags " << c.flags;
  }
}

TEST(NsisProgramModel, EmptyScriptsAndLimits) {
  ScriptBuilder empty;
  empty.section("A", 1, 0, 5);
  empty.section("B", 1, -3, -1);
  const ProgramModel e = build_program_model(empty.header(), false);
  ASSERT_EQ(e.reaches.size(), 2u);
  EXPECT_TRUE(e.reaches[0].entries.empty());
  // The start of -3 comes out as 0. Both sections then start at entry 0, and the name map below
  // keeps the first one's name, section_0.
  EXPECT_EQ(e.sections[1].start, 0u);
  EXPECT_TRUE(e.functions.empty());
  EXPECT_EQ(e.names, (std::map<uint64_t, std::string>{{0, "section_0"}}));

  // Past the reach budget a section keeps its record, label, name and class
  // but reaches nothing, and no function is added.
  ScriptBuilder b = program_script();
  ModelLimits small;
  small.reach_entries = 3;
  const ProgramModel m = build_program_model(b.header(), false, small);
  // A walk that crosses the budget is kept whole: section 0 has four entries against a limit of 3.
  // The limit stops the walks that come after it.
  EXPECT_EQ(m.reaches[0].entries.size(), 4u);
  EXPECT_TRUE(m.reaches[1].entries.empty());
  EXPECT_EQ(m.owner_labels[1], "section 'Tools'");
  EXPECT_EQ(m.classes[1], ReachClass::Optional);
  EXPECT_EQ(m.names.at(4), "section_1");
  EXPECT_TRUE(m.functions.empty());

  // Without dominator budget the reaches stay but nothing is always-run.
  ModelLimits no_dominators;
  no_dominators.dominator_visits = 0;
  const ProgramModel d = build_program_model(program_script().header(), false, no_dominators);
  EXPECT_EQ(d.reaches[0].entries.size(), 4u);
  EXPECT_EQ(d.reaches[0].always, std::vector<bool>(4, false));
  // Guards come from the dominators as well, so entry 2, which normally has the StrCmp at 1 as its
  // guard, has none here.
  EXPECT_EQ(d.reaches[0].guard, std::vector<uint32_t>(4, kNoGuard));
}

TEST(NsisProgramModel, RootsBeyondTheLimitAreDropped) {
  // .onInit calls 100,001 functions: the roots taken after the 100,000th are
  // dropped, and those are the first calls' targets (the stack is taken from the top).
  constexpr int32_t kCalls = 100001, kFirst = kCalls + 1;
  ScriptBuilder b;
  // The called functions are single Returns placed after .onInit's own Return at 100,001. The
  // first is entry 100,002, and the extra 1 makes its index into a call operand.
  for (int32_t i = 0; i < kCalls; i++) b.add(ops::Call, {kFirst + i + 1});
  b.add(ops::Return);
  for (int32_t i = 0; i < kCalls; i++) b.add(ops::Return);
  b.callbacks[0] = 0;
  const ProgramModel m = build_program_model(b.header(), false);
  // .onInit takes one of the 100,000 places and leaves 99,999 for the 100,001 called functions.
  // Two are dropped, kFirst and kFirst + 1, and kFirst + 2 is the lowest one kept.
  EXPECT_EQ(m.functions.size(), 100000u);
  EXPECT_FALSE(m.functions.count(kFirst));
  EXPECT_FALSE(m.functions.count(kFirst + 1));
  EXPECT_TRUE(owners_of(m, kFirst + 1).empty());
  EXPECT_EQ(m.functions.at(kFirst + 2).name, "func_" + std::to_string(kFirst + 2));
  EXPECT_EQ(m.classes[m.functions.at(kFirst + 2).reach], ReachClass::Always);
}

TEST(NsisInstallScope, ShellContext) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> set;  // where (0 section, 1 .onInit, 2 unreached)
    bool all_users, mixed;
  };
  // Value "1" selects the all-users context and "0" the current user's. When a section and .onInit
  // disagree, the value from .onInit is the one reported and the mixed flag is set. Code that is
  // not reached has no say.
  const Case cases[] = {
      {"none", {}, false, false},
      {"all in a section", {{0, "1"}}, true, false},
      {"all in a section, current in .onInit", {{0, "1"}, {1, "0"}}, false, true},
      {"all only in unreached code", {{2, "1"}}, false, false},
      {"all in .onInit, current in a section", {{0, "0"}, {1, "1"}}, true, true},
  };
  for (const Case& c : cases) {
    ScriptBuilder b;
    std::vector<Entry> parts[3];
    for (auto [where, value] : c.set) parts[where].push_back({ops::SetFlag, {1, b.str(value)}});
    // Each part ends in its own Return, so control cannot run from the section into .onInit or
    // from there into the third part, to which nothing points.
    for (int where = 0; where < 3; where++) {
      const int32_t first = int32_t(b.entries.size());
      for (const Entry& e : parts[where]) b.entries.push_back(e);
      b.add(ops::Return);
      if (where == 0) b.section("Main", 1, first, int32_t(b.entries.size()) - first);
      if (where == 1) b.callbacks[0] = first;
    }
    const ProgramModel m = build_program_model(b.header(), false);
    EXPECT_EQ(m.all_users, c.all_users) << c.name;
    EXPECT_EQ(m.mixed_shell_context, c.mixed) << c.name;
  }
}

TEST(NsisInstallScope, InstallFolder) {
  for (bool read_at_run_time : {false, true}) {
    for (bool x64 : {false, true}) {
      ScriptBuilder b;
      b.install_dir = shell(0x26, 0x26) + "\\App";
      // The second parameter, 1, makes this a change of output folder and not just a new folder.
      // The relative name a.txt below is then placed under $INSTDIR.
      b.add(ops::CreateDirectory, {b.str(kInstDir), 1});
      b.add(ops::File, {0, b.str("a.txt"), 7});
      b.add(ops::Return);
      b.section("Main", 1, 0, 3);
      // Variable 21 is the install folder. Writing it from the registry in .onInit means the
      // default is no longer certain, so the static folder is dropped and file paths keep
      // $INSTDIR. Variable 5 has no such effect. The default stays available for display in both
      // cases.
      b.add(ops::ReadReg, {read_at_run_time ? 21 : 5, int32_t(0x80000002u), b.str("K"), 0});
      b.add(ops::Return);
      b.callbacks[0] = 3;
      const ProgramModel m = build_program_model(b.header(), x64);
      const std::string folder = x64 ? "C:\\Program Files\\App" : "C:\\Program Files (x86)\\App";
      EXPECT_EQ(m.install_dir_text, "$PROGRAMFILES\\App");
      EXPECT_EQ(m.install_dir_display, folder);
      EXPECT_EQ(m.instdir_set_at_run_time, read_at_run_time);
      ASSERT_EQ(m.installed_files.size(), 1u);
      if (read_at_run_time) {
        EXPECT_FALSE(m.install_dir_static);
        EXPECT_EQ(m.installed_files[0].display_path, "$INSTDIR\\a.txt");
      } else {
        EXPECT_EQ(m.install_dir_static, folder);
        EXPECT_EQ(m.installed_files[0].display_path, folder + "\\a.txt");
      }
      EXPECT_EQ(m.installed_files[0].raw_path, "$INSTDIR\\a.txt");
    }
  }
  ScriptBuilder none;
  none.add(ops::Return);
  const ProgramModel m = build_program_model(none.header(), false);
  EXPECT_EQ(m.install_dir_text, "");
  // With no default folder the text is an empty string but the display value is absent, so the two
  // must be tested differently.
  EXPECT_FALSE(m.install_dir_display);
}

TEST(NsisInstallScope, FileTargets) {
  ScriptBuilder b;
  b.install_dir = "C:\\App";
  // The data argument becomes the file's data offset. A value of -1 stands for no data and is
  // expected as an empty optional, while 0 is a real offset.
  auto file = [&](const std::string& name, int32_t data = 0) {
    return b.add(ops::File, {0, b.str(name), data});
  };
  file("C:\\abs\\x.dll");
  file("\\root.txt");
  file(shell(0x25, 0x25) + "\\s.dll");
  file(kTemp + "\\t.exe");
  file("a.txt", -1);
  // The new folder travels through variable 31: StrCpy stores the text and CreateDirectory reads
  // it back through kUnderOutDir. The copied value has to be followed to place b.txt in
  // $INSTDIR\bin. The second pair builds on the current folder, so c.txt lands in bin\sub.
  b.add(ops::StrCpy, {31, b.str(kInstDir + "\\bin")});
  b.add(ops::CreateDirectory, {b.str(kUnderOutDir), 1});
  file("b.txt");
  b.add(ops::StrCpy, {31, b.str(kOutDir + "\\sub")});
  b.add(ops::CreateDirectory, {b.str(kUnderOutDir), 1});
  file("c.txt");
  file(kPluginsDir + "\\p.dll");
  b.add(ops::Goto, {16});                                // 12: on to the later SetOutPath …
  file("d.txt");                                         // 13: … which jumps back here
  b.add(ops::Call, {19});                                // 14
  b.add(ops::CreateDirectory, {b.str("C:\\later"), 1});  // 15
  b.add(ops::Goto, {14});                                // 16
  b.add(ops::Return);                                    // 17: never passed by
  file("f.txt");                                         // 18: a function
  b.add(ops::Return);
  b.section("Main", 1, 0, 18);
  const ProgramModel m = build_program_model(b.header(), false);

  struct Want {
    uint64_t entry;
    std::string display, raw;
    bool temporary;
    std::optional<uint64_t> data;
  };
  // A path that is already absolute, or starts with a folder such as $TEMP, ignores the output
  // folder. Entry 13 is expected in the folder set at 9, the last one before it in entry order,
  // although control reaches it after 15. In the function at 18 the folder is not known, so the
  // raw path keeps $OUTDIR and the display path uses the install folder.
  const Want wants[] = {
      {0, "C:\\abs\\x.dll", "C:\\abs\\x.dll", false, 0},
      {1, "\\root.txt", "\\root.txt", false, 0},
      {2, "C:\\Windows\\SysWOW64\\s.dll", "$SYSDIR\\s.dll", false, 0},
      {3, "%Temp%\\t.exe", "$TEMP\\t.exe", true, 0},
      {4, "C:\\App\\a.txt", "$INSTDIR\\a.txt", false, std::nullopt},
      {7, "C:\\App\\bin\\b.txt", "$INSTDIR\\bin\\b.txt", false, 0},
      {10, "C:\\App\\bin\\sub\\c.txt", "$INSTDIR\\bin\\sub\\c.txt", false, 0},
      {11, "%Temp%\\nsXXXX.tmp\\p.dll", "$PLUGINSDIR\\p.dll", true, 0},
      {13, "C:\\App\\bin\\sub\\d.txt", "$INSTDIR\\bin\\sub\\d.txt", false, 0},
      {18, "C:\\App\\f.txt", "$OUTDIR\\f.txt", false, 0},
  };
  ASSERT_EQ(m.installed_files.size(), std::size(wants));
  for (size_t i = 0; i < std::size(wants); i++) {
    const InstalledFile& f = m.installed_files[i];
    const Want& w = wants[i];
    SCOPED_TRACE(w.raw);
    EXPECT_EQ(f.entry, w.entry);
    EXPECT_EQ(f.display_path, w.display);
    EXPECT_EQ(f.raw_path, w.raw);
    EXPECT_EQ(f.temporary, w.temporary);
    EXPECT_EQ(f.data_offset, w.data);
  }
  EXPECT_EQ(m.installed_files[0].owner_label, "section 'Main'");
  EXPECT_EQ(m.installed_files.back().owner_label, "function func_18");
}

}  // namespace
}  // namespace tarnsight::nsis
