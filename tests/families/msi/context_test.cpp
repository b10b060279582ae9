/*
 * Checks what the analysis learns from real MSI packages: file paths, feature states, how
 * properties get their values, silent options and install scope. A script makes the packages once
 * for the suite, in a temporary directory. For most tests, build opens one of them, reads its
 * summary information and passes both to build_msi_context; the tests then question the returned
 * context through the condition and directory functions. The silent option tests pass a package
 * path directly, and the scope wording test works from plain property maps.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "families/msi/condition.h"
#include "families/msi/context_build.h"
#include "families/msi/options.h"
#include "support/temp_dir.h"

namespace tarnsight {
namespace {

using namespace msi;

constexpr auto T = ConditionValue::True;
constexpr auto F = ConditionValue::False;
constexpr auto U = ConditionValue::Unknown;

// Packages made by wixl and msibuild once for the whole suite.
class MsiContext : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The directory has to exist before the command is put together, because the script gets its
    // path as the argument.
    dir_ = std::make_unique<testing::TempDir>();
    // Only standard output is dropped, so the script's error messages still show up when the
    // assertion below fails.
    std::string cmd = std::string("sh " TARNSIGHT_FIXTURES_SRC "/msi-context/make-fixtures.sh ") +
                      dir_->path().string() + " >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "fixture script failed";
  }
  static void TearDownTestSuite() { dir_.reset(); }
  static std::string path(const char* name) { return (*dir_ / name).string(); }

  static MsiAnalysisContext build(const char* name,
                                  std::vector<std::pair<std::string, std::string>> settings,
                                  Report& report) {
    auto db = open_msi_database(path(name), false);
    EXPECT_TRUE(db) << name;
    // The static list keeps each database open after this function returns, for as long as a test
    // may use the context built from it. Holding it through a pointer keeps the handle's address
    // fixed when the list grows.
    held_.push_back(std::make_unique<MsiHandle>(std::move(*db)));
    auto summary = read_summary_info(*held_.back());
    // A package without readable summary information is analysed with an empty property list.
    return build_msi_context(*held_.back(), summary ? *summary : std::vector<SummaryProperty>{},
                             settings, report);
  }

  static inline std::unique_ptr<testing::TempDir> dir_;
  static inline std::vector<std::unique_ptr<MsiHandle>> held_;
};

TEST_F(MsiContext, PlainPackage) {
  Report report;
  MsiAnalysisContext a = build("context.msi", {}, report);
  // The qualifier is needed: inside a TEST_F body, plain MsiContext names the fixture class, not
  // the analysis type.
  const msi::MsiContext& ctx = a.context;
  EXPECT_EQ(ctx.product_name, "Context Demo");
  EXPECT_TRUE(ctx.per_machine);
  EXPECT_EQ(a.install_scope, "Per-machine (for all users; needs administrator rights)");
  EXPECT_EQ(ctx.files.at("app.txt"), "C:\\Program Files (x86)\\Context Demo\\app.txt");
  EXPECT_EQ(ctx.files.at("drv.txt"), "C:\\Program Files (x86)\\Context Demo\\drivers\\drv.txt");
  EXPECT_EQ(resolve_directory(ctx.dirs, "MenuDir"),
            "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Context Demo");
  EXPECT_EQ(ctx.features.at("Main").default_state, T);
  EXPECT_EQ(ctx.features.at("Drivers").default_state, F);
  EXPECT_TRUE(ctx.upgrade_properties.count("WIX_UPGRADE_DETECTED"));
  EXPECT_EQ(evaluate_condition("WIX_UPGRADE_DETECTED", ctx), F);
  EXPECT_TRUE(report.notes.empty());
}

TEST_F(MsiContext, SettingsCustomActionsAndConditionRows) {
  Report report;
  MsiAnalysisContext a =
      build("extended.msi", {{"INSTALLDIR", "D:\\Tools\\"}, {"EMPTY", ""}}, report);
  const msi::MsiContext& ctx = a.context;
  ASSERT_EQ(report.notes.size(), 1u);
  EXPECT_EQ(report.notes[0].title, "Analysed with command-line properties");
  EXPECT_EQ(report.notes[0].detail,
            "INSTALLDIR=D:\\Tools\\ EMPTY=\"\". Conditions marked 'default install' are judged "
            "with these values.");
  EXPECT_EQ(ctx.files.at("drv.txt"), "D:\\Tools\\drivers\\drv.txt");
  EXPECT_EQ(ctx.features.at("Drivers").default_state, T);  // lifted by the Condition row
  // The value comes from a custom action and is stored already expanded against the INSTALLDIR
  // given on the command line.
  EXPECT_EQ(ctx.action_properties.at("LOGDIR"), "D:\\Tools\\logs");
  EXPECT_TRUE(ctx.install_time_properties.count("MODE"));      // a dialog button sets it
  EXPECT_TRUE(ctx.install_time_properties.count("JAVAHOME"));  // a registry search
  EXPECT_TRUE(ctx.checkbox_properties.count("DESKTOPICON"));
  EXPECT_EQ(component_install_when(ctx, "MainComp").installs, T);
}

// Component lookups ("$" in conditions) are counted per analysis and refused
// past 20,000; every lookup tried counts, the refused ones too.
constexpr uint64_t kLookupBudget = 20000;

TEST_F(MsiContext, DeepConditionsStayUnknownAndQuick) {
  Report report;
  MsiAnalysisContext a = build("deep.msi", {}, report);
  EXPECT_EQ(a.context.features.at("Main").default_state, U);  // the deep row is unknown
  EXPECT_EQ(a.context.features.at("Drivers").default_state, U);
  EXPECT_TRUE(a.context.components_in_evaluation.empty());
  const uint64_t components = a.context.components.size();
  // The budget limits lookups made while building as well; the extra one per component allows for
  // tries that are refused but still counted.
  EXPECT_LE(a.context.lookups_while_built, kLookupBudget + components);

  // Every report step asks when each component installs: a chain of 10,000
  // components that ask for each other must not cost 10,000 deep walks each
  // (millions of lookups): the budget, then one refused lookup per component.
  EXPECT_EQ(a.context.component_lookups, 0u);
  // The context is shared by all the calls, so the count adds up over the loop. With 10,000
  // components it may reach 30,000: 20,000 within the budget and 10,000 refused.
  for (const auto& [id, row] : a.context.components) {
    EXPECT_EQ(component_install_when(a.context, id).installs, U) << id;
  }
  EXPECT_LE(a.context.component_lookups, kLookupBudget + components);
}

TEST_F(MsiContext, SilentOptionsOfPlainPackage) {
  auto options = msi_silent_options(path("context.msi"), {});
  ASSERT_TRUE(options) << options.error();
  // A property that nothing in the package reads is listed apart from those worth setting.
  ASSERT_EQ(options->unread.size(), 1u);
  EXPECT_EQ(options->unread[0], (UnreadProperty{"ENABLETELEMETRY", "1", false}));
  ASSERT_EQ(options->properties.size(), 1u);
  const SettableProperty& level = options->properties[0];
  EXPECT_EQ(level.name, "INSTALLLEVEL");
  EXPECT_EQ(level.values, (std::vector<std::string>{"2"}));
  EXPECT_EQ(level.default_value, "1");
  EXPECT_EQ(level.used_in, (std::vector<std::string>{"feature levels"}));
  EXPECT_TRUE(level.secure);

  auto missing = msi_silent_options(path("nothing.msi"), {});
  ASSERT_FALSE(missing);
  // Opening a file that doesn't exist must come back as an error with the installer's error number
  // in it, not as an empty list of options.
  EXPECT_TRUE(missing.error().find("(Windows Installer error ") != std::string::npos)
      << missing.error();
}

TEST_F(MsiContext, SilentOptionsFindReadsAndCheckboxes) {
  auto options = msi_silent_options(path("extended.msi"), {});
  ASSERT_TRUE(options) << options.error();
  std::map<std::string, SettableProperty> by_name;
  for (const auto& p : options->properties) by_name[p.name] = p;
  // Checked first because operator[] would add an empty entry for a missing name.
  ASSERT_TRUE(by_name.count("DESKTOPICON"));
  EXPECT_EQ(by_name["DESKTOPICON"].checkbox_value, "1");
  EXPECT_FALSE(by_name.count("JAVAHOME"));    // found by a search, set by the package
  EXPECT_FALSE(by_name.count("INSTALLDIR"));  // a Directory id
}

TEST_F(MsiContext, InstallScopeWording) {
  // MSIINSTALLPERUSER=1 makes ALLUSERS=2 per-user; without it the same value counts as
  // per-machine. An empty ALLUSERS is the same as none. The value is compared exactly, so "2 "
  // with a space misses the special wording for 2 and gets the general per-machine one, which
  // shows the value as it stands.
  struct Case {
    std::map<std::string, std::string> props;
    std::string wording;
    bool per_machine;
  } cases[] = {
      {{{"ALLUSERS", "2"}, {"MSIINSTALLPERUSER", "1"}},
       "Per-user by default (ALLUSERS=2, MSIINSTALLPERUSER=1); can be switched to per-machine",
       false},
      {{{"ALLUSERS", "2"}},
       "Per-machine when run as administrator, otherwise per-user (ALLUSERS=2)",
       true},
      {{{"ALLUSERS", "1"}}, "Per-machine (for all users; needs administrator rights)", true},
      {{}, "Per-user (ALLUSERS is not set)", false},
      {{{"ALLUSERS", ""}}, "Per-user (ALLUSERS is not set)", false},
      {{{"ALLUSERS", "2 "}}, "Per-machine (ALLUSERS=2 )", true},
  };
  for (const auto& c : cases) {
    InstallScope s = install_scope_of(c.props);
    EXPECT_EQ(s.wording, c.wording);
    EXPECT_EQ(s.per_machine, c.per_machine);
  }
}

}  // namespace
}  // namespace tarnsight
