/*
 * Builds the two report parts that 7z reports share: a table of the archive's files and a payload
 * for each installer-like member. Both walk the file list in order and skip directories. Each has
 * its own cap, past which entries are still counted but no longer built.
 */
#include "families/shared/seven_z_report.h"

#include <fmt/format.h>

#include <array>

#include "formats/sevenz/decode.h"
#include "model/build.h"
#include "model/report_kit.h"

namespace tarnsight {

namespace {

constexpr size_t kMaxRows = 5000;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

}  // namespace

Table seven_z_file_table(std::string_view id, std::string_view title,
                         const SevenZipArchive& archive) {
  Table table = table_from_strs(
      id, title, {path_column("Name"), number_column("Size"), text_column("Method")});
  uint64_t rows = 0;
  for (const SevenZipFile& file : archive.files) {
    if (file.is_dir) continue;
    ++rows;
    // Counting goes on past the cap, so 5,001 files give 5,000 rows and a total of 5,001.
    if (rows > kMaxRows) continue;
    std::string method = "empty";
    // The folder index is checked before use; a file without data or with an index out of range
    // keeps the method "empty".
    if (file.has_data && file.folder < archive.folders.size()) {
      method = seven_z_method_list(archive.folders[file.folder].coders);
    }
    table_push_row(table, {file.name, std::to_string(file.size), std::move(method)});
  }
  if (rows > kMaxRows) table.total_rows = rows;
  return table;
}

void add_7z_member_payloads(Report& report, const SevenZipArchive& archive,
                            std::string_view base_id, std::string_view location) {
  static constexpr std::array<std::string_view, 11> kEndings = {
      "exe", "msi", "dll", "msp", "msix", "appx", "cab", "7z", "zip", "inf", "sys"};
  PayloadTally tally;
  for (size_t i = 0; i < archive.files.size(); ++i) {
    const SevenZipFile& file = archive.files[i];
    if (file.is_dir) continue;
    const std::string lower = ascii_lower(file.name);
    std::string_view kind;
    for (std::string_view ending : kEndings) {
      // The name must be longer than the ending so that the dot's index exists. In "setup.exe" it
      // is 9 - 3 - 1 = 5, while a file named just "exe" does not count.
      if (lower.size() > ending.size() && lower.ends_with(ending) &&
          lower[lower.size() - ending.size() - 1] == '.') {
        kind = ending;
        break;
      }
    }
    if (kind.empty()) continue;
    if (!payload_room(report)) {  // counted only: nothing is built past the cap
      ++tally.offered;
      continue;
    }
    // A member that can't be extracted is still offered, with the reason as its note, but is not
    // marked inspectable.
    auto check = check_7z_file_extractable(archive, i);
    Payload payload;
    // The number is the member's index in the full file list, directories included, so it is not a
    // count of payloads.
    payload.id = base_id.empty() ? fmt::format("7z:{}", i) : fmt::format("{}|7z:{}", base_id, i);
    payload.name = file.name;
    payload.kind = std::string(kind);
    payload.size = file.size;
    payload.location = std::string(location);
    if (!check) payload.note = check.error();
    payload.inspectable = check && (kind == "exe" || kind == "msi" || kind == "dll" ||
                                    kind == "msp" || kind == "msix" || kind == "appx");
    offer_payload(report, tally, std::move(payload));
  }
  push_payload_cap_note(report, tally, fmt::format("installer-like files ({})", location));
}

}  // namespace tarnsight
