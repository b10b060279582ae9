// The MSIX manifest reader, the package tab and the signature check.
#include "families/msix/msix.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "model/build.h"
#include "model/report.h"
#include "support/cpu_time.h"

namespace tarnsight {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Runs the manifest reader on a fresh report, so whatever the report holds afterwards came from
// this one manifest. The evidence source is fixed to AppxManifest.xml, which the tests look for in
// facts, notes and changes.
Report analyse(std::string_view manifest, std::string_view prefix = "") {
  Report report = unknown_report(FileFacts{"x.msix", std::nullopt, 1});
  msix_analyze(manifest, evidence_from("AppxManifest.xml"), prefix, report);
  return report;
}

// Reduces the facts to label and value, keeping their order and duplicates, so a comparison also
// catches a fact that is extra or out of place.
Pairs facts(const Report& r) {
  Pairs out;
  for (const Fact& f : r.facts) out.emplace_back(f.label, f.value);
  return out;
}

std::vector<std::string> summaries(const Report& r) {
  std::vector<std::string> out;
  for (const Change& c : r.changes) out.push_back(c.summary);
  return out;
}

// Only the default namespace is declared here. Bodies that use prefixes such as rescap: or mp:
// leave them undeclared, so the reader must cope with an unbound prefix.
std::string wrap(const std::string& body) {
  return "<Package xmlns='urn:f'>" + body + "</Package>";
}

// The change that ends the list for a package that carries its own files, even when its manifest
// cannot be read. A sparse package gets a different one.
const char kInstall[] = "Installs into C:\\Program Files\\WindowsApps (managed by Windows)";

TEST(MsixAnalyze, FullManifest) {
  std::ifstream in(std::string(TARNSIGHT_FIXTURES_SRC) + "/msix/AppxManifest.xml");
  std::stringstream text;
  text << in.rdbuf();
  Report r = analyse(text.str());

  EXPECT_EQ(r.kind.id, "msix");
  EXPECT_EQ(r.kind.label, "MSIX / AppX package");
  EXPECT_EQ(r.kind.built_with, "MSIX / AppX");
  EXPECT_EQ(r.kind.certainty, Certainty::Certain);
  // The order of the facts is part of the check. A plain & in the publisher name shows that XML
  // escapes are decoded, and the last value ends in a space because the name and version are
  // joined even when the version is empty.
  EXPECT_EQ(
      facts(r),
      (Pairs{{"Package name", "Contoso.Notes"},
             {"Publisher (certificate subject)", "CN=Contoso Ltd, O=Contoso, C=US"},
             {"Version", "1.2.3.0"},
             {"Architecture", "x64"},
             {"Display name", "ms-resource:AppName (localized resource string)"},
             {"Publisher name", "Contoso & Partners"},
             {"Requires", "Windows.Desktop 10.0.17763.0"},
             {"Capabilities", "internetClient, runFullTrust, packageManagement"},
             {"Application", "Notes \u2192 Notes.exe (Windows.FullTrustApplication)"},
             {"Other extensions", "windows.appService, windows.shareTarget"},
             {"Depends on", "Microsoft.VCLibs.140.00.UWPDesktop 14.0.30704.0, Contoso.Runtime "}}));
  // Facts name the manifest as their source but quote nothing from it; the raw excerpts belong to
  // the notes and changes that a particular element causes.
  for (const Fact& f : r.facts) {
    ASSERT_EQ(f.evidence.size(), 1u);
    EXPECT_EQ(f.evidence[0].source, "AppxManifest.xml");
    EXPECT_FALSE(f.evidence[0].raw);
  }

  // Notes follow the order of the capabilities: runFullTrust, then packageManagement.
  // internetClient is listed in the facts but earns no note, which is why there are two notes for
  // three capabilities.
  ASSERT_EQ(r.notes.size(), 2u);
  EXPECT_EQ(r.notes[0].level, NoteLevel::Info);
  EXPECT_EQ(r.notes[0].title,
            "Runs as a classic desktop app with your full user rights (runFullTrust)");
  EXPECT_EQ(r.notes[0].evidence.at(0).raw, "Capability Name=\"runFullTrust\"");
  EXPECT_FALSE(r.notes[0].detail);
  EXPECT_EQ(r.notes[1].level, NoteLevel::Warn);
  EXPECT_EQ(r.notes[1].title, "Can install and remove other packages (packageManagement)");

  // Changes from extensions come first and the install change closes the list. The second firewall
  // rule shows the placeholders, ? for words and * for both ends of the port range.
  EXPECT_EQ(summaries(r),
            (std::vector<std::string>{"Registers startup task 'NotesStartup'",
                                      "Installs service 'ContosoNotesSvc'",
                                      "Adds a firewall rule: in TCP ports 8080-8081 (private)",
                                      "Adds a firewall rule: ? ? ports *-* (all)",
                                      "Registers file types .cnote .cnotes", kInstall}));
  const Change& startup = r.changes[0];
  EXPECT_EQ(startup.category, ChangeCategory::StartsAtSignIn);
  EXPECT_EQ(startup.target, "Notes.exe");
  EXPECT_EQ(startup.context, "Enabled=\"true\"; you can turn it off in Settings > Apps > Startup");
  EXPECT_EQ(startup.evidence.at(0).raw, "Extension Category=\"windows.startupTask\"");
  const Change& service = r.changes[1];
  EXPECT_EQ(service.category, ChangeCategory::Service);
  EXPECT_EQ(service.target, "NotesService.exe");
  EXPECT_EQ(service.context, "start: auto, account: localSystem");
  // The firewall Extension element has no Executable of its own.
  EXPECT_EQ(r.changes[2].category, ChangeCategory::Firewall);
  EXPECT_EQ(r.changes[2].target, "");
  EXPECT_EQ(r.changes[4].category, ChangeCategory::FileAssociation);
  // The target is optional, and absent is not the same as empty: a file association has none,
  // while the firewall change above carries an empty string.
  EXPECT_FALSE(r.changes[4].target);
  EXPECT_EQ(r.changes[4].context, "offered in Open with; Windows keeps your default choice");
  const Change& install = r.changes[5];
  EXPECT_EQ(install.category, ChangeCategory::Files);
  EXPECT_EQ(install.context,
            "removed cleanly by Windows on uninstall, except data the app writes elsewhere");
  // The install change follows from the package as a whole, so there is no element to quote.
  EXPECT_FALSE(install.evidence.at(0).raw);
}

TEST(MsixAnalyze, NotXmlGivesKindAndInstallChangeOnly) {
  // Empty text, text that is not XML and a tag cut off in the middle are handled alike: the reader
  // adds no facts or notes, yet the kind and the install change are still reported.
  for (const char* manifest : {"", "not xml at all", "<Package"}) {
    Report r = analyse(manifest);
    EXPECT_EQ(r.kind.id, "msix") << manifest;
    EXPECT_TRUE(r.facts.empty()) << manifest;
    EXPECT_TRUE(r.notes.empty()) << manifest;
    EXPECT_EQ(summaries(r), std::vector<std::string>{kInstall}) << manifest;
  }
}

TEST(MsixAnalyze, BundlePrefixGoesIntoFactLabelsOnly) {
  Report r = unknown_report(FileFacts{"b.msixbundle", std::nullopt, 1});
  // The kind is set before the manifest is read and has to survive it. On a report of unknown kind
  // msix_analyze would set the label \"MSIX / AppX package\"; here \"MSIX bundle\" must remain.
  set_installer_kind(r, "msix", "MSIX bundle", std::string("MSIX / AppX bundle"),
                     Certainty::Certain, evidence_from("AppxMetadata/AppxBundleManifest.xml"));
  msix_analyze(wrap("<Identity Name='N' Publisher='P' ProcessorArchitecture='x64'/>"
                    "<Capabilities><Capability Name='runFullTrust'/></Capabilities>"),
               evidence_from("AppxManifest.xml inside App_x64.msix"), "x64 package: ", r);
  EXPECT_EQ(r.kind.label, "MSIX bundle");
  EXPECT_EQ(facts(r), (Pairs{{"x64 package: Package name", "N"},
                             {"x64 package: Publisher (certificate subject)", "P"},
                             {"x64 package: Architecture", "x64"},
                             {"x64 package: Capabilities", "runFullTrust"}}));
  // Notes and changes keep their plain wording in a bundle. Which inner package they belong to can
  // be told from the evidence source, checked at the end.
  EXPECT_EQ(r.notes.at(0).title,
            "Runs as a classic desktop app with your full user rights (runFullTrust)");
  EXPECT_EQ(summaries(r), std::vector<std::string>{kInstall});
  EXPECT_EQ(r.changes[0].evidence.at(0).source, "AppxManifest.xml inside App_x64.msix");
}

TEST(MsixAnalyze, IdentityPropertiesAndDeviceFamily) {
  struct Case {
    std::string body;
    Pairs facts;
  };
  // The first Identity wins, and PhoneIdentity is not mistaken for it. DisplayName counts only
  // inside Properties, and a blank first one gives no fact and is not replaced by a later one. The
  // ms-resource: prefix is matched in lower case only, even with nothing behind it. A device
  // family needs no Dependencies parent, and a missing name or version leaves its side of the
  // joining space empty: \"Windows.Desktop \" or \" 10.0\".
  const Case cases[] = {
      {"<Identity Name='N' Publisher='P'/><Identity Name='Second'/>",
       {{"Package name", "N"}, {"Publisher (certificate subject)", "P"}}},
      {"<mp:PhoneIdentity PhoneProductId='x'/>", {}},
      {"<DisplayName>Outside</DisplayName><Properties><DisplayName>ms-resource:AppName"
       "</DisplayName></Properties>",
       {{"Display name", "ms-resource:AppName (localized resource string)"}}},
      {"<Properties><DisplayName>MS-RESOURCE:AppName</DisplayName>"
       "<PublisherDisplayName>ms-resource:</PublisherDisplayName></Properties>",
       {{"Display name", "MS-RESOURCE:AppName"},
        {"Publisher name", "ms-resource: (localized resource string)"}}},
      {"<Properties><DisplayName>  </DisplayName><DisplayName>Late</DisplayName></Properties>", {}},
      {"<Dependencies><TargetDeviceFamily Name='Windows.Desktop'/></Dependencies>",
       {{"Requires", "Windows.Desktop "}}},
      {"<TargetDeviceFamily MinVersion='10.0'/>", {{"Requires", " 10.0"}}},
  };
  // The whole list of facts is compared, so a case also fails when the reader adds a fact it
  // should not.
  for (const Case& c : cases) EXPECT_EQ(facts(analyse(wrap(c.body))), c.facts) << c.body;
}

TEST(MsixAnalyze, SparsePackage) {
  // The flag is compared without regard to case: TRUE counts like true.
  Report r =
      analyse(wrap("<Properties><AllowExternalContent>TRUE</AllowExternalContent>"
                   "</Properties>"));
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0].title, "Sparse package: the app's files live outside the package");
  EXPECT_EQ(r.notes[0].detail,
            "This package only gives identity to an app installed by a classic installer; most "
            "files and registry entries come from that installer.");
  // The identity change takes the place of the install change rather than joining it, so the
  // report does not claim that the package brings the app's files.
  EXPECT_EQ(summaries(r), std::vector<std::string>{
                              "Registers package identity for files installed elsewhere (sparse "
                              "package)"});
  EXPECT_EQ(r.changes[0].context, "the files themselves come from the app's classic installer");

  // A later "true" sets the flag, but the note follows the first one only.
  Report later =
      analyse(wrap("<Properties><AllowExternalContent>false</AllowExternalContent>"
                   "<AllowExternalContent>true</AllowExternalContent></Properties>"));
  EXPECT_TRUE(later.notes.empty());
  EXPECT_NE(summaries(later)[0], kInstall);
  // Outside Properties, or "truee", it counts for nothing.
  EXPECT_EQ(summaries(analyse(wrap("<AllowExternalContent>true</AllowExternalContent>"
                                   "<Properties><AllowExternalContent>truee"
                                   "</AllowExternalContent></Properties>"))),
            std::vector<std::string>{kInstall});
}

TEST(MsixAnalyze, Capabilities) {
  // Only Capability elements inside Capabilities should count. Other and the uiAccess capability
  // after the closing tag are there to be ignored.
  Report dup = analyse(wrap(
      "<Capabilities><Capability Name='internetClient'/><rescap:Capability Name='runFullTrust'/>"
      "<rescap:Capability Name='runFullTrust'/><Capability Name='RunFullTrust'/>"
      "<Other Name='allowElevation'/></Capabilities><Capability Name='uiAccess'/>"));
  // Repeated names stay in the list as often as they are declared, and a different spelling stays
  // as written.
  EXPECT_EQ(facts(dup),
            (Pairs{{"Capabilities", "internetClient, runFullTrust, runFullTrust, RunFullTrust"}}));
  // Each exact runFullTrust gives its own note, so the repeated one gives two equal notes.
  // RunFullTrust gives none, because capability names are matched by case.
  ASSERT_EQ(dup.notes.size(), 2u);
  EXPECT_EQ(dup.notes[0], dup.notes[1]);

  Report unnamed = analyse(wrap("<Capabilities><DeviceCapability/></Capabilities>"));
  // A capability without a name still makes the fact appear, with an empty value. An empty
  // Capabilities element makes no fact at all, as the last check shows.
  EXPECT_EQ(facts(unnamed), (Pairs{{"Capabilities", ""}}));
  EXPECT_TRUE(unnamed.notes.empty());
  EXPECT_TRUE(facts(analyse(wrap("<Capabilities/>"))).empty());
}

TEST(MsixAnalyze, Applications) {
  Report r = analyse(
      wrap("<Applications><Application Id='App' Executable='app.exe'/>"
           "<Application Executable='' EntryPoint='App.Main'/><Application Id='C' EntryPoint=''/>"
           "</Applications><Application Id='Outside' Executable='x.exe'/>"));
  // A missing Id becomes ?, and an empty Executable reads like a missing one. The entry point is
  // added in brackets only when it is not empty, and the Application outside Applications is left
  // out.
  EXPECT_EQ(facts(r), (Pairs{{"Application", "App \u2192 app.exe"},
                             {"Application", "? \u2192 (no executable) (App.Main)"},
                             {"Application", "C \u2192 (no executable)"}}));
}

TEST(MsixAnalyze, ExtensionCategories) {
  // The list mixes complete extensions with ones that lack names or children. It also holds the
  // near miss Windows.service twice, a second windows.service and an Extension without a category,
  // to pin down matching, fallbacks and duplicates.
  Report r = analyse(wrap(
      "<Extension Category='windows.service'/>"
      "<Extension Category='windows.protocol'><Protocol Name='contoso'/></Extension>"
      "<Extension Category='windows.comServer'><ComServer><Class/><Class/></ComServer></Extension>"
      "<Extension Category='windows.comInterface'><Class Id='A'/><Class Id='B'/></Extension>"
      "<Extension Category='windows.firewallRules'/>"
      "<Extension Category='windows.appExecutionAlias'><ExecutionAlias Alias='n.exe'/>"
      "<ExecutionAlias/><ExecutionAlias Alias='m.exe'/></Extension>"
      "<Extension Category='windows.fileExplorerContextMenus'><ItemType Type='.txt'/>"
      "<ItemType Type='*'/></Extension>"
      "<Extension Category='windows.backgroundTasks' EntryPoint='Tasks.Run'/>"
      "<Extension Category='windows.updateTask'/>"
      "<Extension Category='Windows.service'/><Extension Category='windows.service' /><Extension/>"
      "<Extension Category='Windows.service'/>"));
  // Ten changes come out. Two Class elements without an Id fall back to \"(interfaces)\", the
  // alias without a name is passed over, and firewallRules without a rule adds nothing. Both
  // windows.service extensions are kept, since changes are not merged.
  EXPECT_EQ(summaries(r),
            (std::vector<std::string>{
                "Installs service '?'",
                "Registers the URL protocol contoso:", "Registers COM classes (interfaces)",
                "Registers COM classes A, B", "Adds command alias n.exe, m.exe",
                "Adds right-click menu entries for .txt, *", "Declares windows.backgroundTasks",
                "Declares windows.updateTask", "Installs service '?'", kInstall}));
  // A service without an executable has an empty target, while the protocol below has no target at
  // all.
  EXPECT_EQ(r.changes[0].target, "");
  EXPECT_EQ(r.changes[0].context, "start: ?, account: ?");
  EXPECT_FALSE(r.changes[1].target);
  EXPECT_EQ(r.changes[4].category, ChangeCategory::Environment);
  EXPECT_EQ(r.changes[4].context, "runnable from any command prompt via App Execution Aliases");
  EXPECT_EQ(r.changes[5].category, ChangeCategory::ShellExtension);
  EXPECT_EQ(r.changes[6].category, ChangeCategory::RunsCode);
  EXPECT_EQ(r.changes[6].target, "Tasks.Run");
  // Without an EntryPoint the declared task keeps an empty target; the background task before it
  // shows its EntryPoint there.
  EXPECT_EQ(r.changes[7].target, "");
  // Category names are matched by case, so Windows.service is an unknown category. It appears once
  // although it was declared twice, and the Extension without a category adds no empty item.
  EXPECT_EQ(facts(r), (Pairs{{"Other extensions", "Windows.service"}}));
}

// Other extension categories are gathered through an index: the work grows
// with the categories, not with their pairs.
TEST(MsixAnalyze, ManyDistinctOtherCategoriesStayFast) {
  // Builds a manifest whose categories are all different: the number follows the c, and x fills
  // the name to 60 characters. Different names keep the reader from merging them, so its index has
  // to grow to full size.
  auto manifest = [](int categories) {
    std::string body;
    for (int i = 0; i < categories; ++i) {
      std::string category = "c" + std::to_string(i);
      category.resize(60, 'x');
      body += "<Extension Category='" + category + "'/>";
    }
    return wrap(body);
  };
  // 80000 / 32 is 2500 categories, so the large manifest has 32 times as many. Linear work grows
  // about 32 times between the two, work on pairs about 1024 times.
  const std::string few = manifest(80000 / 32);
  const std::string many = manifest(80000);
  const auto small = testing::thread_cpu_time_of([&] { (void)analyse(few); });
  Report r;
  const auto large = testing::thread_cpu_time_of([&] { r = analyse(many); });
  EXPECT_TRUE(testing::grows_linearly(large, small, 32));
  ASSERT_EQ(r.facts.size(), 1u);
  // 80000 names of 60 characters and 79999 separators of two make 4959998 characters, so no
  // category was dropped or cut.
  EXPECT_EQ(r.facts[0].value.size(), 80000u * 60 + 79999u * 2);
}

// Makes a package listing in which file i has size 10 + i and compressed size 5, so a row shows
// which column each number landed in. The leading directory entry must not become a row.
std::vector<ZipEntryInfo> listing(size_t files, bool with_dir = true) {
  std::vector<ZipEntryInfo> l;
  if (with_dir) l.push_back({"Assets/", "Stored", 0, 0, 0, 0, true, true});
  for (size_t i = 0; i < files; ++i) {
    l.push_back({"f" + std::to_string(i), "Deflated", i, 10 + i, 5, 0, false, false});
  }
  return l;
}

TEST(MsixFileTable, PackageTabAndRowLimit) {
  Report r = unknown_report(FileFacts{});
  // The three calls cover a listing exactly at the limit of 5000 rows, one file over it, and an
  // empty one with a blank prefix. Each call adds a tab of its own to the same report.
  msix_file_table(listing(5000), "<Package/>", "", r);
  msix_file_table(listing(5001), "", "App_x64.msix ", r);
  msix_file_table({}, "", "   ", r);
  ASSERT_EQ(r.tabs.size(), 3u);

  const Tab& t = r.tabs[0];
  EXPECT_EQ(t.id, "msix");
  EXPECT_EQ(t.title, "Package");
  EXPECT_FALSE(t.count);
  ASSERT_EQ(t.blocks.size(), 2u);
  EXPECT_EQ(std::get<BlockText>(t.blocks[0]), (BlockText{"AppxManifest.xml", "<Package/>", true}));
  const Table& table = std::get<Table>(t.blocks[1]);
  EXPECT_EQ(table.id, "msix-files");
  EXPECT_EQ(table.title, "Files in the package");
  EXPECT_EQ(table.columns, (std::vector<Column>{path_column("Name"), number_column("Size"),
                                                number_column("Compressed")}));
  EXPECT_EQ(table.rows.size(), 5000u);
  EXPECT_EQ(table.rows[0], (std::vector<std::string>{"f0", "10", "5"}));
  // The total is given only when rows were cut. The listing holds 5001 entries with the directory,
  // so its absence here shows that directories are not counted as files.
  EXPECT_FALSE(table.total_rows);
  EXPECT_FALSE(table.row_offsets);

  const Tab& b = r.tabs[1];
  // The prefix goes into the ids as it is, trailing space included, which keeps the tabs of
  // several packages apart. Only the title is trimmed.
  EXPECT_EQ(b.id, "msixApp_x64.msix ");
  EXPECT_EQ(b.title, "App_x64.msix");
  const Table& bt = std::get<Table>(b.blocks[1]);
  EXPECT_EQ(bt.id, "msix-filesApp_x64.msix ");
  EXPECT_EQ(bt.title, "App_x64.msix Files in the package");
  EXPECT_EQ(bt.rows.size(), 5000u);
  EXPECT_EQ(bt.total_rows, 5001u);

  // A prefix of spaces still counts as a prefix: the title becomes the trimmed, empty text and
  // does not fall back to \"Package\".
  EXPECT_EQ(r.tabs[2].title, "");
  EXPECT_TRUE(std::get<Table>(r.tabs[2].blocks[1]).rows.empty());
}

TEST(MsixFileTable, SignatureFactOrNote) {
  struct Case {
    const char* name;
    uint64_t size;
    const char* value;
  };
  // The file name is found in either spelling, but the value shows one fixed form. Sizes use steps
  // of 1024: 2048 bytes read as 2.0 KB, and 900 stay in bytes.
  const Case cases[] = {{"AppxSignature.p7x", 2048, "AppxSignature.p7x present (2.0 KB)"},
                        {"appxsignature.p7x", 900, "AppxSignature.p7x present (900 B)"}};
  for (const Case& c : cases) {
    Report r = unknown_report(FileFacts{});
    msix_signature_facts({{c.name, "Stored", 0, c.size, c.size, 0, false, true}}, r);
    ASSERT_EQ(r.facts.size(), 1u);
    EXPECT_EQ(r.facts[0].label, "Package signature");
    EXPECT_EQ(r.facts[0].value, c.value);
    EXPECT_EQ(r.facts[0].evidence,
              (std::vector<Evidence>{evidence_from("AppxSignature.p7x in the package")}));
  }
  Report none = unknown_report(FileFacts{});
  // The signature must lie at the root of the package, so a file of the same name in a folder does
  // not count.
  msix_signature_facts({{"sub/AppxSignature.p7x", "Stored", 0, 1, 1, 0, false, true}}, none);
  ASSERT_EQ(none.notes.size(), 1u);
  EXPECT_EQ(none.notes[0].level, NoteLevel::Warn);
  EXPECT_EQ(none.notes[0].title, "The package has no signature file");
  EXPECT_EQ(none.notes[0].detail,
            "Windows will not install an unsigned MSIX unless developer mode or a sideloading "
            "policy allows it.");
  // The note is about something absent, so there is nothing to cite as evidence.
  EXPECT_TRUE(none.notes[0].evidence.empty());
}

}  // namespace
}  // namespace tarnsight
