/*
 * Checks how extension tables of an MSI package (firewall rules, user accounts, XML and text
 * edits, shortcuts) become changes in a report. The first and third tests pass hand-made values to
 * the text and scheduling helpers. The package tests open a fixture, hand its context, custom
 * actions and sequences to read_extension_tables, and read the changes back by position. The order
 * of the changes is therefore part of what is checked, and a count is asserted before plain
 * indexing.
 */
#include "families/msi/extension_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ca_rows.h"
#include "sections_fixtures.h"

namespace tarnsight::msi {
namespace {

using testing::ca_rows;
using testing::open_package;

// The folder that targets in ext.msi start with once their directory is resolved to a path.
constexpr const char* kAppDir = "C:\\Program Files (x86)\\Demo Corp\\Demo App";

// Keeps the report's order, so comparing the result with a list also checks which change comes
// first.
std::vector<std::string> summaries(const Report& report) {
  std::vector<std::string> out;
  for (const Change& c : report.changes) out.push_back(c.summary);
  return out;
}

// The profile number is a bit mask: 1 domain, 2 private, 4 public. So 3 is 1+2, "+6" is 2+4, and
// -1 and 2147483647 have all three bits set. Blanks around the number and a sign are accepted.
// Zero, an empty text, a lone sign, trailing letters and a number too large to hold give no text
// at all.
TEST(ExtensionTables, FirewallTexts) {
  const std::pair<const char*, const char*> profiles[] = {
      {"3", "on domain and private networks only"},
      {"7", "on all networks: domain, private and public"},
      {"2147483647", "on all networks: domain, private and public"},
      {" 4 ", "on public networks only"},
      {"-1", "on all networks: domain, private and public"},
      {"+6", "on private and public networks only"},
      {"0", nullptr},
      {"", nullptr},
      {"-", nullptr},
      {"3x", nullptr},
      {"99999999999999999999", nullptr},
  };
  for (const auto& [value, expected] : profiles) {
    const auto text = firewall_profiles_text(value);
    // A null expectation stands for "no text" and has to branch off here, because a null pointer
    // must not reach the string comparison below.
    if (!expected) {
      EXPECT_FALSE(text) << value;
    } else {
      EXPECT_EQ(text, expected) << value;
    }
  }
  // The flag picks the direction word: false gives "from", true gives "to". A star, even with
  // blanks around it, and an empty scope both mean any address. An address range is shown as
  // written.
  EXPECT_EQ(firewall_scope_text(false, " * "), "from any address");
  EXPECT_EQ(firewall_scope_text(false, ""), "from any address");
  EXPECT_EQ(firewall_scope_text(true, "localsubnet"), "to the local subnet");
  EXPECT_EQ(firewall_scope_text(false, "10.0.0.0/8"), "from 10.0.0.0/8");
}

TEST(ExtensionTables, WixFirewallRuleWithoutItsCustomAction) {
  auto package = open_package("fw.msi");
  Report report;
  read_extension_tables(package->context(), package->analysis.custom_actions,
                        package->analysis.sequences, report);
  // Stops the test here if the count is wrong, since the next line indexes the first change.
  ASSERT_EQ(report.changes.size(), 1u);
  const Change& c = report.changes[0];
  EXPECT_EQ(c.category, ChangeCategory::Firewall);
  EXPECT_EQ(c.summary, "Adds firewall exception 'Demo rule' for port 8080 (TCP)");
  // Joins both texts of the previous test: RemoteAddresses=* gives "from any address", and
  // Profile=3 gives the domain and private networks.
  EXPECT_EQ(c.target, "inbound from any address, on domain and private networks only");
  EXPECT_EQ(c.condition,
            "No custom action in this package applies firewall rules; it may be inert");
  EXPECT_EQ(c.evidence[0].source, "MSI WixFirewallException table, row 'DemoRule'");
  EXPECT_EQ(c.evidence[0].raw, "RemoteAddresses=*; Profile=3");
  EXPECT_TRUE(report.notes.empty());
}

// Tells three outcomes apart: absent when no action's target matches one of the names,
// not_by_default when one matches but would not run on a default install, and runs otherwise. The
// package only supplies the context; action rows and sequences are made by hand so that each case
// varies one thing.
TEST(ExtensionTables, SchedulingCheck) {
  auto package = open_package("fw.msi");
  const MsiContext& context = package->context();
  const std::vector<std::string_view> names = {"SchedFirewallExceptionsInstall",
                                               "Wix4SchedFirewallExceptionsInstall"};
  SequenceTables scheduled;
  // A positive number with an empty condition counts as running, so in the cases below only the
  // target name decides.
  scheduled.execute["Sched"] = {6000, ""};
  struct Case {
    const char* target;
    SchedulingStatus status;
  };
  // The bare name matches in any case, and the Wix4 name also matches with _X64 after it. The last
  // two rows show the limits: an extra X is no match, and neither is the lower-case name with
  // _X64, so the suffix is not simply cut off before a comparison that ignores case.
  const Case targets[] = {
      {"SchedFirewallExceptionsInstall", SchedulingStatus::runs},
      {"Wix4SchedFirewallExceptionsInstall_X64", SchedulingStatus::runs},
      {"schedfirewallexceptionsinstall", SchedulingStatus::runs},
      {"SchedFirewallExceptionsInstallX", SchedulingStatus::absent},
      {"schedfirewallexceptionsinstall_X64", SchedulingStatus::absent},
  };
  for (const Case& c : targets) {
    EXPECT_EQ(
        scheduling_status(ca_rows({{"Sched", 1, "WixCA", c.target}}), scheduled, context, names),
        c.status)
        << c.target;
  }
  const QueryResult rows = ca_rows({{"Sched", 1, "WixCA", "SchedFirewallExceptionsInstall"}});
  // The action is in no sequence here; a dialog button alone starts it. The button's blank
  // condition counts as true.
  SequenceTables button;
  button.do_actions["Sched"] = {{"Dlg / Ok", " "}};
  EXPECT_EQ(scheduling_status(rows, button, context, names), SchedulingStatus::runs);
  // Zero and negative numbers keep the action listed without a normal place in the sequence. The
  // answer must be not_by_default rather than absent, because the action does exist.
  for (int32_t sequence : {0, -1}) {
    SequenceTables off;
    off.execute["Sched"] = {sequence, ""};
    EXPECT_EQ(scheduling_status(rows, off, context, names), SchedulingStatus::not_by_default);
  }
  // Installed is only set when the product is already on the PC, so this condition is false on a
  // first install even though 6000 is a valid position.
  SequenceTables never;
  never.execute["Sched"] = {6000, "Installed"};
  EXPECT_EQ(scheduling_status(rows, never, context, names), SchedulingStatus::not_by_default);

  // The note becomes the firewall change's condition; with the action running
  // the component's install condition is used instead (none for this one).
  Report report;
  read_extension_tables(context, rows, never, report);
  EXPECT_EQ(report.changes.at(0).condition,
            "The action that applies firewall rules does not run on a default install");
  // Starts from an empty report, so that at(0) can only be a change added by the second call.
  report = {};
  read_extension_tables(context, rows, scheduled, report);
  EXPECT_FALSE(report.changes.at(0).condition);
}

TEST(ExtensionTables, EditsAccountsFolderTreesAndShortcuts) {
  auto package = open_package("ext.msi");
  Report report;
  read_extension_tables(package->context(), package->analysis.custom_actions,
                        package->analysis.sequences, report);
  // A std::string, because two C strings can't be joined with + in the targets below.
  const std::string app_dir = kAppDir;
  const std::vector<std::string> expected = {
      "Blocks either direction traffic for all traffic ('AI rule')",
      "Edits text file conf.txt (find and replace)",
      "Writes XML file app.config",
      "Changes the existing user account 'svcuser'",
      "Creates user account 'demo'",
      "Changes permissions on CreateFolder 'INSTALLDIR'",
      "Deletes a whole folder tree during install",
      "Edits XML files (3 changes)",
      "Creates internet shortcut 'Demo site.url'",
  };
  // Must be an ASSERT: the checks below index up to c[8] and would read past the end of a shorter
  // list.
  ASSERT_EQ(summaries(report), expected);
  const auto& c = report.changes;
  // This rule's columns are Scope and Profiles, yet it gets the same wording as fw.msi: 4 is the
  // public bit, and LocalSubnet is recognised in mixed case too.
  EXPECT_EQ(c[0].target, "from the local subnet, on public networks only");
  EXPECT_EQ(c[0].evidence[0].raw, "Scope=LocalSubnet; Profiles=4");
  EXPECT_EQ(c[0].condition,
            "No custom action in this package applies firewall rules; it may be inert");
  EXPECT_EQ(c[1].target, app_dir + "\\conf.txt");
  EXPECT_EQ(c[1].condition, "No custom action in this package applies text edits; it may be inert");
  EXPECT_EQ(c[2].target, app_dir + "\\app.config");
  // No domain is shown before the backslash here, while the account in c[4] has CORP in front of
  // it.
  EXPECT_EQ(c[3].target, "\\svcuser");
  // The attributes are printed in hexadecimal. The account that is changed carries 0x200 and the
  // one that is created carries 0x0.
  EXPECT_EQ(c[3].context, "WiX Util user attributes 0x200");
  EXPECT_EQ(c[3].evidence[0].source, "MSI User table, row 'U1'");
  EXPECT_EQ(c[4].target, "CORP\\demo");
  EXPECT_EQ(c[4].context, "WiX Util user attributes 0x0");
  EXPECT_EQ(c[5].category, ChangeCategory::Permissions);
  EXPECT_EQ(c[5].target, "Users: read & execute");
  EXPECT_FALSE(c[5].condition);  // SchedSecureObjects runs
  // The folder stays a bracketed property reference; it is not turned into a path.
  EXPECT_EQ(c[6].target, "[DATADIR]");
  EXPECT_FALSE(c[6].condition);
  EXPECT_EQ(c[7].condition, "The action that applies XML edits does not run on a default install");
  // The three XML edits are merged into one change, so its evidence names the table and leaves the
  // row empty.
  EXPECT_EQ(c[7].evidence[0].source, "MSI XmlFile table");
  EXPECT_EQ(c[7].evidence[0].table, "XmlFile");
  EXPECT_FALSE(c[7].evidence[0].row);
  EXPECT_EQ(c[8].category, ChangeCategory::Shortcut);
  EXPECT_EQ(c[8].target, app_dir + "\\Demo site.url \u2192 https://example.invalid/");
}

TEST(ExtensionTables, FirstExistingTableOnly) {
  auto package = open_package("wix4.msi");
  Report report;
  read_extension_tables(package->context(), package->analysis.custom_actions,
                        package->analysis.sequences, report);
  // Exactly two changes leave no room for a second entry read from a table of another name; the
  // evidence below shows that the Wix4 tables were used.
  ASSERT_EQ(report.changes.size(), 2u);
  EXPECT_EQ(report.changes[0].summary, "Creates user account 'newuser'");
  EXPECT_EQ(report.changes[0].evidence[0].table, "Wix4User");
  // On the desktop, the path classifier names the kind of shortcut.
  EXPECT_EQ(report.changes[1].summary, "Creates internet desktop shortcut 'Site.url'");
  EXPECT_EQ(report.changes[1].evidence[0].table, "Wix4InternetShortcut");

  auto other = open_package("user-nodomain.msi");
  // A report of its own, since the check for no changes would fail on one that already holds the
  // two above.
  Report none;
  read_extension_tables(other->context(), other->analysis.custom_actions, other->analysis.sequences,
                        none);
  EXPECT_TRUE(none.changes.empty());
}

}  // namespace
}  // namespace tarnsight::msi
