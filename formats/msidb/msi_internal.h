// The inside of the MSI database layer: what a database handle holds, shared
// by the database, transform and summary code. Not for use outside platform/.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/byte_cursor.h"
#include "base/expected.h"
#include "formats/cfb/cfb.h"
#include "formats/msidb/msi.h"

namespace tarnsight::msi_detail {

// Column type bits as _Columns stores them.
inline constexpr uint16_t kTypeSizeMask = 0x00FF;
inline constexpr uint16_t kTypeLocalizable = 0x0200;
inline constexpr uint16_t kTypeKindMask = 0x0C00;
inline constexpr uint16_t kTypeLong = 0x0000;
inline constexpr uint16_t kTypeShort = 0x0400;
inline constexpr uint16_t kTypeStream = 0x0800;
inline constexpr uint16_t kTypeString = 0x0C00;
inline constexpr uint16_t kTypeNullable = 0x1000;
inline constexpr uint16_t kTypeKey = 0x2000;

inline constexpr size_t kMaxColumns = 32;
// Longest text a cell may hold, in UTF-16 units.
inline constexpr uint64_t kMaxCellUnits = 67108864;

struct ColumnDef {
  std::string name;
  uint16_t type = 0;
  uint16_t kind() const { return type & kTypeKindMask; }
  bool is_key() const { return (type & kTypeKey) != 0; }
  bool is_int() const { return kind() == kTypeLong || kind() == kTypeShort; }
  std::string type_text() const;
};

struct TableDef {
  std::string name;
  std::vector<ColumnDef> columns;
  bool dropped = false;  // dropped by the transform being applied; removed when it ends
  size_t key_count() const;
};

// One cell of an in-memory table. Str refers to the database's string pool;
// Stream names the storage (0 the database, k the k-th applied transform)
// that holds the cell's stream.
struct Value {
  enum Kind : uint8_t { Null, Int, Str, Stream };
  Kind kind = Null;
  int32_t i = 0;
  uint32_t s = 0;
  bool operator==(const Value&) const = default;
};

struct TableData {
  size_t ncols = 0;
  std::vector<Value> cells;  // row-major
  size_t rows() const { return ncols ? cells.size() / ncols : 0; }
  const Value* row(size_t r) const { return cells.data() + r * ncols; }
};

struct StringPool {
  uint32_t codepage = 0;
  bool long_refs = false;
  std::vector<std::string> strings{""};              // id 0 is the null string
  std::unordered_map<std::string, uint32_t> lookup;  // built on first intern

  uint32_t intern(const std::string& text);
  // Adds a string without looking for an equal one (for short-lived rows).
  uint32_t append(std::string text);
};

struct Storage {
  CompoundFile file;
  std::unordered_map<std::u16string, uint32_t> streams;  // raw root stream name -> entry
};

struct Overlay {
  std::vector<TableDef> tables;                       // catalogue order
  std::unordered_map<std::string, size_t> positions;  // name -> index in tables; first wins
  std::map<std::string, std::shared_ptr<const TableData>> changed;  // materialised by transforms
  std::shared_ptr<const TableData> transform_view;                  // the _TransformView rows

  const TableDef* find_table(std::string_view name) const;
  TableDef* find_table(std::string_view name);
  // Rebuilds the name index after `tables` changed.
  void index_tables();
};

struct Database {
  std::string path;
  bool patch = false;
  std::vector<Storage> storages;  // [0] the database itself
  StringPool pool;
  Overlay overlay;
  // The _Streams rows and their raw names, built on the first query.
  std::shared_ptr<const TableData> stream_rows;
  std::shared_ptr<const std::vector<std::u16string>> stream_raw;

  const TableDef* find_table(std::string_view name) const;
};

// A record field.
struct Field {
  Value::Kind kind = Value::Null;
  int32_t i = 0;
  std::string s;
  std::shared_ptr<const ByteSource> stream;
  uint64_t pos = 0;
  std::string error;  // why the last read of the stream failed
};

struct Record {
  std::vector<Field> fields;  // fields[0] is field 1
};

// Shapes of the virtual tables.
TableDef tables_def();
TableDef columns_def();
TableDef streams_def();
TableDef transform_view_def();

// Reads a storage's root stream listing.
Expected<Storage, std::string> load_storage(CompoundFile file);

// Reads _StringPool/_StringData of a storage.
Expected<StringPool, std::string> read_string_pool(const Storage& storage);

// A whole stream of a storage; `missing` is set when the storage lacks it.
Expected<Bytes, std::string> read_stream(const Storage& storage, const std::u16string& raw,
                                         bool* missing, uint64_t limit);

// The table's rows as they stand (base stream or transform overlay); errors
// carry a Windows Installer code.
Expected<std::shared_ptr<const TableData>, uint32_t> table_rows(const Database& db,
                                                                const TableDef& def);
// The same against another overlay of the same database.
Expected<std::shared_ptr<const TableData>, uint32_t> table_rows(const Database& db,
                                                                const Overlay& overlay,
                                                                const TableDef& def);

// A table of the database's own storage read in place: its stream and
// layout, its rows decoded a batch at a time, so that memory follows the rows
// a caller goes through rather than the table.
struct StoredTable {
  std::shared_ptr<const CfbStream> stream;  // none: the storage lacks the stream (no rows)
  std::vector<uint16_t> kinds;              // column kinds
  std::vector<uint64_t> starts;             // where each column's cells begin
  std::vector<size_t> widths;               // bytes per cell, by column
  bool long_refs = false;
  uint64_t rows = 0;
};

// The table's stream checked whole, as table_rows reads it (every byte
// readable, whole rows, string references inside the pool), without keeping
// its bytes; errors carry a Windows Installer code.
Expected<StoredTable, uint32_t> open_stored_table(const Database& db, const TableDef& def);

// Rows [first, first + count) of a stored table.
Expected<TableData, uint32_t> stored_rows(const StoredTable& table, const StringPool& pool,
                                          uint64_t first, size_t count);

// The cell as record text ("" for null, decimal for integers).
// One stored cell read at the cursor (`width` 3 for a long string reference);
// false for a string reference outside the pool. A short read leaves the
// cursor failed, for the caller to check once.
bool decode_cell(uint16_t kind, ByteCursor& cell, size_t width, const StringPool& pool,
                 uint32_t storage, Value& v);

std::string value_text(const Database& db, const Value& v);

// Opens a file as a compound file (110 when it can't be opened, 1620 when
// it is not a compound file).
Expected<CompoundFile, uint32_t> open_cfb_path(const std::string& path);

// Applies a transform; `conditions` as msi_database_apply_transform.
uint32_t apply_transform(Database& db, const std::string& path, uint32_t conditions);

}  // namespace tarnsight::msi_detail
