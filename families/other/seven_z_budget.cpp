/*
 * Gates the opening of 7z archives behind a budget that the caller keeps across calls, and turns
 * the count of refused archives into one closing note.
 */
#include "families/other/seven_z_budget.h"

#include <fmt/format.h>

#include "model/build.h"

namespace tarnsight {

std::optional<Expected<SevenZipArchive, std::string>> open_7z_within_budget(
    const ByteSource& source, SevenZipBudget& budget) {
  if (budget.archives_left == 0) {
    ++budget.passed_over;
    return std::nullopt;
  }
  // Spent before opening, so an archive that fails to open also uses up one of the allowed
  // archives.
  --budget.archives_left;
  auto archive = open_7z_archive(source, budget.header_bytes_left);
  if (!archive && archive.error() == kSevenZipOverAllowance) {
    ++budget.passed_over;
    return std::nullopt;
  }
  return archive;
}

void add_seven_z_budget_note(Report& report, const SevenZipBudget& budget) {
  if (budget.passed_over == 0) return;
  report_push_note(
      report,
      note_with_detail(note_new(NoteLevel::Limit, "Not every 7z archive was opened"),
                       fmt::format("Tarnsight opens at most 32 7z archives (256 MB of their data) "
                                   "in one installer; {} more were not listed.",
                                   budget.passed_over)));
}

}  // namespace tarnsight
