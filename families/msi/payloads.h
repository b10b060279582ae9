// What a package carries that the report lists as payloads: Binary table
// entries, embedded cabinets and the program files inside them; and the notes
// about where the files are.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/byte_sink.h"
#include "families/msi/context.h"
#include "families/msi/media.h"
#include "formats/cab/cabx.h"
#include "formats/msidb/msidb.h"
#include "model/report.h"

namespace tarnsight::msi {

// The byte count of the package stream with that name; none when there is no
// such stream or the query fails.
std::optional<uint64_t> stream_exists(const MsiHandle& database, std::string_view name);

// The Data stream of the row of `table` whose Name is `key`. A stream longer
// than `limit` is cut to `limit` bytes when `cut`, else refused.
MsiResult<Bytes> read_stream_data(const MsiHandle& database, std::string_view table,
                                  std::string_view key, uint64_t limit, bool cut);

// The same stream handed to `sink` in pieces, its size announced first; a
// refusal by the sink is the error kSinkRefused. Answers the stream's size.
MsiResult<uint64_t> copy_stream_data(const MsiHandle& database, std::string_view table,
                                     std::string_view key, uint64_t limit, ByteSink& sink);

// (kind, inspectable) of a stream by its first bytes (at most 4,096); an
// unreadable stream is given as an error.
struct BinaryKind {
  std::string kind;
  bool inspectable = false;
  bool operator==(const BinaryKind&) const = default;
};
BinaryKind sniff_binary_kind(const MsiResult<Bytes>& bytes);

// The class of an installed file by its extension, in listing order.
enum class EmbeddedFileClass : uint8_t { Package = 0, Program = 1, Script = 2 };
std::optional<EmbeddedFileClass> embedded_file_class(std::string_view file_name);

using CabinetSet = std::unordered_set<CabinetRef, CabinetRefHash>;

// The payloads and media notes: Binary entries, the merge module's cabinet,
// the Media rows' cabinets, the note about a package without Media rows, and
// at most 1,000 file payloads.
void add_payloads_and_media_notes(const MsiContext& context, const MediaPlan& plan,
                                  const QueryResult& file_rows, Report& report);

inline constexpr size_t kMaxFilePayloads = 1000;

// Reads the Media plan; when `package_files` is given, replaces it with one
// PackageFile per File row; then adds the payloads and media notes.
void add_media_and_payloads(const MsiContext& context, const QueryResult& file_rows,
                            std::vector<PackageFile>* package_files, Report& report);

}  // namespace tarnsight::msi
