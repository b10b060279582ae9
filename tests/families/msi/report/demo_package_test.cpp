// The demo package and its variants through analyse_msi: facts, notes,
// changes, requirements, payloads and the package-file list, with the order
// in which the steps append them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "report_fixture.h"
#include "support/command_output.h"

namespace tarnsight {
namespace {

using testing::analyse_fixture;
using testing::change_summaries;
using testing::command_output;
using testing::fact_labels;
using testing::find_change;
using testing::find_payload;
using testing::note_titles;
using testing::positions;
using testing::report_fixture;
using testing::strictly_increasing;

// Returns the value of the first fact with this label. The "(absent)" marker keeps a missing fact
// apart from one whose value is empty, and tests compare with it to show that a fact was not
// reported.
std::string fact(const Report& report, std::string_view label) {
  for (const Fact& f : report.facts) {
    if (f.label == label) return f.value;
  }
  return "(absent)";
}

constexpr std::string_view kProgramFiles = "C:\\Program Files (x86)\\Demo Corp";
constexpr std::string_view kApp = "C:\\Program Files (x86)\\Demo Corp\\Demo App\\app.exe";

TEST(MsiReportDemo, FactsAndNotesInOrder) {
  const Report report = analyse_fixture("demo.msi");
  const std::vector<std::string> labels = fact_labels(report);
  // This checks relative order, so other facts may stand between the listed ones. The labels are
  // printed on failure because the comparison itself yields just true or false.
  EXPECT_TRUE(strictly_increasing(positions(
      labels, {"Product", "Version", "Publisher", "Install scope", "Product code", "Upgrade code",
               "Package code", "Platform; languages", "Package created", "Support link"})))
      << ::testing::PrintToString(labels);
  EXPECT_EQ(fact(report, "Product"), "Demo App");
  EXPECT_EQ(fact(report, "Version"), "1.2.3");
  EXPECT_EQ(fact(report, "Publisher"), "Demo Corp");
  EXPECT_EQ(fact(report, "Install scope"),
            "Per-machine (for all users; needs administrator rights)");
  EXPECT_EQ(fact(report, "Product code"), "{11111111-2222-3333-4444-555555555555}");
  EXPECT_EQ(fact(report, "Upgrade code"), "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");
  // The x64 platform does not decide the install folder: this package's files still resolve to
  // paths under Program Files (x86).
  EXPECT_EQ(fact(report, "Platform; languages"), "x64;1033");
  EXPECT_TRUE(fact(report, "Package created").ends_with(" UTC"));
  EXPECT_EQ(fact(report, "Support link"), "https://example.invalid/help");
  EXPECT_EQ(fact(report, "Elevation"), "(absent)");

  // The package code is the summary's Revision Number as the oracle reads it.
  const std::string suminfo =
      command_output("msiinfo suminfo '" + report_fixture("demo.msi") + "'");
  const size_t at = suminfo.find("Revision number (UUID): ");
  // If the label were missing, npos + 24 would wrap around to 23 and the next line would compare
  // unrelated text, so the test has to stop here.
  ASSERT_NE(at, std::string::npos) << suminfo;
  // The label is 24 characters long, and the 38 characters after it are a GUID of 36 plus its two
  // braces.
  EXPECT_EQ(fact(report, "Package code"), suminfo.substr(at + 24, 38));

  // The fact helper returns only the value, so the evidence needs its own loop. The loop checks
  // nothing if the fact is absent, but the value check above has already failed by then. The raw
  // text names both properties behind the scope, including the one that is not set.
  for (const Fact& f : report.facts) {
    if (f.label != "Install scope") continue;
    ASSERT_EQ(f.evidence.size(), 1u);
    EXPECT_EQ(f.evidence[0].row, "ALLUSERS");
    EXPECT_EQ(f.evidence[0].raw, "ALLUSERS=1 MSIINSTALLPERUSER=(not set)");
  }

  const std::vector<std::string> titles = note_titles(report);
  EXPECT_NE(std::find(titles.begin(), titles.end(), "How 'default install' is decided"),
            titles.end());
  for (const std::string& t : titles) EXPECT_EQ(t.find("TARGETDIR"), std::string::npos) << t;
}

TEST(MsiReportDemo, ChangesInStepOrder) {
  const Report report = analyse_fixture("demo.msi");
  const std::vector<std::string> summaries = change_summaries(report);
  EXPECT_TRUE(strictly_increasing(positions(
      summaries,
      {"Installs 2 files (68.4 KB) into C:\\Program Files (x86)\\Demo Corp",
       "Associates .demo files", "Writes 2 registry values under HKCU\\Software\\Demo Corp",
       "Writes 1 registry value under HKLM\\Software\\WOW6432Node\\Demo Corp",
       "Creates Start menu shortcut 'Demo App'",
       "Adds a Startup-folder shortcut 'Demo Tray' (runs at sign-in)",
       "Installs service 'Demo Service' (starts automatically with Windows)",
       "Uninstalls earlier installs of Demo App (versions up to 1.2.3)",
       "Adds 'Demo App' to Add/Remove Programs"})))
      << ::testing::PrintToString(summaries);

  const Change* files =
      find_change(report, "Installs 2 files (68.4 KB) into C:\\Program Files (x86)\\Demo Corp");
  ASSERT_TRUE(files);
  EXPECT_EQ(files->category, ChangeCategory::Files);
  EXPECT_EQ(files->target, kProgramFiles);
  // The evidence counts all 3 File rows, while the summary counts the 2 that a default install
  // writes; this condition accounts for the remaining one.
  EXPECT_EQ(files->condition,
            "1 more are in optional or non-matching parts, left out of a default install");
  EXPECT_EQ(files->context, std::nullopt);
  ASSERT_EQ(files->evidence.size(), 1u);
  EXPECT_EQ(files->evidence[0].source,
            "MSI File table: 3 rows resolved through Component and Directory");
  EXPECT_EQ(files->evidence[0].raw, std::string(kApp));

  const Change* assoc = find_change(report, "Associates .demo files");
  ASSERT_TRUE(assoc);
  // Two registry rows become a single change, whose target joins the extension, its class and the
  // open command.
  EXPECT_EQ(assoc->target,
            ".demo \u2192 Demo.File; opens with \"" + std::string(kApp) + "\" \"%1\"");
  EXPECT_EQ(assoc->evidence[0].source, "MSI Registry table: 2 rows for .demo / Demo.File");

  const Change* startup =
      find_change(report, "Adds a Startup-folder shortcut 'Demo Tray' (runs at sign-in)");
  ASSERT_TRUE(startup);
  // The folder decides the category: a shortcut in the Startup folder counts as starting at
  // sign-in, while the Start menu one below stays a plain shortcut.
  EXPECT_EQ(startup->category, ChangeCategory::StartsAtSignIn);
  EXPECT_TRUE(startup->target->ends_with("app.exe /tray")) << *startup->target;
  EXPECT_EQ(find_change(report, "Creates Start menu shortcut 'Demo App'")->category,
            ChangeCategory::Shortcut);

  const Change* service =
      find_change(report, "Installs service 'Demo Service' (starts automatically with Windows)");
  ASSERT_TRUE(service);
  EXPECT_EQ(service->context, "runs as LocalSystem");
  // The summary uses the display name, so the target is where the service's internal name appears,
  // together with its resolved program path.
  EXPECT_EQ(service->target, "DemoSvc: " + std::string(kApp));
  // Start, stop and delete on its own service is no change of its own.
  for (const std::string& s : summaries) EXPECT_FALSE(s.starts_with("Starts service")) << s;

  const Change* upgrade =
      find_change(report, "Uninstalls earlier installs of Demo App (versions up to 1.2.3)");
  ASSERT_TRUE(upgrade);
  EXPECT_EQ(upgrade->category, ChangeCategory::RemovesSoftware);
  EXPECT_EQ(upgrade->context, "RemoveExistingProducts runs during install");

  const Change* arp = find_change(report, "Adds 'Demo App' to Add/Remove Programs");
  ASSERT_TRUE(arp);
  EXPECT_EQ(arp->context, "for all users");
  // Every change here is certain, in contrast to the driver in demo2.msi, which depends on a
  // condition.
  for (const Change& c : report.changes) {
    EXPECT_EQ(c.certainty, Certainty::Certain) << c.summary;
  }
}

TEST(MsiReportDemo, LaunchConditionRequirement) {
  const Report report = analyse_fixture("demo.msi");
  ASSERT_TRUE(report.deploy);
  ASSERT_EQ(report.deploy->requirements.size(), 1u);
  const Requirement& r = report.deploy->requirements[0];
  EXPECT_EQ(r.label, "Launch condition");
  // The value is the message a user would see if the condition failed, not the condition itself.
  // It reads like a failure, but met is true, so the installation would go ahead.
  EXPECT_EQ(r.value, "Newer version installed.");
  EXPECT_EQ(r.met, true);
  EXPECT_EQ(r.min_windows, std::nullopt);
  ASSERT_EQ(r.evidence.size(), 1u);
  EXPECT_EQ(r.evidence[0].table, "LaunchCondition");
  EXPECT_EQ(r.evidence[0].raw, "Newer version installed.");
}

TEST(MsiReportDemo, PayloadsAndPackageFiles) {
  MsiCollector collector;
  collector.package_files.push_back({});  // replaced, not appended to
  const Report report = analyse_fixture("demo.msi", &collector);
  std::vector<std::string> ids;
  for (const Payload& p : report.payloads) ids.push_back(p.id);
  // Payloads come in the order binaries, cabinet streams, then files. The text file readme.txt is
  // not among them, though the package-file list below includes it.
  EXPECT_EQ(ids, (std::vector<std::string>{"msi-binary:CaDll", "msi-stream:data1.cab",
                                           "msi-file:app.exe", "msi-file:filter.sys"}));

  const Payload* binary = find_payload(report, "msi-binary:CaDll");
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->kind, "exe");
  EXPECT_TRUE(binary->inspectable);
  EXPECT_EQ(binary->size, 6u);

  const Payload* cab = find_payload(report, "msi-stream:data1.cab");
  ASSERT_TRUE(cab);
  EXPECT_EQ(cab->kind, "cab");
  // The cabinet itself is not inspectable, but the files selected from it are, as checked further
  // down.
  EXPECT_FALSE(cab->inspectable);
  const std::string extracted =
      command_output("msiinfo extract '" + report_fixture("demo.msi") + "' data1.cab");
  // The size is compared with the bytes msiinfo extracts instead of a fixed number. This works
  // only if command_output returns binary data unchanged, since a cut at a zero byte would give a
  // smaller size.
  EXPECT_EQ(cab->size, extracted.size());
  EXPECT_EQ(cab->location, "Embedded cabinet for disk 1");

  for (const char* id : {"msi-file:app.exe", "msi-file:filter.sys"}) {
    const Payload* file = find_payload(report, id);
    ASSERT_TRUE(file) << id;
    EXPECT_TRUE(file->inspectable) << id;
    // The note is optional, so its presence is tested before starts_with reads it.
    EXPECT_TRUE(file->note && file->note->starts_with("installs to C:\\Program Files (x86)\\"));
  }
  EXPECT_EQ(find_payload(report, "msi-file:app.exe")->location,
            "Embedded cabinet data1.cab, stored as 'app.exe'");
  EXPECT_EQ(find_payload(report, "msi-file:app.exe")->kind, "exe");

  const auto in_cab = msi::CabinetRef::stream("data1.cab");
  // Each entry ties a cabinet and a name inside it to the resolved install path. All three files
  // are listed, although a default install writes only 2, so the list does not depend on what is
  // selected. The exact comparison also proves that the entry added before the call is gone.
  EXPECT_EQ(
      collector.package_files,
      (std::vector<PackageFile>{
          {in_cab, "app.exe", std::string(kApp)},
          {in_cab, "readme.txt", "C:\\Program Files (x86)\\Demo Corp\\Demo App\\readme.txt"},
          {in_cab, "filter.sys", "C:\\Program Files (x86)\\Demo Corp\\Demo App\\filter.sys"}}));
}

TEST(MsiReportDemo, ConditionalDriverAndPath) {
  const Report report = analyse_fixture("demo2.msi");
  // One file more than in demo.msi leaves the size at 68.4 KB, so the extra file is too small to
  // change the rounded figure.
  EXPECT_TRUE(
      find_change(report, "Installs 3 files (68.4 KB) into C:\\Program Files (x86)\\Demo Corp"));
  const Change* driver = find_change(report, "Installs driver file filter.sys");
  ASSERT_TRUE(driver);
  EXPECT_EQ(driver->category, ChangeCategory::Driver);
  // A condition lowers the certainty to Likely even when it holds on a default install; the
  // condition text then states both facts.
  EXPECT_EQ(driver->certainty, Certainty::Likely);
  EXPECT_EQ(driver->condition, "Only if VersionNT64 (true on a default install)");
  EXPECT_EQ(driver->context, "a .sys file; it is loaded only once a service or INF registers it");
  const Change* path =
      find_change(report, "Appends to system PATH: C:\\Program Files (x86)\\Demo Corp\\Demo App\\");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->target, "PATH");
  // The leading [~] stands for the existing value, so the folder after it is appended, as the
  // summary says. The characters before PATH are instructions, not part of the name, which is why
  // the target is plain PATH.
  EXPECT_EQ(path->evidence[0].raw, "*=-PATH = [~];[INSTALLDIR]");
}

TEST(MsiReportDemo, MovedInstallFolder) {
  const Report report = analyse_fixture("demo3.msi");
  // The files and size match demo.msi; only the folder differs, and here it lies under Program
  // Files without the (x86) part.
  EXPECT_TRUE(find_change(report, "Installs 2 files (68.4 KB) into C:\\Program Files\\Other"))
      << ::testing::PrintToString(change_summaries(report));
}

TEST(MsiReportDemo, MergeModule) {
  MsiCollector collector;
  const Report report = analyse_fixture("demo.msm", &collector);
  EXPECT_EQ(report.kind.id, "msm");
  // One fact joins the module's identifier and its version with a space.
  EXPECT_EQ(fact(report, "Module"), "Demo.11111111_2222_3333_4444_555555555555 1.2.3");
  EXPECT_NE(fact(report, "Module revision"), "(absent)");
  // A merge module is not installed as a product by itself, so the facts about package code and
  // install scope are left out, as is the Add/Remove Programs change below.
  EXPECT_EQ(fact(report, "Package code"), "(absent)");
  EXPECT_EQ(fact(report, "Install scope"), "(absent)");
  const std::vector<std::string> titles = note_titles(report);
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Merge module"), titles.end());
  EXPECT_FALSE(find_change(report, "Adds 'Demo App' to Add/Remove Programs"));

  // The cabinet of a merge module sits in a stream with this fixed name, so it is found without a
  // Media table, and the loop below makes sure no note complains about that.
  const Payload* cab = find_payload(report, "msi-stream:MergeModule.CABinet");
  ASSERT_TRUE(cab);
  EXPECT_EQ(cab->location, "The merge module's cabinet");
  EXPECT_TRUE(cab->size && *cab->size > 0);
  EXPECT_TRUE(find_payload(report, "msi-file:app.exe")->inspectable);
  for (const Note& n : report.notes) EXPECT_FALSE(n.title.starts_with("No Media table"));
  // The size check must stop the test before the first element is read. The entries point to the
  // module's own stream, as those of demo.msi point to data1.cab.
  ASSERT_EQ(collector.package_files.size(), 3u);
  EXPECT_EQ(collector.package_files[0].location, msi::CabinetRef::stream("MergeModule.CABinet"));
}

}  // namespace
}  // namespace tarnsight
