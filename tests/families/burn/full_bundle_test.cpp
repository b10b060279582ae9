// The complete bundle report: chain packages, payloads, registration and
// declared changes, notes and tabs, on full-bundle.exe and its variants.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "bundle_fixtures.h"
#include "families/burn/chain.h"
#include "families/burn/family.h"
#include "families/burn/payloads.h"
#include "support/report_lookup.h"

namespace tarnsight {
namespace {

using burn_test::analyse_bundle;
using burn_test::open_bundle;
using burn_test::packed_file;
using testing::find_change;
using testing::find_note;
using testing::find_table;

// The code is part of the registry keys and cache paths below, which are compared with case.
constexpr const char* kCode = "{8c3e5f21-7a4b-4d6e-9f10-2b3c4d5e6f70}";

// Gives one cell per row, so a comparison also checks the number and order of the rows. A row that
// is too short throws from at() and fails the test.
std::vector<std::string> column(const Table& t, size_t c) {
  std::vector<std::string> out;
  for (const auto& row : t.rows) out.push_back(row.at(c));
  return out;
}

// The pointer refers into the report and is valid as long as the report lives and its payload list
// is unchanged.
const Payload* payload(const Report& r, std::string_view id) {
  for (const Payload& p : r.payloads) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

TEST(BurnChain, PackagesTableAndChanges) {
  const auto a = analyse_bundle("full-bundle.exe");
  ASSERT_TRUE(a.result);
  const Report& r = a.report;
  const Table* t = find_table(r, "burn-packages");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(column(*t, 1), (std::vector<std::string>{"DemoMsi", "Tool", "Kb", "Patch", "Nested"}));
  EXPECT_EQ(column(*t, 2), (std::vector<std::string>{"MSI", "EXE", "Windows update (MSU)",
                                                     "MSI patch", "Burn bundle"}));
  // A package without a display name is shown by its file name, as with update.msu, patch.msp and
  // nested.exe.
  EXPECT_EQ(column(*t, 4), (std::vector<std::string>{"Demo Package", "Demo Tool", "update.msu",
                                                     "patch.msp", "nested.exe"}));
  // The cell is empty for Kb and Nested, although their changes further down do give a context,
  // per-machine and per-user.
  EXPECT_EQ(column(*t, 5), (std::vector<std::string>{"per-machine", "per-machine", "", "", ""}));
  // A condition that can't be evaluated keeps its row and puts the reason in the cell, so one bad
  // package doesn't fail the whole report. Kb asks for WixBundleAction = 6 while the action here
  // is 5, so it is skipped.
  EXPECT_EQ(column(*t, 6), (std::vector<std::string>{
                               "installs", "depends on VersionNT64", "skipped",
                               "can't evaluate (condition nested too deeply)",
                               "can't evaluate (unexpected trailing tokens in condition 'A B')"}));
  // Three outcomes: inside a container, given with its index; fetched from a URL; or expected
  // beside the installer.
  EXPECT_EQ(column(*t, 8), (std::vector<std::string>{"yes (container 1)", "no: downloaded",
                                                     "no: must be next to the installer",
                                                     "yes (container 0)", "yes (container 1)"}));
  EXPECT_EQ(t->rows[0][9], std::to_string(packed_file("a0").size()));
  // An empty cell means that no value is given, which is kept apart from "no".
  EXPECT_EQ(column(*t, 11), (std::vector<std::string>{"no", "yes", "", "", ""}));
  ASSERT_TRUE(t->note);

  const Table* exe = find_table(r, "burn-exe-commands");
  ASSERT_NE(exe, nullptr);
  // The nested bundle is listed too, since it is run as a program like the EXE package.
  EXPECT_EQ(column(*exe, 0), (std::vector<std::string>{"Tool", "Nested"}));
  EXPECT_EQ(exe->rows[0][5], "ToolInstalled");
  const Table* props = find_table(r, "burn-msi-properties");
  ASSERT_NE(props, nullptr);
  EXPECT_EQ(props->rows,
            (std::vector<std::vector<std::string>>{{"DemoMsi", "INSTALLDIR", "[InstallFolder]"}}));
  const Table* related = find_table(r, "burn-related-packages");
  ASSERT_NE(related, nullptr);
  // The range shows which ends are included: 1.0.0 belongs to it, 2.0.0 does not.
  EXPECT_EQ(related->rows,
            (std::vector<std::vector<std::string>>{
                {"DemoMsi", "{5A0C1E2F-3B4D-4E6F-8A9B-0C1D2E3F4A5B}", "≥ 1.0.0, < 2.0.0", "no"}}));

  // Changes are looked up by their summary text, so a change in wording makes this lookup return
  // null.
  const Change* run = find_change(r, "Runs program Demo Tool [Tool]");
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->category, ChangeCategory::RunsCode);
  // [InstallFolder] is replaced by its default, C:\Demo, while [WixBundleAction] stays in brackets
  // because it is set at run time. Conditional arguments follow in parentheses with their
  // condition.
  EXPECT_EQ(run->target,
            "tool.exe /quiet /log \"C:\\Demo\\tool.log\" /action [WixBundleAction] "
            "(plus conditional arguments: /x64 if VersionNT64)");
  // The manifest's condition comes first, followed by the verdict from default values, the same
  // one as in the packages table.
  EXPECT_EQ(run->condition, "NOT VersionNT64 (default: depends on VersionNT64)");
  EXPECT_EQ(run->context, "per-machine: runs with administrator rights");
  ASSERT_EQ(run->evidence.size(), 1u);
  // The evidence keeps the command line as the manifest has it, with the variables not yet
  // replaced.
  EXPECT_EQ(run->evidence[0].raw,
            "tool.exe /quiet /log \"[InstallFolder]\\tool.log\" /action [WixBundleAction]");
  EXPECT_EQ(run->evidence[0].source,
            "Burn manifest (file '0' in the UX container): <ExePackage Id=\"Tool\">");
  const Change* msu = find_change(r, "Installs Windows update package KB1234567 (update.msu)");
  ASSERT_NE(msu, nullptr);
  EXPECT_EQ(msu->context, "per-machine: runs wusa.exe with administrator rights");
  // False by default because this bundle's install action is 5; the v4 variant below makes the
  // same condition true.
  EXPECT_EQ(msu->condition, "WixBundleAction = 6 (default: skipped)");
  ASSERT_NE(find_change(r, "Applies Windows Installer patch patch.msp"), nullptr);
  const Change* nested = find_change(r, "Runs nested bundle nested.exe [Nested]");
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->context, "per-user: runs as the signed-in user");

  // WiX v4 numbers the install action 6.
  const auto v4 = analyse_bundle("full-v4.exe");
  // Row 2 is Kb, whose condition WixBundleAction = 6 now holds.
  EXPECT_EQ(find_table(v4.report, "burn-packages")->rows[2][6], "installs");
}

TEST(BurnChain, Helpers) {
  burn::VariableEnvironment env;
  env["S"] = burn::BurnValue::of_string("[T]");
  env["E"] = burn::BurnValue::of_string("");
  env["N"] = burn::BurnValue::of_number(-3);
  env["V"] = burn::BurnValue::of_version({1, 2});
  env["Z"] = burn::BurnValue::none();
  env["WixBundleAction"] = burn::BurnValue::of_number(5);
  // Replacement runs once: [S] becomes "[T]", which is not expanded again. [N] and [V] become -3
  // and 1.2, giving "b-31.2". An empty string, a missing value, the run-time action, an unknown
  // name and an unclosed bracket are left as written, so the reader still sees where a value goes.
  EXPECT_EQ(burn::expand_variables("a[S]b[N][V][E][Z][WixBundleAction][Q][open", env),
            "a[T]b-31.2[E][Z][WixBundleAction][Q][open");
  EXPECT_EQ(burn::flag_text(true), "yes");
  EXPECT_EQ(burn::flag_text(std::nullopt), "");
  // The first package has no Id, and one PayloadRef has none either, so the index must cope with
  // both. "q" is listed by both packages.
  const XmlDocument root =
      parse_xml_document(
          R"(<C><MsiPackage><PayloadRef Id="p"/><PayloadRef Id="q"/></MsiPackage>)"
          R"(<ExePackage Id="E"><PayloadRef Id="q"/><PayloadRef/><PayloadRef Id="r"/></ExePackage></C>)")
          .value();
  const burn::PayloadOwners owners =
      burn::payload_package_index({&root.children[0], &root.children[1]});
  // The first package to list a payload owns it. "q" comes first in the ExePackage apart from its
  // earlier use, but it belongs to the MsiPackage, where it is second and so not primary.
  EXPECT_EQ(owners.at("q").package, &root.children[0]);
  EXPECT_FALSE(owners.at("q").primary);
  EXPECT_TRUE(owners.at("p").primary);
  // Being primary depends on being the first reference, so "r", which follows "q", is not primary
  // although "q" belongs to another package.
  EXPECT_FALSE(owners.at("r").primary);
  // The name is looked up by package Id first and falls back to the file name. With neither, the
  // result is empty.
  EXPECT_EQ(burn::package_display_name(root.children[0], {}, ""), "");
  EXPECT_EQ(burn::package_display_name(root.children[1], {}, "file.exe"), "file.exe");
  EXPECT_EQ(burn::package_display_name(root.children[1], {{"E", "Named"}}, "file.exe"), "Named");
}

TEST(BurnPayloads, RecordsTablesAndExtraction) {
  // The bundle is kept open beside its report because the ids in the report are extracted from it
  // further down.
  const auto b = open_bundle("full-bundle.exe");
  const auto a = burn_test::analyse_bytes(b);
  const Report& r = a.report;
  std::vector<std::string> ids;
  for (const Payload& p : r.payloads) ids.push_back(p.id);
  // The order is fixed: payloads of the chained packages, then the UX files, the manifest itself,
  // and last the two containers as whole cabinets.
  EXPECT_EQ(ids, (std::vector<std::string>{"burn:c1:a0", "burn:c1:a1", "burn:c1:a2",
                                           "burn:external:ToolExe", "burn:external:UpdateMsu",
                                           "burn:c0:z0", "burn:ux:u0", "burn:ux:u1", "burn:ux:u2",
                                           "burn:ux:0", "burn:cab:0", "burn:cab:1"}));
  const Payload* msi = payload(r, "burn:c1:a0");
  EXPECT_EQ(msi->name, "demo.msi · Demo Package [DemoMsi]");
  EXPECT_EQ(msi->kind, "msi");
  EXPECT_TRUE(msi->inspectable);
  EXPECT_EQ(msi->note, std::nullopt);
  ASSERT_TRUE(msi->declared_hash);
  EXPECT_TRUE(msi->declared_hash->starts_with("sha1:"));
  // Comparing the hash with its own lower-case form checks that it holds no capitals, without
  // fixing the digest.
  EXPECT_EQ(*msi->declared_hash, burn_test::lower(*msi->declared_hash));
  // A payload that isn't the package's main file is named after the package it supports, so a
  // reader can tell why it is there.
  EXPECT_EQ(payload(r, "burn:c1:a1")->name,
            "cab1.cab (supporting file of 'Demo Package' [DemoMsi])");
  EXPECT_EQ(payload(r, "burn:external:ToolExe")->location, "Not in this file");
  // With neither a container nor a URL, the file can only come from beside the installer, and the
  // note says so.
  EXPECT_EQ(payload(r, "burn:external:UpdateMsu")->note,
            "Must be next to the installer when it runs; no download URL is declared");
  EXPECT_EQ(payload(r, "burn:ux:u2")->name, "ext.dll (bootstrapper application)");
  EXPECT_TRUE(payload(r, "burn:ux:u2")->inspectable);
  EXPECT_EQ(payload(r, "burn:cab:1")->location,
            fmt::format("File offset 0x{:X}", *payload(r, "burn:cab:1")->offset));

  const Note* sizes = find_note(r, "Payload sizes in the manifest do not match the cabinet");
  ASSERT_NE(sizes, nullptr);
  const uint64_t a1 = packed_file("full/a1").size();
  // The manifest of this fixture declares one byte more than the cabinet holds for a1, which is
  // what triggers the note.
  EXPECT_EQ(sizes->detail, fmt::format("DemoCab: manifest {}, cabinet {}", a1 + 1, a1));

  const Table* ux = find_table(r, "burn-ux-payloads");
  ASSERT_NE(ux, nullptr);
  EXPECT_EQ(ux->rows[2][2], std::to_string(packed_file("full/u2").size()));  // from the cabinet
  const Table* t = find_table(r, "burn-payloads");
  // The container column is empty for the two external payloads and "0" for the one that names
  // container 0. UX files are missing here because they have their own table.
  EXPECT_EQ(column(*t, 4), (std::vector<std::string>{"1", "1", "1", "", "", "0"}));

  for (const Payload& p : r.payloads) {
    // External payloads have no bytes in this file, and burn_extract refuses container 0 in the c
    // form, so neither can be read back.
    if (p.id.starts_with("burn:external:") || p.id.starts_with("burn:c0:")) continue;
    SCOPED_TRACE(p.id);
    auto bytes = burn_extract(b.source, b.image, p.id, 1 << 30);
    ASSERT_TRUE(bytes) << bytes.error();
    if (p.id.starts_with("burn:c1:") || p.id.starts_with("burn:ux:")) {
      // The part after the last colon is the packed file's name: burn:c1:a0 is compared with
      // full/a0.
      EXPECT_EQ(*bytes, packed_file("full/" + p.id.substr(p.id.rfind(':') + 1)));
    }
    // a1 is left out because manifest and cabinet differ by one byte about its size.
    if (p.size && p.id != "burn:ux:0" && p.id != "burn:c1:a1") {
      EXPECT_EQ(*p.size, bytes->size());
    }
  }
}

TEST(BurnPayloads, AttachedIndexZeroIsNotInspectable) {
  const auto a = analyse_bundle("full-bundle.exe");
  const Payload* zero = payload(a.report, "burn:c0:z0");
  // Container 0 is the UX container and attached ones start at 1, so a payload that claims
  // attached index 0 has nothing to be read from. The record stays in the report with the reason
  // in its note.
  ASSERT_NE(zero, nullptr);
  EXPECT_FALSE(zero->inspectable);
  EXPECT_EQ(zero->note,
            "Not extractable from this file: container 0 is missing (attached containers are "
            "numbered from 1)");
}

TEST(BurnPayloads, KindsHashesAndFolders) {
  // The extension decides, whatever its case. One that isn't known, such as .msix, and a name
  // without an extension both give "file".
  const std::pair<const char*, const char*> kinds[] = {
      {"Setup.MSI", "msi"}, {"a.thm", "xml"},  {"logo.PNG", "image"}, {"x.rtf", "text"},
      {"a.msix", "file"},   {"noext", "file"}, {"z.zip", "zip"},      {"p.msp", "msp"}};
  for (const auto& [name, kind] : kinds)
    EXPECT_EQ(burn::payload_kind_from_name(name), kind) << name;
  auto hash = [](const char* value) {
    return burn::declared_hash_text(
        parse_xml_document(fmt::format(R"(<Payload Hash="{}"/>)", value)).value());
  };
  // The number of hex digits picks the label: 40 digits are the 20 bytes of SHA-1 and 64 are the
  // 32 bytes of SHA-256. Other lengths, here 50, get the neutral "hash:", and a blank value gives
  // no hash.
  EXPECT_EQ(hash(std::string(40, 'A').c_str()), "sha1:" + std::string(40, 'a'));
  EXPECT_EQ(hash(std::string(64, 'b').c_str()), "sha256:" + std::string(64, 'b'));
  EXPECT_EQ(hash(std::string(50, 'C').c_str()), "hash:" + std::string(50, 'c'));
  EXPECT_EQ(hash("  "), std::nullopt);
  // The text is cut after its last slash, but the two slashes behind the scheme don't count. An
  // address with just a host therefore comes back whole, as does a name without a slash.
  EXPECT_EQ(burn::download_folder("https://dl.example.org/a/b.exe"), "https://dl.example.org/a/");
  EXPECT_EQ(burn::download_folder("https://dl.example.org"), "https://dl.example.org");
  EXPECT_EQ(burn::download_folder("https://dl.example.org/"), "https://dl.example.org/");
  EXPECT_EQ(burn::download_folder("nodir"), "nodir");
  EXPECT_EQ(burn::download_folder("rel/x.exe"), "rel/");
}

TEST(BurnRegistration, ChangesAndNotes) {
  const auto a = analyse_bundle("full-bundle.exe");
  const Report& r = a.report;
  const Change* arp =
      find_change(r,
                  "Adds Add/Remove Programs entry 'Demo Bundle' (no Uninstall button, one combined "
                  "Uninstall/Change button)");
  ASSERT_NE(arp, nullptr);
  EXPECT_EQ(arp->category, ChangeCategory::UninstallEntry);
  EXPECT_EQ(arp->target,
            std::string("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kCode);
  EXPECT_EQ(arp->context, "per-machine");
  const Change* copy = find_change(
      r, "Keeps a copy of the installer in the Package Cache (used for repair and uninstall)");
  ASSERT_NE(copy, nullptr);
  // The copy is filed under the registration code and keeps the installer's own file name.
  EXPECT_EQ(copy->target,
            std::string("C:\\ProgramData\\Package Cache\\") + kCode + "\\full-bundle.exe");
  // DemoMsi alone installs by default, hence "1 by default" with the size of its main file a0. The
  // expected text uses the same format_size, so rounding can't make the two differ.
  const Change* cached = find_change(
      r, fmt::format("Keeps a copy of each package it installs in the Package Cache (1 by default, "
                     "{})",
                     format_size(packed_file("a0").size())));
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(cached->condition, "For each package that installs");
  const Change* download = find_change(r, "Can download 1 file (10 B) from dl.example.org");
  ASSERT_NE(download, nullptr);
  // The target is the folder of the download address, while the summary names just the host.
  EXPECT_EQ(download->target, "https://dl.example.org/redist/");
  EXPECT_EQ(download->evidence.size(), 1u);
  const Change* feed = find_change(
      r, "Declares an update feed (the bootstrapper application decides whether to check it)");
  ASSERT_NE(feed, nullptr);
  // The manifest only declares the feed and the bootstrapper application decides whether to use
  // it, so the certainty is lower.
  EXPECT_EQ(feed->certainty, Certainty::Likely);
  const Change* removal = find_change(r, "Removes older installed versions of this bundle");
  ASSERT_NE(removal, nullptr);
  EXPECT_EQ(removal->target, "Bundles with upgrade code {5A0C1E2F-3B4D-4E6F-8A9B-0C1D2E3F4A5B}");

  // The notes are listed in the order they must have in the report; a null detail means that just
  // the title is checked. In the chain note, DemoMsi installs and Kb is skipped. The 3 that depend
  // are Tool, whose condition is open, plus Patch and Nested, whose conditions can't be evaluated.
  const std::pair<const char*, const char*> notes[] = {
      {"Refuses to install unless: VersionNT >= v6.1",
       "Message shown otherwise: Windows 7 or later is required."},
      {"The bootstrapper application (wixstdba.dll) is the installer's own code", nullptr},
      {"The UX container holds 1 more code file(s)",
       "ext.dll (loaded by the bootstrapper application, e.g. BA extension functions)."},
      {"Chains 5 packages: by the manifest's defaults 1 install, 1 are skipped, 3 depend on "
       "run-time choices",
       "Each MSI package's own changes (files, registry, services, custom actions) are in its own "
       "report: step into it from the Embedded tab."},
      {"1 payload(s) are not inside this file and have no download URL",
       "They must sit next to the installer when it runs: UpdateMsu (update.msu)."},
      {"1 package(s) stay installed when the bundle is uninstalled (Permanent)",
       "Demo Tool [Tool]"},
      {"1 package(s) show their own installer UI", "nested.exe"},
      {"Reads 2 value(s) from this PC at startup to decide what to install",
       "1 × FileSearch, 1 × RegistrySearch"},
      {"Lets the bootstrapper application start an approved program with administrator rights",
       "The program path is read from HKLM (64-bit view)\\SOFTWARE\\Demo\\Helper (value 'Path')."},
  };
  std::vector<std::string> titles;
  for (const Note& n : r.notes) titles.push_back(n.title);
  // Holds the position of the previous match. A note found before it breaks the order, while other
  // notes may stand in between.
  size_t last = 0;
  for (const auto& [title, detail] : notes) {
    SCOPED_TRACE(title);
    const auto at = std::find(titles.begin(), titles.end(), title);
    ASSERT_NE(at, titles.end());
    EXPECT_GE(static_cast<size_t>(at - titles.begin()), last);
    last = static_cast<size_t>(at - titles.begin());
    if (detail) {
      EXPECT_EQ(r.notes[last].detail, detail);
    }
  }
  // The difference of the two addresses is the note's index, so the size mismatch has to come
  // directly after the last note listed above.
  EXPECT_EQ(find_note(r, "Payload sizes in the manifest do not match the cabinet") - &r.notes[0],
            static_cast<ptrdiff_t>(last + 1));
}

TEST(BurnRegistration, Variants) {
  // A 32-bit bundle on 64-bit Windows has its HKLM\SOFTWARE keys redirected to WOW6432Node, so the
  // expected key differs from that of full-bundle.exe.
  const auto x86 = analyse_bundle("full-x86.exe");
  bool wow = false;
  for (const Change& c : x86.report.changes) {
    if (c.category == ChangeCategory::UninstallEntry) {
      wow = c.target ==
            std::string(
                "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") +
                kCode;
    }
  }
  EXPECT_TRUE(wow);
  const auto hidden = analyse_bundle("full-hidden.exe");
  EXPECT_NE(find_change(hidden.report,
                        "Adds a hidden Add/Remove Programs registration (not listed in Installed "
                        "apps) 'Demo Bundle' (no Uninstall button, one combined Uninstall/Change "
                        "button)"),
            nullptr);
  const auto noreg = analyse_bundle("full-noreg.exe");
  // Without a registration there is neither an uninstall entry nor a cached installer, but the
  // removal of older versions doesn't depend on it and is still reported.
  for (const Change& c : noreg.report.changes) {
    EXPECT_NE(c.category, ChangeCategory::UninstallEntry);
    EXPECT_FALSE(c.summary.starts_with("Keeps a copy of the installer"));
  }
  EXPECT_NE(find_change(noreg.report, "Removes older installed versions of this bundle"), nullptr);

  const auto cut = analyse_bundle("full-cut.exe");
  const Note* only =
      find_note(cut.report,
                "This file holds only the setup engine and its UI; the packages are not inside it");
  ASSERT_NE(only, nullptr);
  // Just the start is compared, because the rest is the search's own account of what it tried.
  EXPECT_TRUE(only->detail->starts_with(
      "Burn keeps exactly this form in the Package Cache after installing: the attached container "
      "is dropped and its packages are cached separately. Container 1: not in this file: "))
      << *only->detail;
  // Here the missing container is reported as lost, not as the form Burn keeps in its cache, so
  // the two variants check both sides of that choice.
  const auto extra = analyse_bundle("full-cut-extra.exe");
  const Note* lost =
      find_note(extra.report, "1 attached container(s) could not be found in this file");
  ASSERT_NE(lost, nullptr);
  EXPECT_TRUE(lost->detail->starts_with("Container 1: (no matching cabinet header found; tried "))
      << *lost->detail;
  // Removing the "Container 1: " prefix leaves the bare reason, which the payload's note has to
  // repeat word for word.
  EXPECT_EQ(payload(extra.report, "burn:c1:a0")->note,
            "Not extractable from this file: container 1 is missing (" +
                lost->detail->substr(std::string("Container 1: ").size()) + ")");
}

TEST(BurnTabs, FiveTabsInOrder) {
  const auto a = analyse_bundle("full-bundle.exe");
  const Report& r = a.report;
  std::vector<std::string> ids;
  for (const Tab& t : r.tabs) ids.push_back(t.id);
  EXPECT_EQ(ids,
            (std::vector<std::string>{"bundle", "packages", "payloads", "variables", "manifest"}));
  std::vector<std::string> blocks;
  // Facts are identified by title and tables by id. A block of another kind would be passed over
  // here, not reported.
  for (const Block& b : r.tabs[0].blocks) {
    if (const auto* f = std::get_if<BlockFacts>(&b)) blocks.push_back(f->title);
    if (const auto* t = std::get_if<Table>(&b)) blocks.push_back(t->id);
  }
  EXPECT_EQ(blocks, (std::vector<std::string>{"Registration", "Burn section", "burn-containers",
                                              "Bootstrapper application data"}));
  // Block 0 is the "Registration" block from the list just compared; std::get throws if it holds
  // another type.
  const auto& registration = std::get<BlockFacts>(r.tabs[0].blocks[0]).facts;
  EXPECT_EQ(registration.front().label, "Registration Id");
  EXPECT_EQ(registration.back().label, "Arp DisableModify");
  // These facts come from a second document, so their evidence must name that file and not the
  // manifest.
  EXPECT_EQ(std::get<BlockFacts>(r.tabs[0].blocks[3]).facts.front().evidence[0].source,
            "BootstrapperApplicationData.xml (UX container): <WixBundleProperties>");

  const Table* vars = find_table(r, "burn-variables");
  ASSERT_NE(vars, nullptr);
  // The hidden variable keeps its row but its value is withheld. NetVersion shows its declared
  // v4.0 together with the remark that a search may replace it.
  EXPECT_EQ(vars->rows, (std::vector<std::vector<std::string>>{
                            {"Flag", "1", "numeric", "no", "no", ""},
                            {"Secret", "(hidden value)", "string", "yes", "no", ""},
                            {"NetVersion", "v4.0", "version", "no", "no", "search at run time"},
                            {"InstallFolder", "C:\\Demo", "string", "no", "yes", ""}}));
  const Table* searches = find_table(r, "burn-searches");
  ASSERT_NE(searches, nullptr);
  // The attributes without a column of their own are joined into one cell as name=value pairs.
  EXPECT_EQ(searches->rows[0],
            (std::vector<std::string>{"RegistrySearch", "FindRelease", "NetRelease", "",
                                      "Root=HKLM Key=SOFTWARE\\Microsoft\\NET Framework "
                                      "Setup\\NDP\\v4\\Full Value=Release Type=value"}));
  EXPECT_EQ(searches->rows[1][3], "NetRelease >= 378389");

  const Tab& manifest = r.tabs[4];
  // The tab holds two documents as text: the manifest first, then the bootstrapper application's
  // data.
  ASSERT_EQ(manifest.blocks.size(), 2u);
  EXPECT_EQ(std::get<BlockText>(manifest.blocks[0]).title, "Burn manifest");
  EXPECT_TRUE(std::get<BlockText>(manifest.blocks[0]).mono);
  EXPECT_EQ(std::get<BlockText>(manifest.blocks[1]).title, "BootstrapperApplicationData.xml");
  for (const Tab& t : r.tabs) EXPECT_EQ(t.count, std::nullopt);

  // Without searches the variables tab holds the variables table alone.
  const auto plain = analyse_bundle("root-wix.exe");
  // The table is left out altogether when there is nothing to list, so a lookup gives null and not
  // an empty table.
  EXPECT_EQ(find_table(plain.report, "burn-searches"), nullptr);
}

}  // namespace
}  // namespace tarnsight
