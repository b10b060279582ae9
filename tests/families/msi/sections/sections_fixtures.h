// The packages of these tests, built by the fixture script on first use, and
// a package opened with its analysis context as the analyser builds it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "families/msi/context_build.h"
#include "formats/msidb/msidb.h"
#include "model/report.h"
#include "support/report_lookup.h"

namespace tarnsight::testing {

inline std::filesystem::path sections_fixtures() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path out = std::filesystem::path(TARNSIGHT_FIXTURES_OUT) / "msi-sections";
    std::string cmd = std::string("sh '") + TARNSIGHT_FIXTURES_SRC +
                      "/msi-sections/make-fixtures.sh' '" + out.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "the fixture script failed";
    return out;
  }();
  return dir;
}

inline std::string fixture(const std::string& name) {
  return (sections_fixtures() / name).string();
}

inline std::vector<uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// An opened package and its context; the context points at the database.
struct OpenedPackage {
  MsiHandle database;
  msi::MsiAnalysisContext analysis;
  std::vector<SummaryProperty> summary;
  Report context_report;  // the notes of building the context

  const msi::MsiContext& context() const { return analysis.context; }
};

inline std::unique_ptr<OpenedPackage> open_package(const std::string& name) {
  auto opened = std::make_unique<OpenedPackage>();
  auto db = open_msi_database(fixture(name), false);
  EXPECT_TRUE(db) << name;
  if (!db) return opened;
  opened->database = std::move(*db);
  opened->summary = read_summary_info(opened->database).value_or(std::vector<SummaryProperty>{});
  opened->analysis =
      msi::build_msi_context(opened->database, opened->summary, {}, opened->context_report);
  opened->analysis.context.database = &opened->database;
  return opened;
}

}  // namespace tarnsight::testing
