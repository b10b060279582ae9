// The names an NSIS script's decompiling makes up (variables $_N_, labels,
// functions) count as equal between two builds of one installer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/compare.h"
#include "engine/compare/placeholders.h"
#include "engine/scan.h"
#include "model/build.h"
#include "support/temp_dir.h"

namespace tarnsight {
namespace {

// A number is masked when prefix and digits form a whole name. `$_38_` needs its closing
// underscore, so `$_38` stays; in `label_12a` and `mylabel_12` a letter touches the name. The
// bytes \xc3\xa9 are an accented letter in UTF-8 and block `label_1` the same way. Sections share
// the {label} mark with labels.
TEST(GeneratedNames, MaskedOnNameEdgesOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"as written in the script: \"$_38_\\helper.exe\"",
       "as written in the script: \"$_{variable}_\\helper.exe\""},
      {"$_0_$_12_", "$_{variable}_$_{variable}_"},
      {"$_38 and $_ and $_x_", "$_38 and $_ and $_x_"},
      {"$_click $_outdir", "$_click $_outdir"},
      {"goto label_12; call func_7, after section_3.",
       "goto {label}; call {function}, after {label}."},
      {"label_12a mylabel_12 label_ label_x func_", "label_12a mylabel_12 label_ label_x func_"},
      {"page1_license_pre", "page1_license_pre"},
      {"\xc3\xa9label_1", "\xc3\xa9label_1"},
      {"", ""},
  };
  for (const auto& [text, masked] : cases) EXPECT_EQ(mask_generated_names(text), masked) << text;
}

Report report_of(const char* kind) {
  Report r;
  r.file.name = "setup.exe";
  r.kind.id = kind;
  r.facts.push_back(fact_from_strings("Version", "2.4.0", evidence_from("test")));
  return r;
}

// The placeholder list of an NSIS report ends with an entry flagged generated_names, which turns
// name masking on. Texts are lowercased too, which is why LABEL_9 is caught for NSIS and comes out
// as label_9 for MSI.
TEST(GeneratedNames, OnlyAnNsisReportsPlaceholdersMaskThem) {
  const auto nsis = identity_placeholders(report_of("nsis"));
  ASSERT_FALSE(nsis.empty());
  EXPECT_TRUE(nsis.back().generated_names);
  EXPECT_EQ(apply_placeholders("Runs App 2.4.0 from $_3_ at LABEL_9", nsis),
            "runs app {version} from $_{variable}_ at {label}");
  const auto msi = identity_placeholders(report_of("msi"));
  EXPECT_EQ(apply_placeholders("Runs App 2.4.0 from $_3_ at LABEL_9", msi),
            "runs app {version} from $_3_ at label_9");
}

// Two builds of one script, the second with one more variable and one more
// instruction before the rest: every generated number moves, nothing else.
TEST(GeneratedNames, TwoBuildsOfOneNsisScriptCompareAlike) {
  // The shell's `command -v` fails when makensis isn't on the PATH.
  if (std::system("command -v makensis > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "makensis is not installed";
  testing::TempDir dir;
  // Each build gets its own directory, so both installers are called setup.exe and their names add
  // no difference. With `extra`, a variable is declared before Dir and two instructions come
  // before the rest of the section, which shifts the numbers.
  const auto build = [&](const std::string& name, bool extra) {
    std::filesystem::create_directory(dir / name);
    std::ofstream nsi(dir / name / "setup.nsi");
    nsi << "Unicode true\nName \"Gen\"\nOutFile \"setup.exe\"\nRequestExecutionLevel user\n"
        << "InstallDir \"$PROGRAMFILES\\Gen\"\n"
        << (extra ? "Var Extra\n" : "") << "Var Dir\n"
        << "Function RunTool\n  Exec '\"$Dir\\tool.exe\" /quiet'\nFunctionEnd\n"
        << "Section \"Main\"\n"
        << (extra ? "  StrCpy $Extra \"x\"\n  DetailPrint $Extra\n" : "")
        << "  StrCpy $Dir \"$INSTDIR\\bin\"\n"
        << "  IfFileExists \"$Dir\\helper.exe\" 0 +2\n"
        << "  ExecWait '\"$Dir\\helper.exe\" /init'\n"
        << "  Call RunTool\nSectionEnd\n";
    // Flushes the script to disk before makensis reads it.
    nsi.close();
    const std::string command =
        "cd '" + (dir / name).string() + "' && makensis -V1 setup.nsi > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return analyse_file((dir / name / "setup.exe").string(), ScanRequest{});
  };
  const Report a = build("a", false);
  const Report b = build("b", true);
  // Equal counts let the loop below compare by index; at least two changes keep the test from
  // passing on empty lists.
  ASSERT_GE(a.changes.size(), 2u);
  ASSERT_EQ(a.changes.size(), b.changes.size());
  // The texts themselves differ: the numbers the decompiling gave moved.
  bool texts_differ = false;
  for (size_t i = 0; i < a.changes.size(); ++i) {
    texts_differ = texts_differ || a.changes[i].context != b.changes[i].context ||
                   a.changes[i].condition != b.changes[i].condition;
  }
  // Without a real difference here, the empty comparison below would say nothing about masking.
  EXPECT_TRUE(texts_differ);
  const Comparison c = diff_reports(a, b);
  EXPECT_TRUE(c.changes.empty());
  EXPECT_EQ(c.unchanged, a.changes.size());
  // No verdict about what it does (those name a category of changes).
  for (const auto& v : c.verdicts) EXPECT_FALSE(v.category) << v.id << ": " << v.title;
}

}  // namespace
}  // namespace tarnsight
