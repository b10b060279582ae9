/*
 * Works out where each file's bytes are stored: in a stream inside the package, in a cabinet
 * beside it, or loose. The plan is read once from the Media table and the summary information,
 * then each File row is placed by its sequence number and attributes.
 */
#include "families/msi/media.h"

#include <algorithm>
#include <variant>

namespace tarnsight::msi {

MediaPlan read_media_plan(const MsiHandle& database) {
  MediaPlan plan;
  const QueryResult media = read_table_rows(database, "Media");
  for (size_t r = 0; r < media.rows.size(); ++r) {
    plan.rows.push_back({cell_int(media, r, "LastSequence").value_or(0),
                         cell_int(media, r, "DiskId").value_or(0), cell_text(media, r, "Cabinet")});
  }
  // The lookup by sequence takes the first row that reaches far enough, so the rows must ascend by
  // last sequence. The other two keys make ties independent of table order.
  std::stable_sort(plan.rows.begin(), plan.rows.end(), [](const MediaRow& a, const MediaRow& b) {
    if (a.last_sequence != b.last_sequence) return a.last_sequence < b.last_sequence;
    if (a.disk_id != b.disk_id) return a.disk_id < b.disk_id;
    return a.cabinet < b.cabinet;
  });
  if (auto summary = read_summary_info(database)) {
    for (const auto& p : *summary) {
      // Property 15 is the summary's Word Count, whose bit 0x2 marks the source files as
      // compressed unless a file says otherwise.
      if (p.pid != 15) continue;
      if (const auto* v = std::get_if<SummaryInt>(&p.value)) {
        plan.compressed_by_default = (v->value & 0x2) != 0;
      }
      break;
    }
  }
  if (plan.rows.empty()) {
    auto found = query_rows(
        database,
        "SELECT `Name` FROM `_Streams` WHERE `Name` = " + sql_literal("MergeModule.CABinet"), 1);
    plan.has_module_cabinet = found && !found->rows.empty();
  }
  return plan;
}

CabinetRef cabinet_for_file(const MediaPlan& plan, int32_t sequence, uint16_t attributes) {
  if (plan.rows.empty() && plan.has_module_cabinet)
    return CabinetRef::stream("MergeModule.CABinet");
  // Bit 0x4000 forces compressed and wins over 0x2000, which forces loose; with neither set, the
  // package default decides.
  bool compressed =
      (attributes & 0x4000) != 0 || ((attributes & 0x2000) == 0 && plan.compressed_by_default);
  if (!compressed) return CabinetRef::loose();
  for (const auto& row : plan.rows) {
    // With last sequences 10 and 25, file 10 is in the first cabinet, file 11 in the second, and
    // file 26 has no media.
    if (row.last_sequence < sequence) continue;
    if (row.cabinet.empty()) return CabinetRef::no_media();
    if (row.cabinet.front() == '#') return CabinetRef::stream(row.cabinet.substr(1));
    return CabinetRef::file(row.cabinet);
  }
  return CabinetRef::no_media();
}

std::vector<PackageFile> package_files_of(const MediaPlan& plan, const QueryResult& file_rows,
                                          const std::map<std::string, std::string>& files) {
  std::vector<PackageFile> out;
  out.reserve(file_rows.rows.size());
  for (size_t r = 0; r < file_rows.rows.size(); ++r) {
    PackageFile f;
    f.key = cell_text(file_rows, r, "File");
    int32_t sequence = cell_int(file_rows, r, "Sequence").value_or(0);
    auto attributes =
        static_cast<uint16_t>(cell_int(file_rows, r, "Attributes").value_or(0) & 0xFFFF);
    f.location = cabinet_for_file(plan, sequence, attributes);
    auto it = files.find(f.key);
    // A file without a resolved path still gets a recognisable target, such as "[?]\key1".
    f.target = it != files.end() && !it->second.empty() ? it->second : "[?]\\" + f.key;
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace tarnsight::msi
