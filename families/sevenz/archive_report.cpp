/*
 * Names the file as a 7z archive first, then opens it, so a damaged archive keeps its kind and
 * gains a note with the reader's error. When it opens, the facts, the file table and the member
 * payloads are all built from that one parsed archive.
 */
#include "families/sevenz/archive_report.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"
#include "families/shared/seven_z_report.h"
#include "formats/sevenz/archive.h"
#include "model/build.h"

namespace tarnsight {

namespace {

std::string join(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (const std::string& t : texts) {
    if (!out.empty()) out += separator;
    out += t;
  }
  return out;
}

}  // namespace

void analyse_7z_archive(const ByteSource& source, Report& report) {
  set_installer_kind(report, "7z", "7z archive", std::nullopt, Certainty::Certain,
                     evidence_at("7z signature 37 7A BC AF 27 1C", 0, 6));
  auto archive = open_7z_archive(source);
  if (!archive) {
    report_push_note(
        report, note_with_detail(note_new(NoteLevel::Limit, "The 7z archive could not be read"),
                                 archive.error()));
    return;
  }
  // The range is cut at the source's length, so the evidence stays inside the file even if the
  // archive gives a larger end.
  const Evidence evidence =
      evidence_at("7z archive", 0, std::min(archive->archive_end, source.len()));
  uint64_t unpacked = 0;
  for (const SevenZipFile& file : archive->files) {
    // The sum sticks at UINT64_MAX instead of wrapping: with a total of UINT64_MAX - 5, a file of
    // 10 bytes saturates it while one of 5 still adds exactly.
    unpacked = file.size > UINT64_MAX - unpacked ? UINT64_MAX : unpacked + file.size;
  }
  report_push_fact(
      report, fact_with_evidence(
                  "Archive",
                  fmt::format("7z v{}.{}, {} files, {} unpacked", archive->version_major,
                              archive->version_minor, archive->files.size(), format_size(unpacked)),
                  evidence));
  report_push_fact(
      report, fact_with_evidence("Compression",
                                 join(distinct_folder_methods(archive->folders), ", "), evidence));
  Tab tab = tab_new("archive", "Archive");
  tab.blocks.push_back(seven_z_file_table("7z-files", "Files in the 7z archive", *archive));
  report_push_tab(report, std::move(tab));
  // The empty base id makes payload ids such as "7z:0", with no range in front.
  add_7z_member_payloads(report, *archive, "", "7z archive");
}

}  // namespace tarnsight
