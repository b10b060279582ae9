// Condition wording of entries, the registry-write reading, category labels
// and the fact helpers shared by every section of the report.
#include <gtest/gtest.h>

#include "families/inno/entry_conditions.h"
#include "families/inno/report_helpers.h"
#include "families/inno/setup_data.h"
#include "model/text.h"

namespace tarnsight::inno {
namespace {

// Builds a small setup by hand and compares the exact wording and certainty that the report
// helpers produce. The first test passes EntryConditions through describe_install_condition, which
// looks names up in the tasks and components built here. The other tests give strings straight to
// the helpers that format conditions, split expressions, recognise registry keys and add facts. No
// state is shared between the tests, so they can run in any order.
SetupData sample_setup() {
  SetupData s;
  s.types.push_back(TypeEntry{"Full", "Full installation", "user", false});
  TaskEntry desktop;
  desktop.name = "desktopicon";
  // The one task here with a flag and a check, so its wording carries both remarks and its
  // certainty drops to Likely.
  desktop.flags = {TaskFlag::Unchecked};
  desktop.check = "IsAdminInstallMode";
  TaskEntry plain;
  plain.name = "a";
  TaskEntry quick;
  quick.name = "quickicon";
  s.tasks = {desktop, plain, quick};
  ComponentEntry main;
  main.name = "main";
  main.types = "full compact";
  // Differs from main in name and check alone. The wording keeps the same form, so the drop to
  // Likely comes from the check.
  ComponentEntry checked = main;
  checked.name = "checked";
  checked.check = "IsWin64";
  ComponentEntry custom;
  custom.name = "custom";
  custom.types = "custom";
  ComponentEntry fixed = custom;
  fixed.name = "fixed";
  // custom and fixed list the same type, which is not the default one. The Fixed flag is what puts
  // this one in the default setup type and makes it Certain.
  fixed.flags = {ComponentFlag::Fixed};
  s.components = {main, checked, custom, fixed};
  return s;
}

EntryConditions tasks_components(std::string tasks, std::string components) {
  EntryConditions c;
  c.tasks = std::move(tasks);
  c.components = std::move(components);
  return c;
}

TEST(InnoConditions, InstallConditionWording) {
  const SetupData s = sample_setup();
  // The default type is matched against a component's types list: "full compact" contains it,
  // "custom" does not.
  const std::optional<std::string> full = "full";
  struct Case {
    EntryConditions conditions;
    std::optional<std::string> text;
    Certainty certainty;
  };
  EntryConditions languages_only;
  languages_only.languages = " de ";
  EntryConditions after_only;
  after_only.after_install = "Done";
  // Four conditions at once come out joined by semicolons in the order task, check, languages,
  // before-install, with the blanks around the check trimmed.
  EntryConditions all;
  all.tasks = "a";
  all.check = " IsWin64 ";
  all.languages = "en";
  all.before_install = "Prepare";
  // A single known name is found whatever its case and printed in its declared spelling. An
  // expression with an operator, or an unknown name, is quoted as written and is Likely. Blank
  // text counts as no condition.
  const Case cases[] = {
      {tasks_components("desktopicon", ""),
       "task 'desktopicon' (unchecked by default; shown only if IsAdminInstallMode)",
       Certainty::Likely},
      {tasks_components("DesktopIcon", ""),
       "task 'desktopicon' (unchecked by default; shown only if IsAdminInstallMode)",
       Certainty::Likely},
      {tasks_components("QuickIcon", ""), "task 'quickicon' (checked by default)",
       Certainty::Certain},
      {tasks_components("not quickicon", ""), "tasks: not quickicon", Certainty::Likely},
      {tasks_components("!quickicon", ""), "tasks: !quickicon", Certainty::Likely},
      {tasks_components("a or quickicon", ""), "tasks: a or quickicon", Certainty::Likely},
      {tasks_components("missing", ""), "tasks: missing", Certainty::Likely},
      {tasks_components("  ", ""), std::nullopt, Certainty::Certain},
      {tasks_components("", "main"), "component 'main' (in the default setup type)",
       Certainty::Certain},
      {tasks_components("", "checked"), "component 'checked' (in the default setup type)",
       Certainty::Likely},
      {tasks_components("", "custom"), "component 'custom' (not in the default setup type)",
       Certainty::Likely},
      {tasks_components("", "fixed"), "component 'fixed' (in the default setup type)",
       Certainty::Certain},
      {tasks_components("", "!main"), "components: !main", Certainty::Likely},
      {tasks_components("", "main and help"), "components: main and help", Certainty::Likely},
      {tasks_components("a", "main"),
       "task 'a' (checked by default); component 'main' (in the default setup type)",
       Certainty::Certain},
      // A later step can make an uncertain entry certain again only where it sets it.
      {tasks_components("missing", "main"),
       "tasks: missing; component 'main' (in the default setup type)", Certainty::Likely},
      {languages_only, "only for language(s): de", Certainty::Certain},
      {after_only, std::nullopt, Certainty::Certain},
      {all,
       "task 'a' (checked by default); Check: IsWin64 (decided by the setup's [Code] at run "
       "time); only for language(s): en; runs [Code] Prepare first",
       Certainty::Likely},
  };
  for (const Case& c : cases) {
    auto [text, certainty] = describe_install_condition(s, full, c.conditions);
    EXPECT_EQ(text, c.text) << c.conditions.tasks << " / " << c.conditions.components;
    EXPECT_EQ(certainty, c.certainty) << c.conditions.tasks << " / " << c.conditions.components;
  }
  // Without [Types] a component can't be placed in a setup type.
  auto [text, certainty] =
      describe_install_condition(s, std::nullopt, tasks_components("", "main"));
  // main is Certain in the table above. With no default type the bracketed remark goes and the
  // certainty falls to Likely.
  EXPECT_EQ(text, "component 'main'");
  EXPECT_EQ(certainty, Certainty::Likely);
}

TEST(InnoConditions, TableTextAndExpressionNames) {
  EntryConditions c;
  c.tasks = "a";
  c.languages = "en";
  c.after_install = "x";
  // after_install is set but leaves no trace in this text.
  EXPECT_EQ(describe_entry_conditions(c), "Tasks: a; Languages: en");
  c.components = " main ";
  c.check = "IsWin64";
  // The function fixes the order, not the order of assignment. The blanks around main survive
  // here, unlike in describe_install_condition, which trims.
  EXPECT_EQ(describe_entry_conditions(c),
            "Tasks: a; Components:  main ; Check: IsWin64; Languages: en");
  EXPECT_EQ(describe_entry_conditions(EntryConditions{}), "");

  using Names = std::vector<std::string_view>;
  // Brackets, commas, blanks and the no-break space separate names; operator words are dropped and
  // a leading ! is stripped.
  EXPECT_EQ(expression_names("a or (b AND !c),d\u00a0e"), (Names{"a", "b", "c", "d", "e"}));
  // Repeated names are kept, and a token made up of ! marks alone leaves an empty name, hence the
  // third element.
  EXPECT_EQ(expression_names("NOT x x !! "), (Names{"x", "x", ""}));
  EXPECT_EQ(expression_names(""), Names{});
}

TEST(InnoConditions, RegistryWritesAndCategoryLabels) {
  auto log = describe_registry_write(
      "HKLM", "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\MyApp", "");
  ASSERT_TRUE(log);
  EXPECT_EQ(log->first, ChangeCategory::Other);
  EXPECT_EQ(log->second, "event log source 'MyApp'");
  auto trailing =
      describe_registry_write("HKLM", "SYSTEM\\CurrentControlSet\\Services\\EventLog\\", "");
  ASSERT_TRUE(trailing);
  // The source name is what follows the last backslash, so a key that ends in one still matches
  // but has an empty name.
  EXPECT_EQ(trailing->second, "event log source ''");

  auto run =
      describe_registry_write("HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->first, ChangeCategory::StartsAtSignIn);
  // An empty value name must not show up as a pair of empty quotes in the text.
  EXPECT_EQ(run->second.find(" ''"), std::string::npos) << run->second;
  EXPECT_FALSE(describe_registry_write("HKCU", "Software\\Proto Corp\\Settings", "Theme"));

  EXPECT_EQ(change_category_label(ChangeCategory::StartsAtSignIn), "startup entries");
  EXPECT_EQ(change_category_label(ChangeCategory::ScheduledTask), "Scheduled tasks");
  EXPECT_EQ(change_category_label(ChangeCategory::Environment),
            "environment variables (e.g. PATH)");
  EXPECT_EQ(change_category_label(ChangeCategory::UninstallEntry), "Add/Remove Programs entry");
  EXPECT_EQ(change_category_label(ChangeCategory::Other), "Other");
}

TEST(InnoConditions, FactHelpersAndHex) {
  Evidence e;
  e.source = "header";
  Report r;
  // A blank value adds no fact, which is why three calls leave two facts.
  push_inno_fact(e, r, "Blank", "   ");
  // The tab becomes a space in the shown value. The raw text differs from the value, so it is kept
  // as evidence and the fact is Likely.
  push_inno_fact(e, r, "Folder", "C:\\x\ty", "{code:GetDir}");
  // Raw text equal to the value adds nothing: no raw evidence is stored and the fact stays
  // Certain.
  push_inno_fact(e, r, "Same", "v", "v");
  ASSERT_EQ(r.facts.size(), 2u);
  EXPECT_EQ(r.facts[0].value, "C:\\x y");
  EXPECT_EQ(r.facts[0].certainty, Certainty::Likely);
  EXPECT_EQ(r.facts[0].evidence.at(0).raw, "{code:GetDir}");
  EXPECT_EQ(r.facts[1].certainty, Certainty::Certain);
  EXPECT_FALSE(r.facts[1].evidence.at(0).raw);

  std::vector<Fact> facts;
  add_fact_if_set(facts, e, "Empty", " \t");
  // Unlike push_inno_fact with differing raw text, this helper leaves a {code:...} value Certain.
  add_fact_if_set(facts, e, "Code", "{code:X}");
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts[0].certainty, Certainty::Certain);

  const uint8_t bytes[] = {0x00, 0xAB};
  EXPECT_EQ(hex_string(bytes), "00ab");
}

}  // namespace
}  // namespace tarnsight::inno
