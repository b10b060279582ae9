// The report-step fixtures that msi_report_fixtures builds, and small lookups
// over the records the steps append.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "families/msi/analyse.h"
#include "families/msi/analyser.h"
#include "families/msi/context_build.h"
#include "formats/msidb/msidb.h"
#include "model/report.h"
#include "support/report_lookup.h"

namespace tarnsight::testing {

inline std::string report_fixture(const std::string& name) {
  return (std::filesystem::path(TARNSIGHT_FIXTURES_OUT) / "msi-report" / name).string();
}

// The report analyse_msi makes of a fixture, with its file facts set as the
// scan driver sets them.
inline Report analyse_fixture(const std::string& name, MsiCollector* collector = nullptr) {
  Report report;
  report.file.name = std::filesystem::path(name).filename().string();
  report.file.path = report_fixture(name);
  auto done = analyse_msi(*report.file.path, report, {}, {}, collector);
  EXPECT_TRUE(done) << name << ": " << (done ? "" : done.error());
  return report;
}

// A fixture opened and its analysis context built, for calling one step.
struct OpenedFixture {
  std::unique_ptr<MsiHandle> database;
  msi::MsiAnalysisContext analysis;
  Report scratch;  // notes the context adds
};

inline std::unique_ptr<OpenedFixture> open_fixture(
    const std::string& name,
    const std::vector<std::pair<std::string, std::string>>& settings = {}) {
  auto opened = std::make_unique<OpenedFixture>();
  auto db = open_msi_database(report_fixture(name), false);
  EXPECT_TRUE(db) << name;
  if (!db) return nullptr;
  opened->database = std::make_unique<MsiHandle>(std::move(*db));
  auto summary = read_summary_info(*opened->database);
  opened->analysis =
      msi::build_msi_context(*opened->database, summary ? *summary : std::vector<SummaryProperty>{},
                             settings, opened->scratch);
  return opened;
}

inline std::vector<std::string> change_summaries(const Report& report) {
  std::vector<std::string> out;
  for (const Change& c : report.changes) out.push_back(c.summary);
  return out;
}

inline std::vector<std::string> fact_labels(const Report& report) {
  std::vector<std::string> out;
  for (const Fact& f : report.facts) out.push_back(f.label);
  return out;
}

inline std::vector<std::string> note_titles(const Report& report) {
  std::vector<std::string> out;
  for (const Note& n : report.notes) out.push_back(n.title);
  return out;
}

inline const Payload* find_payload(const Report& report, std::string_view id) {
  for (const Payload& p : report.payloads) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// Where `wanted` appear in `list`, in the order asked; npos for a missing one.
inline std::vector<size_t> positions(const std::vector<std::string>& list,
                                     const std::vector<std::string>& wanted) {
  std::vector<size_t> out;
  for (const std::string& w : wanted) {
    size_t at = std::string::npos;
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i] == w) {
        at = i;
        break;
      }
    }
    out.push_back(at);
  }
  return out;
}

inline bool strictly_increasing(const std::vector<size_t>& at) {
  for (size_t i = 0; i < at.size(); ++i) {
    if (at[i] == std::string::npos || (i > 0 && at[i] <= at[i - 1])) return false;
  }
  return true;
}

}  // namespace tarnsight::testing
