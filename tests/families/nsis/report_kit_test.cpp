/*
 * Runs the NSIS analysis over prepared installer files and checks the finished report: facts,
 * notes, tabs, script listing, payloads and uninstaller table. Most tests load a file through
 * inspect, which parses the PE headers, passes them to nsis_analyze and returns the report
 * together with the file's bytes. One test opens the archive directly and checks the program model
 * instead. Many expected values, such as offsets, sizes and instruction counts, belong to the
 * exact kit files, so rebuilding a kit can change them.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "families/nsis/archive.h"
#include "families/nsis/conditions.h"
#include "families/nsis/family.h"
#include "families/nsis/program.h"
#include "formats/pe/pe.h"
#include "kit_fixtures.h"
#include "model/report.h"
#include "support/report_lookup.h"

namespace tarnsight {
namespace {

using testing::find_note;

using nsis_test::kit_path;
using nsis_test::read_file;

const std::string kVersion = "3.08-3+deb12u1";

// Keeps the input beside its report, because payload offsets mean something only against the bytes
// that were analysed.
struct Inspected {
  Bytes bytes;
  Report report;
};

// A failed step is recorded with EXPECT, since gtest's ASSERT macros cannot be used in a function
// that returns a value. The caller then gets an empty or partly filled report, and its own checks
// fail too.
Inspected inspect_bytes(Bytes bytes) {
  Inspected in{std::move(bytes), {}};
  MemorySource source(in.bytes);
  auto pe = parse_pe_headers(source);
  EXPECT_TRUE(pe);
  // The headers are dereferenced below, so a file that does not parse has to leave here.
  if (!pe) return in;
  auto ok = nsis_analyze(source, *pe, in.report);
  EXPECT_TRUE(ok) << (ok ? "" : ok.error());
  return in;
}

Inspected inspect(const std::string& file) { return inspect_bytes(read_file(kit_path(file))); }

// Returns a pointer into the report, or null when no tab has the id. The report must outlive the
// pointer, and callers that read the tab should check it first.
const Tab* find_tab(const Report& r, std::string_view id) {
  for (const Tab& t : r.tabs) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

// The notes about the installer as a whole (the report sections add their own).
std::vector<std::string> note_titles(const Report& r) {
  // Titles are matched in full. A note whose wording changes drops out of the result without a
  // message, so this list has to follow the wording used in the report. The result keeps the order
  // of the report.
  static const std::set<std::string> kFrame = {
      "Runs silently: this installer shows no setup windows",
      "Per-user or all-users folders are chosen at run time",
      "The script changes which sections are selected at run time",
      "Some control flow is computed at run time",
      "bzip2-compressed NSIS data is not decoded yet",
      "This file is an NSIS uninstaller",
      "The NSIS data is truncated",
      "The uninstaller's script could not be read",
  };
  std::vector<std::string> out;
  for (const Note& n : r.notes) {
    if (kFrame.count(n.title)) out.push_back(n.title);
  }
  return out;
}

TEST(NsisKitReport, FactsAndTabsOfKitLzma) {
  const Inspected in = inspect("kit-lzma.exe");
  const Report& r = in.report;
  EXPECT_EQ(r.kind.built_with, fmt::format("NSIS {} (Unicode)", kVersion));
  std::vector<std::pair<std::string, std::string>> facts;
  for (const Fact& f : r.facts) facts.emplace_back(f.label, f.value);
  // The order counts as well as the content, since the lists are compared whole. The checks after
  // it pick facts by position: 3 is the install folder, 5 the script summary and 7 the shell
  // folders.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Product name", "KitApp"},
      {"Setup caption", "KitApp Setup"},
      {"NSIS version", "v" + kVersion},
      {"Default install folder", "C:\\Program Files (x86)\\KitApp"},
      {"NSIS compression", "per-file LZMA, 8.0 MB dictionary"},
      {"Script", "2 sections, 4 functions, 72 instructions; 4 files to install, 3 temporary"},
      {"Reads previous install folder from", "HKLM\\Software\\KitVendor\\KitApp [InstallDir]"},
      {"Shell folders / SHCTX", "All users (HKLM, Public / ProgramData folders)"},
      {"NSIS integrity check", "passes: the CRC-32 stored after the installer's data matches it"},
  };
  EXPECT_EQ(facts, want);
  // The fact shows the resolved folder, while its evidence keeps the path as the script wrote it.
  EXPECT_EQ(r.facts[3].evidence[0].raw, "$PROGRAMFILES\\KitApp");
  EXPECT_EQ(r.facts[5].evidence[0].source, "NSIS header (11102 bytes, LZMA blocks)");
  EXPECT_EQ(r.facts[7].certainty, Certainty::Likely);
  EXPECT_TRUE(note_titles(r).empty());

  // The frame tabs in place around the sections' own.
  std::vector<std::string> tabs;
  for (const Tab& t : r.tabs) tabs.push_back(t.id);
  // The checks below index from both ends, two tabs from the front and two from the back. Four is
  // the least number for which these are different tabs.
  ASSERT_GE(tabs.size(), 4u);
  EXPECT_EQ(tabs[0], "nsis");
  EXPECT_EQ(tabs[1], "nsis-files");
  EXPECT_EQ(tabs[tabs.size() - 2], "nsis-script");
  EXPECT_EQ(tabs.back(), "nsis-uninstaller");
  for (const Tab& t : r.tabs) EXPECT_FALSE(t.count) << t.id;
  const Tab* files = find_tab(r, "nsis-files");
  ASSERT_TRUE(files);
  ASSERT_GE(files->blocks.size(), 1u);
  const Table& table = std::get<Table>(files->blocks[0]);
  EXPECT_EQ(table.id, "nsis-files");
  EXPECT_EQ(table.note,
            "Paths as shown for a standard 64-bit Windows; $INSTDIR = C:\\Program Files "
            "(x86)\\KitApp. 'temporary' files go to the setup's own temp folder and are removed "
            "when it exits.");

  const std::string listing = std::get<BlockText>(find_tab(r, "nsis-script")->blocks[0]).body;
  // The line breaks are part of the search text. A leading one ties the match to the start of a
  // line, and a trailing one proves that no further operand follows.
  for (const char* line :
       {"; NSIS script decoded by Tarnsight from 72 entries. Labels and function names are "
        "generated; variables\n; declared with Var appear as $_N_ (their names are not stored in "
        "the installer).\n\nSection \"Core\"  ; #0, required\n",
        "\nSection /o \"Extras\"  ; #1\n", "\nFunction .onInit\n",
        "\n     31  ; (unreached) Return\n",
        "\n     36  MessageBox 0x4 \"Install the toolbar?\" /SD IDNO IDNO label_38\n"}) {
    // npos means the text was not found. The expected line is printed because the loop would
    // otherwise not show which one failed.
    EXPECT_NE(listing.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(listing.find("FunctionEnd"), std::string::npos);
}

// Each operand is listed where the script wrote it; the instructions whose
// stored order differs from the written one are the ones that matter.
TEST(NsisKitReport, ScriptLinesPutEachOperandInItsPlace) {
  const Inspected in = inspect("lines.exe");
  const Tab* script = find_tab(in.report, "nsis-script");
  ASSERT_TRUE(script);
  const std::string listing = std::get<BlockText>(script->blocks[0]).body;
  // The two leading spaces and the closing line break pin the end of the operand list. FindFirst,
  // for example, must give $0, then $2, then the pattern, and a swapped pair would fail.
  for (const char* line : {
           "  GetFullPathName $1 \"C:\\aa\\..\\bb\"\n",
           "  FileOpen $4 \"$TEMP\\lines.txt\"\n",
           "  FileWrite $4 \"hello\"\n",
           "  FindFirst $0 $2 \"$WINDIR\\*.dll\"\n",
           "  ReadINIStr $5 \"$TEMP\\a.ini\" \"Sec\" \"Key\"\n",
           "  ReadReg $6 HKLM \"Software\\Lines\" \"Value\"\n",
           "  StrLen $7 \"hello\"\n",
       }) {
    EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;
  }
}

TEST(NsisKitReport, ProgramModelOfKitLzma) {
  MemorySource source(read_file(kit_path("kit-lzma.exe")));
  auto pe = parse_pe_headers(source);
  ASSERT_TRUE(pe);
  auto a = nsis::open_nsis_archive(source, *pe);
  ASSERT_TRUE(a);
  // The header is moved out of the archive, so the archive's header must not be used after this
  // line.
  const nsis::ProgramModel m = nsis::build_program_model(std::move(a->header), false);
  ASSERT_EQ(m.sections.size(), 2u);
  EXPECT_EQ(m.sections[0].name, "Core");
  EXPECT_EQ(m.sections[0].flags, 17u);
  EXPECT_EQ(m.sections[0].start, 0u);
  // The end is exclusive: Core covers entries 0 to 30 and Extras 32 to 34. Entries 31 and 35 fall
  // between the ranges, which is why they have no owner further down and why the listing marks 31
  // as unreached.
  EXPECT_EQ(m.sections[0].end, 31u);
  EXPECT_EQ(m.sections[0].size_kb, 5u);
  EXPECT_EQ(m.sections[1].name, "Extras");
  EXPECT_EQ(m.sections[1].flags, 0u);
  EXPECT_EQ(m.sections[1].start, 32u);
  EXPECT_EQ(m.sections[1].end, 35u);
  EXPECT_EQ(m.sections[1].size_kb, 2u);
  // func_36 is called from the optional section alone and so takes the class Optional, although
  // nothing inside the function makes it so.
  const std::vector<std::tuple<uint64_t, std::string, nsis::ReachClass>> functions = {
      {36, "func_36", nsis::ReachClass::Optional},
      {39, ".onInit", nsis::ReachClass::Always},
      {44, "func_44", nsis::ReachClass::Always},
      {58, "func_58", nsis::ReachClass::Always}};
  ASSERT_EQ(m.functions.size(), functions.size());
  for (const auto& [entry, name, c] : functions) {
    const nsis::NsisFunction& f = m.functions.at(entry);
    EXPECT_EQ(f.name, name);
    EXPECT_EQ(m.classes[f.reach], c) << name;
  }
  EXPECT_TRUE(nsis::owners_of(m, 31).empty());
  EXPECT_TRUE(nsis::owners_of(m, 35).empty());
  EXPECT_FALSE(m.dynamic_call);
  // ExecShell in AskToolbar runs only with the optional section that calls it.
  EXPECT_EQ(nsis::entry_condition(m, 37).text,
            "Only if the optional section 'Extras' is ticked (off by default)");
}

TEST(NsisKitReport, PayloadRows) {
  const Bytes big = read_file(kit_path("big.txt"));
  const Bytes setup = read_file(kit_path("Setup"));
  const Bytes data = read_file(kit_path("data.bin"));
  // Maps a payload name to the file it was packed from. Both data.bin and extra.dat come from the
  // same source, so they must yield the same bytes.
  const std::map<std::string, const Bytes*> sources = {
      {"big.txt", &big}, {"Setup", &setup}, {"data.bin", &data}, {"extra.dat", &data}};
  // The same ids are expected for each variant tested, so the way the data is compressed must not
  // influence them.
  const std::vector<std::string> ids = {"nsis:file:2",  "nsis:file:3",  "nsis:file:5",
                                        "nsis:file:14", "nsis:file:19", "nsis:file:24",
                                        "nsis:file:33", "nsis:header",  "nsis:uninstaller:30"};
  const std::vector<std::string> names = {"big.txt",
                                          "Setup",
                                          "data.bin",
                                          "nsExec.dll (temporary)",
                                          "FooPlug.dll (temporary)",
                                          "System.dll (temporary)",
                                          "extra.dat"};
  // The kind is not taken from the name alone: Setup has no extension and is still an exe. Only
  // exe and dll entries are expected to be inspectable.
  const std::vector<std::string> kinds = {"txt", "exe", "file", "dll", "dll", "dll", "file"};
  for (const auto& v : nsis_test::kit_variants()) {
    if (v.bzip2) continue;
    SCOPED_TRACE(v.name);
    const Inspected in = inspect(std::string(v.name) + ".exe");
    const std::vector<Payload>& p = in.report.payloads;
    std::vector<std::string> got_ids;
    for (const Payload& x : p) got_ids.push_back(x.id);
    ASSERT_EQ(got_ids, ids);
    // Runs over the seven installed files only. The header and the uninstaller follow at positions
    // 7 and 8 and are checked on their own below.
    for (size_t i = 0; i < names.size(); i++) {
      EXPECT_EQ(p[i].name, names[i]);
      EXPECT_EQ(p[i].kind, kinds[i]);
      EXPECT_EQ(p[i].inspectable, kinds[i] == "exe" || kinds[i] == "dll");
      const std::string at = p[i].location;
      EXPECT_TRUE(at.starts_with("NSIS data item @")) << at;
      // In a solid archive the items share one compressed stream, so an item has no byte range of
      // its own in the file. Size and offset must then be absent, and the byte comparison is
      // skipped.
      if (v.solid) {
        EXPECT_TRUE(at.ends_with(fmt::format(" in the {} solid stream", v.compression))) << at;
        EXPECT_FALSE(p[i].size);
        EXPECT_FALSE(p[i].offset);
        continue;
      }
      // A stored item: its bytes lie in the file at the offset given.
      ASSERT_EQ(p[i].size.has_value(), p[i].offset.has_value());
      // An item without a size is not stored as plain bytes, so there is nothing to compare with
      // its source.
      if (!p[i].size) continue;
      auto src = sources.find(p[i].name);
      if (src == sources.end()) continue;  // a plug-in DLL of the NSIS installation
      EXPECT_EQ(*p[i].size, src->second->size());
      // This has to hold before the comparison below, which would otherwise read past the end of
      // the file's bytes.
      ASSERT_LE(*p[i].offset + *p[i].size, in.bytes.size());
      EXPECT_TRUE(std::equal(src->second->begin(), src->second->end(),
                             in.bytes.begin() + static_cast<ptrdiff_t>(*p[i].offset)));
    }
    if (std::string(v.name) == "kit-stored") {
      // The loop above passes over items without a size, so a stored kit that lost its sizes would
      // go unnoticed. These four positions are the files with a known source, which makes sure
      // that their bytes really were compared.
      for (size_t i : {0, 1, 2, 6}) EXPECT_TRUE(p[i].size) << p[i].name;
    }
    if (std::string(v.name) == "kit-lzma") {
      // Even in the LZMA kit some items lie uncompressed in the file and so have a size: 11 bytes
      // for Setup and 1268 for data.bin.
      EXPECT_EQ(p[1].size, 11u);
      EXPECT_EQ(p[2].size, 1268u);
      EXPECT_EQ(p[8].location, "NSIS data item @19673");
      EXPECT_EQ(p[5].note, "%Temp%\\nsXXXX.tmp\\System.dll");
    }
    EXPECT_EQ(p[7].name, "Installer script (decompressed NSIS header)");
    EXPECT_EQ(p[7].kind, "nsis-header");
    EXPECT_EQ(p[7].location, "NSIS header block");
  }
}

TEST(NsisKitReport, UninstallerTable) {
  // The same uninstaller is packed in different ways, and the rows must come out equal for each.
  // Only the payload's form and the table's note depend on the packing.
  for (const char* name : {"kit-lzma", "kit-zlib", "kit-lzma-solid", "kit-amd64", "kit-prebuilt"}) {
    SCOPED_TRACE(name);
    const Inspected in = inspect(std::string(name) + ".exe");
    const Tab* tab = find_tab(in.report, "nsis-uninstaller");
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->title, "Uninstaller");
    ASSERT_EQ(tab->blocks.size(), 2u);
    const Table& t = std::get<Table>(tab->blocks[0]);
    EXPECT_EQ(t.title, "What the uninstaller removes or changes");
    // Paths keep $INSTDIR instead of the default folder shown for the installer. The rows follow
    // the script's order, with the folder extras before $INSTDIR itself.
    const std::vector<std::vector<std::string>> rows = {
        {"Delete file", "$INSTDIR\\big.txt", "always"},
        {"Remove folder", "$INSTDIR\\extras", "always"},
        {"Remove folder (recursive)", "$INSTDIR", "always"},
        {"Delete registry key", "HKLM\\Software\\KitVendor\\KitApp", "always"}};
    EXPECT_EQ(t.rows, rows);
    const BlockText& script = std::get<BlockText>(tab->blocks[1]);
    EXPECT_EQ(script.title, "Uninstaller script");
    EXPECT_TRUE(script.mono);
    // The /r at entry 2 is what makes the row read "recursive". Entry 1, checked next, removes its
    // folder without it.
    EXPECT_NE(script.body.find("\n      2  RMDir /r \"$INSTDIR\"\n"), std::string::npos);
    EXPECT_NE(script.body.find("\n      1  RMDir \"$INSTDIR\\extras\"\n"), std::string::npos);

    const Payload& u = in.report.payloads.back();
    EXPECT_EQ(u.id, "nsis:uninstaller:30");
    // The pre-built kit stores a complete EXE, so its size equals that of kit-uninst.exe and it
    // can be inspected. The other kits store an archive without a PE stub, for which neither
    // holds.
    if (std::string(name) == "kit-prebuilt") {
      EXPECT_EQ(u.name, "Uninstaller (pre-built EXE)");
      EXPECT_EQ(u.kind, "exe");
      EXPECT_EQ(u.size, read_file(kit_path("kit-uninst.exe")).size());
      EXPECT_TRUE(u.inspectable);
      EXPECT_TRUE(
          t.note->starts_with("Decoded from the pre-built uninstaller EXE stored as data "
                              "item @"));
    } else {
      EXPECT_EQ(u.name, "Uninstaller data (NSIS archive, no PE stub)");
      EXPECT_EQ(u.kind, "nsis-archive");
      EXPECT_FALSE(u.size);
      EXPECT_FALSE(u.inspectable);
    }
    if (std::string(name) == "kit-lzma") {
      // Five instructions give four rows, so the table is not a line-by-line copy of the script.
      EXPECT_EQ(t.note,
                "Decoded from the uninstaller archive stored as data item @19673 (5 "
                "instructions). It runs only when the program is uninstalled.");
    }
  }
}

TEST(NsisKitReport, VariantsNotesAndFolders) {
  for (const auto& v : nsis_test::kit_variants()) {
    if (v.bzip2) continue;
    SCOPED_TRACE(v.name);
    const Inspected in = inspect(std::string(v.name) + ".exe");
    // These kits must not produce the two facts named here. The install folder depends on the
    // build: the amd64 kit gets Program Files, the others the (x86) folder.
    for (const Fact& f : in.report.facts) {
      EXPECT_NE(f.label, "NSIS opcode set");
      EXPECT_NE(f.label, "NSIS build");
      if (f.label == "Default install folder") {
        EXPECT_EQ(f.value, std::string(v.name) == "kit-amd64" ? "C:\\Program Files\\KitApp"
                                                              : "C:\\Program Files (x86)\\KitApp");
      }
    }
    const bool silent = std::string(v.name) == "kit-silent";
    EXPECT_EQ(note_titles(in.report),
              silent ? std::vector<std::string>{"Runs silently: this installer shows no setup "
                                                "windows"}
                     : std::vector<std::string>{});
  }

  const Inspected u = inspect("kit-uninst.exe");
  EXPECT_EQ(u.report.kind.label, "NSIS uninstaller (Nullsoft Scriptable Install System)");
  EXPECT_EQ(note_titles(u.report), std::vector<std::string>{"This file is an NSIS uninstaller"});

  Bytes cut = read_file(kit_path("kit-lzma-solid.exe"));
  // Taking 100 bytes off the end leaves the size given in the FirstHeader unchanged, and the note
  // reports exactly this difference.
  cut.resize(cut.size() - 100);
  const Inspected t = inspect_bytes(std::move(cut));
  const Note* truncated = find_note(t.report, "The NSIS data is truncated");
  ASSERT_TRUE(truncated);
  EXPECT_EQ(truncated->level, NoteLevel::Warn);
  EXPECT_EQ(truncated->detail,
            "The FirstHeader says the archive is 21040 bytes, but the file ends 100 bytes early.");
  const Note* unread = find_note(t.report, "The uninstaller's script could not be read");
  ASSERT_TRUE(unread);
  EXPECT_EQ(unread->level, NoteLevel::Limit);
  EXPECT_EQ(unread->detail, "uninstaller data item @44027: solid stream ended inside the item");
  // The cut falls inside the uninstaller's item, so neither its tab nor its payload appears. The
  // installer's own header was still read and becomes the last payload.
  EXPECT_FALSE(find_tab(t.report, "nsis-uninstaller"));
  EXPECT_EQ(t.report.payloads.back().id, "nsis:header");

  const std::string selection = "The script changes which sections are selected at run time";
  // Reading section flags must not raise the note, while setting them must. Each report is a
  // temporary that ends with its statement, so the result is only tested for null here. Keep the
  // Inspected in a variable before reading a note's fields.
  EXPECT_FALSE(find_note(inspect("flags-get.exe").report, selection));
  EXPECT_TRUE(find_note(inspect("flags-set.exe").report, selection));
}

}  // namespace
}  // namespace tarnsight
