/*
 * Opens a cabinet once and keeps what is needed to answer, file by file, whether the bytes can be
 * read. A failure to locate or parse the cabinet is stored as text rather than returned as an
 * error, and that text then becomes the answer for every file in it.
 */
#include "families/msi/file_reach.h"

#include <fmt/format.h>

#include "families/msi/cab_locate.h"

namespace tarnsight::msi {

CabinetReach read_cabinet_reach(const std::string& package_path, const CabinetRef& cabinet) {
  CabinetReach out;
  out.name = cabinet.name;
  auto stream = locate_cabinets(package_path, cabinet);
  if (!stream) {
    out.refused = std::move(stream).error();
    return out;
  }
  auto directory = read_cab_directory(*stream);
  if (!directory) {
    out.refused = fmt::format("In the cabinet '{}', which can't be read: {}", cabinet.name,
                              directory.error());
    return out;
  }
  out.folders = cabinet_reach(*stream, *directory);
  // The index yields positions in the file list, not pointers, so it stays usable after the
  // directory is moved on the next line. Both must be built before that move empties the source.
  out.index = index_cab_files(directory->files);
  out.directory = std::move(*directory);
  return out;
}

std::optional<std::string> unreadable_file_reason(const CabinetReach& cabinet,
                                                  std::string_view key) {
  // This test comes first because a refused cabinet has an empty directory and index, and each
  // file would otherwise be reported as not listed.
  if (cabinet.refused) return cabinet.refused;
  const std::optional<size_t> found = find_cab_file(cabinet.index, key);
  if (!found) return fmt::format("It is not in the cabinet '{}' its Media row names", cabinet.name);
  const CabFile& file = cabinet.directory.files[*found];
  // The folder number comes from the cabinet, so it is checked against the list before it is used
  // as an index below.
  if (!file.in_folder || file.folder >= cabinet.directory.folders.size()) {
    return std::string("It continues in another cabinet of a set, which isn't read");
  }
  const CabFolder& folder = cabinet.directory.folders[file.folder];
  if (!folder.decodable) {
    return fmt::format("It is compressed with {}, which can't be decompressed here", folder.scheme);
  }
  if (!cab_file_readable(file, cabinet.directory, cabinet.folders)) {
    return fmt::format("In the cabinet '{}', which is cut short: its data ends before this file's",
                       cabinet.name);
  }
  return std::nullopt;
}

}  // namespace tarnsight::msi
