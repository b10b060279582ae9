/*
 * Checks the options map, which lists a package's settable properties with the effect of each
 * value tried. For an MSI package, a default scan and the property list come first, then each
 * candidate value is scanned on run threads and compared with the default, up to 120 runs. Inno
 * Setup installers are answered from the tables of their report without further runs, and other
 * kinds get a note. Fakes behind the ops callbacks cover the rules, while built packages and a
 * child process cover the real path. The outcome must not depend on the number of threads.
 */
#include "engine/options_map.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "deploy_kit.h"
#include "model/report_json.h"
#include "support/command_output.h"
#include "support/inno_writer.h"
#include "support/sanitizer.h"
#include "support/temp_dir.h"

namespace tarnsight {
namespace {

using testing::kind_report;
using testing::make_change;

// The directory is a macro set by the build, and the packages in it have to exist before these
// tests run.
std::string fixture(const std::string& name) {
  return std::string(TARNSIGHT_FIXTURES_OUT) + "/deploy/" + name;
}

// The use "component condition" marks the property as one that conditions test. Properties used
// just as text get different candidates, as the candidate test shows.
msi::SettableProperty settable(std::string name, std::vector<std::string> compared,
                               std::optional<std::string> default_value = std::nullopt) {
  msi::SettableProperty p;
  p.name = std::move(name);
  p.used_in = {"component condition"};
  p.values = std::move(compared);
  p.default_value = std::move(default_value);
  return p;
}

// A package whose property Pnn set to "a" adds one file line.
struct FakePackage {
  std::vector<msi::SettableProperty> properties;
  std::optional<std::string> error;
  std::string kind = "msi";
  // Scans run on several threads at once, so the counter is atomic. The other fields are set up
  // before the map is built and merely read during the scans.
  std::atomic<int> scans{0};

  // Both callbacks hold a pointer to this object, so it has to outlive them and stay in place. The
  // kind also selects the description in the report, which ends up in the note for unsupported
  // installers.
  OptionsMapOps ops() {
    OptionsMapOps o;
    o.analyse = [this](const std::string&, const ScanRequest& request) {
      ++scans;
      EXPECT_TRUE(request.skip_signature && request.no_updater_rescan);
      Report r = kind_report(kind, kind == "msi" ? "Windows Installer package" : "NSIS installer");
      // This line is in each report, the default one included, so it cancels out in the
      // comparison.
      r.changes.push_back(make_change(ChangeCategory::Files, "Installs app.exe"));
      for (const auto& [name, value] : request.properties) {
        // Other values and names leave the report as it was. For property P1, 0 and 1 give no
        // difference and "a" adds P1.dll.
        if (name.starts_with("P") && value == "a") {
          r.changes.push_back(make_change(ChangeCategory::Files, "Installs " + name + ".dll"));
        }
      }
      return r;
    };
    o.silent_options =
        [this](const std::string&,
               const std::vector<std::string>&) -> Expected<msi::MsiOptions, std::string> {
      // A failure here stands for a package that can be scanned but whose properties can't be
      // listed.
      if (error) return unexpected(*error);
      return msi::MsiOptions{properties, {{"UNUSED", "1", true}}};
    };
    return o;
  }
};

// The elapsed time differs from run to run, so it is zeroed in a copy before two maps are
// compared.
OptionsMap without_millis(OptionsMap m) {
  m.millis = 0;
  return m;
}

std::vector<std::string> names_of(const OptionsMap& m) {
  std::vector<std::string> out;
  for (const auto& p : m.properties) out.push_back(p.name);
  return out;
}

// Fifty properties with the candidates 0, 1 and a make 150 possible runs. The limit of 120 covers
// 40 properties, and the remaining 10 leave 30 values untried. Those are reported in the order
// they would have run, whereas the properties themselves are sorted for reading.
TEST(OptionsMap, RunLimitMergeOrderAndThreads) {
  FakePackage package;
  for (int i = 50; i >= 1; --i) {
    char name[8];
    // Two digits with a leading zero make the order by name equal the order by number, which the
    // checks on position below rely on.
    std::snprintf(name, sizeof name, "P%02d", i);
    package.properties.push_back(settable(name, {"a"}));
  }
  const OptionsMapOps ops = package.ops();
  const OptionsMap one = build_options_map("p.msi", {}, 1, ops);
  // The 120 runs and one default scan. This has to be checked before the second build, because the
  // counter goes on from there.
  EXPECT_EQ(package.scans, 121);
  const OptionsMap eight = build_options_map("p.msi", {}, 8, ops);
  // With eight threads the runs can finish in any order, so equality here shows that results are
  // put back in the order of the candidates.
  EXPECT_EQ(without_millis(one), without_millis(eight));

  EXPECT_EQ(one.kind, "msi");
  EXPECT_EQ(one.runs, 120u);
  EXPECT_FALSE(one.note);
  EXPECT_EQ(one.unread, (std::vector<UnreadProperty>{{"UNUSED", "1", true}}));
  // The list runs P50 down to P01: P50 … P11 get their three runs, P10 … P01 are not tried.
  ASSERT_EQ(one.not_tried.size(), 30u);
  EXPECT_EQ(one.not_tried.front(), "P10=0");
  EXPECT_EQ(one.not_tried.back(), "P01=a");
  const auto names = names_of(one);
  EXPECT_EQ(names.front(), "P11");  // the first with a visible effect
  EXPECT_EQ(names[39], "P50");
  EXPECT_EQ(names[40], "P01");  // then those without runs, by name
  EXPECT_EQ(names.back(), "P10");
  const PropertyOption& p11 = one.properties[0];
  // Values with the same result share one entry: 0 and 1 change nothing and are merged, while "a"
  // stands alone.
  ASSERT_EQ(p11.effects.size(), 2u);
  EXPECT_EQ(p11.effects[0].values, (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(p11.effects[0].summary, "No difference that can be seen");
  EXPECT_EQ(p11.effects[1].values, std::vector<std::string>{"a"});
  EXPECT_EQ(p11.effects[1].summary, "Turns on 'Installs P11.dll'");
  EXPECT_TRUE(p11.truth_only == false);
  EXPECT_TRUE(one.properties[40].effects.empty());
}

// What is tried depends on the use of the property. INSTALLLEVEL gets just the values it is
// compared with, repeats and default included. Other conditions add 0 and 1 without repeating a
// value, so ALLUSERS, compared with 1, gets two runs. A property without compared values or
// default gets 1. Text properties get a single value that differs from their default.
TEST(OptionsMap, CandidateRulesCantTellAndNameOrder) {
  FakePackage package;
  // Used as text, the property has no values to compare with. A default such as C:\x is tried as
  // empty; a missing or empty default is tried as "Example".
  auto text = [](std::string name, std::optional<std::string> def) {
    msi::SettableProperty p = settable(std::move(name), {}, std::move(def));
    p.used_in = {"used as text in a folder path", "used as text in a registry value"};
    return p;
  };
  msi::SettableProperty look = settable("LOOK", {"x"});
  // A lookup on the target PC can't be reproduced in a scan, so seeing no difference for LOOK
  // proves nothing. Its three runs still take place, but the result is worded as can't tell.
  look.tested_with_searches = {"JAVAHOME", "NETHOME"};
  msi::SettableProperty flag = settable("aflag", {});
  package.properties = {settable("INSTALLLEVEL", {"100", "1", "100"}, "1"),
                        text("TEXTDIR", "C:\\x"),
                        text("TEXTNONE", std::nullopt),
                        text("TEXTEMPTY", ""),
                        look,
                        flag,
                        settable("ALLUSERS", {"1"}),
                        settable("P1", {"a"})};
  const OptionsMap m = build_options_map("p.msi", {}, 3, package.ops());
  // P1 leads because it alone has a visible effect. The rest go by name with capitals before small
  // letters, which puts aflag last.
  EXPECT_EQ(names_of(m), (std::vector<std::string>{"P1", "ALLUSERS", "INSTALLLEVEL", "LOOK",
                                                   "TEXTDIR", "TEXTEMPTY", "TEXTNONE", "aflag"}));
  // Joins the values of all effects in their order, so the candidates can be checked without
  // regard to how they were grouped. An unknown name gives an empty list.
  auto values_of = [&](std::string_view name) {
    for (const auto& p : m.properties) {
      if (p.name == name) {
        std::vector<std::string> all;
        for (const auto& e : p.effects) all.insert(all.end(), e.values.begin(), e.values.end());
        return all;
      }
    }
    return std::vector<std::string>{};
  };
  EXPECT_EQ(values_of("INSTALLLEVEL"), (std::vector<std::string>{"100", "1", "100"}));
  EXPECT_EQ(values_of("TEXTDIR"), std::vector<std::string>{""});
  EXPECT_EQ(values_of("TEXTNONE"), std::vector<std::string>{"Example"});
  EXPECT_EQ(values_of("TEXTEMPTY"), std::vector<std::string>{"Example"});
  EXPECT_EQ(values_of("aflag"), std::vector<std::string>{"1"});
  // The terms follow the order in which the properties were added above: INSTALLLEVEL 3, the three
  // text properties 1 each, LOOK 3, aflag 1, ALLUSERS 2 and P1 3, so 15 runs.
  EXPECT_EQ(m.runs, 3u + 1 + 1 + 1 + 3 + 1 + 2 + 3);
  for (const auto& p : m.properties) {
    if (p.name == "aflag") {
      EXPECT_TRUE(p.truth_only);
    }
    if (p.name == "LOOK") {
      EXPECT_FALSE(p.truth_only);
      ASSERT_EQ(p.effects.size(), 1u);
      EXPECT_EQ(p.effects[0].values, (std::vector<std::string>{"0", "1", "x"}));
      EXPECT_EQ(p.effects[0].summary,
                "Can't tell: the conditions that read it also test JAVAHOME, NETHOME, which the "
                "setup looks up on the PC at install time");
      EXPECT_EQ(p.effects[0].certainty, Certainty::CantTell);
    }
  }
}

// In these cases the map ends early. A failure or an unsupported kind is told in the note instead
// of being thrown, and a package that merely has nothing to set gets no note.
TEST(OptionsMap, NotesForUnreadablePropertiesAndOtherKinds) {
  FakePackage broken;
  broken.properties = {settable("P1", {"a"})};
  broken.error = "the Property table can't be read";
  OptionsMap m = build_options_map("p.msi", {}, 2, broken.ops());
  // The whole map is compared, including the elapsed time, so an early end has to leave both
  // numbers at 0. P1 isn't listed either, although the fake has it.
  EXPECT_EQ(m, (OptionsMap{"msi",
                           {},
                           {},
                           {},
                           0,
                           0,
                           "Couldn't read the package's properties: the Property table can't be "
                           "read"}));

  FakePackage nothing;
  m = build_options_map("p.msi", {}, 8, nothing.ops());
  EXPECT_EQ(m.runs, 0u);
  EXPECT_TRUE(m.properties.empty());
  EXPECT_FALSE(m.note);
  // The default scan is made even when there are no candidates, as it also tells the kind of the
  // package.
  EXPECT_EQ(nothing.scans, 1);

  FakePackage other;
  // The note takes its last words from the description in the report, here "NSIS installer".
  other.kind = "nsis";
  m = build_options_map("p.exe", {}, 8, other.ops());
  EXPECT_EQ(m, (OptionsMap{"nsis",
                           {},
                           {},
                           {},
                           0,
                           0,
                           "Only Windows Installer packages (MSI) and Inno Setup installers have "
                           "an options map so far; this is a NSIS installer."}));
}

// Inno Setup tables as the Inno Setup reader writes them.
Report inno_report(std::vector<std::vector<std::string>> types,
                   std::vector<std::vector<std::string>> tasks,
                   std::vector<std::vector<std::string>> components) {
  Report r = kind_report("inno", "Inno Setup installer");
  Tab tab;
  tab.id = "setup";
  auto add = [&](const char* id, std::vector<Column> columns,
                 std::vector<std::vector<std::string>> rows) {
    // A table without rows is left out altogether, so the map code also meets reports where the
    // table is missing and not just empty.
    if (rows.empty()) return;
    Table t;
    t.id = id;
    t.columns = std::move(columns);
    t.rows = std::move(rows);
    tab.blocks.push_back(std::move(t));
  };
  add("inno-tasks", {{"Name"}, {"Description"}, {"Default"}, {"Condition"}}, std::move(tasks));
  add("inno-components", {{"Name"}, {"Description"}, {"In types"}, {"Flags"}, {"Check"}},
      std::move(components));
  add("inno-types", {{"Name"}, {"Description"}, {"Kind"}}, std::move(types));
  r.tabs.push_back(std::move(tab));
  return r;
}

// The first setup type is the default one, here Compact, and it decides which components start out
// selected. Tasks whose names differ just in case are merged into one property, but components
// with equal names stay apart. Four task rows and four component rows therefore give 3 + 4 = 7
// properties.
TEST(OptionsMap, InnoTasksAndComponents) {
  Report r = inno_report(
      {{"Compact", "Compact installation", "user-defined"}, {"custom", "Custom (custom)"}},
      {{"desktopicon", "Desktop icon", "checked (first install only)", ""},
       {"quicklaunch", "Quick launch", "unchecked", "IsWin7"},
       {"DesktopIcon", "Desktop icon", "unchecked", "IsAdmin"},
       {"short", "Short row"}},
      {{"main", "Main", "full", "Fixed, CheckableAlone"},
       {"docs", "Docs", "full compact", ""},
       {"extras", "Extras", "full", "", "HasExtras"},
       {"docs", "Docs again", "full"}});
  // These conditions connect the lines with desktopicon and extras. The other choices have no line
  // that names them.
  r.changes = {make_change(ChangeCategory::Shortcut, "Desktop shortcut", std::nullopt,
                           "task 'desktopicon' (checked by default)"),
               make_change(ChangeCategory::Files, "Installs extras", std::nullopt,
                           "component 'extras' (not in the default setup type); Check: HasExtras")};
  const OptionsMap m = inno_options_map(r);
  EXPECT_EQ(m.kind, "inno");
  EXPECT_EQ(m.runs, 0u);
  EXPECT_EQ(m.millis, 0u);
  // The custom type's row is too short to count.
  EXPECT_EQ(m.note,
            "Tasks are set with /MERGETASKS (\"!name\" unticks one). This setup has no custom "
            "setup type, so Inno ignores /COMPONENTS: components follow the setup type (/TYPE).");
  ASSERT_EQ(m.properties.size(), 7u);
  const PropertyOption& icon = m.properties[0];
  EXPECT_EQ(icon.name, "desktopicon");
  EXPECT_EQ(icon.group, "task");
  // One desktopicon row is checked and the other unchecked, so which default holds depends on the
  // conditions in the setup. Both directions are listed, off and on, and neither is more than
  // Likely.
  EXPECT_EQ(icon.default_value, "ticked or not, decided by the setup's [Code]");
  EXPECT_EQ(icon.set_by, "wizard checkbox 'Desktop icon'");
  EXPECT_EQ(icon.used_in, (std::vector<std::string>{"[Tasks]", "shown when IsAdmin"}));
  ASSERT_EQ(icon.effects.size(), 2u);
  EXPECT_EQ(icon.effects[0].values, std::vector<std::string>{"off"});
  EXPECT_EQ(icon.effects[0].summary, "Turns off 'Desktop shortcut'");
  EXPECT_EQ(icon.effects[1].values, std::vector<std::string>{"on"});
  EXPECT_EQ(icon.effects[0].certainty, Certainty::Likely);
  EXPECT_EQ(icon.effects[1].certainty, Certainty::Likely);

  const PropertyOption& quick = m.properties[1];
  EXPECT_EQ(quick.default_value, "unchecked");
  EXPECT_EQ(quick.used_in, (std::vector<std::string>{"[Tasks]", "shown when IsWin7"}));
  // An unchecked task offers just the step to "on". No line names quicklaunch, hence CantTell.
  EXPECT_EQ(quick.effects[0].values, std::vector<std::string>{"on"});
  EXPECT_EQ(quick.effects[0].certainty, Certainty::CantTell);
  EXPECT_EQ(m.properties[2].name, "short");
  // Its row ends after the description, so there is no default to report and the field stays unset
  // instead of being guessed.
  EXPECT_FALSE(m.properties[2].default_value);

  const PropertyOption& main = m.properties[3];
  EXPECT_EQ(main.group, "component");
  // Selected although its one type, full, isn't the default: the fixed flag wins. A fixed
  // component can't be switched, so its single effect has no values.
  EXPECT_EQ(main.default_value, "selected");
  EXPECT_EQ(main.set_by, "wizard component 'Main'");
  EXPECT_EQ(main.used_in, std::vector<std::string>{"[Components]"});
  ASSERT_EQ(main.effects.size(), 1u);
  EXPECT_EQ(main.effects[0],
            (OptionEffect{{}, "Always installed: the component is fixed", Certainty::Certain}));
  EXPECT_EQ(m.properties[4].default_value, "selected");  // "compact" matches "Compact"
  EXPECT_EQ(m.properties[4].effects[0].values, std::vector<std::string>{"off"});
  const PropertyOption& extras = m.properties[5];
  EXPECT_EQ(extras.default_value, "not selected");
  EXPECT_EQ(extras.effects[0].summary, "Turns on 'Installs extras'");
  // The line also depends on Check: HasExtras, so selecting the component might not be enough.
  EXPECT_EQ(extras.effects[0].certainty, Certainty::Likely);
  EXPECT_EQ(m.properties[6].name, "docs");  // repeated components keep their own entries
  EXPECT_EQ(m.properties[6].default_value, "not selected");

  // Now the custom type's row has its third cell, "(custom)", which is what makes the type count
  // and changes the note to say that /COMPONENTS is applied.
  r = inno_report({{"full", "Full"}, {"custom", "Custom", "(custom)"}}, {{"t", "T", "unchecked"}},
                  {});
  EXPECT_EQ(inno_options_map(r).note,
            "Tasks are set with /MERGETASKS (\"!name\" unticks one). Components are set with "
            "/COMPONENTS, which lists every component to install; this setup has a custom setup "
            "type, so Inno applies it.");
  // In types compared with a custom first type: not on by default.
  r = inno_report({{"custom", "Custom", "(custom)"}}, {}, {{"docs", "Docs", "full compact"}});
  EXPECT_EQ(inno_options_map(r).properties[0].default_value, "not selected");
  EXPECT_EQ(inno_options_map(inno_report({}, {}, {})).note,
            "This setup has no wizard tasks or components to choose.");
}

// Here the tables come from the real Inno Setup reader, which shows that the names and columns
// assumed by the handmade reports above agree with what it writes.
TEST(OptionsMap, InnoInstallerEndToEnd) {
  testing::TempDir dir;
  const auto setup = testing::write_inno_installer(
      testing::inno_preset("full", testing::inno_version(5, 5, 7), false));
  const std::string path = (dir.path() / "setup.exe").string();
  // The stream is a temporary that is destroyed at the end of this statement. That flushes and
  // closes the file before the map is built from it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(setup.bytes.data()),
             static_cast<std::streamsize>(setup.bytes.size()));
  const OptionsMap m = build_options_map(path, {});
  EXPECT_EQ(m.kind, "inno");
  EXPECT_EQ(m.runs, 0u);
  EXPECT_EQ(m.note,
            "Tasks are set with /MERGETASKS (\"!name\" unticks one). This setup has no custom "
            "setup type, so Inno ignores /COMPONENTS: components follow the setup type (/TYPE).");
  ASSERT_EQ(m.properties.size(), 2u);
  const PropertyOption& icon = m.properties[0];
  EXPECT_EQ(icon.name, "desktopicon");
  EXPECT_EQ(icon.group, "task");
  EXPECT_EQ(icon.default_value, "unchecked");
  ASSERT_EQ(icon.effects.size(), 1u);
  EXPECT_EQ(icon.effects[0].values, std::vector<std::string>{"on"});
  EXPECT_TRUE(icon.effects[0].summary.starts_with("Turns on ")) << icon.effects[0].summary;
  EXPECT_EQ(icon.effects[0].certainty, Certainty::Certain);
  ASSERT_EQ(icon.effects[0].turns_on.size(), 1u);
  EXPECT_EQ(icon.effects[0].turns_on[0].category, ChangeCategory::Shortcut);
  const PropertyOption& main = m.properties[1];
  EXPECT_EQ(main.name, "main");
  EXPECT_EQ(main.group, "component");
  EXPECT_EQ(main.default_value, "selected");
  // Being fixed, the component gets the one effect without values, just as in the handmade tables.
  ASSERT_EQ(main.effects.size(), 1u);
  EXPECT_EQ(main.effects[0].summary, "Always installed: the component is fixed");
}

// Runs a built package with the default thread count and callbacks. AUTOUPDATE has the default 1,
// which is left out of the tries, so the empty value and 0 make the two runs.
TEST(OptionsMap, TheDeploymentPackage) {
  const OptionsMap m = build_options_map(fixture("t.msi"), {});
  EXPECT_EQ(m.kind, "msi");
  EXPECT_EQ(m.runs, 2u);
  EXPECT_TRUE(m.not_tried.empty());
  EXPECT_FALSE(m.note);
  EXPECT_EQ(m.unread, (std::vector<UnreadProperty>{{"DESKTOPICON", "0", false}}));
  ASSERT_EQ(m.properties.size(), 1u);
  const PropertyOption& p = m.properties[0];
  EXPECT_EQ(p.name, "AUTOUPDATE");
  EXPECT_EQ(p.default_value, "1");
  EXPECT_EQ(p.used_in, std::vector<std::string>{"component condition"});
  ASSERT_EQ(p.effects.size(), 1u);
  // Both values leave out component Upd and the same lines, so they share one effect.
  EXPECT_EQ(p.effects[0].values, (std::vector<std::string>{"", "0"}));
  EXPECT_TRUE(p.effects[0].summary.starts_with("Turns off")) << p.effects[0].summary;
  EXPECT_EQ(p.effects[0].certainty, Certainty::Certain);
  EXPECT_EQ(p.effects[0].components_off, std::vector<std::string>{"Upd"});

  // The job's value form, as the desktop reads it.
  const nlohmann::json v = options_map_to_value(m);
  EXPECT_EQ(v["properties"][0]["effects"][0]["componentsOff"], nlohmann::json({"Upd"}));
  EXPECT_FALSE(v["properties"][0]["effects"][0].contains("componentsOn"));
  EXPECT_FALSE(v["properties"][0]["effects"][0].contains("blocksInstall"));
  EXPECT_FALSE(v["properties"][0].contains("group"));
  EXPECT_FALSE(v.contains("note"));
}

// AUTOUPDATE takes 2 runs and P01 to P39 take 117, which makes 119. The last run goes to P40=0.
// Left over are P40=1, P40=a and three values for each of P41 to P50, so 2 + 30 = 32.
TEST(OptionsMap, FiftyPropertiesOnOneAndEightThreads) {
  const OptionsMapOps ops = default_options_map_ops();
  const OptionsMap eight = build_options_map(fixture("p50.msi"), {}, 8, ops);
  const OptionsMap one = build_options_map(fixture("p50.msi"), {}, 1, ops);
  EXPECT_EQ(without_millis(one), without_millis(eight));
  EXPECT_EQ(eight.runs, 120u);
  ASSERT_EQ(eight.not_tried.size(), 32u);
  EXPECT_EQ(eight.not_tried.front(), "P40=1");
  EXPECT_EQ(eight.not_tried.back(), "P50=a");
  const auto names = names_of(eight);
  // P01 to P39 come before P40 because their "a" was tried and had an effect. P40 to P50 have none
  // to show and follow by name.
  ASSERT_EQ(names.size(), 51u);
  EXPECT_EQ(names[0], "AUTOUPDATE");
  EXPECT_EQ(names[1], "P01");
  EXPECT_EQ(names[39], "P39");
  EXPECT_EQ(names[40], "P40");
  EXPECT_EQ(names[50], "P50");
  const PropertyOption& p01 = eight.properties[1];
  ASSERT_EQ(p01.effects.size(), 2u);
  EXPECT_EQ(p01.effects[0].values, (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(p01.effects[0].summary, "No difference that can be seen");
  EXPECT_EQ(p01.effects[1].values, std::vector<std::string>{"a"});
  // Component C01 is switched on but no listed line differs. That still counts as a visible
  // effect, which keeps P01 in the leading group.
  EXPECT_EQ(p01.effects[1].summary,
            "Switches components (on: C01); what they install also comes from others, so no "
            "listed line changes");
  EXPECT_EQ(eight.properties[40].effects.size(), 1u);  // P40=0 ran, its other values did not
}

// The thread count follows the processors this process may run on.
TEST(OptionsMap, ThreadsFollowTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  // The result is the number of allowed processors, capped at 8.
  const unsigned all = options_map_threads();
  EXPECT_EQ(all, std::min<unsigned>(static_cast<unsigned>(CPU_COUNT(&saved)), 8));
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(options_map_threads(), 1u);
  // The mask outlives the test and is inherited by new threads, so without this step later tests
  // in the process would run on one processor. The check above is an EXPECT, which lets a mismatch
  // still get here.
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  // Run threads get 2 MiB of stack, or 8 MiB in sanitizer builds, whose instrumented frames are
  // larger.
  EXPECT_EQ(option_run_stack_size(), testing::kSanitizedBuild ? size_t{8} << 20 : size_t{2} << 20);
}

TEST(OptionsMap, FortyPropertiesWithFilesAndRegistryValues) {
  // Every run is one scan of the package: the default scan and one per value tried.
  std::atomic<size_t> scans{0};
  OptionsMapOps ops = default_options_map_ops();
  // The capture copies the original callback before the assignment replaces it. Calling
  // ops.analyse inside the lambda instead would make it call itself without end. The counter is
  // shared by the run threads, hence atomic.
  ops.analyse = [&scans, analyse = ops.analyse](const std::string& path,
                                                const ScanRequest& request) {
    ++scans;
    return analyse(path, request);
  };
  const OptionsMap m = build_options_map(fixture("p40.msi"), {}, 8, ops);
  // Forty properties with three values each reach the limit of 120 exactly, so they all get their
  // runs.
  EXPECT_EQ(m.runs, 120u);
  EXPECT_EQ(scans, 1 + m.runs);
  ASSERT_EQ(m.properties.size(), 40u);
  const PropertyOption& p01 = m.properties[0];
  EXPECT_EQ(p01.name, "P01");
  ASSERT_EQ(p01.effects.size(), 2u);
  EXPECT_EQ(p01.effects[1].values, std::vector<std::string>{"a"});
  // Unlike in the package with fifty properties, setting "a" here changes listed lines, so the
  // sentence is about those. The component is still recorded beside them.
  EXPECT_TRUE(p01.effects[1].summary.starts_with("Turns on ")) << p01.effects[1].summary;
  EXPECT_EQ(p01.effects[1].components_on, std::vector<std::string>{"C01"});
}

// Conditions nested this deeply need stack to evaluate, and run threads have a stack of a set size
// instead of the main thread's. The package is built on the spot by a script, whose exit status is
// checked first so a failed build isn't mistaken for a scan error.
TEST(OptionsMap, DeepConditionsOnTheRunThreads) {
  testing::TempDir dir;
  const std::string cmd = "sh " TARNSIGHT_FIXTURES_SRC "/msi-context/make-fixtures.sh " +
                          dir.path().string() + " >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const OptionsMap m = build_options_map((dir.path() / "deep.msi").string(), {});
  EXPECT_EQ(m.kind, "msi");
  EXPECT_FALSE(m.note);
  EXPECT_EQ(m.runs, 1u);  // INSTALLLEVEL's one compared value, scanned on a run thread
}

// The fault is meant to end the engine's process, so the job runs in a child started through the
// shell. The variables before the command apply to that child alone, and the two directory
// variables point it at the temporary directory. What matters is that a fault on a run thread
// stops the whole job with a readable message instead of yielding a map that lacks one result.
TEST(OptionsMap, PanicInARunEndsTheJob) {
  testing::TempDir dir;
  const std::string job =
      R"({"op":"options_map","path":")" + fixture("t.msi") + R"(","transforms":[]})";
  // Error output is joined to standard output, so the message is found whichever of the two it was
  // written to.
  const std::string command = "LOCALAPPDATA=" + dir.path().string() +
                              " TMPDIR=" + dir.path().string() +
                              " TARNSIGHT_TEST_FAULT=panic-option-run " +
                              std::string(TARNSIGHT_TEST_EXE) + " --run-job '" + job + "' 2>&1";
  const tarnsight::testing::ShellRun ran = tarnsight::testing::run_shell(command);
  // A status of -1 means that the command couldn't be run at all. Anything else is a wait status,
  // from which the exit code has to be extracted below.
  ASSERT_NE(ran.status, -1);
  const std::string& out = ran.output;
  const int status = ran.status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(out.find("The engine stopped while reading this file (an internal error). Nothing "
                     "else is affected; Help → Copy diagnostics has the details."),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace tarnsight
