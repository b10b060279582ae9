/*
 * Checks how a Qt Installer Framework program is turned into a Report, and the text helpers that
 * work on its scripts. The first test reads a full fixture and follows script calls from their
 * rows in the operations table to the changes and evidence made of them, comparing offsets with a
 * search of the raw file. The others feed script text directly to the call finder, then try an
 * installer with little in it and a program without the trailer.
 */
#include "families/other/qtifw_report.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/build.h"
#include "stub_kit.h"

using namespace tarnsight;
using namespace tarnsight::stubkit;

namespace {

const Evidence kIdentified = evidence_from("identified");

// Returns the first table with this id in any tab, or null. The pointer leads into the report,
// which must outlive it and stay unchanged.
const Table* table_of(const Report& report, std::string_view id) {
  for (const Tab& tab : report.tabs) {
    for (const Block& block : tab.blocks) {
      if (const Table* t = std::get_if<Table>(&block); t && t->id == id) return t;
    }
  }
  return nullptr;
}

// Needs the whole summary to match, so a null result rules out only that exact wording. The
// pointer is into report.changes.
const Change* change_with(const Report& report, std::string_view summary) {
  for (const Change& c : report.changes) {
    if (c.summary == summary) return &c;
  }
  return nullptr;
}

}  // namespace

TEST(QtIfw, ConfigComponentsAndOperations) {
  auto probed = fixture("qtifw.exe");
  Report report;
  ASSERT_TRUE(read_qtifw_installer(*probed->probe, kIdentified, report));
  EXPECT_EQ(report.kind.id, "qt-ifw");
  EXPECT_EQ(report.kind.built_with, "Qt Installer Framework (package manager)");

  std::vector<std::pair<std::string, std::string>> facts;
  for (const Fact& f : report.facts) facts.emplace_back(f.label, f.value);
  ASSERT_GE(facts.size(), 9u);
  EXPECT_EQ(facts[0].first, "Data block");
  EXPECT_EQ(facts[1], (std::pair<std::string, std::string>("Product name", "Demo")));
  EXPECT_EQ(facts[5],
            (std::pair<std::string, std::string>("Default install folder", "%UserProfile%/Demo")));
  // The value shows a readable folder while the evidence keeps the placeholder as it was written.
  EXPECT_EQ(report.facts[5].evidence[0].raw, "@HomeDir@/Demo");
  EXPECT_EQ(facts[7], (std::pair<std::string, std::string>("Runs when finished",
                                                           "<install folder>/demo.exe")));
  // The element's evidence points at its start tag in the file.
  const PeBytes bytes = *probed->source.read_vec_upto(0, probed->source.len());
  // A view into bytes, so find gives file offsets that compare directly with the reported ones;
  // bytes has to stay in scope.
  const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  EXPECT_EQ(report.facts[1].evidence[0].offset, all.find("<Installer>"));

  EXPECT_TRUE(change_with(report, "Installs to %UserProfile%/Demo"));
  EXPECT_TRUE(change_with(report, "Creates a Start menu folder 'Demo Apps'"));
  EXPECT_TRUE(change_with(
      report, "Installs a maintenance tool 'DemoMaintenance.exe' and an uninstall entry"));
  EXPECT_TRUE(change_with(report, "Offers to run <install folder>/demo.exe when finished"));
  EXPECT_TRUE(
      change_with(report, "Downloads components from remote repositories named in its config"));

  const Table* packages = table_of(report, "qt-ifw-packages");
  ASSERT_TRUE(packages);
  ASSERT_EQ(packages->rows.size(), 2u);
  const std::vector<std::string> core = {"demo.core", "1.2.3",           "Core", "true", "core.7z",
                                         "12345",     "installscript.qs"};
  EXPECT_EQ(packages->rows[0], core);
  EXPECT_EQ(packages->rows[1][0], "demo.docs");
  EXPECT_EQ(packages->rows[1][5], "");
  EXPECT_EQ(packages->note, fmt::format("Updates.xml at 0x{:X}", all.find("<Updates>")));

  const Table* ops = table_of(report, "qt-ifw-ops");
  ASSERT_TRUE(ops);
  // Elevated first; the dotted call is not recorded, the unclosed one loses
  // its last argument.
  std::vector<std::string> names;
  for (const auto& row : ops->rows) names.push_back(row[0]);
  const std::vector<std::string> expected = {
      "Execute",          "CreateShortcut", "Settings", "EnvironmentVariable",
      "RegisterFileType", "Replace",        "Unclosed"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(ops->rows[6][1], "");
  EXPECT_EQ(ops->rows[0][2], "yes");
  EXPECT_EQ(ops->rows[1][1], "@TargetDir@/a.exe, @StartMenuDir@/A.lnk");
  // The same offset appears twice: as hexadecimal text in the row and as a number in row_offsets.
  EXPECT_EQ(ops->rows[1][3], fmt::format("0x{:X}", all.find("addOperation(\"CreateShortcut\"")));
  EXPECT_EQ((*ops->row_offsets)[1], all.find("addOperation(\"CreateShortcut\""));

  const Change* runs = change_with(report, "Runs cmd /c sc create x");
  ASSERT_TRUE(runs);
  EXPECT_EQ(runs->context, "added as an elevated operation");
  EXPECT_EQ(runs->target, "cmd /c sc create x");
  const Evidence& ev = runs->evidence[0];
  EXPECT_EQ(ev.source, "addElevatedOperation(\"Execute\") in an installer script");
  EXPECT_EQ(ev.raw, "addElevatedOperation(\"Execute\", [\"cmd\",\"/c\",\"sc create x\"])");
  EXPECT_EQ(ev.length, ev.raw->size());
  // classify_command's changes come before the Runs change.
  size_t runs_at = 0, classified = 0;
  // classified holds the index plus one, so 0 means none was found, and without a break it ends at
  // the last match. With the last match at 4 and the Runs change at 5, 5 < 6 holds; a match at 6
  // would give 7 and fail.
  for (size_t i = 0; i < report.changes.size(); ++i) {
    if (&report.changes[i] == runs) runs_at = i;
    if (report.changes[i].summary.starts_with("Script runs cmd /c sc create x: "))
      classified = i + 1;
  }
  EXPECT_GT(classified, 0u);
  EXPECT_LT(classified, runs_at + 1);

  // The first argument, @TargetDir@/a.exe, becomes the target, and the second,
  // @StartMenuDir@/A.lnk, goes into the summary.
  const Change* shortcut = change_with(report, "Creates shortcut <Start menu folder>/A.lnk");
  ASSERT_TRUE(shortcut);
  EXPECT_EQ(shortcut->target, "<install folder>/a.exe");
  EXPECT_EQ(shortcut->context, "added by the install script; runs if the script reaches it");
  const Change* setting = change_with(report, "Writes setting Theme = dark");
  ASSERT_TRUE(setting);
  EXPECT_EQ(setting->target, "HKEY_CURRENT_USER\\Software\\Demo");
  EXPECT_TRUE(change_with(report, "Sets environment variable DEMO_HOME"));
  EXPECT_TRUE(change_with(report, "Registers file type .demo"));
  // Replace has a row in the table but gets no catch-all change, unlike Unclosed.
  EXPECT_FALSE(change_with(report, "Script operation Replace"));
  const Change* unclosed = change_with(report, "Script operation Unclosed");
  ASSERT_TRUE(unclosed);
  EXPECT_EQ(unclosed->category, ChangeCategory::Other);
  // The ellipsis takes 3 bytes in UTF-8, and size() counts bytes.
  EXPECT_EQ(unclosed->evidence[0].raw->size(), 300u + 3);  // 300 characters and "…"

  ASSERT_EQ(report.notes.size(), 1u);
  EXPECT_EQ(report.notes[0].title, "Script logic is not executed");
  EXPECT_EQ(report.notes[0].evidence, std::vector<Evidence>{kIdentified});
}

TEST(QtIfw, ArgumentParsing) {
  const auto ops = find_script_operations(
      "addOperation( 'Mk' + \"dir\" , \"a\\\"b\", (1, [2,3]), {x:y}) "
      "addOperation(\"\", \"x\") addOperation(Bare1, [] ) addOperation(\"Solo\" ");
  // Two of the four calls count. The second has an empty name, and the last is never closed, so it
  // loses its only argument, the name.
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].name, "Mkdir");
  // Strings joined by + become one name, escapes are resolved, and commas inside brackets do not
  // split an argument. Spaces outside quotes go, so (1, [2,3]) becomes (1,[2,3]).
  const std::vector<std::string> args = {"a\"b", "(1,[2,3])", "{x:y}"};
  EXPECT_EQ(ops[0].arguments, args);
  EXPECT_EQ(ops[1].name, "Bare1");
  EXPECT_EQ(ops[1].arguments, std::vector<std::string>{"[]"});
  // Brackets are opened in place and the parts trimmed. An empty list still gives one empty
  // argument and [,] gives two, so the four inputs become seven.
  EXPECT_EQ(flatten_array_args({"[a, b ,c]", "[]", "x", "[,]"}),
            (std::vector<std::string>{"a", "b", "c", "", "x", "", ""}));
  // @RootDir@ brings its own backslash, so @DesktopDir@ follows it without one in the input.
  EXPECT_EQ(qtifw_path_display("@ApplicationsDirX86@\\@ApplicationsDir@\\@RootDir@@DesktopDir@"),
            "C:\\Program Files (x86)\\C:\\Program Files\\C:\\%UserProfile%\\Desktop");

  // At most 2,001 calls are recorded.
  std::string many;
  for (int i = 0; i < 2100; ++i) many += "addOperation(\"Op\");";
  EXPECT_EQ(find_script_operations(many).size(), 2001u);
}

TEST(QtIfw, MinimalAndMissingTrailer) {
  auto probed = fixture("qtifw-min.exe");
  Report report;
  ASSERT_TRUE(read_qtifw_installer(*probed->probe, kIdentified, report));
  EXPECT_EQ(report.kind.built_with, "Qt Installer Framework (installer)");
  const Change* wizard = change_with(report, "Installs to the folder chosen in the wizard");
  ASSERT_TRUE(wizard);
  EXPECT_EQ(wizard->context, "no default TargetDir in config.xml; the control script sets it");
  // With nothing to list, the tables are left out rather than added empty.
  EXPECT_FALSE(table_of(report, "qt-ifw-packages"));
  EXPECT_FALSE(table_of(report, "qt-ifw-ops"));

  auto none = fixture("par.exe");
  Report untouched;
  EXPECT_EQ(read_qtifw_installer(*none->probe, kIdentified, untouched).error(),
            "Qt IFW trailer not found");
  EXPECT_EQ(untouched, Report{});
}
