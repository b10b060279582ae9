/*
 * Checks how the difference between a default scan and a scan with one option set becomes a short
 * effect: a sentence, a certainty, and lists of what is turned off, turned on or changed. Most
 * tests build differences or reports by hand and pass them straight in, so no package is read.
 * Conditions decide whether a line counts as on, off or left to install time, and that state
 * drives both the sorting and the certainty. The last test does the same for Inno Setup tasks and
 * components, where the effect is derived from one report's conditions instead of from two scans.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deploy_kit.h"
#include "engine/options/effects.h"

namespace tarnsight {
namespace {

using testing::kind_report;
using testing::make_change;

// The effect code recognises these condition texts: a line with the first counts as off by
// default, one with the second as undecided. Any other condition used in the sorting table leaves
// the line on.
constexpr const char* kOff = "False on a default install";
constexpr const char* kLater = "Depends on values only known at install time";

// An added line has just a new side and a removed one just an old side. A changed one carries both
// and takes its category from the old.
ChangeDiff added(Change c) { return ChangeDiff{DiffKind::Added, c.category, std::nullopt, c}; }
ChangeDiff removed(Change c) { return ChangeDiff{DiffKind::Removed, c.category, c, std::nullopt}; }
ChangeDiff changed(Change o, Change n) { return ChangeDiff{DiffKind::Changed, o.category, o, n}; }

// The target matters for pairing: lines without one are not matched with each other by it.
Change files(const std::string& summary, std::optional<std::string> target = std::nullopt,
             std::optional<std::string> condition = std::nullopt) {
  return make_change(ChangeCategory::Files, summary, std::move(target), std::move(condition));
}

// Rows may be short or empty on purpose, because the reader has to cope with them. The state is
// looked up by the column title "Default install", so the titles are part of what is tested.
Report with_components(std::vector<std::vector<std::string>> rows) {
  Report r = kind_report("msi");
  Table t;
  t.id = "msi-components";
  t.title = "Components";
  t.columns = {{"Component"}, {"Directory"}, {"Default install"}};
  t.rows = std::move(rows);
  Tab tab;
  tab.id = "components";
  tab.blocks.push_back(t);
  r.tabs.push_back(tab);
  return r;
}

// The flag has three states: true for met, false for failed, nullopt when the scan couldn't
// decide.
Report with_launch_conditions(std::vector<std::pair<std::string, std::optional<bool>>> conditions) {
  Report r = kind_report("msi");
  r.deploy = Deploy{};
  for (auto& [text, met] : conditions) {
    Requirement q;
    q.label = "Launch condition";
    q.value = text;
    q.met = met;
    r.deploy->requirements.push_back(q);
  }
  return r;
}

// A line counts as turned off or on when its state on the new side is settled; otherwise it goes
// to the changes and the certainty drops to CantTell. Up to two lines are named in the sentence,
// three or more are counted with their categories. Differences without a visible result, such as a
// line that is off on both sides or a reworded condition, are dropped.
TEST(OptionEffects, SortingAndSummaries) {
  const Report plain = kind_report("msi");
  const Change shortcut = make_change(ChangeCategory::Shortcut, "Desktop shortcut 'App'");
  struct Case {
    // The last three numbers are the expected sizes of the turned-off, turned-on and changed
    // lists.
    const char* name;
    std::vector<ChangeDiff> diffs;
    std::string summary;
    Certainty certainty;
    size_t off, on, changes;
  };
  const std::vector<Case> cases = {
      {"adds a shortcut",
       {added(shortcut)},
       "Turns on 'Desktop shortcut 'App''",
       Certainty::Certain,
       0,
       1,
       0},
      {"removes two, adds one",
       {removed(files("a", "A")), removed(files("b", "B")), added(shortcut)},
       "Turns off 'a' and 'b'; turns on 'Desktop shortcut 'App''",
       Certainty::Certain,
       2,
       1,
       0},
      {"three lines in two categories",
       {removed(files("a")), removed(files("b")),
        removed(make_change(ChangeCategory::Registry, "r"))},
       "Turns off 3 changes (Files, Registry)",
       Certainty::Certain,
       3,
       0,
       0},
      {"off to install time",
       {changed(files("a", "A", kOff), files("a", "A", kLater))},
       "'a' then depends on install-time values",
       Certainty::CantTell,
       0,
       0,
       1},
      {"added at install time, after the ordinary changes",
       {added(files("x", std::nullopt, kLater)), changed(files("a", "A"), files("b", "A"))},
       "'a' becomes 'b'; may turn on 1 line (decided at install time)",
       Certainty::CantTell,
       0,
       0,
       2},
      {"two added, one removed at install time",
       {added(files("x", std::nullopt, kLater)), added(files("y", std::nullopt, kLater)),
        removed(files("z", std::nullopt, kLater))},
       "May turn on 2 lines (decided at install time); may turn off 1 line (decided at install "
       "time)",
       Certainty::CantTell,
       0,
       0,
       3},
      {"moves",
       {changed(files("a", "A"), files("a", "B"))},
       "'a' moves to B",
       Certainty::Certain,
       0,
       0,
       1},
      {"moves nowhere",
       {changed(files("a", "A"), files("a"))},
       "'a' moves to ?",
       Certainty::Certain,
       0,
       0,
       1},
      {"off and on cancel",
       {removed(files("a", "A")), added(files("a", "A"))},
       "No difference that can be seen",
       Certainty::Certain,
       0,
       0,
       0},
      {"off and on at one target pair up",
       {removed(files("a", "A")), added(files("b", "A"))},
       "'a' becomes 'b'",
       Certainty::Certain,
       0,
       0,
       1},
      {"off by default both ways is ignored",
       {added(files("x", std::nullopt, kOff)), removed(files("y", std::nullopt, kOff))},
       "No difference that can be seen",
       Certainty::Certain,
       0,
       0,
       0},
      {"only the condition wording differs",
       {changed(files("a", "A", "when X"), files("a", "A", "when Y"))},
       "No difference that can be seen",
       Certainty::Certain,
       0,
       0,
       0},
      {"two changed lines",
       {changed(files("a"), files("b")), changed(files("c"), files("d"))},
       "Changes 2 other lines",
       Certainty::Certain,
       0,
       0,
       2},
      {"turned on from install time",
       {changed(files("a", "A", kLater), files("a", "A"))},
       "Turns on 'a'",
       Certainty::CantTell,
       0,
       1,
       0},
      {"same summary and target, other context",
       {changed(files("a", "A"),
                [] {
                  // Summary and target are equal here, so the context is the one thing that
                  // differs. The line must still be reported, with the plain wording "Changes
                  // 'a'".
                  Change c = files("a", "A");
                  c.context = "HKLM";
                  return c;
                }())},
       "Changes 'a'",
       Certainty::Certain,
       0,
       0,
       1},
  };
  for (const Case& c : cases) {
    // The same report stands on both sides, so components and launch conditions can't add to the
    // result and just the listed differences count.
    const OptionEffect e = option_effect(plain, plain, c.diffs, "1");
    EXPECT_EQ(e.summary, c.summary) << c.name;
    EXPECT_EQ(e.certainty, c.certainty) << c.name;
    EXPECT_EQ(e.turns_off.size(), c.off) << c.name;
    EXPECT_EQ(e.turns_on.size(), c.on) << c.name;
    EXPECT_EQ(e.changes.size(), c.changes) << c.name;
    EXPECT_EQ(e.values, std::vector<std::string>{"1"}) << c.name;
  }
  // The install-time lines follow the ordinary ones.
  const OptionEffect later = option_effect(plain, plain, cases[4].diffs, "1");
  EXPECT_EQ(later.changes[0].kind, DiffKind::Changed);
  EXPECT_EQ(later.changes[1].kind, DiffKind::Added);
  // A removal of 'a' and an addition of 'b' at the same target A become one change that holds both
  // sides, which is why that case expects no line turned off or on.
  const OptionEffect paired = option_effect(plain, plain, cases[9].diffs, "1");
  EXPECT_EQ(paired.changes[0].old_change->summary, "a");
  EXPECT_EQ(paired.changes[0].new_change->summary, "b");
}

// Component states are compared by name, and a component found in just one of the reports is left
// out: Z is new in the second table but isn't listed as turned on. Launch conditions are compared
// the same way, where one that fails in both reports is no effect of the option.
TEST(OptionEffects, ComponentsAndLaunchConditions) {
  const Report before = with_components({{"A", "D", "installed"},
                                         {"B", "D", "installed"},
                                         {"C", "D", "installed"},
                                         {"D", "D", "installed"},
                                         {"E", "D", "not installed"},
                                         {"F", "D", "installed"},
                                         {"F", "D", "not installed"},
                                         {"G", "D", "maybe"},
                                         {},
                                         {"H"}});
  const Report four_off = with_components({{"A", "D", "not installed"},
                                           {"B", "D", "not installed"},
                                           {"C", "D", "not installed"},
                                           {"D", "D", "not installed"},
                                           {"Z", "D", "installed"}});
  // No listed changes are passed, so the sentence falls back to the components. Four went off, and
  // it names three and counts the rest: "A, B, C and 1 more".
  OptionEffect e = option_effect(before, four_off, {}, "0");
  EXPECT_EQ(e.components_off, (std::vector<std::string>{"A", "B", "C", "D"}));
  EXPECT_EQ(e.summary,
            "Switches components (off: A, B, C and 1 more); what they install also comes from "
            "others, so no listed line changes");
  EXPECT_EQ(e.certainty, Certainty::Certain);

  // A later row of the default scan wins (F is off there); G and H are decided at install time.
  const Report swapped = with_components({{"A", "D", "not installed"}, {"F", "D", "installed"}});
  e = option_effect(before, swapped, {}, "0");
  EXPECT_EQ(e.summary,
            "Switches components (off: A; on: F); what they install also comes from others, so "
            "no listed line changes");
  // G goes from "maybe" to installed. It may have been installed by default too, so it isn't
  // reported as switched on, but the certainty falls.
  e = option_effect(before, with_components({{"G", "D", "installed"}}), {}, "0");
  EXPECT_EQ(e.certainty, Certainty::CantTell);
  EXPECT_EQ(e.summary, "No difference that can be seen");
  // Without a "Default install" column the fifth column is read.
  Report fifth = with_components({{"A", "", "", "", "not installed"}});
  // The single title left no longer says which column holds the state, while the row still has
  // five cells.
  std::get<Table>(fifth.tabs[0].blocks[0]).columns = {{"Component"}};
  EXPECT_EQ(msi_component_states(fifth),
            (std::vector<std::pair<std::string, DefaultState>>{{"A", DefaultState::Off}}));

  const Report ok = with_launch_conditions({{"Needs Windows 7", false}, {"Admin", std::nullopt}});
  const Report blocked =
      with_launch_conditions({{"Needs Windows 7", false}, {"X=1", true}, {"Needs X", false}});
  // Just the conditions known to fail are returned, in table order; "X=1" is met and therefore
  // missing.
  EXPECT_EQ(launch_condition_targets(blocked.deploy),
            (std::vector<std::string>{"Needs Windows 7", "Needs X"}));
  // "Needs Windows 7" already failed in the default scan, so "Needs X" is the one that newly
  // blocks. It is put in front of the ordinary summary, since the listed change wouldn't happen in
  // a stopped install.
  e = option_effect(ok, blocked, {removed(files("a"))}, "1");
  EXPECT_EQ(e.blocks_install, "Needs X");
  EXPECT_EQ(e.summary, "Stops the install (launch condition Needs X); Turns off 'a'");
  // Going the other way, Windows 7 still fails and Admin is undecided. Neither is a new failure,
  // so nothing blocks.
  EXPECT_FALSE(option_effect(blocked, ok, {}, "1").blocks_install);
}

TEST(OptionEffects, DescribeChangeListAndRequests) {
  // The categories follow the order of the lines and merge just when neighbours are equal. Files,
  // Registry, Files, Files therefore gives "Files, Registry, Files", with Files named twice.
  EXPECT_EQ(describe_change_list({}), "");
  EXPECT_EQ(describe_change_list(
                {files("a"), make_change(ChangeCategory::Registry, "r"), files("b"), files("c")}),
            "4 changes (Files, Registry, Files)");

  // Re-scans share these settings whether or not a property is set. With an empty list the request
  // describes the default install with the transforms applied.
  const ScanRequest none = rescan_request({"a.mst"}, {});
  EXPECT_EQ(none.transforms, std::vector<std::string>{"a.mst"});
  EXPECT_TRUE(none.properties.empty());
  EXPECT_FALSE(none.display_name);
  EXPECT_TRUE(none.skip_signature);
  EXPECT_TRUE(none.no_updater_rescan);
  const ScanRequest one = rescan_request({}, {{"P", "1"}});
  EXPECT_EQ(one.properties, (std::vector<std::pair<std::string, std::string>>{{"P", "1"}}));
}

// Lines are found by the quoted name in their condition, without regard to case. The whole name
// has to match, so 'desktopicons' isn't taken for 'desktopicon', and a line without a condition
// belongs to no choice.
TEST(OptionEffects, InnoChoices) {
  Report r = kind_report("inno");
  r.changes = {files("icon", std::nullopt, "Task 'DesktopIcon' (unchecked by default)"),
               files("other", std::nullopt, "task 'desktopicons'"), files("no condition"),
               files("docs", std::nullopt, "component 'docs' and Check: HasDocs")};
  std::vector<Change> lines = inno_choice_lines(r, "task", "desktopICON");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].summary, "icon");

  // The flag is the default state, and the effect describes the opposite: a task that is off gets
  // the value "on" and its lines are turned on.
  OptionEffect e = inno_choice_effect(false, lines, "task");
  EXPECT_EQ(e.values, std::vector<std::string>{"on"});
  EXPECT_EQ(e.summary, "Turns on 'icon'");
  EXPECT_EQ(e.certainty, Certainty::Certain);
  EXPECT_EQ(e.turns_on.size(), 1u);

  // The lines are handed over directly here, and the effect takes them as given without matching
  // names again.
  e = inno_choice_effect(true, {r.changes[0], r.changes[1]}, "task");
  EXPECT_EQ(e.values, std::vector<std::string>{"off"});
  EXPECT_EQ(e.summary, "Turns off 'icon' and 'other'");
  EXPECT_EQ(e.certainty, Certainty::Certain);
  EXPECT_EQ(e.turns_off.size(), 2u);

  // The condition also has a Check, which code in the setup decides. Ticking the component may
  // thus not be enough, and the certainty drops from Certain to Likely.
  e = inno_choice_effect(false, inno_choice_lines(r, "component", "Docs"), "component");
  EXPECT_EQ(e.certainty, Certainty::Likely);

  // No line matches, which isn't proof that the component does nothing, so the effect says it
  // can't tell.
  e = inno_choice_effect(true, inno_choice_lines(r, "component", "nothing"), "component");
  EXPECT_EQ(e.values, std::vector<std::string>{"off"});
  EXPECT_EQ(e.summary,
            "No listed line depends on this component alone; the setup's own [Code] may still "
            "read it");
  EXPECT_EQ(e.certainty, Certainty::CantTell);
}

}  // namespace
}  // namespace tarnsight
