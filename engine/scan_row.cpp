/*
 * Condenses a finished report into one flat row, or makes a row that carries an error message when
 * there is no report. Descriptive texts come from the first fact found under a ranked list of
 * labels, and counts from walking the report's lists. Optional parts missing from the report leave
 * their fields at the defaults.
 */
#include "engine/scan_row.h"

#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/utf8.h"
#include "engine/nested.h"
#include "model/build.h"
#include "model/report_words.h"

namespace tarnsight {

namespace {

// Changes of other categories count only in the row's total. The size must match the list: with
// fewer entries the rest would be zero-filled, and a category with the value 0 would then count as
// notable.
constexpr std::array<ChangeCategory, 11> kNotable = {
    ChangeCategory::StartsAtSignIn,    ChangeCategory::ScheduledTask,
    ChangeCategory::Service,           ChangeCategory::Driver,
    ChangeCategory::Firewall,          ChangeCategory::RootCertificate,
    ChangeCategory::DefenderExclusion, ChangeCategory::UserAccount,
    ChangeCategory::Permissions,       ChangeCategory::BrowserExtension,
    ChangeCategory::HostsFile};

bool has_non_space(std::string_view text) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    // U8_NEXT moves i on and gives a negative c for ill-formed UTF-8, which counts as content
    // here. Empty text answers false, as does text made only of no-break spaces.
    if (c < 0 || !u_isUWhiteSpace(c)) return true;
  }
  return false;
}

// The first label the report has a fact for decides, blank or not.
std::optional<std::string> fact_by_labels(const Report& report,
                                          std::span<const std::string_view> labels) {
  for (std::string_view label : labels) {
    if (auto value = fact_value_by_label(report.facts, label)) {
      if (has_non_space(*value)) return std::string(*value);
      // A blank fact ends the search: if the first label found holds " ", the answer is none even
      // when a later label holds "Foo".
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

ScanRow scan_row_from_report(const std::string& path, const Report& report) {
  ScanRow row;
  row.path = path;
  row.name = report.file.name;
  row.size = report.file.size;
  row.kind = report.kind.id;
  row.kind_label = report.kind.label;
  constexpr std::string_view product_labels[] = {words::kFactProduct,     words::kFactProductName,
                                                 words::kFactBundleName,  words::kFactDisplayName,
                                                 words::kFactPackageName, words::kFactTitle};
  constexpr std::string_view publisher_labels[] = {
      words::kFactPublisher, words::msix::kFactPublisherName, words::squirrel::kFactAuthors};
  row.product = fact_by_labels(report, product_labels);
  row.version = fact_by_labels(report, words::kVersionFacts);
  row.publisher = fact_by_labels(report, publisher_labels);
  if (report.signature) {
    row.signature = report.signature->status;
    row.signer = report.signature->signer;
  }
  if (report.deploy && report.deploy->run_as) row.run_as = report.deploy->run_as->label;
  // The first match wins, so the order of report.commands decides which command the row shows.
  for (const InstallCommand& c : report.commands) {
    if (c.label.starts_with("Silent install")) {
      row.install_command = c.command;
      break;
    }
  }
  const VbscriptCounts vb = count_vbscript_actions(report);
  row.vbscript = vb.actions;
  row.vbscript_scheduled = vb.scheduled;
  for (const Change& c : report.changes) {
    if (std::find(kNotable.begin(), kNotable.end(), c.category) == kNotable.end()) continue;
    auto it = std::find_if(row.notable.begin(), row.notable.end(),
                           [&](const NotableCount& n) { return n.category == c.category; });
    // Entries stand in the order their category is first met: Service, Service, Firewall gives
    // Service 2, Firewall 1.
    if (it == row.notable.end()) {
      row.notable.push_back({c.category, 1});
    } else {
      ++it->count;
    }
  }
  row.changes = report.changes.size();
  for (const Note& n : report.notes) {
    if (n.level == NoteLevel::Warn) ++row.warnings;
  }
  const uint64_t nested = nested_msi_payloads(report.payloads).size();
  // Both counts start equal: the payloads are only listed here, not opened, so each embedded MSI
  // still counts as unread.
  row.embedded_msis = nested;
  row.embedded_unread = nested;
  return row;
}

ScanRow unreadable_scan_row(const std::string& path, const std::string& message, uint64_t millis) {
  ScanRow row;
  row.path = path;
  row.name = utf8_lossy(std::filesystem::path(path).filename().native());
  struct stat st {};
  // A failed stat leaves the size at its default, and the row is still returned with its error.
  if (::stat(path.c_str(), &st) == 0) row.size = static_cast<uint64_t>(st.st_size);
  row.kind = "unknown";
  row.kind_label = "Couldn't be read";
  row.error = message;
  row.millis = millis;
  return row;
}

}  // namespace tarnsight
