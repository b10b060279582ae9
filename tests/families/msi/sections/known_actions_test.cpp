/*
 * Checks the lookup from a custom action's entry point name to what is known about it. The first
 * test settles which spellings are recognised and what description they get; the second reads the
 * category and the quiet execution flag. A name that is not recognised gives an empty result.
 */
#include "families/msi/known_actions.h"

#include <gtest/gtest.h>

namespace tarnsight::msi {
namespace {

TEST(KnownActions, NamesMatchExactlyAfterTrimming) {
  struct Case {
    const char* name;
    const char* description;  // nullptr: not known
  };
  // Blanks around a name are dropped, but case counts. A platform suffix is not stripped in
  // general: Wix4QuietExec_A64 is known, while CAQuietExec_X64 is not.
  const Case cases[] = {
      {" CAQuietExec ", "Runs a command line without a window (WiX QuietExec)"},
      {"caquietexec", nullptr},
      {"CAQuietExec_X64", nullptr},
      {"Wix4QuietExec_A64", "Runs a command line without a window (WiX QuietExec)"},
      {"Wix4ShellExec_A64", nullptr},
      {"WixShellExecBinary",
       "Opens a file or program through the shell (usually 'launch the app' when setup "
       "finishes)"},
      {"WixShellExecTarget", nullptr},
      {"ScheduleReboot", "Schedules a restart (WiX Util)"},
      {"WixScheduleReboot", "Schedules a restart (WiX Util)"},
      {"SchedXmlFile", "Edits the XML files listed in the XmlFile table (WiX Util)"},
      {"ISSetupFilesCleanup", "Extracts InstallShield support files to a temp folder"},
      {"", nullptr},
      {" \t ", nullptr},
  };
  for (const Case& c : cases) {
    const auto known = known_action_description(c.name);
    // Unknown names must leave the loop here, as the ASSERT below would end the test at the first
    // one.
    if (!c.description) {
      EXPECT_FALSE(known) << "'" << c.name << "'";
      continue;
    }
    ASSERT_TRUE(known) << "'" << c.name << "'";
    EXPECT_EQ(known->description, c.description) << c.name;
  }
}

TEST(KnownActions, CategoryAndQuietExecution) {
  const auto quiet = known_action_description("CAQuietExec");
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->category, ChangeCategory::RunsCode);
  EXPECT_TRUE(quiet->quiet_exec);
  const auto reboot = known_action_description("WixScheduleReboot");
  ASSERT_TRUE(reboot);
  EXPECT_EQ(reboot->category, ChangeCategory::Reboot);
  EXPECT_FALSE(reboot->quiet_exec);
  const auto xml = known_action_description("SchedXmlFile");
  ASSERT_TRUE(xml);
  // A recognised action may have no category, so callers must check for one before using it.
  EXPECT_FALSE(xml->category);
  EXPECT_EQ(known_action_description("ISSelfRegisterFiles")->category,
            ChangeCategory::ComRegistration);
}

}  // namespace
}  // namespace tarnsight::msi
