// Facts and notes of the report frame for header values at their edges.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "families/inno/family.h"
#include "inno_test_kit.h"
#include "model/report.h"
#include "support/report_lookup.h"

namespace tarnsight::inno::test {
namespace {

using testing::inno_preset;

// The fourth part defaults to 0, so V(5, 5, 0) and V(5, 5, 0, 1) are two different versions; the
// built-with checks below depend on that difference.
constexpr uint32_t V(uint32_t a, uint32_t b, uint32_t c, uint32_t d = 0) {
  return inno_version(a, b, c, d);
}

// Takes a spec through the full path: installer bytes, PE headers, then inno_analyze, which needs
// the parsed image. The report is returned by value, so a caller that keeps pointers from
// find_fact must first store it in a variable.
Report report_of(const FixtureSpec& s) {
  auto f = testing::write_inno_installer(s);
  MemorySource source(f.bytes);
  auto image = parse_pe_headers(source);
  EXPECT_TRUE(image.has_value());
  Report r;
  EXPECT_TRUE(inno_analyze(source, *image, r).has_value());
  return r;
}

const Fact* find_fact(const Report& r, std::string_view label) {
  for (const Fact& f : r.facts) {
    if (f.label == label) return &f;
  }
  return nullptr;
}

std::string fact(const Report& r, std::string_view label) {
  const Fact* f = find_fact(r, label);
  return f ? f->value : "<none>";
}

TEST(InnoReport, FactsAtTheirEdges) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. Each one changes
    // just the header fields its case is about.
    void (*adjust)(FixtureSpec&);
    const char* label;
    std::string want;
  };
  const Case cases[] = {
      {"versioned name stands in", [](FixtureSpec& s) { s.header.app_version.clear(); }, "Version",
       "Proto App 1.0"},
      {"no version at all",
       [](FixtureSpec& s) {
         // Clearing app_version alone makes the versioned name appear as the version, as in the
         // case above. With both empty the fact must be absent, not blank.
         s.header.app_version.clear();
         s.header.app_versioned_name.clear();
       },
       "Version", "<none>"},
      {"blank version hides the fact", [](FixtureSpec& s) { s.header.app_version = "   "; },
       "Version", "<none>"},
      {"(Default) group", [](FixtureSpec& s) { s.header.default_group_name = "(Default)"; },
       "Start menu folder", "<none>"},
      {"(default) group", [](FixtureSpec& s) { s.header.default_group_name = "(default)"; },
       "Start menu folder", "(default)"},
      {"empty group", [](FixtureSpec& s) { s.header.default_group_name.clear(); },
       "Start menu folder", "<none>"},
      {"per user", [](FixtureSpec& s) { s.header.privileges = 3; }, "Privileges",
       "No administrator rights; installs for the current user"},
      {"per-user folder", [](FixtureSpec& s) { s.header.privileges = 3; }, "Install folder",
       "%LocalAppData%\\Programs\\Proto App"},
      {"Windows 10",
       [](FixtureSpec& s) {
         // Build 0 counts as no build, so the text ends at "NT 10.0".
         s.header.min_nt_major = 10;
         s.header.min_nt_minor = 0;
         s.header.min_nt_build = 0;
       },
       "Minimum Windows", "Windows 10 (NT 10.0)"},
      {"Windows 10 build",
       [](FixtureSpec& s) {
         // A build other than 0 is added as a third number: 10.0 with 19041 gives "NT 10.0.19041".
         s.header.min_nt_major = 10;
         s.header.min_nt_minor = 0;
         s.header.min_nt_build = 19041;
       },
       "Minimum Windows", "Windows 10 (NT 10.0.19041)"},
      {"Windows 11",
       [](FixtureSpec& s) {
         // Major and minor are the same as for Windows 10. Only the build, 22000 here against
         // 19041 above, changes the product name.
         s.header.min_nt_major = 10;
         s.header.min_nt_minor = 0;
         s.header.min_nt_build = 22000;
       },
       "Minimum Windows", "Windows 11 (NT 10.0.22000)"},
      {"NT 10.1",
       [](FixtureSpec& s) {
         // No product name is expected for 10.1, so the bare NT number is shown; matching on major
         // 10 alone would wrongly say Windows 10.
         s.header.min_nt_major = 10;
         s.header.min_nt_minor = 1;
         s.header.min_nt_build = 0;
       },
       "Minimum Windows", "NT 10.1"},
      {"NT 6.4",
       [](FixtureSpec& s) {
         s.header.min_nt_major = 6;
         s.header.min_nt_minor = 4;
         s.header.min_nt_build = 0;
       },
       "Minimum Windows", "NT 6.4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The spec is built anew in each round, so one case's change can't leak into the next.
    FixtureSpec s = inno_preset("full", V(6, 0, 0), true);
    c.adjust(s);
    // The temporary report lives until the end of this statement, and fact returns a copy of the
    // string, so nothing dangles.
    EXPECT_EQ(fact(report_of(s), c.label), c.want);
  }
}

TEST(InnoReport, RunTimeFolderArchitecturesAndBuiltWith) {
  FixtureSpec s = inno_preset("full", V(6, 2, 2), true);
  // A {code:...} constant gets its value from the setup's script at run time. The folder is
  // therefore expected unexpanded, with certainty Likely, and with an extra sentence in the
  // install mode note.
  s.header.default_dir_name = "{code:GetDir}\\App";
  // Both lists are emptied because empty means opposite things: any architecture is allowed, but
  // 64-bit mode is on for none.
  s.header.architectures_allowed_flags.clear();
  s.header.architectures_64bit_flags.clear();
  Report r = report_of(s);
  const Fact* folder = find_fact(r, "Install folder");
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->value, "{code:GetDir}\\App");
  EXPECT_EQ(folder->certainty, Certainty::Likely);
  EXPECT_EQ(fact(r, "Architectures"), "allowed: any; 64-bit mode on: none (32-bit install mode)");
  const Note* mode =
      testing::find_note(r, "Paths are shown for the administrative (all users) install mode");
  ASSERT_NE(mode, nullptr);
  // Only the end of the detail is compared, so the sentences before it may change without breaking
  // this test.
  EXPECT_TRUE(
      mode->detail->ends_with("The install folder is chosen by the setup's [Code] at run time."))
      << *mode->detail;

  FixtureSpec ansi = inno_preset("minimal", V(5, 1, 14, 1), false);
  EXPECT_EQ(report_of(ansi).kind.built_with, "Inno Setup (setup data 5.1.14.1 (ANSI))");
  // The layout read is the one named: 5.5.0 data laid out as 5.5.0.1.
  ansi = inno_preset("minimal", V(5, 5, 0), false);
  ansi.layout_version = V(5, 5, 0, 1);
  EXPECT_EQ(report_of(ansi).kind.built_with, "Inno Setup (setup data 5.5.0.1 (ANSI))");
}

}  // namespace
}  // namespace tarnsight::inno::test

namespace tarnsight::inno::test {
namespace {

// Setup-0 at the very end of the file: the probe still answers; the analysis
// is the fallback report naming the empty preview.
TEST(InnoEntry, SetupZeroPastTheEnd) {
  auto f = testing::write_inno_installer(inno_preset("minimal", V(6, 0, 0), true));
  // Cutting the file exactly at setup0_offset leaves the loader table whole, while the offset it
  // gives equals the file size, so not one identification byte can be read.
  f.bytes.resize(f.layout.setup0_offset);
  MemorySource source(f.bytes);
  auto image = parse_pe_headers(source);
  ASSERT_TRUE(image.has_value());
  auto probe = inno_probe(source, *image);
  ASSERT_TRUE(probe.has_value());
  EXPECT_TRUE(probe->ends_with("; setup data version unreadable")) << *probe;
  Report r;
  // The analysis must still succeed here: unreadable setup data becomes a note in the report, not
  // an error returned to the caller.
  ASSERT_TRUE(inno_analyze(source, *image, r).has_value());
  const Note* n = testing::find_note(r, "Inno Setup data could not be read");
  ASSERT_NE(n, nullptr);
  // With no bytes to quote, the found text is empty. The offset is printed in upper-case hex, so
  // the expected text is formatted the same way.
  EXPECT_TRUE(n->detail->starts_with(
      fmt::format("no recognised setup data version at 0x{:X} (found '')", f.layout.setup0_offset)))
      << *n->detail;
}

}  // namespace
}  // namespace tarnsight::inno::test
