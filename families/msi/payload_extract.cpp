/*
 * Fetches the bytes of one payload of an installer package and hands them to a ByteSink. The
 * prefix of the id decides the route: Binary rows and streams are copied straight out of the
 * database by copy_stream_data, while a file is looked up in the File table, matched to its
 * cabinet through the media plan and decompressed from there. extract_msi_payload is the same path
 * with a sink that collects the bytes in memory. A refusal by the sink comes back as the text
 * kSinkRefused on both routes.
 */
#include "families/msi/payload_extract.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "families/msi/cab_locate.h"
#include "families/msi/media.h"
#include "families/msi/payloads.h"
#include "formats/cab/cab_data.h"
#include "formats/cab/cabx.h"
#include "formats/cab/member_range.h"
#include "formats/msidb/msidb.h"

namespace tarnsight::msi {

namespace {

// These prefixes must match the ids that payloads.cpp gives its payloads; changing one side alone
// makes listed payloads impossible to fetch.
constexpr std::string_view kBinary = "msi-binary:";
constexpr std::string_view kStream = "msi-stream:";
constexpr std::string_view kFile = "msi-file:";

// Goes from File row to media plan to cabinet to folder to member, and checks each step before the
// costlier next one. The handle is taken by reference and closed on the way, so the caller cannot
// use the database afterwards.
Expected<uint64_t, std::string> extract_file(const std::string& path, MsiHandle& database,
                                             std::string_view key, uint64_t limit, ByteSink& out) {
  auto row = query_rows(database,
                        fmt::format("SELECT `Sequence`, `Attributes` FROM `File` WHERE `File` = {}",
                                    sql_literal(key)),
                        1);
  if (!row) return unexpected(msi_error_text(row.error()));
  if (row->rows.empty()) return unexpected(fmt::format("the File table has no row '{}'", key));
  // Must be read while the database is still open, since the cabinet is chosen from it below.
  const MediaPlan plan = read_media_plan(database);
  const auto& cells = row->rows.front();
  const int32_t sequence = cells.empty() ? 0 : cell_as_int(cells[0]).value_or(0);
  const int32_t attributes = cells.size() < 2 ? 0 : cell_as_int(cells[1]).value_or(0);
  const CabinetRef ref =
      cabinet_for_file(plan, sequence, static_cast<uint16_t>(attributes & 0xFFFF));
  database.close();  // the rest reads the cabinet only

  auto stream = locate_cabinets(path, ref);
  if (!stream) return unexpected(fmt::format("'{}' can't be read. {}.", key, stream.error()));
  const std::string& cabinet = ref.name;
  auto directory = read_cab_directory(*stream);
  if (!directory) {
    return unexpected(fmt::format("cabinet '{}' can't be read: {}", cabinet, directory.error()));
  }
  // The cabinet stores a file under its File table key, not under the name it is installed with,
  // so the key is what is searched for.
  const std::optional<size_t> found = find_cab_file(index_cab_files(directory->files), key);
  if (!found) {
    return unexpected(
        fmt::format("'{}' is not in the cabinet '{}' its Media row names", key, cabinet));
  }
  const CabFile& member = directory->files[*found];
  // The range test also guards the indexing of folders just below.
  if (!member.in_folder || member.folder >= directory->folders.size()) {
    return unexpected(fmt::format("'{}' continues in another cabinet of a set", key));
  }
  const CabFolder& folder = directory->folders[member.folder];
  if (!folder.decodable) {
    return unexpected(fmt::format("'{}' is compressed with {}, which can't be decompressed here",
                                  key, folder.scheme));
  }
  // Tested against the size in the cabinet's directory, so an oversized file is turned down before
  // decompression begins. A size equal to the limit passes.
  if (member.size > limit) {
    return unexpected(fmt::format("'{}' is {} bytes (limit {})", key, member.size, limit));
  }

  // Reading the directory has moved the stream, and the cabinet is opened again from its start.
  stream->seek(0);
  // Only the member's folder is opened, whatever else the cabinet lists.
  CabDirectory wanted;
  // The full folder list is kept so that member.folder remains a valid index; only the file list
  // is cut down.
  wanted.folders = directory->folders;
  wanted.data_reserve = directory->data_reserve;
  wanted.files = {member};
  auto opened = open_cabinet_data(std::move(*stream), wanted);
  if (!opened) {
    return unexpected(fmt::format("cabinet '{}' can't be read: {}", cabinet, opened.error()));
  }
  if (!out.expect(member.size)) return unexpected(std::string(kSinkRefused));
  CabMemberRange sink(member.offset, member.size, out);
  auto end = open_cabinet_member(*opened, member.folder, sink);
  // Tested before the outcome of the decompression, because a refusal may also end it with an
  // error, and the caller should see the refusal.
  if (sink.refused()) return unexpected(std::string(kSinkRefused));
  if (!end) {
    // Nothing came out of the folder yet: the folder itself could not be opened.
    if (!sink.received_any()) {
      return unexpected(fmt::format("cabinet '{}' can't be read: {}", cabinet, end.error()));
    }
    return unexpected(fmt::format("'{}' can't be read: {}", key, end.error()));
  }
  // Decompression can end without an error and still be too short, so the position is checked as
  // well. A member of 500 bytes that got only 200 is reported as ending 200 bytes into its 500.
  if (!sink.reached_member()) {
    return unexpected(fmt::format("'{}' can't be read: {}", key, kEndsBeforeFile));
  }
  if (sink.delivered() < member.size) {
    return unexpected(
        fmt::format("'{}' can't be read: the cabinet's data ends {} bytes into its {}", key,
                    sink.delivered(), member.size));
  }
  return sink.delivered();
}

}  // namespace

// On failure the bytes collected so far are dropped with the local sink, so the caller gets the
// whole payload or an error.
Expected<Bytes, std::string> extract_msi_payload(const std::string& path,
                                                 std::string_view payload_id, uint64_t limit) {
  BytesSink sink;
  auto got = extract_msi_payload_to(path, payload_id, limit, sink);
  if (!got) return unexpected(std::move(got).error());
  return std::move(sink.bytes());
}

Expected<uint64_t, std::string> extract_msi_payload_to(const std::string& path,
                                                       std::string_view payload_id, uint64_t limit,
                                                       ByteSink& sink) {
  auto database = open_msi_database(path, false);
  if (!database) return unexpected(msi_error_text(database.error()));
  // Both tables have Name and Data columns, so one copy routine serves them. All that follows the
  // prefix is the key, colons included: "msi-binary:a:b" asks for the row a:b.
  for (const auto& [prefix, table] : {std::pair{kBinary, std::string_view("Binary")},
                                      std::pair{kStream, std::string_view("_Streams")}}) {
    if (!payload_id.starts_with(prefix)) continue;
    auto copied = copy_stream_data(*database, table, payload_id.substr(prefix.size()), limit, sink);
    if (copied) return *copied;
    // A refusal arrives as an MsiError with this text; it is passed on bare so that it reads the
    // same as one from extract_file.
    if (copied.error().message == kSinkRefused) return unexpected(std::string(kSinkRefused));
    return unexpected(msi_error_text(copied.error()));
  }
  if (payload_id.starts_with(kFile)) {
    return extract_file(path, *database, payload_id.substr(kFile.size()), limit, sink);
  }
  return unexpected(fmt::format("unknown MSI payload '{}'", payload_id));
}

}  // namespace tarnsight::msi
