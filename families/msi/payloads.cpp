/*
 * Lists what is embedded in an installer package and adds notes about its cabinets to the report.
 * add_media_and_payloads reads the media plan once and uses it for both the package files and the
 * payloads. Binary rows come first, then cabinets, then program and script files, whose
 * inspectable flag depends on the cabinets found before them. The stream helpers used for this
 * also serve extraction: copy_stream_data sends a whole stream to a sink, and read_stream_data
 * returns it as bytes or cuts it at a limit.
 */
#include "families/msi/payloads.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <unordered_map>
#include <vector>

#include "base/case_fold.h"
#include "base/source.h"
#include "base/text.h"
#include "families/msi/cab_locate.h"
#include "families/msi/evidence.h"
#include "families/msi/file_reach.h"
#include "formats/pe/pe.h"
#include "model/build.h"
#include "model/report_kit.h"

namespace tarnsight::msi {

namespace {

constexpr std::string_view kModuleCabinet = "MergeModule.CABinet";
// An upper bound for the read buffer, so that a large limit does not lead to an equally large
// allocation.
constexpr uint64_t kStreamChunk = 1024 * 1024;
constexpr uint64_t kSniffBytes = 4096;
constexpr size_t kMaxDamagedStreams = 100000;

// The length is compared first, so std::equal cannot read past the end of a short input.
bool starts_with_bytes(const Bytes& bytes, std::initializer_list<uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// The table name is placed between backticks in the query, so one inside the name would end it
// early.
std::string without_backticks(std::string_view text) {
  std::string out(text);
  std::erase(out, '`');
  return out;
}

// Used for the key inside a quoted literal: a'b comes out as a''b.
std::string doubled_quotes(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

// Why reading the stream in `field` of a fetched record failed; `key` names it.
MsiError stream_read_error(const MsiHandle& record, uint32_t field, std::string_view key,
                           uint32_t code) {
  // Prefers the record's own reason for the failure and falls back to a general message; the code
  // is kept in both cases.
  const std::string why = msi_record_stream_error(record, field);
  if (!why.empty()) return MsiError{fmt::format("'{}' can't be read: {}", key, why), code};
  return MsiError{fmt::format("reading stream '{}' failed", key), code};
}

// The first `limit` bytes of the stream in `field` of a fetched record (all
// of a shorter one); `key` names it in errors.
MsiResult<Bytes> read_record_stream_head(const MsiHandle& record, uint32_t field,
                                         std::string_view key, uint64_t limit) {
  // The stated size only decides how much memory to reserve; the loop goes by what the reads
  // deliver.
  const uint64_t size = msi_record_data_size(record, field);
  Bytes data;
  data.reserve(static_cast<size_t>(std::min(size, limit)));
  Bytes chunk(static_cast<size_t>(std::min(limit, kStreamChunk)));
  // Reads whole chunks and trims afterwards. With a limit of 1.5 MiB, two chunks of 1 MiB may
  // arrive, and the last half MiB is cut off. A limit of 0 skips the loop and gives an empty
  // result.
  while (data.size() < limit) {
    uint32_t got = static_cast<uint32_t>(chunk.size());
    const uint32_t r = msi_record_read_stream(record, field, chunk.data(), &got);
    if (r != kMsiSuccess) return unexpected(stream_read_error(record, field, key, r));
    if (got == 0) break;
    // The call takes the buffer's size in got and returns the count there. The clamp keeps the
    // copy below within the chunk whatever comes back.
    got = std::min<uint32_t>(got, static_cast<uint32_t>(chunk.size()));
    data.insert(data.end(), chunk.begin(), chunk.begin() + got);
  }
  if (data.size() > limit) data.resize(static_cast<size_t>(limit));
  return data;
}

// The record of the row of `table` whose Name is `key`, its Data in field 1.
MsiResult<MsiHandle> fetch_data_record(const MsiHandle& database, std::string_view table,
                                       std::string_view key) {
  // Data is the only column selected, which is why callers read field 1 of the record.
  const std::string sql = fmt::format("SELECT `{}` FROM `{}` WHERE `{}` = '{}'", "Data",
                                      without_backticks(table), "Name", doubled_quotes(key));
  auto view = open_view(database, sql);
  if (!view) return unexpected(view.error());
  MsiHandle record;
  const uint32_t fetched = msi_view_fetch(*view, &record);
  if (fetched != kMsiSuccess) {
    return unexpected(MsiError{fmt::format("no row '{}' in {}", key, table), fetched});
  }
  return record;
}

// Walks the rows already read and a second view over the same table side by side. The view has to
// be fetched once for each row handled; a row skipped without a fetch would get the first bytes of
// another one.
void add_binary_payloads(const MsiHandle& database, Report& report) {
  const QueryResult rows = read_table_rows(database, "Binary");
  const std::optional<size_t> data_column = find_column_index(rows.columns, "Data");
  // The streams' first bytes come from one more pass over the table, in the
  // same row order: a query per row would read the whole table once per row.
  std::optional<MsiHandle> view;
  if (data_column && !rows.rows.empty()) {
    if (auto v = open_view(database, "SELECT * FROM `Binary`")) view = std::move(*v);
  }
  PayloadTally tally;
  for (size_t row = 0; row < rows.rows.size(); ++row) {
    if (!payload_room(report)) {  // the rest are counted, not read
      tally.offered += rows.rows.size() - row;
      break;
    }
    const std::string name = cell_text(rows, row, "Name");
    // Stays empty when the cell holds no stream, which keeps an unknown size apart from a size of
    // zero.
    std::optional<uint64_t> size;
    if (data_column && *data_column < rows.rows[row].size()) {
      if (const auto* stream = std::get_if<CellStream>(&rows.rows[row][*data_column])) {
        size = stream->size;
      }
    }
    // The starting value is an error, so a row whose stream cannot be fetched is still listed,
    // with the kind data and not inspectable.
    MsiResult<Bytes> head = unexpected(MsiError{"no Data stream", 0});
    MsiHandle record;
    if (view && msi_view_fetch(*view, &record) == kMsiSuccess) {
      // Record fields count from one and the column index from zero, hence the added one.
      head = read_record_stream_head(record, static_cast<uint32_t>(*data_column + 1), name,
                                     kSniffBytes);
    }
    BinaryKind kind = sniff_binary_kind(head);
    Payload payload;
    payload.id = fmt::format("msi-binary:{}", name);
    payload.name = name;
    payload.kind = std::move(kind.kind);
    payload.size = size;
    payload.location = "MSI Binary table (custom action code, UI bitmaps)";
    payload.inspectable = kind.inspectable;
    offer_payload(report, tally, std::move(payload));
  }
  push_payload_cap_note(report, tally, "entries in the Binary table");
}

// Shared by the merge module's cabinet and the embedded cabinets of the Media table. The id uses
// the stream's own name, without the leading # of the Media row.
Payload cabinet_payload(std::string_view name, std::optional<uint64_t> size, std::string location) {
  Payload payload;
  payload.id = fmt::format("msi-stream:{}", name);
  payload.name = std::string(name);
  payload.kind = "cab";
  payload.size = size;
  payload.location = std::move(location);
  payload.note = "Holds the files listed in the Files tab";
  payload.inspectable = false;
  return payload;
}

// The byte count of every package stream by name, as stream_exists gives it,
// from one pass over the stream listing; a stream that cannot be opened is
// left out, and the first of equal names holds.
std::unordered_map<std::string, std::optional<uint64_t>> stream_sizes(const MsiHandle& database) {
  std::unordered_map<std::string, std::optional<uint64_t>> out;
  auto view = open_view(database, "SELECT `Name`, `Data` FROM `_Streams`");
  if (!view) return out;
  size_t damaged = 0;
  for (;;) {
    MsiHandle record;
    const uint32_t r = msi_view_fetch(*view, &record);
    if (r == kMsiNoMoreItems) break;
    if (r != kMsiSuccess) {
      // A stream that cannot be opened fails its row only; the view has moved on.
      if (r != kMsiFunctionFailed || ++damaged > kMaxDamagedStreams) break;
      continue;
    }
    auto name = read_cell_string(record, 1);
    if (!name) continue;
    std::optional<uint64_t> size;
    // A stream with null data stays in the map with an empty size, so it is listed but not counted
    // as available later.
    if (!msi_record_is_null(record, 2)) size = msi_record_data_size(record, 2);
    // emplace leaves an existing entry alone, which is how the first of equal names holds.
    out.emplace(std::move(*name), size);
  }
  return out;
}

// Without a path for the package there is no folder to look in, and the answer is no.
bool external_cabinet_present(const Report& report, std::string_view cabinet) {
  if (!report.file.path) return false;
  auto path = sibling_file_path(*report.file.path, cabinet);
  if (!path) return false;
  std::error_code ec;
  // The overload with an error code does not throw on a file system error; such an error counts as
  // not present.
  return std::filesystem::is_regular_file(*path, ec);
}

}  // namespace

// Answers with the size rather than yes or no. A missing stream, a failed query and a null Data
// cell all give an empty result, while a stream of zero bytes gives 0.
std::optional<uint64_t> stream_exists(const MsiHandle& database, std::string_view name) {
  auto found = query_rows(
      database,
      fmt::format("SELECT `Name`, `Data` FROM `_Streams` WHERE `Name` = {}", sql_literal(name)), 1);
  if (!found || found->rows.empty() || found->rows[0].size() < 2) return std::nullopt;
  if (const auto* stream = std::get_if<CellStream>(&found->rows[0][1])) return stream->size;
  return std::nullopt;
}

// The cut flag decides what happens above the limit. For a stream of 10 bytes and a limit of 4,
// cut returns the first 4 bytes, and without it the call fails.
MsiResult<Bytes> read_stream_data(const MsiHandle& database, std::string_view table,
                                  std::string_view key, uint64_t limit, bool cut) {
  if (!cut) {
    BytesSink sink;
    auto copied = copy_stream_data(database, table, key, limit, sink);
    if (!copied) return unexpected(std::move(copied).error());
    return std::move(sink.bytes());
  }
  auto record = fetch_data_record(database, table, key);
  if (!record) return unexpected(std::move(record).error());
  return read_record_stream_head(*record, 1, key, limit);
}

// Copies a stream in chunks and answers the number of bytes written. The sink may already hold
// part of the data when an error is returned, so a caller must discard it on failure.
MsiResult<uint64_t> copy_stream_data(const MsiHandle& database, std::string_view table,
                                     std::string_view key, uint64_t limit, ByteSink& sink) {
  auto record = fetch_data_record(database, table, key);
  if (!record) return unexpected(std::move(record).error());
  const uint64_t size = msi_record_data_size(*record, 1);
  // Refuses on the stated size, before the sink hears of the stream or a byte is read.
  if (size > limit) {
    return unexpected(
        MsiError{fmt::format("stream '{}' is {} bytes (limit {})", key, size, limit), 0});
  }
  // extract_msi_payload_to recognises a refusal by exactly this text, so it must not be reworded
  // or extended with the key.
  const auto refused = [] { return unexpected(MsiError{std::string(kSinkRefused), 0}); };
  if (!sink.expect(size)) return refused();
  // At least one byte even for a limit of 0: an empty buffer could only return a count of 0, which
  // would look like the end of the stream.
  Bytes chunk(static_cast<size_t>(std::min(std::max<uint64_t>(limit, 1), kStreamChunk)));
  uint64_t total = 0;
  while (true) {
    uint32_t got = static_cast<uint32_t>(chunk.size());
    const uint32_t r = msi_record_read_stream(*record, 1, chunk.data(), &got);
    if (r != kMsiSuccess) return unexpected(stream_read_error(*record, 1, key, r));
    if (got == 0) break;
    got = std::min<uint32_t>(got, static_cast<uint32_t>(chunk.size()));
    // Checks the real bytes too, in case more arrive than the stated size. The subtraction cannot
    // wrap because total stays at or below limit: with limit 10 and total 8, a chunk of 4 exceeds
    // the remaining 2 and fails before it is written.
    if (got > limit - total) {
      return unexpected(MsiError{fmt::format("stream '{}' exceeds {} bytes", key, limit), 0});
    }
    if (!sink.write(std::span<const uint8_t>(chunk.data(), got))) return refused();
    total += got;
  }
  return total;
}

// Judges the kind by the first bytes alone, not by the name. The signatures are tried in turn, and
// the share of printable characters is looked at last, since XML would pass as text too. A failed
// read is accepted as input and gives data.
BinaryKind sniff_binary_kind(const MsiResult<Bytes>& read) {
  if (!read || read->empty()) return {"data", false};
  const Bytes& bytes = *read;
  if (starts_with_bytes(bytes, {'M', 'Z'})) {
    const MemorySource source(bytes);
    const auto image = parse_pe_headers(source);
    // The flag in the PE header separates a DLL from an EXE. If the headers cannot be parsed from
    // the bytes given, the answer is exe.
    if (image && (image->characteristics & 0x2000) != 0) return {"dll", true};
    return {"exe", true};
  }
  if (starts_with_bytes(bytes, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) {
    return {"msi", true};
  }
  if (starts_with_bytes(bytes, {'M', 'S', 'C', 'F'})) return {"cab", false};
  if (starts_with_bytes(bytes, {'B', 'M'})) return {"bmp", false};
  if (starts_with_bytes(bytes, {0x00, 0x00, 0x01, 0x00})) return {"ico", false};
  if (starts_with_bytes(bytes, {0x89, 0x50, 0x4E, 0x47})) return {"png", false};
  if (starts_with_bytes(bytes, {0x50, 0x4B, 0x03, 0x04})) return {"zip", false};
  if (starts_with_bytes(bytes, {'<', '?', 'x', 'm', 'l'}) ||
      starts_with_bytes(bytes, {0xEF, 0xBB, 0xBF, 0x3C})) {
    return {"xml", false};
  }
  const size_t printable =
      static_cast<size_t>(std::count_if(bytes.begin(), bytes.end(), [](uint8_t b) {
        return b == '\t' || b == '\n' || b == '\r' || (b >= 0x20 && b <= 0x7E);
      }));
  // At least nine tenths must be printable, compared in whole numbers: of 100 bytes, 90 give 900
  // >= 900 and are text, while 89 give 890 and are data.
  if (printable * 10 >= bytes.size() * 9) return {"text", false};
  return {"data", false};
}

// Goes by the text after the last dot, in any case, so "a.txt.EXE" is a program. No dot, an empty
// extension or one not listed gives no class, and the file is not offered as a payload.
std::optional<EmbeddedFileClass> embedded_file_class(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string ext = ascii_lower_copy(file_name.substr(dot + 1));
  for (std::string_view e : {"msi", "msp", "msix", "appx", "msixbundle"}) {
    if (ext == e) return EmbeddedFileClass::Package;
  }
  for (std::string_view e : {"exe", "dll", "sys", "ocx", "cpl", "scr", "efi", "drv", "com", "ax"}) {
    if (ext == e) return EmbeddedFileClass::Program;
  }
  for (std::string_view e : {"js", "ps1", "psm1", "bat", "cmd", "vbs", "inf", "reg"}) {
    if (ext == e) return EmbeddedFileClass::Script;
  }
  return std::nullopt;
}

// Works in an order that matters: the set of available cabinets is filled from the merge module
// and the Media rows first, and the loop over the files then looks each cabinet up in it.
void add_payloads_and_media_notes(const MsiContext& context, const MediaPlan& plan,
                                  const QueryResult& file_rows, Report& report) {
  if (!context.database) return;
  const MsiHandle& database = *context.database;
  add_binary_payloads(database, report);

  CabinetSet available;
  if (plan.has_module_cabinet) {
    available.insert(CabinetRef::stream(std::string(kModuleCabinet)));
    // Added directly rather than through a tally, so the payload cap does not apply to this
    // cabinet.
    report.payloads.push_back(cabinet_payload(
        kModuleCabinet, stream_exists(database, kModuleCabinet), "The merge module's cabinet"));
  }

  const QueryResult media = read_table_rows(database, "Media");
  // The package's streams, listed once for all the Media rows that name one.
  std::optional<std::unordered_map<std::string, std::optional<uint64_t>>> streams;
  PayloadTally cabinets;
  for (size_t row = 0; row < media.rows.size(); ++row) {
    const std::string cabinet = cell_text(media, row, "Cabinet");
    if (cabinet.empty()) continue;
    // A leading # in the Cabinet column means a stream inside the package; other names are files
    // beside it.
    if (cabinet.starts_with('#')) {
      const std::string name = cabinet.substr(1);
      // Listed on the first embedded cabinet only, so a package with external cabinets alone does
      // not pay for the pass.
      if (!streams) streams = stream_sizes(database);
      const auto listed = streams->find(name);
      const std::optional<uint64_t> size = listed == streams->end() ? std::nullopt : listed->second;
      // An embedded cabinet without a known size is still listed as a payload, but files in it
      // will not be marked inspectable.
      if (size) available.insert(CabinetRef::stream(name));
      offer_payload(report, cabinets,
                    cabinet_payload(name, size,
                                    fmt::format("Embedded cabinet for disk {}",
                                                cell_text(media, row, "DiskId"))));
      continue;
    }
    // Presence affects only whether files inside can be inspected. The note below is added in
    // either case, since the cabinet has to travel with the package.
    if (external_cabinet_present(report, cabinet)) available.insert(CabinetRef::file(cabinet));
    Note note =
        note_new(NoteLevel::Info, fmt::format("Files are in an external cabinet '{}'", cabinet));
    note = note_with_detail(std::move(note),
                            "The cabinet must sit next to the MSI; without it the install fails.");
    report_push_note(
        report, note_with_evidence(std::move(note),
                                   msi_row_evidence("Media", cell_text(media, row, "DiskId"))));
  }

  push_payload_cap_note(report, cabinets, "embedded cabinets in the Media table");

  if (media.rows.empty() && !plan.has_module_cabinet && !context.files.empty()) {
    report_push_note(report, note_new(NoteLevel::Info,
                                      "No Media table: files are expected as loose files next to "
                                      "the MSI (administrative image)"));
  }

  std::vector<std::pair<EmbeddedFileClass, Payload>> candidates;
  // Keeps the result for each cabinet, so one holding hundreds of programs is examined once and
  // not once per file.
  std::unordered_map<CabinetRef, CabinetReach, CabinetRefHash> reaches;
  for (size_t row = 0; row < file_rows.rows.size(); ++row) {
    const std::string key = cell_text(file_rows, row, "File");
    auto found = context.files.find(key);
    // A key without an entry in context.files gives an empty path, hence no extension and no
    // class, and the row is passed over.
    const std::string path = found == context.files.end() ? std::string() : found->second;
    const std::string name(file_name_of(path));
    const auto file_class = embedded_file_class(name);
    if (!file_class) continue;
    // Uses the same sequence, the same defaults of 0 and the same 16-bit mask as extract_file, so
    // the cabinet shown here is the one the payload is later taken from.
    const CabinetRef where = cabinet_for_file(
        plan, cell_int(file_rows, row, "Sequence").value_or(0),
        static_cast<uint16_t>(cell_int(file_rows, row, "Attributes").value_or(0) & 0xFFFF));
    // The msi-file route reads from a cabinet, so a file stored in neither kind of cabinet is not
    // offered.
    if (where.kind != CabinetRef::Kind::Stream && where.kind != CabinetRef::Kind::File) continue;
    Payload payload;
    payload.id = fmt::format("msi-file:{}", key);
    payload.name = name;
    // The dot is certain to exist here, because embedded_file_class gave a class for this name.
    payload.kind = ascii_lower_copy(std::string_view(name).substr(name.rfind('.') + 1));
    const std::optional<int32_t> size = cell_int(file_rows, row, "FileSize");
    // A missing, zero or negative FileSize becomes 0, which avoids a negative number turning into
    // a huge unsigned one.
    payload.size = size && *size > 0 ? static_cast<uint64_t>(*size) : 0;
    payload.location = fmt::format("{} cabinet {}, stored as '{}'",
                                   where.kind == CabinetRef::Kind::Stream ? "Embedded" : "External",
                                   where.name, key);
    payload.note = fmt::format("installs to {}", path);
    // Scripts are listed but not offered for inspection, even when their cabinet is at hand.
    payload.inspectable = *file_class != EmbeddedFileClass::Script && available.contains(where);
    // Offered for inspection only when its bytes can be read.
    if (payload.inspectable && report.file.path) {
      auto reach = reaches.find(where);
      if (reach == reaches.end()) {
        reach = reaches.emplace(where, read_cabinet_reach(*report.file.path, where)).first;
      }
      // A reason withdraws the offer and is appended to the note, so the reader sees why the file
      // cannot be opened.
      if (auto why = unreadable_file_reason(reach->second, key)) {
        payload.inspectable = false;
        payload.note = fmt::format("installs to {}. {}.", path, *why);
      }
    }
    candidates.emplace_back(*file_class, std::move(payload));
  }
  // Sorts by class only. Being stable, it keeps the File table's order within a class, and since
  // the cut comes afterwards, files of the last classes are the ones dropped.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const size_t listed = std::min(candidates.size(), kMaxFilePayloads);
  for (size_t i = 0; i < listed; ++i) report.payloads.push_back(std::move(candidates[i].second));
  if (candidates.size() > kMaxFilePayloads) {
    report_push_note(
        report,
        note_with_detail(note_new(NoteLevel::Info,
                                  fmt::format("{} program and script files inside; the first {} "
                                              "are listed as embedded files",
                                              candidates.size(), kMaxFilePayloads)),
                         "The Files tab lists every file. Extract all files writes them all out."));
  }
}

// Entry point for this part of the report. package_files may be null when the caller does not want
// the list; the payloads and notes are added regardless.
void add_media_and_payloads(const MsiContext& context, const QueryResult& file_rows,
                            std::vector<PackageFile>* package_files, Report& report) {
  if (!context.database) return;
  const MediaPlan plan = read_media_plan(*context.database);
  if (package_files) *package_files = package_files_of(plan, file_rows, context.files);
  add_payloads_and_media_notes(context, plan, file_rows, report);
}

}  // namespace tarnsight::msi
