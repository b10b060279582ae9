/*
 * Checks how the system tables of an MSI package become report entries. Two table-driven tests
 * cover the text helpers for account names and permission masks. The other two hand
 * read_system_tables a context, sequence tables and an empty Report, which it fills with changes
 * and notes. One does this for a fixture package and compares the whole list in order; the other
 * builds the sequences and the REBOOT property by hand, so that nothing but the restart decision
 * can add a change.
 */
#include "families/msi/system_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sections_fixtures.h"

namespace tarnsight::msi {
namespace {

using testing::open_package;

constexpr const char* kAppDir = "C:\\Program Files (x86)\\Demo Corp\\Demo App";

TEST(SystemTables, AccountNames) {
  // Brackets, outer spaces, prefixes and letter case are ignored when a name is looked up, but a
  // name that is not found comes back untouched: " someone " keeps both spaces.
  const std::pair<const char*, const char*> cases[] = {
      {"[WIX_ACCOUNT_USERS]", "Users"},
      {" grp_everyone ", "Everyone"},
      {"[[Administrators]]", "Administrators"},
      {"nt authority\\system", "SYSTEM"},
      {"WIX_ACCOUNT_AUTHENTICATEDUSERS", "Authenticated Users"},
      {"WIX_ACCOUNT_NETWORKSERVICE", "NETWORK SERVICE"},
      {"Authenticated Users", "Authenticated Users"},  // not recognised: returned as given
      {" someone ", " someone "},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(account_display_name(input), expected) << "'" << input << "'";
  }
}

TEST(SystemTables, PermissionTexts) {
  // Neighbouring masks show where the levels part. 0xF003F is full control, and clearing its
  // lowest bit (0xF003E) drops it to modify. 0x2 alone is write, and adding 0x10000 (0x10002)
  // raises it to modify. A mask of 0 still gets the lowest wording, not an empty text.
  const std::pair<uint32_t, const char*> cases[] = {
      {0x10000000, "full control"},
      {0xF003F, "full control"},
      {0x1F01FF, "full control"},
      {0xF003E, "modify"},
      {0x40010000, "modify"},
      {0x10002, "modify"},
      {0x2, "write"},
      {0x40000000, "write"},
      {0x4, "write"},
      {0x1200A9, "read & execute"},
      {0xA0000000, "read & execute"},
      {0, "read & execute"},
  };
  for (const auto& [mask, expected] : cases) {
    EXPECT_EQ(permission_text(mask), expected) << std::hex << mask;
  }
}

TEST(SystemTables, ChangesOfThePackageInOrder) {
  auto package = open_package("ext.msi");
  Report report;
  read_system_tables(package->context(), package->analysis.sequences, report);
  std::vector<std::string> summaries;
  for (const Change& c : report.changes) summaries.push_back(c.summary);
  const std::string app_dir = kAppDir;
  const std::vector<std::string> expected = {
      "Self-registers readme.txt (runs its DllRegisterServer code)",
      "Self-registers Missing.dll (runs its DllRegisterServer code)",
      "Installs font readme.txt",
      "Writes INI value [Main] Path",
      "Deletes *.log during install",
      "Sets permissions on file " + app_dir + "\\app.exe",
      "Sets permissions on folder " + app_dir,
      "Installs a driver package (DIFxApp)",
      "Asks to restart the PC",
  };
  // Fatal on a mismatch, because the checks below index up to c[8] and would read past the end of
  // a shorter list.
  ASSERT_EQ(summaries, expected);
  const auto& c = report.changes;
  EXPECT_EQ(c[0].target, app_dir + "\\readme.txt");
  EXPECT_EQ(c[0].evidence[0].source, "MSI SelfReg table, row 'readme.txt'");
  EXPECT_EQ(c[1].target, "Missing.dll");
  // The target joins the INI file and the value written. The folder keeps its closing backslash
  // here, unlike the folder named in the permission changes.
  EXPECT_EQ(c[3].target, "C:\\Windows\\app.ini = " + app_dir + "\\");
  EXPECT_EQ(c[4].target, app_dir + "\\*.log");
  // A LockPermissions row and an MsiLockPermissionsEx row for one file: one
  // change, the explicit-ACL wording, the LockPermissions row as evidence.
  EXPECT_EQ(c[5].target, "Everyone: read & execute; SDDL D:(A;;FA;;;BA)");
  EXPECT_EQ(c[5].context,
            "LockPermissions writes an explicit ACL: the listed entries replace inherited ones");
  EXPECT_EQ(c[5].evidence[0].table, "LockPermissions");
  EXPECT_EQ(c[5].evidence[0].row, "app.exe");
  EXPECT_EQ(c[6].target, "Users: full control; Administrators: full control");
  EXPECT_EQ(c[7].category, ChangeCategory::Driver);
  EXPECT_EQ(c[7].target, app_dir);
  EXPECT_EQ(c[8].category, ChangeCategory::Reboot);
  EXPECT_EQ(c[8].context, "REBOOT=Force");
  EXPECT_FALSE(c[8].condition);
  EXPECT_EQ(c[8].evidence[0].source, "MSI Property table, row 'REBOOT'");

  // Of the permission changes, only the folder's gives a note, and its text names just the Users
  // entry. Administrators with full control, or Everyone with read & execute, add nothing to it.
  ASSERT_EQ(report.notes.size(), 1u);
  EXPECT_EQ(report.notes[0].level, NoteLevel::Warn);
  EXPECT_EQ(report.notes[0].title, "Ordinary users get write access inside Program Files");
  EXPECT_EQ(report.notes[0].detail,
            "folder " + app_dir +
                " (Users: full control). Any user on the PC could change files there, including "
                "programs that later run with administrator rights.");
}

TEST(SystemTables, RestartFromTheSequences) {
  MsiContext context;
  // Captures the context by reference, so properties set later in the test apply to later calls.
  // Each call starts from a new Report, so changes do not pile up.
  auto restart = [&context](const SequenceTables& sequences) {
    Report report;
    read_system_tables(context, sequences, report);
    return report.changes;
  };
  SequenceTables sequences;
  sequences.execute["ForceReboot"] = {6600, "PROPX"};  // depends on install-time values
  sequences.execute["ScheduleReboot"] = {6500, ""};
  // One restart is reported, from the unconditional ScheduleReboot, and not the ForceReboot whose
  // condition cannot be settled beforehand.
  auto changes = restart(sequences);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].context, "ScheduleReboot action");
  EXPECT_FALSE(changes[0].condition);

  SequenceTables both;
  both.execute["ForceReboot"] = {6600, "VersionNT64"};
  both.ui["ForceReboot"] = {1300, "VersionNT64"};
  // The same action in both sequences gives one change. The execute row is the evidence, although
  // the UI row has the lower number (1300 against 6600).
  changes = restart(both);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].evidence[0].table, "InstallExecuteSequence");
  ASSERT_TRUE(changes[0].condition);
  EXPECT_TRUE(changes[0].condition->starts_with("Only if VersionNT64"));

  SequenceTables unscheduled;
  // Sequence numbers of zero or below count as not scheduled, even with an empty condition.
  unscheduled.execute["ForceReboot"] = {0, ""};
  unscheduled.ui["ForceReboot"] = {-1, ""};
  EXPECT_TRUE(restart(unscheduled).empty());

  // The property alone is enough, with no sequence rows. Its value is matched without regard to
  // case and reported as "Force"; an empty value counts as no request.
  context.properties["REBOOT"] = "force";
  EXPECT_EQ(restart({}).at(0).context, "REBOOT=Force");
  context.properties["REBOOT"] = "";
  EXPECT_TRUE(restart({}).empty());
}

}  // namespace
}  // namespace tarnsight::msi
