/*
 * Turns the launcher configuration into report entries. It reads the entries from the overlay
 * start, uses the first entry 122 to tell an uninstaller from an installer, and takes the
 * application id from the first entry 160. Both errors are answered before the report is touched.
 */
#include "families/other/install4j_report.h"

#include "families/other/install4j_config.h"
#include "model/build.h"
#include "model/report_kit.h"
#include "model/report_words.h"

namespace tarnsight {

std::optional<std::string> install4j_application_id(std::string_view text) {
  static constexpr std::string_view kPrefix = "allinstdirs";
  // 30 is the prefix of 11 characters plus the 19 of the id.
  if (text.size() != 30 || !text.starts_with(kPrefix)) return std::nullopt;
  const std::string_view id = text.substr(kPrefix.size());
  for (size_t i = 0; i < id.size(); ++i) {
    // Dashes sit at positions 4, 9 and 14 of the id, digits everywhere else:
    // "allinstdirs1234-5678-9012-3456" gives "1234-5678-9012-3456".
    const bool dash = i % 5 == 4;
    if (dash ? id[i] != '-' : (id[i] < '0' || id[i] > '9')) return std::nullopt;
  }
  return std::string(id);
}

Expected<void, std::string> report_install4j(const StubProbe& probe, const Evidence& identified,
                                             Report& report) {
  const PeOverlay& overlay = probe.image.overlay;
  if (!overlay.present) return unexpected(std::string("no overlay"));
  const auto entries = read_install4j_config(probe.source, overlay.start);
  if (!entries) return unexpected(std::string("no install4j configuration"));
  std::string main_class;
  for (const Install4jEntry& entry : *entries) {
    if (entry.id == 122) {
      main_class = entry.text;
      break;
    }
  }
  // The search is case-sensitive, and "installer" in the package name doesn't match it. Without an
  // entry 122 the class stays empty and the label says installer.
  const bool uninstaller = main_class.find("Uninstaller") != std::string::npos;
  set_installer_kind(report, words::kind::kInstall4j,
                     uninstaller ? "install4j uninstaller" : "install4j installer (Java)",
                     std::string("install4j"), Certainty::Certain, identified);
  report_push_fact(report, fact_from_strs("Main class", main_class, identified));
  for (const Install4jEntry& entry : *entries) {
    if (entry.id != 160) continue;
    if (auto id = install4j_application_id(entry.text)) {
      report_push_fact(report,
                       likely_fact_owned(words::install4j::kFactApplicationId, std::move(*id),
                                         evidence_at("install4j launcher configuration, entry 160",
                                                     overlay.start, 24)));
    }
    // Leaves the loop even when the text didn't have the id's form, so a later entry 160 isn't
    // tried.
    break;
  }
  report_push_note(
      report,
      note_with_evidence(
          note_with_detail(note_new(NoteLevel::Limit, "install4j payloads are not unpacked"),
                           "The app's files and the Java runtime it brings are packed after the "
                           "launcher in install4j's own format. What it installs can't be listed "
                           "from the file; a test install shows it."),
          identified));
  return {};
}

}  // namespace tarnsight
