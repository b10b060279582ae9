// Shortcuts, services, service control, failure commands, environment,
// upgrades, launch conditions and registration.
#include <gtest/gtest.h>

#include "families/msi/shortcuts_services.h"
#include "families/msi/upgrades.h"
#include "model/build.h"
#include "report_fixture.h"

namespace tarnsight {
namespace {

using namespace msi;
using testing::change_summaries;
using testing::find_change;
using testing::open_fixture;

// The folder the fixture's files resolve to. The expected targets below are this path plus a file
// name.
constexpr std::string_view kAppDir = "C:\\Program Files (x86)\\Demo Corp\\Demo App";

// One list comparison pins the wording, the number and the order of the changes: shortcuts first,
// then installed services, service control, failure commands and environment variables. A new row
// in the fixture therefore has to be added here at its place.
TEST(MsiShortcutsServices, ChangesOfEveryPhase) {
  auto opened = open_fixture("services.msi");
  ASSERT_TRUE(opened);
  Report report;
  add_shortcut_service_environment_changes(opened->analysis.context, report);
  EXPECT_EQ(change_summaries(report),
            (std::vector<std::string>{
                "Creates Start menu shortcut 'Demo App'",
                "Adds a Startup-folder shortcut 'Demo Tray' (runs at sign-in)",
                "Creates desktop shortcut 'Advertised'",
                "Creates shortcut 'Lost'",
                "Installs service 'Demo Service' (starts automatically with Windows)",
                "Installs driver 'demodrv' (starts at boot (boot driver))",
                "Starts service 'demosvc' at the end of install",
                "Stops and deletes the existing service 'OldSvc' during install",
                "Sets service '[SVC]' to run a command when it fails",
                "Prepends to system PATH: C:\\Tools",
                "Removes user environment variable OLDVAR",
                "Sets user environment variable MYVAR = 1",
                "Appends to user ON!LY: ",
            }));
  const std::string app = std::string(kAppDir) + "\\app.exe";
  EXPECT_EQ(find_change(report, "Creates desktop shortcut 'Advertised'")->target,
            "C:\\Users\\Public\\Desktop\\Advertised.lnk \u2192 " + app + " /min");
  // A shortcut whose component is missing is still reported. The gap goes into the condition, and
  // the advertised target names the feature because no file could be resolved.
  const Change* lost = find_change(report, "Creates shortcut 'Lost'");
  EXPECT_EQ(lost->target,
            std::string(kAppDir) + "\\Lost.lnk \u2192 (advertised, feature 'Drivers')");
  EXPECT_EQ(lost->condition, "Component 'NoSuchComp' is not in the Component table");

  // A kernel driver comes from the same step as ordinary services but gets its own category. Its
  // condition comes from the feature that holds it, which a default install leaves out.
  const Change* driver =
      find_change(report, "Installs driver 'demodrv' (starts at boot (boot driver))");
  EXPECT_EQ(driver->category, ChangeCategory::Driver);
  EXPECT_EQ(driver->context, "kernel driver");
  EXPECT_EQ(driver->target, "demodrv: " + std::string(kAppDir) + "\\filter.sys");
  EXPECT_EQ(driver->condition, "Optional feature 'Drivers', off by default");

  // Deleting a service the package does not install counts as removing software, not as a service
  // change. Nothing limits it here, so the condition stays empty.
  const Change* foreign =
      find_change(report, "Stops and deletes the existing service 'OldSvc' during install");
  EXPECT_EQ(foreign->category, ChangeCategory::RemovesSoftware);
  EXPECT_EQ(foreign->context, "a service this package does not install");
  EXPECT_EQ(foreign->condition, std::nullopt);
  // The service name keeps its unresolved [SVC], while the command is resolved to the full path of
  // the program.
  EXPECT_EQ(find_change(report, "Sets service '[SVC]' to run a command when it fails")->target,
            app + " /recover");
  // In the Environment table a leading ! on the name asks for removal during install. The summary
  // drops the mark; the raw evidence keeps it as written.
  const Change* removed = find_change(report, "Removes user environment variable OLDVAR");
  EXPECT_EQ(removed->evidence[0].raw, "!OLDVAR = ");
  EXPECT_EQ(removed->evidence[0].row, "E2");
}

TEST(MsiShortcutsServices, VariantsKeepWhatADefaultInstallMakes) {
  // Builds one variant: the key ties alternatives of the same change together, and the last
  // argument says whether a default install makes it.
  auto variant = [](const char* key, const char* summary, ConditionValue installs) {
    return VariantChange{key, change_new(ChangeCategory::Service, Certainty::Certain, summary),
                         installs};
  };
  Report report;
  // Key a has a variant that is True, so its Unknown and False ones are dropped. Key c has none,
  // so both of its variants stay. Keys keep the place of their first variant, which is why 'a on'
  // comes before 'b on' although it was passed after it.
  push_variant_changes(
      report,
      {variant("a", "a maybe", ConditionValue::Unknown), variant("b", "b on", ConditionValue::True),
       variant("a", "a on", ConditionValue::True), variant("a", "a off", ConditionValue::False),
       variant("c", "c maybe", ConditionValue::Unknown),
       variant("c", "c off", ConditionValue::False)});
  EXPECT_EQ(change_summaries(report),
            (std::vector<std::string>{"a on", "b on", "c maybe", "c off"}));
}

TEST(MsiUpgrades, RangesPerUpgradeCode) {
  auto opened = open_fixture("services.msi");
  ASSERT_TRUE(opened);
  Report report;
  add_upgrade_changes(opened->analysis.context, opened->analysis.sequences, report);
  // Two version ranges under one UpgradeCode are joined with a semicolon into a single change. The
  // package's own code reads as earlier installs of the app, a different code as another product.
  EXPECT_EQ(change_summaries(report),
            (std::vector<std::string>{
                "Uninstalls another product (UpgradeCode {00000000-1111-2222-3333-444444444444}) "
                "(versions any version)",
                "Uninstalls earlier installs of Demo App (versions up to 1.2.3; 1.0.0 to 2.0.0)",
            }));
  EXPECT_EQ(report.changes[1].target, "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");

  // Without RemoveExistingProducts scheduled nothing is removed.
  SequenceTables unscheduled = opened->analysis.sequences;
  // Works on a copy of the sequences. The entry put in the UI sequence shows that only the execute
  // sequence counts.
  unscheduled.execute.erase("RemoveExistingProducts");
  unscheduled.ui["RemoveExistingProducts"] = SequenceEntry{0, ""};
  Report none;
  add_upgrade_changes(opened->analysis.context, unscheduled, none);
  EXPECT_TRUE(none.changes.empty());
}

TEST(MsiUpgrades, LaunchConditionsAndRegistration) {
  auto opened = open_fixture("services.msi", {{"EMPTYDESC", ""}});
  ASSERT_TRUE(opened);
  Report report;
  add_launch_conditions(opened->analysis.context, report);
  ASSERT_TRUE(report.deploy);
  const auto& r = report.deploy->requirements;
  // The indexing below needs exactly four entries, so a wrong count has to stop the test here.
  ASSERT_EQ(r.size(), 4u);
  // A version condition is reworded to the Windows name, and the package's own message moves to
  // the evidence.
  EXPECT_EQ(r[1].value, "Windows Vista or later");
  EXPECT_EQ(r[1].min_windows, "6.0");
  EXPECT_EQ(r[1].met, true);
  EXPECT_EQ(r[1].evidence[0].raw, "Needs Vista");
  EXPECT_EQ(r[2].value, "MsiNTProductType=1");  // its description expands to nothing
  EXPECT_EQ(r[2].min_windows, std::nullopt);
  EXPECT_EQ(r[2].evidence[0].raw, "MsiNTProductType=1");
  // A long description is cut to 200 characters plus an ellipsis. This requirement is listed
  // although it is not met.
  EXPECT_EQ(r[3].value, std::string(200, 'x') + "\u2026");
  EXPECT_EQ(r[3].met, false);

  Report per_user;
  // A copy, so the changes to scope and properties leave the opened context as it was for the
  // merge module call further down.
  msi::MsiContext ctx = opened->analysis.context;
  ctx.per_machine = false;
  add_product_registration(ctx, false, per_user);
  ASSERT_EQ(per_user.changes.size(), 1u);
  EXPECT_EQ(per_user.changes[0].context, "for the installing user");
  // Only the exact value 1 hides the entry; 0, or a 1 with a trailing space, still registers the
  // product.
  for (const char* hidden : {"0", "1 "}) {
    ctx.properties["ARPSYSTEMCOMPONENT"] = hidden;
    Report shown;
    add_product_registration(ctx, false, shown);
    EXPECT_EQ(shown.changes.size(), 1u) << hidden;
  }
  ctx.properties["ARPSYSTEMCOMPONENT"] = "1";
  Report hidden;
  // Both calls write to the same report, so neither may add a change: the first is stopped by the
  // property, the second by the merge module flag.
  add_product_registration(ctx, false, hidden);
  add_product_registration(opened->analysis.context, true, hidden);  // a merge module
  EXPECT_TRUE(hidden.changes.empty());
}

TEST(MsiUpgrades, WindowsVersionRequirement) {
  using Answer = std::optional<std::pair<std::string, std::optional<std::string>>>;
  // VersionNT is the major version times 100 plus the minor one, so 601 gives 6.1.
  const Answer win7 = std::make_pair(std::string("Windows 7 or later"), std::string("6.1"));
  const Answer x64 = std::make_pair(std::string("64-bit Windows"), std::nullopt);
  struct Case {
    const char* condition;
    Answer expected;
  };
  // A strict > 600 means the next version, 601. Case, tabs, a no-break space and a plus sign don't
  // matter, nor does an alternative of Installed. No answer comes for equality, for 605, which
  // matches no Windows release, for a negative or absent number, or for numbers at the 32-bit
  // limit: 4294967295 has no successor there and 4294967296 doesn't fit.
  for (const Case& c : std::initializer_list<Case>{
           {"VersionNT >= 601", win7},
           {"(VersionNT>=601)", win7},
           {"Installed OR VersionNT >= 601", win7},
           {"VersionNT >= 601 OR Installed", win7},
           {"VersionNT > 600", win7},
           {"VERSIONNT\t>=\u00a0+601", win7},
           {"VersionNT64", x64},
           {"Installed OR VersionNT64", x64},
           {"VersionNT>=1000",
            std::make_pair(std::string("Windows 10 or later"), std::string("10.0"))},
           {"VersionNT > 4294967295", std::nullopt},
           {"VersionNT >= 4294967296", std::nullopt},
           {"VersionNT64 >= 600", std::nullopt},
           {"VersionNT = 601", std::nullopt},
           {"VersionNT >= 605", std::nullopt},
           {"VersionNT >= -601", std::nullopt},
           {"VersionNT >=", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(windows_version_requirement(c.condition), c.expected) << c.condition;
  }
}

TEST(MsiFacts, MergedModulesAndDisabledUninstall) {
  const Report report = testing::analyse_fixture("services.msi");
  // Points into the report's own facts, so it is valid only while the report lives. If the label
  // occurred twice, the last one would be taken.
  const Fact* merged = nullptr;
  for (const Fact& f : report.facts) {
    if (f.label == "Merged modules") merged = &f;
  }
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->value, "Lib 1.0, Other 2.0");
  const std::vector<std::string> titles = testing::note_titles(report);
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Uninstall button disabled"), titles.end());
}

}  // namespace
}  // namespace tarnsight
