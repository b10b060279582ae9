// The "registry" tab: the [Registry] table, notable writes grouped per key
// path and per kind, deletions per condition, other writes and the setup's
// own Add/Remove Programs entry.
#include <gtest/gtest.h>

#include "inno_test_kit.h"
#include "section_kit.h"
#include "support/cpu_time.h"

namespace tarnsight::inno::test {
namespace {

using testing::find_change;
using testing::find_table;

// Checks how the registry entries of a setup become rows of the inno-registry table and Change
// records of the report. reg() builds one entry, a test puts entries and header settings into the
// SetupData from section_setup(), report_of() turns that into a Report, and the test reads the
// table and the changes back. FullPreset starts from installer bytes instead, so it covers parsing
// as well. The changes are reached through pointers into the Report, which has to stay alive while
// they are read. Several tests also index into the change list, so its order is part of what they
// check.
RegistryEntry reg(std::string_view root, std::string subkey, std::string name,
                  std::string_view type = "string", std::string data = "",
                  FlagSet<RegistryFlag> flags = {}, EntryConditions conditions = {}) {
  RegistryEntry r;
  r.root_name = root;
  r.subkey = std::move(subkey);
  r.value_name = std::move(name);
  r.type_name = type;
  r.value_text = std::move(data);
  r.flags = std::move(flags);
  r.conditions = std::move(conditions);
  return r;
}

constexpr std::string_view kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Separates the key path from the values in a change's target, with one space on either side of
// the arrow.
constexpr std::string_view kArrow = " \u25B8 ";

// Keeps the report's order and drops changes of the UninstallEntry category, where the setup's own
// Add/Remove Programs entry is, so that a test can count and index what its entries caused. The
// pointers lead into r.changes and dangle once the report is gone or its change list is altered.
std::vector<const Change*> registry_changes(const Report& r) {
  std::vector<const Change*> out;
  for (const Change& c : r.changes) {
    if (c.category != ChangeCategory::UninstallEntry) out.push_back(&c);
  }
  return out;
}
// Overload resolution picks this one for a temporary, const or not, so
// registry_changes(report_of(s)) fails to compile instead of returning pointers into a destroyed
// report.
std::vector<const Change*> registry_changes(const Report&& r) = delete;

TEST(InnoRegistry, FullPreset) {
  // The one test here that writes a whole installer and parses it back, so the expected strings
  // also depend on the contents of the "full" preset.
  auto d = parse_bytes(
      testing::write_inno_installer(testing::inno_preset("full", inno_version(6, 0, 0), true))
          .bytes);
  ASSERT_TRUE(d.has_value());
  const Report r = report_of(*d);
  const Table* t = find_table(r, "inno-registry");
  ASSERT_NE(t, nullptr);
  // The preset stores "{app}\tool.exe"; the row and the change's target show the expanded path,
  // while the evidence further down keeps the constant as it was stored.
  const std::string tool = "\"C:\\Program Files\\Proto App\\tool.exe\"";
  ASSERT_EQ(t->rows.size(), 1u);
  EXPECT_EQ(t->rows[0], (std::vector<std::string>{"HKCU", std::string(kRun), "ProtoApp", "string",
                                                  tool, "", "UninsDeleteValue"}));
  EXPECT_EQ(
      t->note,
      "Data is shown as stored, with Inno Setup constants expanded; '$' numbers are hexadecimal.");
  // The total is set when the table has been cut, as in OtherWritesAndTableLimit; with its single
  // row this table is complete.
  EXPECT_FALSE(t->total_rows.has_value());
  const Change* run = find_change(r, "Adds startup entry 'ProtoApp' (Run)");
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->category, ChangeCategory::StartsAtSignIn);
  EXPECT_EQ(run->target, "HKCU\\" + std::string(kRun) + std::string(kArrow) + "ProtoApp = " + tool);
  ASSERT_EQ(run->evidence.size(), 1u);
  EXPECT_EQ(run->evidence[0].source, "setup-0 [Registry] entry #0 (compressed header block)");
  EXPECT_EQ(run->evidence[0].raw, "HKCU\\" + std::string(kRun) + " ProtoApp = \"{app}\\tool.exe\"");
  // The entry sits inside a compressed block and has no file position of its own, so the evidence
  // gives the offset of the block.
  EXPECT_EQ(run->evidence[0].offset, d->header_block.offset);
  // No [Registry] entry stands behind this change: it is derived from the [Setup] header, which is
  // why its evidence quotes two directives and their defaults. The key name is the app ID with
  // "_is1" appended.
  const Change* arp =
      find_change(r, "Adds an Add/Remove Programs entry and an uninstaller (unins000.exe)");
  ASSERT_NE(arp, nullptr);
  EXPECT_EQ(arp->category, ChangeCategory::UninstallEntry);
  EXPECT_EQ(arp->certainty, Certainty::Certain);
  EXPECT_EQ(arp->target,
            "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
            "{12345678-1234-1234-1234-123456789ABC}_is1");
  EXPECT_FALSE(arp->condition.has_value());
  EXPECT_EQ(arp->evidence[0].raw,
            "Uninstallable=yes (default) CreateUninstallRegKey=yes (default)");
  EXPECT_EQ(arp->evidence[0].source, "setup-0 [Setup] header (compressed header block)");
}

// First the data cell is checked for each value type, then the root and key cells for each root
// name. Both loops start from a fresh section_setup(), so no case sees the entries of another.
TEST(InnoRegistry, RootAndDataCells) {
  // A '$' number is converted for dword and qword when it is well formed and fits 64 bits: "$00ff"
  // gives "0xFF (255)". The limit concerns the value and not the digit count, so '0' plus sixteen
  // 'f' is converted while seventeen 'F' stay as stored. An optional '+' is accepted; a minus
  // sign, a stray letter or missing digits leave the text alone. The string type is never read as
  // a number, so its "$ff" stays. Control characters are replaced, and text longer than 300
  // characters is cut with an ellipsis.
  struct Case {
    std::string_view type;
    std::string data;
    std::string shown;
  } cases[] = {
      {"dword", "$00ff", "0xFF (255)"},
      {"dword", "$+ff", "0xFF (255)"},
      {"qword", "$" + std::string(16, 'F'), "0xFFFFFFFFFFFFFFFF (18446744073709551615)"},
      {"qword", "$" + std::string(17, 'F'), "$" + std::string(17, 'F')},
      {"qword", "$0" + std::string(16, 'f'), "0xFFFFFFFFFFFFFFFF (18446744073709551615)"},
      {"dword", "255", "255"},
      {"dword", "$", "$"},
      {"dword", "$+", "$+"},
      {"dword", "$-5", "$-5"},
      {"dword", "$12G", "$12G"},
      {"dword", "", ""},
      {"string", "$ff", "$ff"},
      {"multisz", "a{break}b", "a | b"},
      {"string", "x\ty\x01", "x y\uFFFD"},
      {"string", std::string(400, 'd'), std::string(300, 'd') + "\u2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    SetupData s = section_setup();
    s.registry_entries = {reg("HKCU", "Software\\A", "v", c.type, c.data)};
    const Report r = report_of(s);
    const Table* t = find_table(r, "inno-registry");
    ASSERT_NE(t, nullptr);
    // Column 4 holds the data; the columns before it are root, key, value name and type.
    EXPECT_EQ(t->rows[0][4], c.shown);
  }

  // HKA has no fixed meaning: it resolves to HKCU with "lowest" privileges and to HKLM with
  // "admin". The cell shows the stored name with the resolved one in brackets, while the change
  // uses the resolved one alone. HKPD and HKDD keep their names in the cell but become "HK?" in
  // the change.
  struct RootCase {
    std::string_view privileges, root, cell, target_start;
  } roots[] = {
      {"lowest", "HKA", "HKA (HKCU)", "HKCU\\"}, {"admin", "HKA", "HKA (HKLM)", "HKLM\\"},
      {"admin", "HKPD", "HKPD", "HK?\\"},        {"admin", "HKDD", "HKDD", "HK?\\"},
      {"admin", "HKCR", "HKCR", "HKCR\\"},
  };
  for (const RootCase& c : roots) {
    SCOPED_TRACE(c.root);
    SetupData s = section_setup();
    s.header->privileges_required = c.privileges;
    // A key deletion is reported for an otherwise unremarkable key too, so each root yields a
    // change whose summary starts with the resolved root.
    s.registry_entries = {
        reg(c.root, "Software\\{app}\\K", "", "none", "", {RegistryFlag::DeleteKey})};
    const Report r = report_of(s);
    EXPECT_EQ(find_table(r, "inno-registry")->rows[0][0], c.cell);
    // Constants are expanded in key paths as well as in data. The folder follows the privileges:
    // per user it lies under %LocalAppData%, for all users under Program Files (x86), since this
    // setup is not in 64-bit mode.
    EXPECT_EQ(find_table(r, "inno-registry")->rows[0][1],
              c.privileges == "lowest" ? "Software\\%LocalAppData%\\Programs\\App\\K"
                                       : "Software\\C:\\Program Files (x86)\\App\\K");
    // at() throws when there is no change, which fails the test instead of reading past the end of
    // the vector.
    const Change* del = registry_changes(r).at(0);
    EXPECT_TRUE(del->summary.starts_with(std::string("Deletes registry key ") +
                                         std::string(c.target_start)))
        << del->summary;
  }
}

// The context tells the reader where a write really lands. Two remarks can apply, the meaning of
// HKA and the 32-bit view, and they are joined by "; " in that order when both do, as in "hka
// admin".
TEST(InnoRegistry, ContextOfNotableWrites) {
  const std::string hka = "HKA: HKLM in administrative install mode, HKCU otherwise";
  const std::string view = "32-bit registry view (WOW6432Node)";
  // The view remark needs a key under HKLM\Software that is reached through the 32-bit view.
  // Bits64 or 64-bit mode removes it, Bits32 names the view outright, and neither the System key
  // nor HKCU gets it. With "lowest" privileges HKA becomes HKCU, so the HKA remark stands alone
  // there.
  struct Case {
    const char* name;
    std::string_view privileges, root;
    std::string key;
    FlagSet<RegistryFlag> flags;
    bool x64;
    std::optional<std::string> context;
    std::string target_start;
  } cases[] = {
      {"hka lowest", "lowest", "HKA", std::string(kRun), {}, false, hka, "HKCU\\"},
      {"hka admin", "admin", "HKA", std::string(kRun), {}, false, hka + "; " + view, "HKLM\\"},
      {"hklm", "admin", "HKLM", std::string(kRun), {}, false, view, "HKLM\\"},
      {"bits64",
       "admin",
       "HKLM",
       std::string(kRun),
       {RegistryFlag::Bits64},
       false,
       std::nullopt,
       "HKLM\\"},
      {"bits32", "admin", "HKLM", std::string(kRun), {RegistryFlag::Bits32}, false, view, "HKLM\\"},
      {"64-bit mode", "admin", "HKLM", std::string(kRun), {}, true, std::nullopt, "HKLM\\"},
      {"system",
       "admin",
       "HKLM",
       "System\\CurrentControlSet\\Control\\Session Manager\\Environment",
       {},
       false,
       std::nullopt,
       "HKLM\\"},
      {"hkcu", "admin", "HKCU", std::string(kRun), {}, false, std::nullopt, "HKCU\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupData s = section_setup();
    s.header->privileges_required = c.privileges;
    if (c.x64) s.header->architectures_64bit_flags = {Architecture::X64};
    // The value is called "Path" in each case, so the same entry serves for both the Run key and
    // the Environment key; either way exactly one change must come out.
    s.registry_entries = {reg(c.root, c.key, "Path", "string", "x", c.flags)};
    const Report r = report_of(s);
    const auto changes = registry_changes(r);
    ASSERT_EQ(changes.size(), 1u);
    // Both sides are optionals, so a case expecting nullopt fails if a context is present, even an
    // empty one.
    EXPECT_EQ(changes[0]->context, c.context);
    EXPECT_TRUE(changes[0]->target->starts_with(c.target_start)) << *changes[0]->target;
  }
  SetupData s = section_setup();
  s.registry_entries = {reg("HKLM",
                            "System\\CurrentControlSet\\Control\\Session Manager\\Environment",
                            "Path", "expandsz", "%PATH%;{app}")};
  const Report r = report_of(s);
  // Under the system Environment key the summary names the variable, not the key, and the change
  // moves to the Environment category.
  const Change* env = find_change(r, "Sets system environment variable 'Path'");
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(env->category, ChangeCategory::Environment);
}

TEST(InnoRegistry, WritesGroupedPerKeyAndKind) {
  // Makes n values under one key, App0 = a0, App1 = a1 and so on, so the expected target can be
  // written down directly.
  auto run_values = [](int n, std::string_view key) {
    std::vector<RegistryEntry> out;
    for (int i = 0; i < n; ++i) {
      out.push_back(reg("HKCU", std::string(key), "App" + std::to_string(i), "string",
                        "a" + std::to_string(i)));
    }
    return out;
  };
  {
    SetupData s = section_setup();
    s.registry_entries = run_values(3, kRun);
    // Key paths are compared without regard to case, so the second entry joins the group of the
    // first. The target then shows the spelling of the first entry, and both the summary and the
    // evidence refer to that entry.
    s.registry_entries[1].subkey =
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RUN";  // same path
    const Report r = report_of(s);
    const auto changes = registry_changes(r);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0]->summary, "Adds startup entry 'App0' (Run)");
    EXPECT_EQ(changes[0]->target, "HKCU\\" + std::string(kRun) + std::string(kArrow) +
                                      "App0 = a0; App1 = a1; App2 = a2");
    EXPECT_EQ(changes[0]->evidence[0].source,
              "setup-0 [Registry] entry #0 (compressed header block)");
  }
  {
    SetupData s = section_setup();
    s.registry_entries = run_values(7, kRun);
    const Report r = report_of(s);
    const auto changes = registry_changes(r);
    ASSERT_EQ(changes.size(), 1u);
    // Three values were listed one by one above; seven are replaced by their count, which keeps
    // the target short.
    EXPECT_EQ(changes[0]->target, "HKCU\\" + std::string(kRun) + std::string(kArrow) + "7 values");
  }
  {
    // Seven Run keys stay seven Changes; seven file associations are summed up, six are not.
    SetupData s = section_setup();
    // The seven spellings count as different keys: a leading backslash or a WOW6432Node part is
    // not folded away when entries are grouped. Startup keys are left out of the summing up, so
    // that no autostart is hidden behind a number.
    for (std::string key : {"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                            "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                            "\\Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                            "\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                            "Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run",
                            "Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                            "\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run"}) {
      s.registry_entries.push_back(reg("HKCU", key, "v", "string", "x"));
    }
    const Report r = report_of(s);
    EXPECT_EQ(changes_in(r, ChangeCategory::StartsAtSignIn).size(), 7u);
  }
  for (int n : {6, 7}) {
    SCOPED_TRACE(n);
    SetupData s = section_setup();
    s.tasks.push_back(TaskEntry{"t", "", "", "", "", {TaskFlag::Unchecked}});
    for (int i = 0; i < n; ++i) {
      s.registry_entries.push_back(
          reg("HKCU", "Software\\Classes\\.e" + std::to_string(i) + "\\shell\\open\\command", "",
              "string", "x.exe"));
    }
    // The same condition wording through another task text, with another certainty.
    const Report r = report_of(s);
    const auto changes = changes_in(r, ChangeCategory::FileAssociation);
    // Six changes are still separate and carry their value, where the unnamed value is written as
    // "(default)". From seven on, a single change lists the key paths joined by " | " without
    // values, and its evidence names the entries as a whole instead of one number.
    if (n == 6) {
      EXPECT_EQ(changes.size(), 6u);
      EXPECT_TRUE(changes[0]->target->ends_with(std::string(kArrow) + "(default) = x.exe"))
          << *changes[0]->target;
    } else {
      ASSERT_EQ(changes.size(), 1u);
      EXPECT_EQ(changes[0]->summary, "Writes 7 registry keys for file associations");
      EXPECT_EQ(changes[0]->certainty, Certainty::Certain);
      EXPECT_TRUE(changes[0]->target->starts_with(
          "HKCU\\Software\\Classes\\.e0\\shell\\open\\command | HKCU\\Software\\Classes\\.e1\\"));
      EXPECT_EQ(changes[0]->evidence[0].source,
                "setup-0 [Registry] entries (compressed header block)");
    }
  }
  {
    // A summed-up key is `likely` when its groups are; the condition is the key's.
    SetupData s = section_setup();
    s.tasks.push_back(TaskEntry{"t", "", "", "", "", {TaskFlag::Unchecked}});
    for (int i = 0; i < 7; ++i) {
      // Entry 3 names the task as "T", the others as "t". Task names match regardless of case, so
      // the seven keys share one condition and still become one change. The task is unchecked by
      // default, which makes the result Likely.
      RegistryEntry e =
          reg("HKCU", "Software\\Classes\\.e" + std::to_string(i) + "\\shell\\open\\command", "",
              "string", "x", {}, tasks(i == 3 ? "T" : "t"));
      s.registry_entries.push_back(e);
    }
    const Report r = report_of(s);
    const auto changes = changes_in(r, ChangeCategory::FileAssociation);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0]->certainty, Certainty::Likely);
    EXPECT_EQ(changes[0]->condition, "task 't' (unchecked by default)");
  }
  {
    // Value lines: "(default)" only with data, none without both, cut at 160.
    SetupData s = section_setup();
    // The first entry has neither name nor data and adds nothing to the target, yet it keeps its
    // table row, so the long value is in row 2. A value line is cut at 160 characters: "long = "
    // takes 7, which leaves 153 of the 400 'z'. The table cell has its own limit of 300.
    s.registry_entries = {reg("HKCU", std::string(kRun), "", "string", ""),
                          reg("HKCU", std::string(kRun), "", "string", "d"),
                          reg("HKCU", std::string(kRun), "long", "string", std::string(400, 'z'))};
    const Report r = report_of(s);
    const auto changes = registry_changes(r);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0]->target, "HKCU\\" + std::string(kRun) + std::string(kArrow) +
                                      "(default) = d; long = " + std::string(153, 'z') + "\u2026");
    const Table* t = find_table(r, "inno-registry");
    EXPECT_EQ(t->rows[2][4], std::string(300, 'z') + "\u2026");
  }
}

// Deletions are gathered per condition, and within a condition key deletions come before value
// deletions. The unconditional ones come first. Task b and its entries are placed ahead of task a
// on purpose: in the result a precedes b, so neither entry order nor task order decides.
TEST(InnoRegistry, DeletionsPerCondition) {
  SetupData s = section_setup();
  s.tasks.push_back(TaskEntry{"b", "", "", "", "", {TaskFlag::Unchecked}});
  s.tasks.push_back(TaskEntry{"a", "", "", "", "", {}});
  s.registry_entries = {
      reg("HKCU", "Software\\V1", "x", "none", "", {RegistryFlag::DeleteValue}, tasks("b")),
      reg("HKCU", "Software\\K1", "", "none", "", {RegistryFlag::DeleteKey}, tasks("b")),
      reg("HKCU", "Software\\V2", "y", "none", "", {RegistryFlag::DeleteValue}),
      reg("HKCU", "Software\\V3", "", "none", "", {RegistryFlag::DeleteValue}),
      reg("HKCU", "Software\\K2", "", "none", "",
          {RegistryFlag::DeleteKey, RegistryFlag::DeleteValue}, tasks("a")),
      reg("HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\X", "", "none", "",
          {RegistryFlag::DeleteKey}),
      // A DeleteKey entry of another type is a write.
      reg("HKCU", "Software\\W", "v", "string", "d", {RegistryFlag::DeleteKey}),
  };
  const Report r = report_of(s);
  const auto changes = registry_changes(r);
  // Has to be an ASSERT, because the checks below index up to changes[5].
  ASSERT_EQ(changes.size(), 6u);
  EXPECT_EQ(
      changes[0]->summary,
      "Deletes registry key HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\X");
  EXPECT_EQ(changes[0]->certainty, Certainty::Certain);
  EXPECT_FALSE(changes[0]->condition.has_value());
  EXPECT_EQ(changes[1]->summary, "Deletes 2 registry values");
  // V3 deletes the unnamed value, so nothing follows its arrow and the target ends in a space. The
  // substr drops the arrow's last space and the literal adds it again, which gives kArrow
  // unchanged.
  EXPECT_EQ(changes[1]->target, "HKCU\\Software\\V2" + std::string(kArrow) +
                                    "y | HKCU\\Software\\V3" +
                                    std::string(kArrow.substr(0, kArrow.size() - 1)) + " ");
  EXPECT_EQ(changes[1]->evidence[0].source, "setup-0 [Registry] entries (compressed header block)");
  // The K2 entry sets both DeleteKey and DeleteValue; it is reported once, as a key deletion. Its
  // task is checked by default, so the change stays Certain, unlike those of task b.
  EXPECT_EQ(changes[2]->summary, "Deletes registry key HKCU\\Software\\K2");
  EXPECT_EQ(changes[2]->condition, "task 'a' (checked by default)");
  EXPECT_EQ(changes[2]->certainty, Certainty::Certain);
  EXPECT_EQ(changes[3]->summary, "Deletes registry key HKCU\\Software\\K1");
  EXPECT_EQ(changes[3]->condition, "task 'b' (unchecked by default)");
  EXPECT_EQ(changes[3]->certainty, Certainty::Likely);
  EXPECT_EQ(changes[4]->summary,
            "Deletes registry value HKCU\\Software\\V1" + std::string(kArrow) + "x");
  EXPECT_EQ(changes[4]->certainty, Certainty::Likely);
  // The write counts as another write; deleting an Uninstall key keeps the entry.
  EXPECT_EQ(changes[5]->summary, "Writes 1 other registry value");
  EXPECT_FALSE(changes[5]->condition.has_value());
  EXPECT_NE(find_change(r, "Adds an Add/Remove Programs entry and an uninstaller (unins000.exe)"),
            nullptr);
}

// Writes to keys of no special meaning become one change with a count. The table shows the first
// 20000 rows in entry order and keeps the full number in total_rows, while the change counts all
// 25000 entries.
TEST(InnoRegistry, OtherWritesAndTableLimit) {
  SetupData s = section_setup();
  for (int i = 0; i < 25000; ++i) {
    // The condition falls on the indices 0, 5000, 10000, 15000 and 20000, hence the 5 in the
    // expected text. The last of them lies beyond the table's cut, so the count cannot come from
    // the rows shown.
    s.registry_entries.push_back(reg("HKCU", "Software\\Plain\\" + std::to_string(i), "v", "string",
                                     "x", {}, i % 5000 == 0 ? tasks("t") : EntryConditions{}));
  }
  const Report r = report_of(s);
  const Table* t = find_table(r, "inno-registry");
  EXPECT_EQ(t->rows.size(), 20000u);
  EXPECT_EQ(t->total_rows, 25000u);
  EXPECT_EQ(t->rows.back()[1], "Software\\Plain\\19999");
  const Change* other = find_change(r, "Writes 25000 other registry values");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->condition, "5 of them are conditional");
  EXPECT_EQ(other->certainty, Certainty::Certain);
  EXPECT_FALSE(other->target.has_value());

  // No entries: an empty table with its note, on its tab.
  const Report empty = report_of(section_setup());
  ASSERT_NE(find_tab(empty, "registry"), nullptr);
  EXPECT_TRUE(find_table(empty, "inno-registry")->rows.empty());
  EXPECT_TRUE(find_table(empty, "inno-registry")->note.has_value());
  EXPECT_EQ(registry_changes(empty).size(), 0u);
}

// An empty directive means the default, yes. Spaces around the value and letter case do not
// matter, so " YES " is a plain yes and " no" switches the entry off. Anything else is taken as an
// expression: the entry is then Likely and its condition quotes both directives. A setup that
// writes under the Uninstall key itself gets no entry of its own here, whereas merely deleting
// such a key, as in DeletionsPerCondition, leaves it in place.
TEST(InnoRegistry, AddRemoveProgramsEntry) {
  struct Case {
    std::string uninstallable, create, privileges;
    bool uninstall_write;
    bool made;
    Certainty certainty;
    std::optional<std::string> condition;
    std::string raw, root;
  } cases[] = {
      {"", "", "admin", false, true, Certainty::Certain, std::nullopt,
       "Uninstallable=yes (default) CreateUninstallRegKey=yes (default)", "HKLM"},
      {" YES ", "yes", "lowest", false, true, Certainty::Certain, std::nullopt,
       "Uninstallable=YES CreateUninstallRegKey=yes", "HKCU"},
      {"No", "", "admin", false, false, Certainty::Certain, std::nullopt, "", ""},
      {"", " no", "admin", false, false, Certainty::Certain, std::nullopt, "", ""},
      {"IsTaskSelected('x')", "", "admin", false, true, Certainty::Likely,
       "Uninstallable: IsTaskSelected('x'); CreateUninstallRegKey: yes (default)",
       "Uninstallable=IsTaskSelected('x') CreateUninstallRegKey=yes (default)", "HKLM"},
      {"", "", "admin", true, false, Certainty::Certain, std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uninstallable + "/" + c.create);
    SetupData s = section_setup();
    s.header->uninstallable = c.uninstallable;
    s.header->create_uninstall_registry_key = c.create;
    s.header->privileges_required = c.privileges;
    if (c.uninstall_write) {
      s.registry_entries = {reg("HKLM",
                                "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Mine",
                                "X", "string", "y")};
    }
    const Report r = report_of(s);
    const auto made = changes_in(r, ChangeCategory::UninstallEntry);
    const Change* arp = nullptr;
    // The full summary is compared, so another change of the same category is not mistaken for the
    // setup's own entry.
    for (const Change* c2 : made) {
      if (c2->summary == "Adds an Add/Remove Programs entry and an uninstaller (unins000.exe)")
        arp = c2;
    }
    // Cases that expect no entry stop here, so their certainty, raw and root columns are never
    // compared.
    ASSERT_EQ(arp != nullptr, c.made);
    if (!arp) continue;
    EXPECT_EQ(arp->certainty, c.certainty);
    EXPECT_EQ(arp->condition, c.condition);
    EXPECT_EQ(arp->evidence[0].raw, c.raw);
    EXPECT_EQ(arp->target,
              c.root + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{AAAA}_is1");
  }
}

// A million distinct notable keys would take hours with a linear search for
// each entry's group; the index makes it one pass, so the work grows with the
// entries, not with their pairs. The target stops at its cut.
TEST(InnoRegistry, GroupingIsIndexed) {
  auto with_entries = [](int entries) {
    SetupData s = section_setup();
    for (int i = 0; i < entries; ++i) {
      s.registry_entries.push_back(
          reg("HKCU", "Software\\Classes\\.x" + std::to_string(i) + "\\shell\\open\\command", "",
              "string", "\"{app}\\tool.exe\" \"%1\""));
    }
    return s;
  };
  constexpr int kEntries = 100000;
  // 100000 / 32 is 3125, so the two setups differ by exactly the factor handed to grows_linearly.
  // Both are built before the timing starts, which keeps their construction out of the
  // measurement.
  const SetupData few = with_entries(kEntries / 32);
  const SetupData many = with_entries(kEntries);
  const auto small = testing::thread_cpu_time_of([&] { (void)report_of(few); });
  Report r;
  // The report of the large run is kept through the captured reference, so its content can be
  // checked without building it again.
  const auto large = testing::thread_cpu_time_of([&] { r = report_of(many); });
  EXPECT_TRUE(testing::grows_linearly(large, small, 32));
  const auto changes = changes_in(r, ChangeCategory::FileAssociation);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]->summary, "Writes 100000 registry keys for file associations");
  EXPECT_TRUE(changes[0]->target->ends_with("\u2026"));
  // The target is cut at 1200 bytes, and the ellipsis adds 3 more because that is its length in
  // UTF-8.
  EXPECT_EQ(changes[0]->target->size(), 1200u + 3u);
}

}  // namespace
}  // namespace tarnsight::inno::test
