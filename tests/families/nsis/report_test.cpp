/*
 * Builds small NSIS archives in memory and checks the report that nsis_analyze makes from them. A
 * test fills a ScriptBuilder, turns it into header bytes, wraps these with the data items into an
 * archive and passes that to analyse(), which puts it behind a stub of zeros and fills in the PE
 * facts by hand. The tests then compare facts, notes, payload rows and the uninstaller tab with
 * expected values. Payload ids carry the number of the script entry, so the order of add() calls
 * decides them, and data offsets must match the sizes of the items in the archive.
 */
#include "model/report.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "families/nsis/family.h"
#include "formats/pe/pe.h"
#include "script_builder.h"

namespace tarnsight {
namespace {

using namespace nsis_test;

// Length of the zero-filled stub, and so the file offset at which the archive starts.
constexpr uint64_t kStub = 512;

// Keeps the file bytes next to the report, so that a test can check that a payload's offset and
// size really point at the stored data.
struct Analysed {
  Bytes file;
  Report report;
};

// Lays out stub plus archive, then drops the last `cut` bytes to imitate a truncated download;
// `cut` must not exceed the file size. The PE headers are never parsed: the overlay start and the
// image end are both set to 512 by hand. A failed analysis is recorded with EXPECT, because ASSERT
// cannot be used in a function that returns a value, so the caller still gets whatever report was
// filled.
Analysed analyse(const Bytes& archive, size_t cut = 0) {
  Analysed a;
  a.file.assign(kStub, 0);
  append(a.file, archive);
  a.file.resize(a.file.size() - cut);
  MemorySource src(a.file);
  PeImage pe;
  pe.overlay.present = true;
  pe.overlay.start = kStub;
  pe.image_end = kStub;
  pe.machine = 0x14C;
  auto ok = nsis_analyze(src, pe, a.report);
  EXPECT_TRUE(ok) << (ok ? "" : ok.error());
  return a;
}

// Returns the value of the first fact with this label. A missing fact gives nullopt, which differs
// from a fact with an empty value, so tests can also check that a fact was left out.
std::optional<std::string> fact(const Report& r, std::string_view label) {
  for (const Fact& f : r.facts) {
    if (f.label == label) return f.value;
  }
  return std::nullopt;
}

// Collects titles in report order, so comparing the whole vector checks the order and also that no
// further note was raised.
std::vector<std::string> notes(const Report& r) {
  std::vector<std::string> out;
  for (const Note& n : r.notes) out.push_back(n.title);
  return out;
}

// Smallest script used here: two instructions in one section that covers entries 0 and 1. A test
// that appends entries gets index 2 for the next one.
ScriptBuilder one_section() {
  ScriptBuilder b;
  b.add(ops::DetailPrint, {b.str("x")});
  b.add(ops::Return);
  b.section("Main", 17, 0, 2);
  return b;
}

TEST(NsisReport, KindVersionAndNames) {
  struct Case {
    const char* name;
    // The position in this vector is the index that lang(n) refers to: lang(2) in the first case
    // points to "App", which makes the caption "App Setup". In the second case caption and name
    // contain $INSTDIR, whose value is only known at run time, and neither fact is expected.
    std::vector<std::string> language;  // ^Branding, ^SetupCaption, ^Name
    std::string built_with;
    std::optional<std::string> version, caption, product;
  };
  const Case cases[] = {
      {"default branding",
       {"Nullsoft Install System v3.08\xA0(x)", lang(2) + " Setup", "App"},
       "NSIS 3.08 (ANSI)",
       "v3.08",
       "App Setup",
       "App"},
      {"own branding",
       {"Made by me", "Setup of " + kInstDir, kInstDir},
       "NSIS 3.x (ANSI)",
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"no language strings", {}, "NSIS 3.x (ANSI)", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptBuilder b = one_section();
    b.language = c.language;
    // With an empty item list the archive holds the header alone, and the Script fact counts 0
    // files.
    const Analysed a = analyse(non_solid_archive(b.bytes(), false, {}));
    EXPECT_EQ(a.report.kind.id, "nsis");
    EXPECT_EQ(a.report.kind.built_with, c.built_with);
    EXPECT_EQ(fact(a.report, "NSIS version"), c.version);
    EXPECT_EQ(fact(a.report, "Setup caption"), c.caption);
    EXPECT_EQ(fact(a.report, "Product name"), c.product);
    EXPECT_EQ(fact(a.report, "NSIS compression"), "per-file stored");
    EXPECT_EQ(fact(a.report, "Script"),
              "1 sections, 0 functions, 2 instructions; 0 files to install, 0 temporary");
    EXPECT_FALSE(fact(a.report, "Default install folder"));
  }
}

TEST(NsisReport, FrameNotesAndBuildFacts) {
  // Silent, computed jumps, both shell contexts, SectionSetFlags, a wide
  // build and the LogText numbering.
  ScriptBuilder b;
  // Flag value 8 is what produces the "Runs silently" note below.
  b.flags = 8;
  b.section_name_bytes = 8192;
  // Flag 1 is the shell context: "1" selects all users and "0" the current user. As both occur,
  // the report gives a note in place of one fixed SHCTX fact.
  b.add(ops::SetFlag, {1, b.str("1")});
  b.add(ops::SetFlag, {1, b.str("0")});
  // The arguments are the same as those of raw 64 in the second script. Here they must not yield
  // the note about changed section selection, since 63 is LogText in this numbering.
  b.add(63, {0, 0, -3, 1});
  b.add(70);
  // Variable 21 is $INSTDIR. The script assigns it and the builder has no install_dir, so the
  // install folder is reported as chosen at run time.
  b.add(ops::StrCpy, {21, b.str("C:\\x")});
  // A negative target names a variable that holds the jump address, -5 being $4, so the
  // destination cannot be read from the script.
  b.add(ops::Goto, {-5});
  b.add(ops::Return);
  b.section("Main", 17, 0, 7);
  const Analysed a = analyse(non_solid_archive(b.bytes(), false, {}));
  EXPECT_EQ(notes(a.report), (std::vector<std::string>{
                                 "Runs silently: this installer shows no setup windows",
                                 "Per-user or all-users folders are chosen at run time",
                                 "Some control flow is computed at run time",
                             }));
  EXPECT_FALSE(fact(a.report, "Shell folders / SHCTX"));
  EXPECT_EQ(fact(a.report, "Default install folder"), "chosen at run time by the script");
  EXPECT_EQ(fact(a.report, "NSIS opcode set"), "standard + log");
  EXPECT_EQ(fact(a.report, "NSIS build"), "large-strings build (8192-character NSIS_MAX_STRLEN)");
  // Under the LogText numbering raw 63 is LogText: SectionSet is raw 64.
  ScriptBuilder s = one_section();
  s.add(64, {0, 0, -3, 1});
  s.add(70);
  s.section("Set", 17, 2, 2);
  // A section record is 24 bytes of fields plus the name buffer: 24 + 100 = 124, the size that the
  // fact names.
  s.section_name_bytes = 100;
  const Analysed sel = analyse(non_solid_archive(s.bytes(), false, {}));
  EXPECT_EQ(notes(sel.report),
            std::vector<std::string>{"The script changes which sections are selected at run time"});
  EXPECT_EQ(fact(sel.report, "NSIS build"), "non-standard build (section records of 124 bytes)");
}

TEST(NsisReport, Truncation) {
  const Bytes archive = non_solid_archive(one_section().bytes(), false, {});
  // The uncut archive gives no notes, so both notes checked below come from the missing bytes.
  EXPECT_TRUE(notes(analyse(archive).report).empty());
  const Analysed cut = analyse(archive, 3);
  // The cut also took the CRC that ends the archive: its check fails.
  ASSERT_EQ(cut.report.notes.size(), 2u);
  EXPECT_EQ(cut.report.notes[0].detail,
            fmt::format("The FirstHeader says the archive is {} bytes, but the file ends 3 bytes "
                        "early.",
                        archive.size()));
  // The evidence points to the start of the archive, where the FirstHeader lies, and not to the
  // end of the file.
  EXPECT_EQ(cut.report.notes[0].evidence[0].offset, kStub);
  EXPECT_EQ(cut.report.notes[1].title,
            "The installer's integrity check fails: its data is damaged");
}

TEST(NsisReport, SniffedKindsAndPayloadRows) {
  ScriptBuilder b;
  b.install_dir = "C:\\App";
  // Takes up entry 0, so the files start at entry 1 and "Setup" becomes nsis:file:1.
  b.add(ops::CreateDirectory, {b.str(kInstDir), 1});
  // Name and data offset of the File instructions. Several share offset 0 on purpose: "Setup2"
  // keeps its own row, while the second "Setup" and "SETUP" are dropped as repeats of the first,
  // the comparison ignoring case. "gone" with offset -1 gets no row, and "nothing" at 999 lies
  // beyond the items, so it keeps a row without a size.
  const std::vector<std::pair<std::string, int32_t>> files = {
      {"Setup", 0},      {"tool", 6},  {"one", 15},  {"a7", 20},   {"Setup2", 0},    {"packed", 30},
      {"readme.TXT", 0}, {"gone", -1}, {"Setup", 0}, {"SETUP", 0}, {"nothing", 999},
  };
  for (const auto& [name, offset] : files) b.add(ops::File, {0, b.str(name), offset});
  b.add(ops::File, {0, b.str(kPluginsDir + "\\tool.dll"), 6});
  b.add(ops::Return);
  b.section("Main", 17, 0, int32_t(b.entries.size()));
  // Items at data offsets 0, 6, 15, 20 and 30 (the last LZMA-coded).
  const std::vector<Item> items = {{Bytes{'M', 'Z'}},
                                   {Bytes{0x50, 0x4B, 0x03, 0x04, 0x78}},
                                   {Bytes{'M'}},
                                   {Bytes{0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}},
                                   {Bytes{'M', 'S', 'C', 'F', 0, 0, 0, 0}, true}};
  const Bytes header = b.bytes();
  const Analysed a = analyse(non_solid_archive(header, true, items));
  struct Want {
    std::string id, name, kind;
    std::optional<uint64_t> size;
    bool inspectable;
  };
  // Content decides the kind for names without an extension, but an extension wins: "readme.TXT"
  // holds the same MZ bytes as "Setup" and stays "txt", and "tool.dll" holds the zip item and
  // stays "dll". A lone 'M' is too short to count as an executable. "packed" is recognised through
  // its compression, yet has no size, as only its packed length is stored. Ids 8, 9 and 10 are
  // absent because those files get no row.
  const std::vector<Want> wants = {
      {"nsis:file:1", "Setup", "exe", 2, true},
      {"nsis:file:2", "tool", "zip", 5, true},
      {"nsis:file:3", "one", "file", 1, false},
      {"nsis:file:4", "a7", "7z", 6, true},
      {"nsis:file:5", "Setup2", "exe", 2, true},
      {"nsis:file:6", "packed", "cab", std::nullopt, true},
      {"nsis:file:7", "readme.TXT", "txt", 2, false},
      {"nsis:file:11", "nothing", "file", std::nullopt, false},
      {"nsis:file:12", "tool.dll (temporary)", "dll", 5, true},
      {"nsis:header", "Installer script (decompressed NSIS header)", "nsis-header", header.size(),
       false},
  };
  // Must stop the test on a mismatch, since the loop indexes the payloads by the positions in
  // wants.
  ASSERT_EQ(a.report.payloads.size(), wants.size());
  for (size_t i = 0; i < wants.size(); i++) {
    const Payload& p = a.report.payloads[i];
    const Want& w = wants[i];
    SCOPED_TRACE(w.id);
    EXPECT_EQ(p.id, w.id);
    EXPECT_EQ(p.name, w.name);
    EXPECT_EQ(p.kind, w.kind);
    EXPECT_EQ(p.size, w.size);
    EXPECT_EQ(p.inspectable, w.inspectable);
    // Rows without a size have no bytes to compare. The header row is left out because its size is
    // that of the decompressed header, which does not occur in the file in that form.
    if (p.size && p.id != "nsis:header") {
      ASSERT_TRUE(p.offset);
      // Keeps the comparison below inside the file bytes.
      ASSERT_LE(*p.offset + *p.size, a.file.size());
      // Maps the row to its item: row 8 (tool.dll) shares item 1, rows 4 and 6 (Setup2 and
      // readme.TXT) share item 0, and rows 0 to 3 match their own index. Rows 5 and 7 never get
      // here, as they have no size.
      const Item& item = items[i == 8 ? 1 : i == 4 || i == 6 ? 0 : i];
      EXPECT_TRUE(std::equal(item.data.begin(), item.data.end(),
                             a.file.begin() + static_cast<ptrdiff_t>(*p.offset)));
    }
  }
  // The note joins the install folder and the file name, because entry 0 made $INSTDIR the output
  // folder.
  EXPECT_EQ(a.report.payloads[0].note, "C:\\App\\Setup");
  EXPECT_EQ(a.report.payloads[0].location, "NSIS data item @0");
}

TEST(NsisReport, PayloadListIsCapped) {
  ScriptBuilder b;
  // Distinct names and offsets keep the files from being merged as repeats, so all 6000 compete
  // for the 5000 rows. The archive has no items, hence the rows rest on the script alone.
  for (int i = 0; i < 6000; i++) b.add(ops::File, {0, b.str(fmt::format("f{}.txt", i)), i * 8});
  b.add(ops::Return);
  b.section("Main", 17, 0, int32_t(b.entries.size()));
  const Analysed a = analyse(non_solid_archive(b.bytes(), false, {}));
  // 5000 file rows plus the header row, which is added in spite of the cap. Files start at entry
  // 0, so the last one kept is entry 4999.
  ASSERT_EQ(a.report.payloads.size(), 5001u);
  EXPECT_EQ(a.report.payloads[4999].id, "nsis:file:4999");
  EXPECT_EQ(a.report.payloads[5000].id, "nsis:header");
  EXPECT_EQ(notes(a.report), std::vector<std::string>{"Payload list capped at 5000 files; all "
                                                      "files are listed in the Files tab"});
  EXPECT_EQ(a.report.notes[0].level, NoteLevel::Info);
}

// A solid archive whose item for "Setup" starts `shift` bytes past the last
// position that is still looked at.
Analysed solid_with_setup_at(int64_t shift) {
  ScriptBuilder b;
  b.add(ops::File, {0, b.str("Setup"), 0});
  b.add(ops::Return);
  b.section("Main", 17, 0, 2);
  // Built once only to learn the header size, on which the filler depends. Entries have a fixed
  // width and the strings are already interned, so the second bytes() call below gives the same
  // length although the offset was changed.
  const Bytes header = b.bytes();
  // Item 1 begins at data offset 4 + filler; its first byte at 8 + header + that.
  const int64_t filler = 16777200 + shift - int64_t(header.size()) - 12;
  b.entries[0].p[2] = int32_t(4 + filler);
  return analyse(solid_archive(b.bytes(), {Bytes(size_t(filler), 0), Bytes{'M', 'Z', 0x90}}));
}

TEST(NsisReport, SolidSniffingStaysInTheFirst16MiB) {
  // One byte decides: at shift 0 the MZ bytes are still recognised, at shift 1 the row falls back
  // to the plain "file" kind.
  EXPECT_EQ(solid_with_setup_at(0).report.payloads[0].kind, "exe");
  EXPECT_EQ(solid_with_setup_at(1).report.payloads[0].kind, "file");
}

TEST(NsisReport, UninstallerRowsAndChoice) {
  ScriptBuilder u;
  // Registry roots go into signed parameters, so the constant above INT32_MAX needs the cast.
  const int32_t hkcu = int32_t(0x80000001u), key = u.str("Software\\K"), v = u.str("V");
  u.add(ops::Exec, {u.str(kInstDir + "\\u.exe"), 0, 1});
  u.add(ops::ExecShell, {u.str("open"), u.str("a"), u.str("b")});
  u.add(ops::RegDLL, {u.str(kInstDir + "\\c.dll"), u.str("DllUnregisterServer")});
  u.add(ops::RegDLL, {u.str(kPluginsDir + "\\nsExec.dll"), u.str("Exec")});
  u.add(ops::DeleteReg, {0, hkcu, key, v, 0});
  u.add(ops::WriteReg, {0, key, v, v, 1});
  u.add(ops::RMDir, {u.str(kInstDir), 1});
  // Seven instructions above plus 4994 deletions give 5001 rows, one more than the table holds.
  // With the Return, which makes no row, the script has the 5002 instructions that the note
  // counts.
  for (int i = 0; i < 4994; i++) u.add(ops::Delete, {u.str(kInstDir + "\\f.txt"), 0});
  u.add(ops::Return);
  u.section("Uninstall", 1, 0, int32_t(u.entries.size()));
  const Bytes uninstaller = non_solid_archive(u.bytes(), false, {}, 1);

  ScriptBuilder b;
  const int32_t name = b.str(kInstDir + "\\uninst.exe");
  b.add(ops::WriteUninstaller, {name, 0, 0});  // in no section or function
  b.add(ops::DetailPrint, {b.str("x")});
  b.add(ops::WriteUninstaller, {name, 0, 0});
  b.add(ops::Return);
  // Covers entries 1 to 3, which leaves the WriteUninstaller at entry 0 outside any section. The
  // one at entry 2 is the one the report must choose, as the id nsis:uninstaller:2 shows.
  b.section("Main", 17, 1, 3);
  const Analysed a =
      analyse(non_solid_archive(b.bytes(), false, {{Bytes{'I', 'C', 'O', 'N'}}, {uninstaller}}));
  const Payload& p = a.report.payloads.back();
  EXPECT_EQ(p.id, "nsis:uninstaller:2");
  EXPECT_EQ(p.name, "Uninstaller data (NSIS archive, no PE stub)");
  EXPECT_EQ(p.location, "NSIS data item @8");
  const Tab& tab = a.report.tabs.back();
  ASSERT_EQ(tab.id, "nsis-uninstaller");
  const Table& t = std::get<Table>(tab.blocks[0]);
  // Also needed before the first eight rows are copied out further down. The full count stays in
  // total_rows.
  ASSERT_EQ(t.rows.size(), 5000u);
  EXPECT_EQ(t.total_rows, 5001u);
  const std::vector<std::vector<std::string>> first = {
      {"Run and wait", "$INSTDIR\\u.exe", "always"},
      {"Shell-execute", "a b", "always"},
      {"DllUnregisterServer", "$INSTDIR\\c.dll", "always"},
      {"Plugin call", "nsExec.dll::Exec", "always"},
      {"Delete registry value", "HKCU\\Software\\K [V]", "always"},
      {"Write registry value", "SHCTX\\Software\\K [V]", "always"},
      {"Remove folder", "$INSTDIR", "always"},
      {"Delete file", "$INSTDIR\\f.txt", "always"},
  };
  EXPECT_EQ(std::vector<std::vector<std::string>>(t.rows.begin(), t.rows.begin() + 8), first);
  EXPECT_EQ(t.note,
            "Decoded from the uninstaller archive stored as data item @8 (5002 instructions). It "
            "runs only when the program is uninstalled.");
}

}  // namespace
}  // namespace tarnsight
