// The entry points, constant expansion and the report frame: kind, facts, notes.
#include "families/inno/report.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "families/inno/consts.h"
#include "families/inno/family.h"
#include "inno_test_kit.h"
#include "model/report.h"
#include "support/pe_builder.h"
#include "support/report_lookup.h"

namespace tarnsight::inno::test {
namespace {

using testing::inno_preset;
using testing::write_inno_installer;

// Checks the path from installer bytes to a finished report, then constant expansion by itself.
// Most tests take a preset FixtureSpec, change or break one part of it, have
// write_inno_installer() produce the bytes and pass them to inspect(), which runs the probe and
// the analysis in turn. The assertions then look up facts and notes in the report by label or
// title. The InnoConsts tests need no installer: they call the expansion directly with a hand-made
// ConstantContext.
constexpr uint32_t V(uint32_t a, uint32_t b, uint32_t c, uint32_t d = 0) {
  return inno_version(a, b, c, d);
}

// The outcome of both entry points for one input. The error text is filled when the analysis
// refuses the input and stays empty otherwise.
struct Inspected {
  std::optional<std::string> probe;
  bool analysed = false;
  std::string error;
  Report report;
};

// The probe and the analysis get the same source and headers, so their answers can be compared.
// Callers often pass the bytes of a temporary, which is gone after the call; what is returned must
// therefore own its data and not point back into the input.
Inspected inspect(const InnoBytes& bytes) {
  Inspected out;
  MemorySource source(bytes);
  auto image = parse_pe_headers(source);
  EXPECT_TRUE(image.has_value());
  out.probe = inno_probe(source, *image);
  auto r = inno_analyze(source, *image, out.report);
  out.analysed = r.has_value();
  if (!r) out.error = r.error();
  return out;
}

std::string fact(const Report& r, std::string_view label) {
  for (const Fact& f : r.facts) {
    if (f.label == label) return f.value;
  }
  return "<none>";
}

TEST(InnoEntry, ProbeAndAnalyse) {
  auto f = write_inno_installer(inno_preset("full", V(5, 5, 7), true));
  Inspected i = inspect(f.bytes);
  // The text is 82 characters plus at most 16 hex digits, so 160 bytes hold it with room to spare.
  // The offset comes from the fixture's layout because it depends on the file written.
  char want[160];
  std::snprintf(want, sizeof want,
                "Inno Setup loader table (rDlPtS (5.1.5+)) at 0x%llX; Inno Setup Setup Data "
                "(5.5.7) (u)",
                static_cast<unsigned long long>(f.layout.table_offset));
  EXPECT_EQ(i.probe, want);
  ASSERT_TRUE(i.analysed);
  const InstallerKind& k = i.report.kind;
  EXPECT_EQ(k.id, "inno");
  EXPECT_EQ(k.label, "Inno Setup installer");
  EXPECT_EQ(k.built_with, "Inno Setup (setup data 5.5.7 (Unicode))");
  EXPECT_EQ(k.certainty, Certainty::Certain);
  // The order is fixed: the loader offset table first, then the version string at the start of the
  // setup data. The indexed checks below rely on it.
  ASSERT_EQ(k.evidence.size(), 2u);
  EXPECT_EQ(k.evidence[0].source,
            "Inno Setup loader offset table (rDlPtS (5.1.5+), pointer at offset 0x30)");
  EXPECT_EQ(k.evidence[0].length, 12u);
  EXPECT_EQ(k.evidence[1].source, "setup-0 data version string");
  EXPECT_EQ(k.evidence[1].length, 64u);
  EXPECT_EQ(k.evidence[1].raw, "Inno Setup Setup Data (5.5.7) (u)");

  // A PE without a table: no probe, and the analysis refuses.
  i = inspect(testing::build_pe(testing::basic_pe()));
  // Without a loader table the two entry points differ in form: the probe returns an empty
  // optional, the analysis an error.
  EXPECT_FALSE(i.probe.has_value());
  EXPECT_EQ(i.error, "not an Inno Setup installer (no loader offset table)");

  // The 64 bytes missing: the probe still answers.
  FixtureSpec s = inno_preset("minimal", V(6, 0, 0), true);
  f = write_inno_installer(s);
  // Leaves 10 bytes of setup-0, too few for the 64-byte version string, while the loader table
  // survives. The probe must still name the installer and say that the version is unreadable.
  f.bytes.resize(f.layout.setup0_offset + 10);
  i = inspect(f.bytes);
  ASSERT_TRUE(i.probe.has_value());
  EXPECT_TRUE(i.probe->ends_with("; setup data version unreadable")) << *i.probe;
}

// Once the loader table has been found, unreadable setup data is no error: the analysis succeeds
// with a report that has a kind and an explaining note but no facts or tabs. Each case spoils one
// thing in an otherwise valid 6.0.0 installer.
TEST(InnoEntry, FallbackReports) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*adjust)(FixtureSpec&);
    const char* message_start;
  } cases[] = {
      {"header crc", [](FixtureSpec& s) { s.break_header_block_crc = true; },
       "setup-0 header block: block header CRC32 mismatch at 0x"},
      {"old", [](FixtureSpec& s) { s.version_text = "Inno Setup Setup Data (3.0.5)"; },
       "setup data version Inno Setup Setup Data (3.0.5) is older than this reader supports "
       "(4.0.0+)"},
      {"big count", [](FixtureSpec& s) { s.file_count_override = 100000000; },
       "setup-0 layout for Inno Setup Setup Data (6.0.0) (u): file count 100000000 exceeds the "
       "header data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureSpec s = inno_preset("minimal", V(6, 0, 0), true);
    c.adjust(s);
    Inspected i = inspect(write_inno_installer(s).bytes);
    ASSERT_TRUE(i.analysed);
    EXPECT_EQ(i.report.kind.id, "inno");
    EXPECT_EQ(i.report.kind.certainty, Certainty::Certain);
    // The kind stays Certain because the loader table alone settles it, but no compiler version is
    // claimed from data that could not be read.
    EXPECT_FALSE(i.report.kind.built_with.has_value());
    EXPECT_TRUE(i.report.facts.empty());
    EXPECT_TRUE(i.report.tabs.empty());
    const Note* n = testing::find_note(i.report, "Inno Setup data could not be read");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->level, NoteLevel::Limit);
    ASSERT_TRUE(n->detail.has_value());
    // The detail opens with the reason of the failure. For the big count that is a refusal of the
    // number itself, since 100000000 files cannot fit into the header data present.
    EXPECT_TRUE(n->detail->starts_with(c.message_start)) << *n->detail;
    EXPECT_TRUE(n->detail->ends_with(
        ". What this installer will change can't be told from its data; watching the install "
        "would show it."));
    ASSERT_EQ(n->evidence.size(), 1u);
    EXPECT_EQ(n->evidence[0].length, 12u);
  }
  Report r;
  // Called directly without a table: the kind drops to Likely, and neither the kind nor the note
  // has evidence to point to.
  fallback_inno_report(std::nullopt, "x", r);
  EXPECT_EQ(r.kind.certainty, Certainty::Likely);
  EXPECT_TRUE(r.kind.evidence.empty());
  EXPECT_TRUE(r.notes[0].evidence.empty());
}

// The loader table's own problems show on every path: a table of an unknown
// revision is the fallback naming it, a failed table CRC is warned of with
// the setup data read or not.
TEST(InnoEntry, TableProblemsOnEveryPath) {
  const char* kChecksum = "The loader offset table's checksum does not match";
  FixtureSpec s = inno_preset("minimal", V(6, 5, 2), true);
  s.table_revision = 3;
  auto f = write_inno_installer(s);
  Inspected i = inspect(f.bytes);
  // The probe and the note further down give the same reason, so a reader sees one explanation on
  // either path.
  EXPECT_EQ(i.probe, fmt::format("Inno Setup loader table (rDlPtS (5.1.5+)) at 0x{:X}; loader "
                                 "table revision 3 is not supported",
                                 f.layout.table_offset));
  ASSERT_TRUE(i.analysed);
  const Note* n = testing::find_note(i.report, "Inno Setup data could not be read");
  ASSERT_NE(n, nullptr);
  EXPECT_TRUE(n->detail->starts_with("loader table revision 3 is not supported. ")) << *n->detail;
  EXPECT_EQ(testing::find_note(i.report, kChecksum), nullptr);

  // Revision 2 with a wrong CRC: read, with the warning.
  s = inno_preset("full", V(6, 5, 2), true);
  s.break_table_crc = true;
  // A wrong table checksum alone does not stop the reading: the version is still found, and the
  // fallback note must be absent.
  i = inspect(write_inno_installer(s).bytes);
  EXPECT_NE(testing::find_note(i.report, kChecksum), nullptr);
  EXPECT_EQ(i.report.kind.built_with, "Inno Setup (setup data 6.5.2 (Unicode))");
  EXPECT_EQ(testing::find_note(i.report, "Inno Setup data could not be read"), nullptr);

  // A wrong CRC and setup data that cannot be read at all: the warning stays.
  s.break_header_block_crc = true;
  // The spec still carries the broken table CRC from the step before, so both faults are present
  // at once.
  i = inspect(write_inno_installer(s).bytes);
  ASSERT_NE(testing::find_note(i.report, kChecksum), nullptr);
  EXPECT_NE(testing::find_note(i.report, "Inno Setup data could not be read"), nullptr);
  // The checksum warning has to come before the fallback note, because doubt about the table
  // affects everything read after it.
  EXPECT_EQ(i.report.notes.front().title, kChecksum);
}

TEST(InnoReport, FactsOfTheFullPreset) {
  Inspected i = inspect(write_inno_installer(inno_preset("full", V(5, 5, 7), true)).bytes);
  const Report& r = i.report;
  EXPECT_EQ(fact(r, "Product"), "Proto App");
  EXPECT_EQ(fact(r, "Version"), "1.0");
  EXPECT_EQ(fact(r, "Publisher"), "Proto Corp");
  EXPECT_EQ(fact(r, "App ID"), "{12345678-1234-1234-1234-123456789ABC}");
  EXPECT_EQ(fact(r, "Install folder"), "C:\\Program Files\\Proto App");
  EXPECT_EQ(fact(r, "Start menu folder"), "Proto App");
  EXPECT_EQ(fact(r, "Privileges"),
            "Administrator rights required (asks via UAC); installs for all users");
  EXPECT_EQ(fact(r, "Architectures"), "allowed: x64; 64-bit mode on: x64");
  EXPECT_EQ(fact(r, "Minimum Windows"), "Windows 7 (NT 6.1.7601)");
  EXPECT_EQ(fact(r, "Compression"), "lzma1");
  EXPECT_EQ(fact(r, "Publisher URL"), "https://proto.example/");
  EXPECT_EQ(fact(r, "Support URL"), "https://proto.example/support");
  // The install folder was expanded from a constant, so its evidence keeps the stored text; the
  // product name is shown as stored and carries no raw copy. A missing label would skip its check
  // here, but the fact() calls above have already covered both labels.
  for (const Fact& f : r.facts) {
    if (f.label == "Install folder") EXPECT_EQ(f.evidence[0].raw, "{autopf}\\Proto App");
    if (f.label == "Product") EXPECT_FALSE(f.evidence[0].raw.has_value());
  }
  const Note* n =
      testing::find_note(r, "Paths are shown for the administrative (all users) install mode");
  ASSERT_NE(n, nullptr);
  // The comparison is exact, including the space at the end.
  EXPECT_EQ(n->detail,
            "Administrator rights required (asks via UAC); installs for all users. 64-bit install "
            "mode: {pf} is Program Files and HKLM\\Software uses the 64-bit view. ");
}

// Five conditions are set in one installer, and each must still produce its own note, so none
// hides another. The damage is in the data block and not in the header block, which is why the
// note speaks of a part and the rest of the report is still built.
TEST(InnoReport, NotesOfTheFrame) {
  FixtureSpec s = inno_preset("full", V(6, 4, 1), true);
  s.break_table_crc = true;
  s.external = true;
  testing::inno_set_encrypted(s);
  testing::inno_set_extra_file_flag(s);
  s.break_data_block_chunk_crc = true;
  Report r = inspect(write_inno_installer(s).bytes).report;
  EXPECT_NE(testing::find_note(r, "The loader offset table's checksum does not match"), nullptr);
  const Note* part = testing::find_note(r, "Part of the Inno Setup data could not be read");
  ASSERT_NE(part, nullptr);
  EXPECT_TRUE(part->detail->starts_with("setup-0 data block: block chunk 0 CRC32 mismatch"));
  EXPECT_TRUE(part->detail->ends_with(". Results below may be incomplete."));
  EXPECT_NE(testing::find_note(r, "Built with a modified Inno Setup compiler"), nullptr);
  const Note* pw = testing::find_note(r, "Password-protected setup");
  ASSERT_NE(pw, nullptr);
  EXPECT_TRUE(pw->detail->starts_with("The file data is encrypted."));
  EXPECT_NE(testing::find_note(r, "File data is outside the installer"), nullptr);

  // Layouts are known through 7.0.x; later data is read as 7.0 with a note.
  for (uint32_t ver : {V(6, 4, 0), V(7, 0, 0, 3), V(7, 1, 0)}) {
    SCOPED_TRACE(version_name(ver));
    Report quiet = inspect(write_inno_installer(inno_preset("full", ver, true)).bytes).report;
    // The pointer leads into quiet and is compared by address below, so quiet must not be copied
    // or changed in between.
    const Note* newer = testing::find_note(
        quiet, fmt::format("Setup data Inno Setup Setup Data ({}) is newer than this reader has "
                           "been checked against",
                           version_name(ver)));
    EXPECT_EQ(newer != nullptr, ver == V(7, 1, 0));
    for (const Note& n : quiet.notes) {
      if (n.title == "The setup contains Pascal Script code ([Code])" || &n == newer)
        continue;  // their own limit notes
      EXPECT_EQ(n.level, NoteLevel::Info) << n.title;
    }
  }
}

// A single trailing backslash is ignored, so "C:\Tools\" gives "Tools". A forward slash separates
// parts too but is not dropped at the end, so "C:/Tools/" gives an empty string, as does a path
// made of backslashes alone.
TEST(InnoReport, LastPathPart) {
  EXPECT_EQ(last_path_part("C:\\Tools\\app.exe"), "app.exe");
  EXPECT_EQ(last_path_part("C:\\Tools\\app.exe\\"), "app.exe");
  EXPECT_EQ(last_path_part("C:\\Tools\\"), "Tools");
  EXPECT_EQ(last_path_part("app.exe"), "app.exe");
  EXPECT_EQ(last_path_part("C:/Tools/"), "");
  EXPECT_EQ(last_path_part("\\\\\\"), "");
}

// The two flags sit side by side and are easy to swap: all_users comes first, then 64-bit mode.
ConstantContext context(std::string app, bool all_users, bool x64, std::string group = "") {
  ConstantContext c;
  c.app_dir = std::move(app);
  c.group_name = std::move(group);
  c.all_users = all_users;
  c.in_64bit_mode = x64;
  return c;
}

// Names match regardless of case, and "{{" stands for a literal brace. What is known only at run
// time, is unterminated or has no name stays as written. An environment constant loses its
// fallback: "{%USERNAME|nobody}" becomes "%USERNAME%". Values are expanded again, to a limited
// depth: with an app folder of "{app}\x", five rounds add five "\x" and the remaining "{app}" is
// left standing, so a folder that refers to itself cannot loop for ever.
TEST(InnoConsts, Expansions) {
  struct Case {
    std::string text;
    ConstantContext ctx;
    std::string want;
  } cases[] = {
      {"{{app}", context("x", true, true), "{app}"},
      {"{pf}\\Tool", context("x", true, false), "C:\\Program Files (x86)\\Tool"},
      {"{pf}\\Tool", context("x", true, true), "C:\\Program Files\\Tool"},
      {"{autopf}\\Tool", context("x", false, true), "%LocalAppData%\\Programs\\Tool"},
      {"{code:GetDir|{app}}\\x", context("x", true, true), "{code:GetDir|{app}}\\x"},
      {"{%USERNAME|nobody}", context("x", true, true), "%USERNAME%"},
      {"{%Path}", context("x", true, true), "%Path%"},
      {"{CM:LaunchProgram,Tool}", context("x", true, true), "{CM:LaunchProgram,Tool}"},
      {"a\\{app", context("x", true, true), "a\\{app"},
      {"end{", context("x", true, true), "end{"},
      {"{app}", context("{app}\\x", true, true), "{app}\\x\\x\\x\\x\\x"},
      {"{group}", context("x", true, true, "{cm:Tool}"),
       "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\{cm:Tool}"},
      {"{UserAdminTools}", context("x", true, true),
       "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Administrative Tools"},
      {"{APP}\\{uninstallexe}", context("D", true, true), "D\\D\\unins000.exe"},
      {"{tmp}\\h.dll", context("x", true, true), "%Temp%\\is-<random>.tmp\\h.dll"},
      {"{}", context("x", true, true), "{}"},
  };
  for (const Case& c : cases) EXPECT_EQ(expand_inno_constants(c.text, c.ctx), c.want) << c.text;
  EXPECT_TRUE(has_runtime_constant("{Code:GetDir|{app}}\\x"));
  EXPECT_TRUE(has_runtime_constant("x{INI:a,b,c}"));
  // Expansion leaves {cm:...} untouched as well, yet it does not count as a runtime constant the
  // way {code:...} and {ini:...} do.
  EXPECT_FALSE(has_runtime_constant("{app}\\{cm:x}"));
}

// The folder refers to itself 200 times. Unchecked, five rounds of expansion would give 200^5, or
// 320 billion, references, so both the length limit and the reuse of results are needed for this
// to finish.
TEST(InnoConsts, ExpansionIsMemoisedAndCapped) {
  std::string dir;
  for (int i = 0; i < 200; ++i) dir += "{app}\\";
  ConstantContext c = context(dir + "x", true, true);
  std::string out = expand_inno_constants("{app}", c);
  EXPECT_TRUE(out.ends_with("\u2026"));
  // The limit applies to the text before the ellipsis, so the marker's own bytes are subtracted.
  EXPECT_LE(out.size() - std::string("\u2026").size(), kExpansionLimit);
  // Every later call is one pass over its input.
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(expand_inno_constants("{app}", c).size(), out.size());
  // A multi-byte character at the cut is not split.
  ConstantContext wide = context(std::string(kExpansionLimit - 1, 'a') + "\u00e9", true, true);
  // The folder is kExpansionLimit - 1 letters plus a two-byte character, one byte over the limit.
  // A cut exactly at the limit would fall inside that character, so it is dropped whole and the
  // text ends one byte earlier.
  std::string cut = expand_inno_constants("{app}", wide);
  EXPECT_EQ(cut, std::string(kExpansionLimit - 1, 'a') + "\u2026");
}

}  // namespace
}  // namespace tarnsight::inno::test
