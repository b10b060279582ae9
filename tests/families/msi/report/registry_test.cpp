// The Registry and RemoveRegistry tables as changes: folding order, shell and
// COM summaries, own Add/Remove Programs entries, value groups, and the
// helpers that place and show registry values.
#include "families/msi/registry.h"

#include <gtest/gtest.h>

#include "families/msi/shell_com.h"
#include "report_fixture.h"

namespace tarnsight {
namespace {

using namespace msi;
using testing::change_summaries;
using testing::find_change;
using testing::open_fixture;

// The class id the expected texts spell out for both the COM registration and the menu handler.
constexpr std::string_view kClsidA = "{C1A55000-0000-0000-0000-00000000000A}";
// Where 32-bit entries land on 64-bit Windows; the expected Run and Uninstall targets both begin
// with it.
constexpr std::string_view kWow = "HKLM\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion";

// Rows are folded by what they mean and not reported in table order: associations, startup
// entries, COM classes, shell extensions, own uninstall entries, then the remaining values by
// group, and deletions last. A row taken by one of these kinds is not expected again among the
// plain value groups.
TEST(MsiRegistry, FoldsRowsInOutputOrder) {
  auto opened = open_fixture("registry.msi");
  ASSERT_TRUE(opened);
  Report report;
  EXPECT_TRUE(read_msi_registry(opened->analysis.context, report));
  EXPECT_EQ(change_summaries(report),
            (std::vector<std::string>{
                "Associates .txt2 files ('Text Two')",
                "Adds startup entry 'DemoTray' (Run)",
                "Registers 2 COM classes (3 registry values)",
                "Adds Explorer right-click menu handler 'DemoExt'",
                "Adds right-click menu item 'Print'",
                "Adds 3 Explorer icon overlays",
                "Marks 1 shell extension as approved for Explorer",
                "Writes its own Add/Remove Programs entry 'Demo Helper'",
                "Writes 1 registry value under HKCU\\Software\\Demo Corp",
                "Writes 3 registry values under HKLM\\Software\\WOW6432Node\\Demo Corp",
                "Deletes a registry value during install",
                "Deletes a registry value during install",
            }));

  // Changes are looked up by their full summary, so a changed wording returns nothing to check.
  // The list comparison above reports such a change first.
  const Change* assoc = find_change(report, "Associates .txt2 files ('Text Two')");
  EXPECT_EQ(assoc->target, ".txt2 \u2192 txt2file; opens with notepad.exe %1");
  // Three rows fold into this one change. The evidence names the first of them and gives the count
  // in the source text.
  EXPECT_EQ(assoc->evidence[0].source, "MSI Registry table: 3 rows for .txt2 / txt2file");
  EXPECT_EQ(assoc->evidence[0].row, "assoc1");

  const Change* run = find_change(report, "Adds startup entry 'DemoTray' (Run)");
  EXPECT_EQ(run->category, ChangeCategory::StartsAtSignIn);
  // The target shows the redirected key and the resolved file path, while the raw evidence below
  // keeps the reference [#app.exe].
  EXPECT_EQ(run->target, std::string(kWow) +
                             "\\Run\\DemoTray = \"C:\\Program Files (x86)\\Demo Corp\\Demo "
                             "App\\app.exe\" /tray");
  EXPECT_EQ(run->evidence[0].raw, "\"[#app.exe]\" /tray");  // the cell as stored

  const Change* com = find_change(report, "Registers 2 COM classes (3 registry values)");
  // Only one class id is written out and the other is just counted, which keeps the target short
  // for packages with many classes.
  EXPECT_EQ(com->target, "HKCR\\CLSID\\" + std::string(kClsidA) +
                             " and 1 more; every value is in the Registry tab");
  EXPECT_EQ(com->condition, std::nullopt);  // one value's component is off by default

  // Registrations of one handler for several kinds of item merge into a single change that lists
  // them after "on:".
  EXPECT_EQ(find_change(report, "Adds Explorer right-click menu handler 'DemoExt'")->target,
            std::string(kClsidA) + " on: all files, folders");
  EXPECT_EQ(find_change(report, "Adds right-click menu item 'Print'")->target,
            "on all files; runs print.exe \"%1\"");
  const Change* overlays = find_change(report, "Adds 3 Explorer icon overlays");
  // The leading space belongs to each name, and the quotes make it visible. It matters because the
  // handlers compete by name order, where a space sorts early.
  EXPECT_EQ(overlays->target, "' DemoSynced', ' DemoPending', ' DemoError'");
  EXPECT_EQ(overlays->context,
            "Windows shows only the first 15 overlay handlers in name order; extra ones can push "
            "out other apps' overlays");
  EXPECT_EQ(find_change(report, "Marks 1 shell extension as approved for Explorer")->target,
            "Demo shell extension");

  // The product's own Uninstall key is dropped; the driver's is off by default.
  const Change* arp = find_change(report, "Writes its own Add/Remove Programs entry 'Demo Helper'");
  EXPECT_EQ(arp->target, std::string(kWow) +
                             "\\Uninstall\\DemoHelper; uninstall: C:\\Program Files (x86)\\Demo "
                             "Corp\\Demo App\\unhelp.exe");
  EXPECT_EQ(arp->evidence[0].row, "arp2");

  const Change* group =
      find_change(report, "Writes 3 registry values under HKLM\\Software\\WOW6432Node\\Demo Corp");
  // The values of a group are counted whether or not they install by default; the context tells
  // how many of the 3 are uncertain.
  EXPECT_EQ(group->context, "1 of 3 are in optional features or conditional components");
  EXPECT_EQ(group->evidence[0].source, "MSI Registry table");
  EXPECT_EQ(group->evidence[0].table, "Registry");
  // A group stands for several rows, so its evidence names the table and no single row.
  EXPECT_EQ(group->evidence[0].row, std::nullopt);
  EXPECT_EQ(find_change(report, "Writes 1 registry value under HKCU\\Software\\Demo Corp")->context,
            std::nullopt);

  // Both deletions have the same summary, so a search by summary cannot tell them apart. The
  // indexes 10 and 11 are their places in the list above and move when a change is added before
  // them.
  EXPECT_EQ(report.changes[10].target, "HKLM\\Software\\Old Vendor (whole key)");
  EXPECT_EQ(report.changes[11].target, "HKCU\\Software\\Old Vendor\\App\\");
}

TEST(MsiRegistry, HiddenEntryNotes) {
  // registry.msi sets ARPSYSTEMCOMPONENT=1 and writes its own Uninstall key.
  const Report with_own = testing::analyse_fixture("registry.msi");
  EXPECT_FALSE(find_change(with_own, "Adds 'Demo App' to Add/Remove Programs"));
  const std::vector<std::string> titles = testing::note_titles(with_own);
  EXPECT_NE(std::find(titles.begin(), titles.end(),
                      "Standard Add/Remove Programs entry hidden; the package writes its own"),
            titles.end());
}

// A context with one 32-bit and one 64-bit component, per-machine.
msi::MsiContext small_context() {
  // Both per_machine flags are set so that the context and its directory data agree on the scope.
  msi::MsiContext ctx;
  ctx.per_machine = true;
  ctx.dirs.per_machine = true;
  ctx.dirs.is_64bit = true;
  ctx.components["C32"] = ComponentRow{};
  ComponentRow wide;
  // 0x100 is the Windows Installer attribute bit for a 64-bit component. C32 keeps its default
  // attributes without it, and that is the only difference between the two.
  wide.attributes = 0x100;
  ctx.components["C64"] = wide;
  return ctx;
}

TEST(MsiRegistry, KeyOnSixtyFourBitWindows) {
  const msi::MsiContext ctx = small_context();
  struct Case {
    const char* component;
    const char* root;
    const char* key;
    const char* expected;
  };
  // Only HKLM\Software of a 32-bit component is redirected, and the prefix is then rewritten with
  // a fixed spelling: "SOFTWARE\Acme" becomes "Software\WOW6432Node\Acme". A component that is not
  // in the context counts as 32-bit. Keys under Classes, keys that already contain the node, other
  // roots and the System branch come back unchanged, with their own spelling.
  for (const Case& c : std::initializer_list<Case>{
           {"C32", "HKLM", "Software\\Acme", "Software\\WOW6432Node\\Acme"},
           {"C32", "HKLM", "SOFTWARE\\Acme", "Software\\WOW6432Node\\Acme"},
           {"Unknown", "HKLM", "software\\", "Software\\WOW6432Node\\"},
           {"C32", "HKLM", "SOFTWARE\\Classes\\.txt", "SOFTWARE\\Classes\\.txt"},
           {"C32", "HKLM", "Software\\Wow6432Node\\X", "Software\\Wow6432Node\\X"},
           {"C64", "HKLM", "Software\\Acme", "Software\\Acme"},
           {"C32", "HKCU", "Software\\Acme", "Software\\Acme"},
           {"C32", "HK?", "Software\\Acme", "Software\\Acme"},
           {"C32", "HKLM", "System\\Acme", "System\\Acme"},
       }) {
    EXPECT_EQ(registry_key_for_component(ctx, c.component, c.root, c.key), c.expected)
        << c.component << " " << c.root << " " << c.key;
  }
}

TEST(MsiRegistry, ValueDisplayText) {
  const msi::MsiContext ctx = small_context();
  const std::string hex200(200, 'A');
  struct Case {
    std::string value;
    std::string expected;
  };
  // The prefix decides the type: "#x" is binary, "#%" is expandable, "##" is a literal # and a
  // single "#" is a number. The longer prefixes have to be recognised before the single one, or
  // "##1" would be shown as a DWORD. Folder references are resolved in expandable and plain text.
  for (const Case& c : std::initializer_list<Case>{
           {"#x0A0B", "(binary) 0A0B"},
           {"#x" + hex200, "(binary) " + std::string(64, 'A') + "\u2026"},
           {"#%[WindowsFolder]a.exe", "(expandable) C:\\Windows\\a.exe"},
           {"##1", "#1"},
           {"#42", "(DWORD) 42"},
           {"#", "(DWORD) "},
           {"[WindowsFolder]", "C:\\Windows\\"},
       }) {
    EXPECT_EQ(registry_value_text(ctx, c.value), c.expected) << c.value;
  }
}

TEST(MsiRegistry, RootsClassesAndGroups) {
  // The second argument is the per-machine flag and matters when the root is null or -1: then it
  // chooses between HKLM and HKCU. The root numbers 0 to 3 are fixed. Numbers outside the known
  // range give "HK?", a root that no redirection applies to.
  EXPECT_EQ(msi_registry_root(std::nullopt, true), "HKLM");
  EXPECT_EQ(msi_registry_root(-1, false), "HKCU");
  EXPECT_EQ(msi_registry_root(0, false), "HKCR");
  EXPECT_EQ(msi_registry_root(3, true), "HKU");
  EXPECT_EQ(msi_registry_root(4, true), "HK?");
  EXPECT_EQ(msi_registry_root(-2, true), "HK?");

  EXPECT_EQ(classes_subkey("HKCR", ""), "");
  // The part below Software\Classes is returned, and the prefix is matched without regard to case.
  EXPECT_EQ(classes_subkey("HKCU", "Software\\CLASSES\\App.Doc"), "App.Doc");
  EXPECT_EQ(classes_subkey("HKLM", "Software\\Classes\\"), "");
  // The prefix includes its trailing backslash. Without it the key does not count as lying inside
  // Classes, and there is no result.
  EXPECT_EQ(classes_subkey("HKLM", "Software\\Classes"), std::nullopt);
  EXPECT_EQ(classes_subkey("HKLM", "Software\\Vendor"), std::nullopt);

  struct Case {
    const char* root;
    const char* key;
    const char* group;
  };
  // A group is the root plus the vendor level. Under Software that is one level down, or two when
  // WOW6432Node or Classes comes in between; HKCR groups by its first level. Surrounding
  // backslashes are dropped, so "\\Single\" gives "HKCU\Single". The spelling of the key is kept.
  for (const Case& c : std::initializer_list<Case>{
           {"HKLM", "SOFTWARE\\Vendor\\App\\Settings", "HKLM\\SOFTWARE\\Vendor"},
           {"HKLM", "Software\\WOW6432Node\\Vendor\\App", "HKLM\\Software\\WOW6432Node\\Vendor"},
           {"HKCU", "Software\\Classes\\App.Doc\\DefaultIcon", "HKCU\\Software\\Classes\\App.Doc"},
           {"HKCR", "CLSID\\{X}", "HKCR\\CLSID"},
           {"HKCU", "\\\\Single\\", "HKCU\\Single"},
           {"HKU", "", "HKU"},
       }) {
    RegistryEntry e;
    e.root = c.root;
    e.key = c.key;
    EXPECT_EQ(value_group_key(e), c.group) << c.key;
  }
}

TEST(MsiRegistry, AssociationsShareTypeWithGreatestExtension) {
  // Builds entries under HKCR only, so each key is already relative to the classes root.
  auto entry = [](const char* row, const char* key, const char* value) {
    RegistryEntry e;
    e.row_key = row;
    e.root = "HKCR";
    e.key = key;
    e.value = value;
    return e;
  };
  // The extensions .a and .b both point to the type "shared", whose own row can be used only once.
  const std::vector<RegistryEntry> entries = {
      entry("a", ".a", "shared"), entry("b", ".b", "shared"), entry("t", "shared", "Shared type"),
      entry("x", ".none", ""), entry("o", "Other.Key", "unrelated")};
  Report report;
  const std::vector<bool> consumed = collect_file_associations(entries, report);
  // One flag per entry, in the order of the input. A false entry was not used and remains
  // available to the later steps, as happens with "Other.Key", which no extension points to.
  EXPECT_EQ(consumed, (std::vector<bool>{true, true, true, false, false}));
  EXPECT_EQ(
      change_summaries(report),
      (std::vector<std::string>{"Associates .a files", "Associates .b files ('Shared type')"}));
  // The row of the type goes to the greatest extension, .b. That is why .a has 1 row and no type
  // name, while .b has 2 rows and shows 'Shared type'.
  EXPECT_EQ(report.changes[0].evidence[0].source, "MSI Registry table: 1 rows for .a / shared");
  EXPECT_EQ(report.changes[1].evidence[0].source, "MSI Registry table: 2 rows for .b / shared");
}

TEST(MsiRegistry, ShellStepsTakeWhatTheyRecognise) {
  // Each take function returns whether it recognised the entry and, if so, collects it here.
  // Nothing reaches the report before push_shell_com_changes runs.
  ShellComRegistrations shell;
  RegistryEntry verb;
  verb.root = "HKCR";
  verb.key = "SystemFileAssociations\\.png\\shell\\Edit";
  verb.name = "MUIVerb";
  // The ampersand marks the menu's access key and must not show up in the summary.
  verb.value = "E&dit";
  EXPECT_TRUE(take_shell_verb(shell, verb));
  RegistryEntry bare_handler;
  bare_handler.root = "HKCR";
  // The key ends at the handler type and names no context menu handler, so the entry is refused
  // and left for other steps.
  bare_handler.key = "*\\shellex\\IconHandler";
  EXPECT_FALSE(take_shell_handler(shell, bare_handler));
  // Copies the refused entry and replaces only its key, so the key alone makes the difference.
  RegistryEntry png_handler = bare_handler;
  png_handler.key = "SystemFileAssociations\\.png\\shellex\\ContextMenuHandlers\\Ext";
  EXPECT_TRUE(take_shell_handler(shell, png_handler));
  RegistryEntry overlay;
  overlay.root = "HKLM";
  overlay.key = "Software\\X\\ShellIconOverlayIdentifiers\\One";
  EXPECT_TRUE(take_icon_overlay(shell, overlay));
  Report report;
  push_shell_com_changes(shell, report);
  // The order is fixed by kind: handlers, then verbs, then overlays, although the verb was taken
  // first.
  EXPECT_EQ(change_summaries(report),
            (std::vector<std::string>{"Adds Explorer right-click menu handler 'Ext'",
                                      "Adds right-click menu item 'Edit'",
                                      "Adds 1 Explorer icon overlay"}));
  // The entry has no value, so the word "handler" stands where the registry test above shows a
  // class id. A handler keeps the full SystemFileAssociations path, while a verb shows just the
  // extension.
  EXPECT_EQ(report.changes[0].target, "handler on: SystemFileAssociations\\.png");
  EXPECT_EQ(report.changes[1].target, "on .png");
}

}  // namespace
}  // namespace tarnsight
