// ANSI installers made by makensis in Russian and Simplified Chinese: their
// texts read in the code page of their language, and a real Chinese NSIS 2
// installer whose texts iconv reads the same way.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "families/nsis/archive.h"
#include "families/nsis/family.h"
#include "formats/pe/pe.h"
#include "kit_fixtures.h"
#include "model/report.h"
#include "support/command_output.h"
#include "support/report_lookup.h"
#include "support/temp_dir.h"

namespace tarnsight {
namespace {

using testing::find_table;

Report inspect(const std::string& path) {
  Report report;
  auto source = open_file_source(path);
  EXPECT_TRUE(source);
  if (!source) return report;
  auto pe = parse_pe_headers(*source);
  EXPECT_TRUE(pe);
  if (!pe) return report;
  auto ok = nsis_analyze(*source, *pe, report);
  EXPECT_TRUE(ok) << (ok ? "" : ok.error());
  return report;
}

std::string fact(const Report& r, std::string_view label) {
  for (const Fact& f : r.facts) {
    if (f.label == label) return f.value;
  }
  return "(no fact " + std::string(label) + ")";
}

// makensis writes the tables in the reverse of the load order, and the
// report shows the strings of the first table: those of the language loaded
// last.
TEST(NsisAnsiKit, TextsReadInTheirLanguagesCodePage) {
  struct Case {
    const char* file;
    const char* product;
    const char* folder;
    const char* item;
  };
  const Case cases[] = {
      {"ansi-ru.exe", "卸载向导", "音速启动", "移除"},
      {"ansi-zh.exe", "1C Предприятие 7.7", "Документация", "Удалить"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Report r = inspect(nsis_test::kit_path(c.file));
    EXPECT_EQ(r.kind.built_with, "NSIS 3.08-3+deb12u1 (ANSI)");
    EXPECT_EQ(fact(r, "Product name"), c.product);
    const std::string link = fmt::format(
        "%AppData%\\Microsoft\\Windows\\Start Menu\\Programs\\{}\\{}.lnk", c.folder, c.item);
    const Table* shortcuts = find_table(r, "nsis-shortcuts");
    ASSERT_TRUE(shortcuts && shortcuts->rows.size() == 1);
    EXPECT_EQ(shortcuts->rows[0][0], link);
    const Table* registry = find_table(r, "nsis-registry");
    ASSERT_TRUE(registry && registry->rows.size() == 1);
    EXPECT_EQ(registry->rows[0], (std::vector<std::string>{
                                     "Write (string)", fmt::format("HKCU\\Software\\{}", c.folder),
                                     c.item, c.product, "always"}));
  }
}

// The bytes of a plain string of an NSIS 2 ANSI table, up to its terminating
// zero, with the skip code in front of bytes 252 to 255 taken away.
std::string raw_string(const nsis::NsisHeader& h, int32_t offset) {
  const auto table = h.string_table();
  std::string out;
  for (size_t at = size_t(offset); at < table.size() && table[at] != 0; ++at) {
    if (table[at] == 252 && at + 1 < table.size()) ++at;
    out.push_back(char(table[at]));
  }
  return out;
}

std::string iconv_from(const char* code_page, const std::string& bytes) {
  testing::TempDir dir;
  const std::filesystem::path in = dir / "text";
  {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(in.c_str(), "wb"), std::fclose);
    std::fwrite(bytes.data(), 1, bytes.size(), f.get());
  }
  const std::string cmd = fmt::format("iconv -f {} -t UTF-8 '{}'", code_page, in.string());
  return tarnsight::testing::command_output(cmd);
}

// NSIS 2.06, Simplified Chinese, texts in GBK.
TEST(NsisAnsiKit, RealChineseInstallerReadsAsIconvReadsIt) {
  const std::string path = std::string(TARNSIGHT_CORPUS) + "/nsis-DuckDesk-compressfolder.exe";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no corpus";
  auto source = open_file_source(path);
  ASSERT_TRUE(source);
  auto pe = parse_pe_headers(*source);
  ASSERT_TRUE(pe);
  auto archive = nsis::open_nsis_archive(*source, *pe);
  ASSERT_TRUE(archive) << archive.error();
  const nsis::NsisHeader& h = archive->header;
  ASSERT_FALSE(h.language_tables.empty());
  EXPECT_EQ(h.language_tables.back().langid, 2052);
  EXPECT_EQ(nsis::string_code_page(h), 936);

  const std::string name = iconv_from("CP936", raw_string(h, h.language_tables[0].strings[2]));
  EXPECT_EQ(name, "NSIS 文件夹压缩器");
  const Report r = inspect(path);
  EXPECT_EQ(fact(r, "Product name"), name);
  EXPECT_EQ(fact(r, "Setup caption"), name);
}

}  // namespace
}  // namespace tarnsight
