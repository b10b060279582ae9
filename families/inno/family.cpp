// The Inno Setup entry of the installer-family registry.
#include "families/inno/family.h"

#include <fmt/format.h>

#include "families/inno/data.h"
#include "families/inno/report.h"
#include "families/inno/setup_data.h"
#include "families/inno/version.h"
#include "formats/pe/pe.h"
#include "model/report.h"

namespace tarnsight {

std::optional<std::string> inno_probe(const ByteSource& source, const PeImage& image) {
  auto table = inno::find_loader_table(source, image);
  if (!table) return std::nullopt;
  // This text stays when the 64 bytes at setup0_offset can't be read or hold no parsable version,
  // so a found table still gives a note.
  std::string version = "setup data version unreadable";
  // For an unknown revision the words come from the table itself, and nothing is read at
  // setup0_offset.
  if (table->unknown_revision) {
    version = inno::unknown_revision_text(*table);
  } else if (auto bytes = source.read_vec_upto(table->setup0_offset, 64)) {
    if (auto v = inno::parse_setup_version(*bytes)) version = v->text;
  }
  return fmt::format("Inno Setup loader table ({}) at 0x{:X}; {}", table->kind, table->table_offset,
                     version);
}

// An error is returned only when no loader table was found, and the report is then still
// untouched. Once a table is known, a failed parse counts as success with a reduced report.
Expected<void, std::string> inno_analyze(const ByteSource& source, const PeImage& image,
                                         Report& report) {
  auto setup = inno::parse_setup_data(source, image);
  if (!setup) {
    // The error's loader_table separates a file of another kind from an Inno Setup file whose
    // setup data can't be parsed. It must be tested before the dereference below.
    if (!setup.error().loader_table) {
      return unexpected(std::string("not an Inno Setup installer (no loader offset table)"));
    }
    inno::push_loader_checksum_note(*setup.error().loader_table, report);
    inno::fallback_inno_report(setup.error().loader_table, setup.error().message, report);
    return {};
  }
  // Reached only with a parsed setup, so the dereference is valid.
  inno::build_inno_report(*setup, report);
  return {};
}

Expected<Bytes, std::string> inno_extract(const ByteSource& source, const PeImage& image,
                                          std::string_view payload_id, uint64_t limit) {
  return inno::extract_inno_file(source, image, payload_id, limit);
}

Expected<uint64_t, std::string> inno_extract_to(const ByteSource& source, const PeImage& image,
                                                std::string_view payload_id, uint64_t limit,
                                                ByteSink& sink) {
  return inno::extract_inno_file_to(source, image, payload_id, limit, sink);
}

void inno_extract_many(const ByteSource& source, const PeImage& image,
                       std::span<const std::string> ids, uint64_t limit, ByteSinkBatch& batch) {
  inno::extract_inno_files(source, image, ids, limit, batch);
}

}  // namespace tarnsight
