// The scan of the compiled [Code] script, its capability Changes and the
// "code" tab.
#include <gtest/gtest.h>

#include "families/inno/pascal.h"
#include "inno_test_kit.h"
#include "section_kit.h"
#include "support/temp_dir.h"
#include "support/worker_job.h"

namespace tarnsight::inno::test {
namespace {

using testing::find_change;
using testing::find_note;
using testing::find_table;
using Bytes = std::vector<uint8_t>;

// Builds byte strings shaped like parts of a compiled script and checks what the scan finds in
// them. The first tests call scan_compiled_code directly; the later ones put the bytes into a
// setup header and read the note, the Changes and the "code" tab of the report. The last one sends
// a whole installer through the worker. The small helpers here join text, zero bytes and records,
// and the expected offsets and lengths are counted from what they produce.
Bytes operator+(Bytes a, std::string_view b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// The left operand has to be Bytes already, so a chain starts with bytes() or a record. Zero bytes
// are added through this overload, as in Bytes{0}, because a string literal passed as text ends at
// its first zero.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
// Puts a zero behind each character, which is UTF-16LE for ASCII text and for nothing else.
Bytes utf16(std::string_view s) {
  Bytes out;
  for (char c : s) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  return out;
}
// 03, k, the name, the 32-bit value.
Bytes import_record(std::string_view name, uint32_t value = 1) {
  // The length takes one byte, so a name can have at most 255 characters. The value is written
  // lowest byte first. EXEC gives a record of 1 + 1 + 4 + 4 = 10 bytes.
  Bytes out = {0x03, static_cast<uint8_t>(name.size())};
  out = out + name;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return out;
}
// "dll:" record with both zero bytes.
Bytes dll_record(std::string_view dll_text, std::string_view function) {
  return bytes("dll:") + dll_text + Bytes{0} + function + Bytes{0};
}

std::vector<std::string> texts(const CodeScan& scan) {
  std::vector<std::string> out;
  for (const NotableString& n : scan.notable_strings) out.push_back(n.text);
  return out;
}

// Fixes what counts as an import record: a name of capitals, digits and underscores that starts
// with a letter and has at least three characters, followed by a complete 32-bit value below 4096.
// AB is too short and A_1 just long enough; 4095 passes and 4096 doesn't.
TEST(InnoCode, ImportNames) {
  struct Case {
    Bytes code;
    std::vector<std::string> names;
  } cases[] = {
      {bytes("IFPS") + import_record("EXEC"), {"EXEC"}},
      {import_record("EXEC", 4096), {}},
      {import_record("EXEC", 4095), {"EXEC"}},
      {import_record("A_1"), {"A_1"}},
      {import_record("1AB"), {}},
      {import_record("Exec"), {}},
      {import_record("AB"), {}},
      // The value would run past the end.
      {Bytes{0x03, 4} + "EXEC" + Bytes{1, 0, 0}, {}},
      {Bytes{0x03, 4} + "EXEC" + Bytes{1, 0, 0, 0}, {"EXEC"}},
      {import_record("ZED") + import_record("ABC") + import_record("ZED"), {"ABC", "ZED"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const CodeScan scan = scan_compiled_code(cases[i].code);
    // ZED, ABC, ZED comes back as ABC, ZED: repeated names are merged and the rest are in order of
    // name, not of their place in the code.
    EXPECT_EQ(std::vector<std::string>(scan.import_names.begin(), scan.import_names.end()),
              cases[i].names);
  }
  const CodeScan plain = scan_compiled_code(import_record("EXEC"));
  // The records are found without the IFPS magic in front; it decides just this flag, not whether
  // the code is scanned.
  EXPECT_FALSE(plain.is_ifps);
  EXPECT_EQ(plain.code_length, 10u);
  EXPECT_TRUE(scan_compiled_code(bytes("IFPS")).is_ifps);
  const CodeScan empty = scan_compiled_code({});
  EXPECT_EQ(empty.code_length, 0u);
  EXPECT_FALSE(empty.is_ifps);
}

TEST(InnoCode, DllDeclarations) {
  // A shorthand for the tests below, which look at nothing but the declarations.
  auto one = [](const Bytes& code) { return scan_compiled_code(code).dll_imports; };
  auto d = one(dll_record("setup:files:hook.dll", "Install@8"));
  ASSERT_EQ(d.size(), 1u);
  // The phase is taken off first and then "files:", which turns into the final true. The order
  // matters: in "files:setup:a.dll" of the next case, "setup:" stays part of the DLL's name.
  EXPECT_EQ(d[0], (DllImport{"setup", "hook.dll", "Install@8", true}));
  d = one(dll_record("files:setup:a.dll", "F") + dll_record("uninstall:u.dll", "G_1") +
          dll_record("", "H"));
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0], (DllImport{"", "setup:a.dll", "F", true}));
  EXPECT_EQ(d[1], (DllImport{"uninstall", "u.dll", "G_1", false}));
  EXPECT_EQ(d[2], (DllImport{"", "", "H", false}));
  // No function, or one with other characters: dropped.
  EXPECT_TRUE(one(bytes("dll:kernel32.dll") + Bytes{0, 0}).empty());
  EXPECT_TRUE(one(dll_record("kernel32.dll", "Get-Thing")).empty());
  // The same declaration twice gives one record; another phase is another.
  d = one(dll_record("k.dll", "F") + dll_record("k.dll", "F") + dll_record("setup:k.dll", "F"));
  // Two of the three are equal; "setup:k.dll" has another phase and so stays a record of its own.
  EXPECT_EQ(d.size(), 2u);
  // No zero byte within 1,024 bytes of "dll:": skipped, and a later "dll:" inside that stretch is
  // found.
  d = one(bytes("dll:") + std::string(1000, 'x') + dll_record(std::string(30, 'z') + ".dll", "F"));
  // The first "dll:" is followed by 1,000 x's, the second "dll:" and 34 characters of name, so its
  // next zero byte is at 4 + 1000 + 4 + 34 = 1042, out of reach. The search then has to go on
  // inside the skipped stretch to find the second one.
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].dll, std::string(30, 'z') + ".dll");
  // The 1,024 bytes include "dll:" itself: 4 + 1020 puts the zero one byte too far, while 4 + 1019
  // in the next case makes it the last byte that counts.
  d = one(bytes("dll:") + std::string(1020, 'x') + Bytes{0} + "F" + Bytes{0});
  EXPECT_TRUE(d.empty());
  d = one(bytes("dll:") + std::string(1019, 'x') + Bytes{0} + "F" + Bytes{0});
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].dll.size(), 1019u);
  // The function ends within 256 bytes (255 characters at most).
  EXPECT_EQ(one(dll_record("a.dll", std::string(255, 'F'))).size(), 1u);
  EXPECT_TRUE(one(dll_record("a.dll", std::string(256, 'F'))).empty());
  // The search resumes at the zero byte ending the DLL text.
  d = one(bytes("dll:a.dll") + Bytes{0} + "dll:b.dll" + Bytes{0} + "G" + Bytes{0});
  // The first declaration takes "dll:b.dll" as its function, which has characters a function name
  // may not have, and is dropped. Resuming after that function's zero byte would lose b.dll as
  // well.
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].dll, "b.dll");
  // Invalid UTF-8 in the DLL text is replaced.
  d = one(dll_record("\xff.dll", "F"));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].dll, "\uFFFD.dll");
}

TEST(InnoCode, NotableStrings) {
  // Runs of five characters are no candidates; a zero byte after an ASCII
  // run can start a UTF-16LE one ("r" then "netsh"), so ASCII ends with 0, 1.
  const Bytes code = bytes("IFPS") + Bytes{0} + "http:" + Bytes{0} + "https://a" + Bytes{1} +
                     "SOFTWARE\\Vendor" + Bytes{0, 1} + utf16("Software\\Vendor") + Bytes{0, 0} +
                     "SOFTWARE\\Vendor" + Bytes{0, 1} + utf16("netsh") + Bytes{9} + "sc.exe" +
                     Bytes{0} + "x.exe\" /s" + Bytes{0} + "regsvr" + Bytes{0} + "A\\DRIVERS\\b" +
                     Bytes{0, 1} + utf16("Vendor") + Bytes{0, 1} + "x" + Bytes{0} + utf16("netsh1");
  const CodeScan scan = scan_compiled_code(code);
  // The second SOFTWARE\Vendor is dropped as a repeat, while the spelling Software\Vendor is kept.
  // "regsvr" and "Vendor" are long enough but match no rule, and "netsh" in UTF-16LE is too short.
  // In the last entry the ASCII x and its zero byte read as one more UTF-16LE character, which
  // gives "xnetsh1".
  EXPECT_EQ(texts(scan),
            (std::vector<std::string>{"https://a", "SOFTWARE\\Vendor", "Software\\Vendor", "sc.exe",
                                      "x.exe\" /s", "A\\DRIVERS\\b", "xnetsh1"}));
  // Offsets count bytes from the start of the code: 4 for IFPS, 1 zero, 5 for "http:" and 1 zero
  // make 11. A UTF-16LE text is reported at its first byte, here 38.
  EXPECT_EQ(scan.notable_strings[0].offset, 11u);
  EXPECT_EQ(scan.notable_strings[1].offset, 21u);
  EXPECT_EQ(scan.notable_strings[2].offset, 38u);

  // Every rule, on texts no other rule takes.
  for (std::string_view t : {"software\\x",      "system\\x",     "a\\currentversion\\run",
                             "a\\shell\\b",      "a\\shellex\\b", "http://",
                             "https://x",        "xschtasks",     "x sc create",
                             "xsc.exe",          "xnetsh",        "regsvr32",
                             "xcertutil",        "xmsiexec",      "xpowershell",
                             "add-mppreference", "xenvironment",  "schedule.service",
                             "hnetcfg.fw",       "a.exe\" b",     "a\\drivers\\b"}) {
    EXPECT_EQ(scan_compiled_code(bytes(t)).notable_strings.size(), 1u) << t;
  }
  // Key names and addresses have to stand at the start of the text, unlike the command names
  // above, which are found behind an x as well.
  EXPECT_TRUE(scan_compiled_code(bytes("xsoftware\\x")).notable_strings.empty());
  EXPECT_TRUE(scan_compiled_code(bytes("xhttp://x")).notable_strings.empty());

  // More than 400: the first 400 by offset, whichever encoding.
  Bytes many;
  for (int i = 0; i < 450; ++i) {
    const std::string t = "system\\" + std::to_string(i);
    // Even numbers are ASCII and odd ones UTF-16LE. The second zero byte keeps the last digit of
    // an ASCII text from joining the UTF-16LE text behind it.
    many = many + (i % 2 ? utf16(t) : bytes(t)) + Bytes{0, 0};
  }
  const CodeScan capped = scan_compiled_code(many);
  ASSERT_EQ(capped.notable_strings.size(), 400u);
  // Entries 1 and 399 are both UTF-16LE. If one encoding were searched completely before the
  // other, the 225 ASCII texts would come first and these positions would hold other numbers.
  EXPECT_EQ(capped.notable_strings[1].text, "system\\1");
  EXPECT_EQ(capped.notable_strings.back().text, "system\\399");
}

// A script of millions of printable runs: candidates are tested as they come
// and the scan stops at the 400th notable string.
TEST(InnoCode, CandidatesAreStreamed) {
  Bytes code = bytes("IFPS");
  // Six characters are enough for a candidate, but "abcdef" matches no rule. The bytes are
  // inserted in place because the + helper copies its left side, which would be far too slow with
  // two million steps.
  for (int i = 0; i < 2000000; ++i) code.insert(code.end(), {'a', 'b', 'c', 'd', 'e', 'f', 0});
  for (int i = 0; i < 500; ++i) {
    const std::string t = "SOFTWARE\\Vendor\\Key" + std::to_string(i);
    code.insert(code.end(), t.begin(), t.end());
    code.push_back(0);
  }
  const CodeScan scan = scan_compiled_code(code);
  ASSERT_EQ(scan.notable_strings.size(), 400u);
  // 4 bytes of IFPS and two million runs of 7 bytes put the first notable string at 14000004. The
  // cap counts notable strings, so the candidates before it use up none of the 400.
  EXPECT_EQ(scan.notable_strings[0].offset, 4u + 2000000u * 7u);
  EXPECT_EQ(scan.notable_strings.back().text, "SOFTWARE\\Vendor\\Key399");
}

// 4 bytes of IFPS, 10 for the import, 29 for the DLL record (4 + 14 + 1 + 9 + 1) and 46 for the
// key with its zero make 89. The string therefore starts at 43, or 0x2B.
Bytes full_code() {
  return bytes("IFPS") + import_record("EXEC") + dll_record("files:hook.dll", "Install@8") +
         "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run" + Bytes{0};
}

TEST(InnoCode, FullPreset) {
  // The length appears in the note's text and in its evidence, so a change to full_code fails here
  // first.
  ASSERT_EQ(full_code().size(), 89u);
  auto d = parse_bytes(
      testing::write_inno_installer(testing::inno_preset("full", inno_version(6, 0, 0), true))
          .bytes);
  ASSERT_TRUE(d.has_value());
  // The "full" preset has to carry the same bytes as full_code, so the two must be changed
  // together.
  EXPECT_EQ(d->header->compiled_code, full_code());
  const Report r = report_of(*d);
  const Note* note = find_note(r, "The setup contains Pascal Script code ([Code])");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->level, NoteLevel::Limit);
  EXPECT_EQ(note->detail,
            "89 B of compiled script. It runs during setup and can do things not listed in the "
            "setup's tables; what it does at run time can't be fully read. Calls and strings "
            "visible in it are listed as 'likely' under Code.");
  EXPECT_EQ(note->evidence[0].raw, "CompiledCodeText, 89 bytes, IFPS bytecode");
  EXPECT_EQ(note->evidence[0].source, "setup-0 [Setup] header (compressed header block)");
  struct Want {
    std::string summary;
    ChangeCategory category;
    std::string target;
    std::optional<std::string> context;
  } wants[] = {
      {"[Code] calls functions in its own hook.dll", ChangeCategory::RunsCode, "Install@8",
       "runs inside setup, with its rights"},
      {"[Code] can run programs (Exec)", ChangeCategory::RunsCode, "EXEC", std::nullopt},
      {"[Code] mentions registry keys for startup entries", ChangeCategory::StartsAtSignIn,
       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", std::nullopt},
  };
  // One more than the index of the last Change found, so that 0 can mean none yet and a first
  // Change at index 0 passes the comparison.
  size_t last = 0;
  for (const Want& w : wants) {
    SCOPED_TRACE(w.summary);
    // Looked up by summary, so other sections may put their Changes in between; the check below
    // asks just that these three keep their order.
    const Change* c = find_change(r, w.summary);
    ASSERT_NE(c, nullptr);
    EXPECT_GT(static_cast<size_t>(c - r.changes.data()) + 1, last);  // push order
    last = static_cast<size_t>(c - r.changes.data()) + 1;
    EXPECT_EQ(c->category, w.category);
    EXPECT_EQ(c->certainty, Certainty::Likely);
    EXPECT_EQ(c->target, w.target);
    EXPECT_EQ(c->context, w.context);
    EXPECT_FALSE(c->condition.has_value());
    // The script's Changes point to the same evidence as the note, the compiled code as a whole,
    // not the place of the single string or record.
    EXPECT_EQ(c->evidence, note->evidence);
  }
  const Tab* tab = find_tab(r, "code");
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->title, "Code");
  ASSERT_EQ(tab->blocks.size(), 3u);
  EXPECT_EQ(std::get<Table>(tab->blocks[0]).rows,
            (std::vector<std::vector<std::string>>{
                {"hook.dll", "Install@8", "setup or uninstall", "a file inside this installer"}}));
  EXPECT_EQ(std::get<BlockText>(tab->blocks[1]),
            (BlockText{"Inno Setup functions the script imports", "EXEC", true}));
  EXPECT_EQ(
      std::get<Table>(tab->blocks[2]).rows,
      (std::vector<std::vector<std::string>>{
          {"0x2B", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "startup entry (Run)"}}));
  // The complete list of tabs in order, with "code" between "run" and "data".
  const std::vector<std::string> want_tabs = {"setup",  "files", "registry", "shortcuts",
                                              "delete", "run",   "code",     "data"};
  EXPECT_EQ(tab_ids(r), want_tabs);
}

TEST(InnoCode, OwnDllApiAndImportChanges) {
  // Mixes declarations that give a Change with some that don't. The uninstall-only gone.dll,
  // TerminateProcess from netfw.dll, Unknown and FILECOPY lead to none, and a second
  // CreateProcessW from another DLL adds none.
  const Bytes code =
      bytes("IFPS") + import_record("SHELLEXEC") + import_record("EXEC") +
      import_record("FILECOPY") + import_record("RESTARTREPLACE") +
      import_record("EXECASORIGINALUSER") + dll_record("files:Hook.dll", "DllRegisterServer") +
      dll_record("files:Hook.dll", "ShowContextMenu") + dll_record("setup:files:hook.dll", "Run") +
      dll_record("uninstall:files:gone.dll", "Bye") + dll_record("kernel32.dll", "CreateProcessW") +
      dll_record("kernel32.dll", "CreateProcessA") + dll_record("other.dll", "CreateProcessW") +
      dll_record("shell32.dll", "ShellExecuteExW") + dll_record("FirewallAPI.dll", "AddRule") +
      dll_record("netfw.dll", "TerminateProcess") + dll_record("advapi32.dll", "RegSetValueExAW") +
      dll_record("x.dll", "Unknown");
  // Just "lowest" drops the words about setup's rights; a value the report doesn't know is worded
  // like "admin".
  struct Case {
    std::string privileges, context;
  } cases[] = {{"lowest", "runs inside setup"},
               {"admin", "runs inside setup, with its rights"},
               {"unknown value", "runs inside setup, with its rights"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.privileges);
    SetupData s = section_setup();
    s.header->privileges_required = c.privileges;
    s.header->compiled_code = code;
    const Report r = report_of(s);
    std::vector<std::string> summaries, targets;
    for (const Change& ch : r.changes) {
      // The setup's other sections add Changes of their own, which would upset the exact lists
      // compared below.
      if (!ch.summary.starts_with("[Code]")) continue;
      summaries.push_back(ch.summary);
      targets.push_back(ch.target.value_or(""));
      if (ch.summary.starts_with("[Code] calls")) {
        EXPECT_EQ(ch.context, c.context);
      }
    }
    // Functions are grouped by DLL name with its case kept, so Hook.dll and hook.dll give separate
    // Changes. The extension Change for Hook.dll comes on top of the ordinary one for its calls,
    // with the same targets.
    EXPECT_EQ(summaries, (std::vector<std::string>{
                             "[Code] likely installs a shell extension via its own Hook.dll",
                             "[Code] calls functions in its own Hook.dll",
                             "[Code] calls functions in its own hook.dll",
                             "[Code] declares CreateProcessW (starts processes)",
                             "[Code] declares CreateProcessA (starts processes)",
                             "[Code] declares ShellExecuteExW (starts processes)",
                             "[Code] declares AddRule (firewall API)",
                             "[Code] declares RegSetValueExAW (writes the registry directly)",
                             "[Code] can open programs/documents (ShellExec)",
                             "[Code] can run programs (Exec)",
                             "[Code] can schedule file replacement at restart",
                         }));
    // Line by line these belong to the summaries above. EXEC and EXECASORIGINALUSER share one
    // Change, and CreateProcessW is credited to kernel32.dll, which declares it first.
    EXPECT_EQ(targets,
              (std::vector<std::string>{
                  "DllRegisterServer, ShowContextMenu", "DllRegisterServer, ShowContextMenu", "Run",
                  "kernel32.dll!CreateProcessW", "kernel32.dll!CreateProcessA",
                  "shell32.dll!ShellExecuteExW", "FirewallAPI.dll!AddRule",
                  "advapi32.dll!RegSetValueExAW", "SHELLEXEC", "EXEC, EXECASORIGINALUSER",
                  "RESTARTREPLACE"}));
    const Tab* tab = find_tab(r, "code");
    ASSERT_NE(tab, nullptr);
    // The tab lists the imported names sorted, with FILECOPY among them although it leads to no
    // Change.
    EXPECT_EQ(std::get<BlockText>(tab->blocks[1]).body,
              "EXEC\nEXECASORIGINALUSER\nFILECOPY\nRESTARTREPLACE\nSHELLEXEC");
    const auto& dlls = std::get<Table>(tab->blocks[0]).rows;
    // The twelve declarations are all different and all listed, including those that gave no
    // Change.
    ASSERT_EQ(dlls.size(), 12u);
    EXPECT_EQ(dlls[2], (std::vector<std::string>{"hook.dll", "Run", "during setup",
                                                 "a file inside this installer"}));
    EXPECT_EQ(dlls[3], (std::vector<std::string>{"gone.dll", "Bye", "during uninstall",
                                                 "a file inside this installer"}));
    EXPECT_EQ(dlls[4][3], "Windows / system");
  }
}

TEST(InnoCode, StringsTabAndGroups) {
  // The byte 1 is not printable and so ends the run of 408 characters before the zero that follows
  // it.
  const std::string long_text = "https://" + std::string(400, 'u') + "\x01";
  Bytes code = bytes("IFPS") + Bytes{0};
  for (std::string_view t :
       {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
        "software\\microsoft\\windows\\currentversion\\run", "Software\\Vendor\\App",
        "System\\CurrentControlSet\\Services\\MySvc", "schtasks /create /tn Update /tr x.exe",
        "\"sc.exe\" create Svc binPath= x", "cmd /c sc.exe create Svc2", "scan.exe\" /all",
        "https://example.test/x", "SOFTWARE\\Classes\\x\\shell\\open\\command"}) {
    code = code + t + Bytes{0};
  }
  // Fills up with zeros so that the long text starts at exactly 4000, or 0xFA0, whatever the
  // lengths of the strings before it.
  code.resize(4000, 0);
  code = code + long_text + Bytes{0};
  SetupData s = section_setup();
  s.header->compiled_code = code;
  const Report r = report_of(s);
  const Table* t = find_table(r, "inno-code-strings");
  ASSERT_NE(t, nullptr);
  // Ten strings from the list and the long one. The two spellings of the Run key keep separate
  // rows here, although they are one target in the Change below.
  ASSERT_EQ(t->rows.size(), 11u);
  EXPECT_EQ(t->rows[0][0], "0x5");
  EXPECT_EQ(t->rows[0][2], "startup entry (Run)");
  EXPECT_EQ(t->rows[2][2], "registry key");
  EXPECT_EQ(t->rows[7][2], "");  // no command, no address
  EXPECT_EQ(t->rows[8][2], "URL");
  EXPECT_EQ(t->rows[10][0], "0xFA0");
  EXPECT_EQ(t->rows[10][1], "https://" + std::string(292, 'u') + "\u2026");
  EXPECT_FALSE(t->rows[6][2].empty());  // classified, but no command
  const Change* run = find_change(r, "[Code] mentions registry keys for startup entries");
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->target,
            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");  // case duplicates dropped
  // Category, summary and target are joined into one line, so the checks below can test the start,
  // the end or the absence of a text without looking at the fields one by one.
  std::vector<std::string> code_changes;
  for (const Change& c : r.changes) {
    if (c.summary.starts_with("[Code] contains") || c.summary.starts_with("[Code] mentions")) {
      code_changes.push_back(std::string(change_category_str(c.category)) + ": " + c.summary +
                             " -> " + c.target.value_or(""));
    }
  }
  // Group order: category, then summary; "cmd /c sc.exe" and "scan.exe" are no commands.
  ASSERT_GE(code_changes.size(), 3u);
  EXPECT_TRUE(code_changes[0].starts_with("starts-at-sign-in: ")) << code_changes[0];
  // The checks inside the loop pass silently if no such Change exists, so these flags record that
  // each kind was seen.
  bool task = false, service = false;
  for (const std::string& c : code_changes) {
    if (c.starts_with("scheduled-task: [Code] contains a command that ")) {
      task = true;
      // The line ends with this command and the arrow stands right before it, so it is the only
      // target of its group.
      EXPECT_TRUE(c.ends_with("-> schtasks /create /tn Update /tr x.exe")) << c;
    }
    if (c.starts_with("service: [Code] contains a command that ")) {
      service = true;
      EXPECT_TRUE(c.ends_with("-> \"sc.exe\" create Svc binPath= x")) << c;
    }
    EXPECT_EQ(c.find("Svc2"), std::string::npos) << c;
    EXPECT_EQ(c.find("scan.exe"), std::string::npos) << c;
  }
  EXPECT_TRUE(task);
  EXPECT_TRUE(service);

  // Empty code: no note, no tab. Code with nothing in it: the note and an empty tab.
  SetupData none = section_setup();
  const Report r0 = report_of(none);
  EXPECT_EQ(find_tab(r0, "code"), nullptr);
  EXPECT_EQ(find_note(r0, "The setup contains Pascal Script code ([Code])"), nullptr);
  // Three bytes that are neither IFPS nor long enough for a string: having code at all is what
  // brings up the note and the tab. The evidence then leaves out the words "IFPS bytecode".
  none.header->compiled_code = bytes("abc");
  const Report r1 = report_of(none);
  ASSERT_NE(find_tab(r1, "code"), nullptr);
  EXPECT_TRUE(find_tab(r1, "code")->blocks.empty());
  const Note* n = find_note(r1, "The setup contains Pascal Script code ([Code])");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->evidence[0].raw, "CompiledCodeText, 3 bytes");
}

TEST(InnoCode, GroupTargetsAreCut) {
  Bytes code;
  // Numbers from 100 to 159 keep the keys at 40 characters each. Sixty of them joined by " | "
  // come to 60 * 40 + 59 * 3 = 2577 characters, well over the limit tested below.
  for (int i = 0; i < 60; ++i) {
    code = code + "SYSTEM\\CurrentControlSet\\Services\\Svc" + std::to_string(100 + i) + Bytes{0};
  }
  SetupData s = section_setup();
  s.header->compiled_code = code;
  const Report r = report_of(s);
  const auto services = changes_in(r, ChangeCategory::Service);
  // Sixty different keys of one kind make a single Change, not sixty.
  ASSERT_EQ(services.size(), 1u);
  const Change* svc = services[0];
  EXPECT_TRUE(svc->summary.starts_with("[Code] mentions registry keys for ")) << svc->summary;
  EXPECT_TRUE(svc->target->ends_with("\u2026"));
  EXPECT_TRUE(svc->target->starts_with("SYSTEM\\CurrentControlSet\\Services\\Svc100 | SYSTEM"));
  // 800 bytes of text and the ellipsis, which takes 3 bytes in UTF-8. The keys are ASCII, so bytes
  // and characters are the same up to there.
  EXPECT_EQ(svc->target->size(), 800u + 3u);
}

// The full preset through the worker: the Inno tabs in order, and a Change of
// every section of the report that this file and its neighbours test.
TEST(InnoCode, ThroughTheWorker) {
  testing::TempDir dir;
  const auto file = dir / "full.exe";
  write_bytes(
      file, testing::write_inno_installer(testing::inno_preset("full", inno_version(6, 0, 0), true))
                .bytes);
  const nlohmann::json reply = testing::run_worker_job(
      dir / "job.json", dir / "reply.json",
      {{"op", "inspect"}, {"path", file.string()}, {"transforms", nlohmann::json::array()}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  std::vector<std::string> tabs;
  for (const auto& t : reply["ok"]["tabs"]) {
    // The "pe" tab is left out of the comparison, so the list is the one that the FullPreset test
    // expects from the report itself.
    if (t["id"] != "pe") tabs.push_back(t["id"]);
  }
  EXPECT_EQ(tabs, (std::vector<std::string>{"setup", "files", "registry", "shortcuts", "delete",
                                            "run", "code", "data"}));
  // A set, because the order of the Changes is not tested here, just that each of the wanted
  // summaries has made it through the worker's reply.
  std::set<std::string> summaries;
  for (const auto& c : reply["ok"]["changes"]) summaries.insert(c["summary"].get<std::string>());
  for (const char* want :
       {"Adds startup entry 'ProtoApp' (Run)",
        "Adds an Add/Remove Programs entry and an uninstaller (unins000.exe)",
        "Creates Start menu shortcut 'Proto App'", "Writes 1 INI setting",
        "Deletes files before installing",
        "Offers to run tool.exe when setup finishes (checkbox ticked by default)",
        "Asks to restart the PC when setup finishes", "[Code] can run programs (Exec)",
        "[Code] calls functions in its own hook.dll",
        "[Code] mentions registry keys for startup entries"}) {
    EXPECT_TRUE(summaries.contains(want)) << want;
  }
}

}  // namespace
}  // namespace tarnsight::inno::test
