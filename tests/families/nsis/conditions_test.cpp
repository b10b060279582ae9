/*
 * Builds small NSIS scripts in memory and checks what the condition analysis says about single
 * entries: the text for the reader, how certain it is and which section or function owns the code.
 * ScriptBuilder collects entries, strings, sections, callbacks and pages, and build_program_model
 * turns its header into the model that entry_condition and classify_system_call query. can_reach
 * is tested below that level, on a bare entry list. Entry order matters, because jump and call
 * operands are written as the target's index plus one, and 0 in a jump means falling through to
 * the next entry.
 */
#include "families/nsis/conditions.h"

#include <gtest/gtest.h>

#include "script_builder.h"

namespace tarnsight::nsis {
namespace {

using namespace nsis_test;

// One script with code of every reach class.
struct ClassScript {
  ScriptBuilder b;
  // Entry indexes as add returned them, not jump values; an operand that leads to one of them
  // needs one more.
  uint64_t core, file_guarded, flag_guarded, string_guarded, number_guarded, window_guarded;
  uint64_t tools, extras, via_extras, deep, abort_cb, leave, show, unreached;
  // Entries share one list, so each block has to end in a Return or a loop. Otherwise control
  // would run on into the next block, and the final entry would no longer be unreached.
  ClassScript() {
    const int32_t x = b.str("x");
    // Section Core (required): plain code, then code behind each kind of check.
    core = b.add(ops::DetailPrint, {x});
    // Before the add, size() is the check's own index n, so the guarded entry is n + 1 and size()
    // + 3 is the jump value for n + 2, just past it. Here n is 1: a missing file takes 4, which is
    // entry 3, while 0 lets a found file fall through to entry 2. The checks below use the same
    // sum.
    b.add(ops::IfFileExists, {b.str(kInstDir + "\\a"), 0, int32_t(b.entries.size()) + 3});
    file_guarded = b.add(ops::DetailPrint, {x});
    b.add(ops::IfFlag, {0, int32_t(b.entries.size()) + 3, 2});
    flag_guarded = b.add(ops::DetailPrint, {x});
    b.add(ops::StrCmp, {x, b.str("y"), 0, int32_t(b.entries.size()) + 3});
    string_guarded = b.add(ops::DetailPrint, {x});
    b.add(ops::IntCmp, {x, x, 0, int32_t(b.entries.size()) + 3, 0});
    number_guarded = b.add(ops::DetailPrint, {x});
    b.add(ops::IsWindow, {x, 0, int32_t(b.entries.size()) + 3});
    window_guarded = b.add(ops::DetailPrint, {x});
    b.add(ops::Return);
    b.section("Core", 17, 0, int32_t(b.entries.size()));
    // Section Tools (optional).
    tools = b.add(ops::DetailPrint, {x});
    b.add(ops::Return);
    b.section("Tools", 0, int32_t(tools), 2);
    // Section Extras (default), calling a function that calls another.
    extras = b.add(ops::Call, {0});
    b.add(ops::Return);
    b.section("Extras", 1, int32_t(extras), 2);
    via_extras = b.add(ops::Call, {0});
    b.add(ops::Return);
    // The callee's index is not known until it is added, so the operand starts as 0 and is
    // patched: via_extras is entry 16, stored as 17. The same is done for deep, entry 18, whose
    // owner is therefore labelled func_18.
    b.entries[extras].p[0] = int32_t(via_extras) + 1;
    deep = b.add(ops::DetailPrint, {x});
    b.add(ops::Return);
    b.entries[via_extras].p[0] = int32_t(deep) + 1;
    // .onUserAbort.
    abort_cb = b.add(ops::DetailPrint, {x});
    b.add(ops::Return);
    b.callbacks[3] = int32_t(abort_cb);
    // A directory page's leave function that never returns, and its show function.
    leave = b.add(ops::DetailPrint, {x});
    // The stored value 23 is entry 22, the DetailPrint above, so the two entries repeat for ever.
    b.add(ops::Goto, {int32_t(leave) + 1});
    show = b.add(ops::DetailPrint, {x});
    b.add(ops::Return);
    b.pages = {{1}, {2, -1, int32_t(show), int32_t(leave)}};
    unreached = b.add(ops::DetailPrint, {x});
  }
};

TEST(NsisConditions, EntryConditionsByClass) {
  ClassScript s;
  const ProgramModel m = build_program_model(s.b.header(), false);
  const auto C = Certainty::Certain, L = Certainty::Likely;
  struct Case {
    uint64_t entry;
    std::optional<std::string> text;
    Certainty certainty;
    std::string owner;
  };
  // No text means there is no condition to report, as for plain code in a required section. Labels
  // are entry indexes, one below the stored jump value: the 6 given to IfFlag reads label_5.
  // IsWindow is shown with its raw operands, so its 12 is still the stored value for entry 11.
  // deep is owned by its function but takes its condition from Extras, two calls up.
  const Case cases[] = {
      {s.core, std::nullopt, C, "section 'Core'"},
      {s.file_guarded, "Only if a file check passes: IfFileExists \"$INSTDIR\\a\"", L,
       "section 'Core'"},
      {s.flag_guarded, "Only if a flag check passes: IfErrors 0 label_5", L, "section 'Core'"},
      {s.string_guarded, "Only if a string check passes: StrCmp \"x\" \"y\" 0 label_7", L,
       "section 'Core'"},
      {s.number_guarded, "Only if a number check passes: IntCmp \"x\" \"x\" 0 label_9 0", L,
       "section 'Core'"},
      {s.window_guarded, "Only if a run-time check passes (IsWindow [1, 0, 12, 0, 0, 0])", L,
       "section 'Core'"},
      {s.tools, "Only if the optional section 'Tools' is ticked (off by default)", L,
       "section 'Tools'"},
      {s.extras, "Section 'Extras' is selected by default; the user can untick it", C,
       "section 'Extras'"},
      {s.deep, "Section 'Extras' is selected by default; the user can untick it", C,
       "function func_18"},
      {s.abort_cb, "Only when .onUserAbort runs", L, "function .onUserAbort"},
      {s.leave, "Conditional code path in function page1_directory_leave", L,
       "function page1_directory_leave"},
      {s.show, "Runs from function page1_directory_show (interactive installs only)", L,
       "function page1_directory_show"},
      {s.unreached, "Code no install path reaches", Certainty::CantTell, "unreferenced code"},
  };
  for (const Case& c : cases) {
    const EntryCondition got = entry_condition(m, c.entry);
    EXPECT_EQ(got.text, c.text) << c.entry;
    EXPECT_EQ(got.certainty, c.certainty) << c.entry;
    EXPECT_EQ(got.owner_label, c.owner) << c.entry;
  }
}

// A MessageBox in a required section, the entry it may guard, and the text of
// the entry's condition.
std::optional<std::string> answer_condition(uint32_t flags, uint32_t answers, int a, int b,
                                            bool fall_through_reaches, std::string prompt = "Go?",
                                            uint64_t* entry_out = nullptr) {
  // The answer in the low 16 bits of answers goes with jump a, the one in the high 16 bits with
  // jump b; a button that matches neither falls through to entry 1.
  ScriptBuilder s;
  // 0 MessageBox, 1 fall-through, 2 entry, 3 Return, 4 elsewhere, 5 Return
  s.add(ops::MessageBox, {int32_t(flags), s.str(prompt), int32_t(answers), a, b});
  // As a Return, entry 1 stops the buttons that fall through, which leaves a jump as the one way
  // to entry 2.
  s.add(fall_through_reaches ? ops::DetailPrint : ops::Return, {s.str("x")});
  const uint64_t e = s.add(ops::DetailPrint, {s.str("x")});
  s.add(ops::Return);
  s.add(ops::DetailPrint, {s.str("x")});
  s.add(ops::Return);
  s.section("Main", 17, 0, 6);
  if (entry_out) *entry_out = e;
  return entry_condition(build_program_model(s.header(), false), e).text;
}

TEST(NsisConditions, MessageBoxAnswers) {
  // Button ids as Windows numbers them. flags holds the box type in its low bits and the answer of
  // a silent install from bit 21 up, so 7u << 21 is a silent No.
  const uint32_t yes = 6, no = 7, cancel = 2, silent_no = 7u << 21, silent_cancel = 2u << 21;
  const int to_entry = 3, away = 5;  // jump values: entry 2, entry 4
  struct Case {
    const char* name;
    uint32_t flags, answers;
    int a, b;
    bool fall_through;
    std::string words;
  };
  // In the first row type 3 offers Yes, No and Cancel; Cancel takes 5 to entry 4 and the others
  // fall through entry 1 to entry 2, hence Yes or No. In the third row Yes jumps to entry 2 and
  // No, matching neither 6 nor 9, falls through to it, so no button is named. An unknown type
  // gives no set of buttons to work from, and just the Yes found in answers is reported.
  const Case cases[] = {
      {"cancel jumps away", 3, cancel, away, 0, true, "answers Yes or No"},
      {"yes jumps to the entry", 3, yes, to_entry, 0, false, "answers Yes"},
      {"every button leads there", 4, yes | 9u << 16, to_entry, away, true, "answers to"},
      {"silent answer leads there", 3 | silent_no, cancel, away, 0, true,
       "answers Yes or No to the prompt 'Go?' (silent installs answer No, so it runs)"},
      {"silent answer skips it", 3 | silent_cancel, cancel, away, 0, true,
       "answers Yes or No to the prompt 'Go?' (silent installs answer Cancel, so it is skipped)"},
      {"both halves of p2", 4, yes | no << 16, to_entry, away, false, "answers Yes"},
      {"unknown type", 9, yes | 9u << 16, to_entry, away, true, "answers Yes"},
  };
  for (const Case& c : cases) {
    auto got = answer_condition(c.flags, c.answers, c.a, c.b, c.fall_through);
    ASSERT_TRUE(got) << c.name;
    EXPECT_TRUE(got->starts_with("Only if the user " + c.words)) << c.name << ": " << *got;
  }
  // An exact match with no silent answer in flags: the remark about silent installs has to be
  // absent.
  EXPECT_EQ(answer_condition(3, cancel, away, 0, true),
            "Only if the user answers Yes or No to the prompt 'Go?'");

  // The line break turns into a space and the prompt is cut at 140 characters before the ellipsis:
  // 9 from the first line and 131 of the 200 that follow.
  const std::string prompt = "Line one\n" + std::string(200, 'p');
  auto got = answer_condition(4, yes, to_entry, 0, false, prompt);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "Only if the user answers Yes to the prompt 'Line one " + std::string(131, 'p') +
                      "\u2026'");
}

TEST(NsisConditions, CanReachBoundsAndBudget) {
  std::vector<ScriptEntry> list(4);
  for (auto& e : list) e.opcode = ops::DetailPrint;
  list[3].opcode = ops::Return;
  // The entries a walk may use. The fifth argument can cut the walk short: 99, past the end of the
  // list, leaves 3 reachable from 0, whereas 1 does not.
  const std::vector<uint32_t> all = {0, 1, 2, 3};
  EXPECT_TRUE(can_reach(list, all, 0, 3, 99));
  // Start and target are the same entry, which counts as reached even when the fifth argument
  // equals it.
  EXPECT_TRUE(can_reach(list, all, 2, 2, 2));
  EXPECT_FALSE(can_reach(list, all, 0, 3, 1));
  // Entry 0 falls through to 1, which this set leaves out, so 3 cannot be reached although it is
  // in the set.
  EXPECT_FALSE(can_reach(list, std::vector<uint32_t>{0, 2, 3}, 0, 3, 99));
  // Two steps are too few for four entries. The budget is spent through the pointer, ends at 0
  // without wrapping round, and running out reads as not reachable.
  uint64_t budget = 2;
  EXPECT_FALSE(can_reach(list, all, 0, 3, 99, &budget));
  EXPECT_EQ(budget, 0u);
  budget = 10;
  EXPECT_TRUE(can_reach(list, all, 0, 3, 99, &budget));
}

TEST(NsisConditions, SystemCallChanges) {
  ScriptBuilder b;
  b.add(ops::DetailPrint, {b.str("x")});
  b.add(ops::Return);
  b.section("Main", 17, 0, 2);
  // Added after the section's two entries, so entry 2 lies outside Main and nothing leads to it; a
  // call placed there comes out as CantTell.
  b.add(ops::DetailPrint, {b.str("x")});
  const ProgramModel m = build_program_model(b.header(), false);
  struct Case {
    std::string text;
    uint64_t entry;
    std::optional<ChangeCategory> category;
    std::string summary;
    Certainty certainty;
  };
  // The second row names two calls but gives one change, for the service. Names match with or
  // without the final W, and the summary leaves it off. MessageBoxW is no change at all, so the
  // certainty in its row is not compared.
  const Case cases[] = {
      {"kernel32::CreateProcessW(w \"a\") i.r0", 0, ChangeCategory::RunsCode,
       "Win32 API call starts a program (System::Call)", Certainty::Likely},
      {"advapi32::CreateServiceW(p r1) ; urlmon::URLDownloadToFileW", 0, ChangeCategory::Service,
       "Win32 API call creates a Windows service (System::Call CreateService)", Certainty::Likely},
      {"urlmon::URLDownloadToFile(p 0)", 2, ChangeCategory::Downloads,
       "Win32 API call downloads a file (System::Call URLDownloadToFile)", Certainty::CantTell},
      {"user32::MessageBoxW(p 0)", 0, std::nullopt, "", Certainty::Likely},
  };
  for (const Case& c : cases) {
    Report r;
    classify_system_call(r, m, c.entry, c.text, m.names, "LZMA blocks");
    if (!c.category) {
      EXPECT_TRUE(r.changes.empty()) << c.text;
      continue;
    }
    ASSERT_EQ(r.changes.size(), 1u) << c.text;
    const Change& ch = r.changes[0];
    EXPECT_EQ(ch.category, *c.category);
    EXPECT_EQ(ch.summary, c.summary);
    EXPECT_EQ(ch.certainty, c.certainty);
    EXPECT_EQ(ch.target, c.text);
    ASSERT_EQ(ch.evidence.size(), 1u);
    EXPECT_EQ(ch.evidence[0].source,
              "NSIS script entry " + std::to_string(c.entry) + " (LZMA blocks)");
    // The evidence quotes the script entry, while the text of the call goes into target.
    EXPECT_EQ(ch.evidence[0].raw, "DetailPrint \"x\"");
  }
}

TEST(NsisConditions, MessageBoxAnswerNames) {
  // Ids without a name give a question mark, such as 8, between No and Try Again, and 12.
  const std::pair<uint32_t, const char*> answers[] = {
      {1, "OK"}, {7, "No"}, {8, "?"}, {10, "Try Again"}, {11, "Continue"}, {12, "?"}};
  for (auto [id, name] : answers) EXPECT_EQ(messagebox_answer_name(id), name);
}

}  // namespace
}  // namespace tarnsight::nsis
