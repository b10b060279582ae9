// Databases, tables, views and records of the MSI layer.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/byte_cursor.h"
#include "base/utf16.h"
#include "base/utf8.h"
#include "formats/msidb/msi.h"
#include "formats/msidb/msi_internal.h"
#include "formats/msidb/msi_names.h"

namespace tarnsight {

namespace msi_detail {

namespace {

constexpr Clsid kClassDatabase = {0x84, 0x10, 0x0C, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
constexpr Clsid kClassPatch = {0x86, 0x10, 0x0C, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};

// Largest stream the layer reads whole (string data, table streams).
constexpr uint64_t kMaxWholeStream = uint64_t{1} << 31;

// Builds the shape of a table the code knows by itself. Key columns have to be listed first,
// because key_count stops at the first column that is not a key.
TableDef make_def(std::string name, std::initializer_list<std::pair<const char*, uint16_t>> cols) {
  TableDef d;
  d.name = std::move(name);
  for (const auto& [n, t] : cols) d.columns.push_back({n, t});
  return d;
}

// Catalogue column types: s64 key, i2 key, s64, i2.
constexpr uint16_t kS64Key = 0x0100 | kTypeString | kTypeKey | 64;
constexpr uint16_t kI2Key = 0x0100 | kTypeShort | kTypeKey | 2;
constexpr uint16_t kS64 = 0x0100 | kTypeString | 64;
constexpr uint16_t kI2 = 0x0100 | kTypeShort | 2;

}  // namespace

// A letter for the kind, then the declared size: kI2 reads "i2" and kS64 "s64". A capital letter
// means the column takes nulls, so a nullable string of size 0 reads "S0".
std::string ColumnDef::type_text() const {
  char letter;
  switch (kind()) {
    case kTypeLong:
    case kTypeShort:
      letter = 'i';
      break;
    case kTypeStream:
      letter = 'v';
      break;
    default:
      letter = (type & kTypeLocalizable) ? 'l' : 's';
  }
  if (type & kTypeNullable) letter = static_cast<char>(letter - 'a' + 'A');
  return std::string(1, letter) + std::to_string(type & kTypeSizeMask);
}

// Counts the leading key columns only; a key column after a non-key one is not counted. Stream
// names and the primary-key record are both built from this count, so the two agree on what a
// row's key is.
size_t TableDef::key_count() const {
  size_t n = 0;
  while (n < columns.size() && columns[n].is_key()) ++n;
  return n;
}

// Gives the id of a text and adds the text when the pool lacks it. Id 0 stands for the empty text,
// which cells read as null. The lookup is built on the first call, so a database that is only read
// doesn't pay for it; of equal strings in the pool, the first id wins.
uint32_t StringPool::intern(const std::string& text) {
  if (text.empty()) return 0;
  if (lookup.empty()) {
    for (uint32_t i = 1; i < strings.size(); ++i) lookup.emplace(strings[i], i);
  }
  auto it = lookup.find(text);
  if (it != lookup.end()) return it->second;
  strings.push_back(text);
  const uint32_t id = static_cast<uint32_t>(strings.size() - 1);
  lookup.emplace(text, id);
  return id;
}

// Adds a text without looking for an equal one, so the same text can have several ids. Code that
// compares values has to compare their texts, as value_text allows, and not their ids.
uint32_t StringPool::append(std::string text) {
  if (text.empty()) return 0;
  strings.push_back(std::move(text));
  const uint32_t id = static_cast<uint32_t>(strings.size() - 1);
  // An empty lookup is left empty: one entry in it would make intern take it for complete and miss
  // the strings added before. Once built, it has to follow each addition.
  if (!lookup.empty()) lookup.emplace(strings.back(), id);
  return id;
}

// The pointer goes into the tables vector and holds until that vector changes. Names are compared
// exactly, case included.
const TableDef* Overlay::find_table(std::string_view name) const {
  auto it = positions.find(std::string(name));
  return it == positions.end() ? nullptr : &tables[it->second];
}

TableDef* Overlay::find_table(std::string_view name) {
  auto it = positions.find(std::string(name));
  return it == positions.end() ? nullptr : &tables[it->second];
}

// Has to run after tables are added, removed or moved, since find_table trusts these positions
// without checking the name again. If two tables share a name, the first is the one found.
void Overlay::index_tables() {
  positions.clear();
  positions.reserve(tables.size());
  for (size_t i = 0; i < tables.size(); ++i) positions.emplace(tables[i].name, i);
}

const TableDef* Database::find_table(std::string_view name) const {
  return overlay.find_table(name);
}

TableDef tables_def() { return make_def("_Tables", {{"Name", kS64Key}}); }
// read_catalogue and catalogue_rows use these four columns by position, so their order is fixed. A
// stored row takes 2 + 2 + 2 + 2 = 8 bytes, or 3 + 2 + 3 + 2 = 10 when string references are long.
TableDef columns_def() {
  return make_def("_Columns",
                  {{"Table", kS64Key}, {"Number", kI2Key}, {"Name", kS64}, {"Type", kI2}});
}
TableDef streams_def() {
  return make_def("_Streams", {{"Name", 0x0100 | kTypeString | kTypeKey | 62},
                               {"Data", 0x0100 | kTypeStream | kTypeNullable}});
}
// The first three columns form the key, and Row is a key that may be null. The sizes of 0 show up
// as "S0" in the column types.
TableDef transform_view_def() {
  const uint16_t s0 = 0x0100 | kTypeString | kTypeNullable;
  return make_def("_TransformView", {{"Table", kS64Key},
                                     {"Column", kS64Key},
                                     {"Row", s0 | kTypeKey},
                                     {"Data", s0},
                                     {"Current", s0}});
}

// Keeps two failures apart: a path that can't be opened gives 110, while a file that opens but is
// not a readable compound file gives 1620. The source is shared, so it lives as long as the
// compound file and its streams.
Expected<CompoundFile, uint32_t> open_cfb_path(const std::string& path) {
  auto src = open_file_source(path);
  if (!src) return unexpected(kMsiOpenFailed);
  auto cf = open_compound_file(std::make_shared<FileSource>(std::move(*src)));
  if (!cf) return unexpected(kMsiPackageInvalid);
  return std::move(*cf);
}

// Maps the raw names of the streams directly under the root to their entry ids. Streams inside
// substorages are left out, and a broken directory tree fails the whole load.
Expected<Storage, std::string> load_storage(CompoundFile file) {
  Storage st{std::move(file), {}};
  auto kids = st.file.children(0);
  if (!kids) return unexpected(std::move(kids).error());
  for (uint32_t k : *kids) {
    const CfbEntry& e = st.file.entries()[k];
    if (e.type == CfbType::Stream) st.streams.emplace(e.name, k);
  }
  return st;
}

// An absent stream is no error here: it gives empty bytes and sets `missing`, which tells it from
// a stream that is present but empty. The pool and catalogue readers refuse absence, while
// table_rows takes it as a table without rows.
Expected<Bytes, std::string> read_stream(const Storage& storage, const std::u16string& raw,
                                         bool* missing, uint64_t limit) {
  *missing = false;
  auto it = storage.streams.find(raw);
  if (it == storage.streams.end()) {
    *missing = true;
    return Bytes{};
  }
  auto s = storage.file.open_stream(it->second);
  if (!s) return unexpected(std::move(s).error());
  auto bytes = s->read_all(limit);
  if (!bytes) return unexpected(bytes.error().text());
  return std::move(*bytes);
}

namespace {

// A string of 65,536 bytes or more takes two pool entries and one string id.
// Windows Installer writes (0, refcount) then (low length, high length);
// msibuild writes (0, high length) then (low length, refcount).
enum class LongPairOrder { Windows, Msibuild };

// What a trial walk over the pool finds out before any string is decoded.
struct PoolLayout {
  bool has_long = false;
  bool cut = false;    // the pool ends inside a pair
  uint64_t total = 0;  // the lengths added up
};

struct PoolEntry {
  uint64_t length = 0;
  bool is_long = false;
};

// The pool entry at the cursor: one pair, or two for a long string. The
// cursor fails when the pool ends inside the entry.
PoolEntry next_pool_entry(ByteCursor& c, LongPairOrder order) {
  // The braces read the length first and the second word after it. A pair (0, 0) is an empty slot
  // that still takes an id; (0, nonzero) opens a long string.
  PoolEntry e{c.u16(), false};
  const uint16_t second = c.u16();
  if (e.length == 0 && second != 0) {
    e.is_long = true;
    const uint64_t low = c.u16();
    const uint16_t high_word = c.u16();
    // A string of 70,000 bytes is 1 * 65,536 + 4,464. Windows order stores it as (0, refcount)
    // (4464, 1), the other as (0, 1) (4464, refcount). With a refcount of 3, the second form read
    // in Windows order would give 3 * 65,536 + 4,464 = 201,072, which is how the sum of lengths
    // exposes a wrong order.
    const uint64_t high = order == LongPairOrder::Windows ? high_word : second;
    e.length = (high << 16) + low;
  }
  return e;
}

// Walks the pool without touching the string data. The first 4 bytes hold the codepage and the
// flags, and up to 3 bytes left over at the end are ignored.
PoolLayout pool_layout(const Bytes& pool, LongPairOrder order) {
  PoolLayout out;
  ByteCursor c(pool, 4);
  while (c.remaining() >= 4) {
    const PoolEntry e = next_pool_entry(c, order);
    if (e.is_long) out.has_long = true;
    // The loop makes sure of one pair only. A long string opened by the last pair runs past the
    // end, and this check catches it.
    if (!c.ok()) {
      out.cut = true;
      return out;
    }
    out.total += e.length;
  }
  return out;
}

}  // namespace

// Decodes the whole pool into texts indexed by string id. Both streams have to be there: the pool
// gives the lengths, and the data holds the bytes one after another, with no separators.
Expected<StringPool, std::string> read_string_pool(const Storage& storage) {
  bool missing_pool = false, missing_data = false;
  auto pool = read_stream(storage, msi_encode_stream_name("_StringPool", true), &missing_pool,
                          kMaxWholeStream);
  if (!pool) return unexpected(std::move(pool).error());
  auto data = read_stream(storage, msi_encode_stream_name("_StringData", true), &missing_data,
                          kMaxWholeStream);
  if (!data) return unexpected(std::move(data).error());
  if (missing_pool || missing_data || pool->size() < 4) {
    return unexpected(std::string("the string pool is missing"));
  }
  // The order of long-string pairs is decided once for the whole pool: the one
  // whose lengths add up to the size of the data.
  LongPairOrder order = LongPairOrder::Windows;
  const PoolLayout windows = pool_layout(*pool, LongPairOrder::Windows);
  // Which pairs open a long string doesn't depend on the order, so a pool cut in one order is cut
  // in the other too and needs no second try.
  if (windows.cut) return unexpected(std::string("the string pool is damaged"));
  // Without long strings both orders read alike, so there is nothing to decide. Data longer than
  // the sum of the lengths is then accepted, and data that is too short is caught in the loop
  // below.
  if (windows.has_long && windows.total != data->size()) {
    const PoolLayout msibuild = pool_layout(*pool, LongPairOrder::Msibuild);
    if (msibuild.total != data->size()) {
      return unexpected(std::string("the string pool's lengths do not add up to its data"));
    }
    order = LongPairOrder::Msibuild;
  }
  StringPool out;
  ByteCursor c(*pool);
  out.codepage = c.u16();
  // The top bit of the second word says that string references in table cells take 3 bytes and not
  // 2.
  out.long_refs = (c.u16() & 0x8000) != 0;
  // An upper bound for the reservation, since a long string uses two pairs for one id.
  const size_t entries = (pool->size() - 4) / 4;
  out.strings.reserve(entries + 1);
  uint64_t offset = 0;
  while (c.remaining() >= 4) {
    const uint64_t len = next_pool_entry(c, order).length;
    if (!c.ok()) return unexpected(std::string("the string pool is damaged"));
    // offset never exceeds the data size, so the subtraction can't wrap, whereas offset + len
    // would need its own overflow check.
    if (len > data->size() - offset) {
      return unexpected(std::string("the string pool is longer than its data"));
    }
    // Empty entries are stored too. Skipping one would shift each later id and make cells point at
    // the wrong text.
    out.strings.push_back(msi_decode_codepage(
        std::string_view(reinterpret_cast<const char*>(data->data()) + offset, len), out.codepage));
    offset += len;
  }
  return out;
}

namespace {

// Bytes per cell of each column: string references take 2 or 3 bytes.
std::vector<size_t> cell_widths(const TableDef& def, bool long_refs) {
  // Long integers take 4 bytes; short integers and stream cells take 2. The widths follow the
  // column order and, added up, give the size of a stored row.
  std::vector<size_t> width;
  for (const auto& c : def.columns) {
    width.push_back(c.kind() == kTypeLong ? 4
                                          : (c.kind() == kTypeString ? (long_refs ? 3 : 2) : 2));
  }
  return width;
}

// Decodes column-major table bytes against the pool. `storage` is the
// storage stream cells refer to.
Expected<TableData, uint32_t> decode_table(const Bytes& bytes, const TableDef& def,
                                           const StringPool& pool, uint32_t storage) {
  // The stream holds all cells of the first column, then all of the second, while TableData keeps
  // rows together. With 2 columns and 3 rows, the fourth cell read is row 0 of column 1 and lands
  // in cells[1].
  const std::vector<size_t> width = cell_widths(def, pool.long_refs);
  size_t row_width = 0;
  for (size_t w : width) row_width += w;
  TableData t;
  t.ncols = def.columns.size();
  // Also keeps the division below from meeting a row width of 0, as a table without columns has.
  if (bytes.empty() || row_width == 0) return t;
  // The row count is not stored anywhere; it follows from the size, so a remainder means that the
  // bytes and the column definitions disagree.
  if (bytes.size() % row_width != 0) return unexpected(kMsiFunctionFailed);
  const size_t rows = bytes.size() / row_width;
  t.cells.resize(rows * t.ncols);
  ByteCursor cells(bytes);
  for (size_t c = 0; c < t.ncols; ++c) {
    const uint16_t kind = def.columns[c].kind();
    for (size_t r = 0; r < rows; ++r) {
      if (!decode_cell(kind, cells, width[c], pool, storage, t.cells[r * t.ncols + c])) {
        return unexpected(kMsiFunctionFailed);
      }
    }
  }
  if (!cells.ok()) return unexpected(kMsiFunctionFailed);
  return t;
}

// Reads _Tables and _Columns into the catalogue.
Expected<std::vector<TableDef>, std::string> read_catalogue(const Storage& st, StringPool& pool) {
  // Lists the tables first, then hands each column to its table. The two streams are decoded with
  // built-in shapes, because the catalogue that describes tables is what they hold. The pool has
  // to be loaded before, since names are stored as string ids.
  bool missing_t = false, missing_c = false;
  auto tb = read_stream(st, msi_encode_stream_name("_Tables", true), &missing_t, kMaxWholeStream);
  if (!tb) return unexpected(std::move(tb).error());
  auto cb = read_stream(st, msi_encode_stream_name("_Columns", true), &missing_c, kMaxWholeStream);
  if (!cb) return unexpected(std::move(cb).error());
  if (missing_t || missing_c) return unexpected(std::string("the table catalogue is missing"));
  auto tables = decode_table(*tb, tables_def(), pool, 0);
  auto columns = decode_table(*cb, columns_def(), pool, 0);
  if (!tables || !columns) return unexpected(std::string("the table catalogue is damaged"));
  std::vector<TableDef> out;
  std::unordered_map<std::string, size_t> index;
  for (size_t r = 0; r < tables->rows(); ++r) {
    const Value& v = tables->row(r)[0];
    if (v.kind != Value::Str) continue;
    const std::string& name = pool.strings[v.s];
    // A name listed twice keeps its first place, so the columns below all go to one definition.
    if (index.count(name)) continue;
    index.emplace(name, out.size());
    out.push_back({name, {}});
  }
  // Columns by table, in Number order.
  std::vector<std::vector<std::pair<int32_t, ColumnDef>>> cols(out.size());
  for (size_t r = 0; r < columns->rows(); ++r) {
    const Value* row = columns->row(r);
    // A row with a null in one of its four cells can't describe a column and is passed over, as is
    // one for a table that _Tables doesn't list.
    if (row[0].kind != Value::Str || row[1].kind != Value::Int || row[2].kind != Value::Str ||
        row[3].kind != Value::Int) {
      continue;
    }
    auto it = index.find(pool.strings[row[0].s]);
    if (it == index.end()) continue;
    // decode_cell has already taken the 0x8000 bias off, so a stored 0x8D48 arrives as 0x0D48. The
    // mask brings a negative result back into 16 bits.
    cols[it->second].push_back(
        {row[1].i, {pool.strings[row[2].s], static_cast<uint16_t>(row[3].i & 0xFFFF)}});
  }
  for (size_t t = 0; t < out.size(); ++t) {
    auto& c = cols[t];
    if (c.size() > kMaxColumns) {
      return unexpected("the table " + out[t].name + " has more than 32 columns");
    }
    // Table bytes are laid out in Number order, so a wrong order here would misread each row. The
    // numbers only sort: 1 and 3 become positions 0 and 1, and equal numbers keep their stored
    // order.
    std::stable_sort(c.begin(), c.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [n, def] : c) out[t].columns.push_back(std::move(def));
  }
  return out;
}

}  // namespace

Expected<std::shared_ptr<const TableData>, uint32_t> table_rows(const Database& db,
                                                                const TableDef& def) {
  return table_rows(db, db.overlay, def);
}

// Rows that a transform changed take precedence over the stored stream. The overlay is a
// parameter, so a caller can read against another one than the database's current overlay. A table
// in the catalogue without a stream gives zero rows, because read_stream returns empty bytes for
// it.
Expected<std::shared_ptr<const TableData>, uint32_t> table_rows(const Database& db,
                                                                const Overlay& overlay,
                                                                const TableDef& def) {
  if (auto it = overlay.changed.find(def.name); it != overlay.changed.end()) {
    return it->second;
  }
  bool missing = false;
  auto bytes = read_stream(db.storages[0], msi_encode_stream_name(def.name, true), &missing,
                           kMaxWholeStream);
  if (!bytes) return unexpected(kMsiFunctionFailed);
  auto t = decode_table(*bytes, def, db.pool, 0);
  if (!t) return unexpected(t.error());
  return std::make_shared<const TableData>(std::move(*t));
}

namespace {

// One MiB, the most that open_stored_table holds in memory while it checks a table of up to 2 GiB.
constexpr size_t kCheckPiece = 1 << 20;

}  // namespace

// Prepares a table for reading in place: it works out where each column starts and checks the
// whole stream once, but keeps no rows. Where it returns early without an error, `stream` stays
// empty, and stored_rows takes that as a table without rows.
Expected<StoredTable, uint32_t> open_stored_table(const Database& db, const TableDef& def) {
  StoredTable t;
  t.long_refs = db.pool.long_refs;
  t.widths = cell_widths(def, t.long_refs);
  for (const auto& c : def.columns) t.kinds.push_back(c.kind());
  const Storage& storage = db.storages[0];
  auto it = storage.streams.find(msi_encode_stream_name(def.name, true));
  if (it == storage.streams.end()) return t;
  auto opened = storage.file.open_stream(it->second);
  if (!opened) return unexpected(kMsiFunctionFailed);
  auto stream = std::make_shared<const CfbStream>(std::move(*opened));
  const uint64_t length = stream->len();
  size_t row_width = 0;
  for (size_t w : t.widths) row_width += w;
  if (length > kMaxWholeStream) return unexpected(kMsiFunctionFailed);
  if (length == 0 || row_width == 0) return t;
  if (length % row_width != 0) return unexpected(kMsiFunctionFailed);
  t.rows = length / row_width;
  uint64_t start = 0;
  // Each column starts where the one before it ends. With 10 rows and widths 2, 4 and 2 the starts
  // are 0, 20 and 60, and the stream is 80 bytes long.
  for (size_t w : t.widths) {
    t.starts.push_back(start);
    start += t.rows * w;
  }
  // Every byte once, a piece at a time: a stream the file cuts short, or a
  // reference outside the pool, fails the table as it always has.
  Bytes piece(static_cast<size_t>(std::min<uint64_t>(length, kCheckPiece)));
  for (size_t c = 0; c < t.widths.size(); ++c) {
    const size_t w = t.widths[c];
    const uint64_t cells = t.rows;
    // Pieces hold whole cells, so no reference is split between two reads. At width 3, a full
    // piece takes 349,525 cells, or 1,048,575 bytes.
    const uint64_t per_piece = std::max<uint64_t>(1, piece.size() / w);
    for (uint64_t done = 0; done < cells;) {
      const uint64_t n = std::min(per_piece, cells - done);
      const auto bytes = static_cast<size_t>(n * w);
      if (!stream->read_exact_at(t.starts[c] + done * w, std::span(piece.data(), bytes))) {
        return unexpected(kMsiFunctionFailed);
      }
      // A reference outside the pool is the one thing decode_cell refuses; the other kinds accept
      // every bit pattern, so reading their bytes is check enough.
      if (t.kinds[c] == kTypeString) {
        Value v;
        ByteCursor refs(std::span(piece.data(), bytes));
        for (uint64_t k = 0; k < n; ++k) {
          if (!decode_cell(kTypeString, refs, w, db.pool, 0, v)) {
            return unexpected(kMsiFunctionFailed);
          }
        }
        if (!refs.ok()) return unexpected(kMsiFunctionFailed);
      }
      done += n;
    }
  }
  t.stream = std::move(stream);
  return t;
}

// Decodes up to `count` rows from row `first` with one read per column. A start past the last row
// gives an empty result, not an error, and a count that is too large is cut to the rows that
// remain.
Expected<TableData, uint32_t> stored_rows(const StoredTable& table, const StringPool& pool,
                                          uint64_t first, size_t count) {
  TableData out;
  out.ncols = table.widths.size();
  if (!table.stream || first >= table.rows) return out;
  count = static_cast<size_t>(std::min<uint64_t>(count, table.rows - first));
  out.cells.resize(count * out.ncols);
  Bytes piece;
  for (size_t c = 0; c < out.ncols; ++c) {
    const size_t w = table.widths[c];
    piece.resize(count * w);
    // With the starts 0, 20 and 60 from above and widths 2, 4 and 2, row 4 of the middle column
    // lies at 20 + 4 * 4 = 36.
    if (!table.stream->read_exact_at(table.starts[c] + first * w, piece)) {
      return unexpected(kMsiFunctionFailed);
    }
    ByteCursor cells(piece);
    for (size_t r = 0; r < count; ++r) {
      if (!decode_cell(table.kinds[c], cells, w, pool, 0, out.cells[r * out.ncols + c])) {
        return unexpected(kMsiFunctionFailed);
      }
    }
    if (!cells.ok()) return unexpected(kMsiFunctionFailed);
  }
  return out;
}

// The single place that gives stored bits their meaning, shared by whole-table and batch reading
// so that both see the same values. It moves the cursor by one cell and leaves a cursor that ran
// out for the caller to notice.
bool decode_cell(uint16_t kind, ByteCursor& cell, size_t width, const StringPool& pool,
                 uint32_t storage, Value& v) {
  // Clears what the caller's value held before; a stored 0 then stays null in each branch below.
  v = {};
  if (kind == kTypeString) {
    uint32_t id = cell.u16();
    if (width == 3) id |= static_cast<uint32_t>(cell.u8()) << 16;
    // Code that later indexes pool.strings with a value's id doesn't check the range again; it
    // relies on this line.
    if (id >= pool.strings.size()) return false;
    if (id != 0 && !pool.strings[id].empty()) v = {Value::Str, 0, id};
  } else if (kind == kTypeShort) {
    // Stored with 0x8000 added, so that 0 is free to mean null: 0x8001 is 1 and 0x7FFF is -1.
    const uint16_t raw = cell.u16();
    if (raw != 0) v = {Value::Int, static_cast<int32_t>(raw) - 0x8000, 0};
  } else if (kind == kTypeLong) {
    // The same scheme in 32 bits: flipping the top bit turns 0x80000001 into 1 and 0x7FFFFFFF into
    // -1.
    const uint32_t raw = cell.u32();
    if (raw != 0) v = {Value::Int, static_cast<int32_t>(raw ^ 0x80000000u), 0};
  } else {
    // The cell only says that a stream exists. Its name comes from the row's keys
    // (stream_name_of), so the value keeps the index of the storage to look in, not a string id.
    if (cell.u16() != 0) v = {Value::Stream, 0, storage};
  }
  return true;
}

// The text form used for WHERE comparisons and stream names. Nulls and streams give an empty text.
std::string value_text(const Database& db, const Value& v) {
  switch (v.kind) {
    case Value::Int:
      return std::to_string(v.i);
    case Value::Str:
      return db.pool.strings[v.s];
    default:
      return {};
  }
}

// ---- views ----

struct Query {
  // The parsed form of the one statement supported: column names, a table, and at most one "column
  // = literal" condition.
  std::vector<std::string> columns;  // empty: *
  std::string table;
  std::optional<std::pair<std::string, std::string>> where;
};

namespace {

// The text comes without its quotes; `kind` keeps a quoted name apart from a bare word and from a
// literal.
struct Token {
  enum Kind { Word, Quoted, Literal, Symbol, End } kind;
  std::string text;
};

// Splits the statement and fails on a character outside the small grammar, such as "<", "(" or
// "?". The End token at the back lets parse look at the next token without a bounds check.
bool tokenize(std::string_view sql, std::vector<Token>& out) {
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (c == '`') {
      const size_t e = sql.find('`', i + 1);
      if (e == std::string_view::npos) return false;
      out.push_back({Token::Quoted, std::string(sql.substr(i + 1, e - i - 1))});
      i = e + 1;
    } else if (c == '\'') {
      std::string lit;
      ++i;
      for (;;) {
        if (i >= sql.size()) return false;
        if (sql[i] == '\'') {
          // Two quotes in a row stand for one inside the literal: 'it''s' gives it's.
          if (i + 1 < sql.size() && sql[i + 1] == '\'') {
            lit.push_back('\'');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        lit.push_back(sql[i++]);
      }
      out.push_back({Token::Literal, std::move(lit)});
    } else if (c == '*' || c == ',' || c == '=') {
      out.push_back({Token::Symbol, std::string(1, c)});
      ++i;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.') {
      // A dot stays inside the word, so "File.Name" is one token and is later compared as a whole
      // with the column names.
      size_t e = i;
      while (e < sql.size() &&
             (std::isalnum(static_cast<unsigned char>(sql[e])) || sql[e] == '_' || sql[e] == '.')) {
        ++e;
      }
      out.push_back({Token::Word, std::string(sql.substr(i, e - i))});
      i = e;
    } else {
      return false;
    }
  }
  out.push_back({Token::End, {}});
  return true;
}

// `kw` has to be in capitals, since only the token's side is folded. A quoted word is never a
// keyword, which lets a table be called `Select`.
bool keyword(const Token& t, std::string_view kw) {
  if (t.kind != Token::Word || t.text.size() != kw.size()) return false;
  for (size_t i = 0; i < kw.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(t.text[i])) != kw[i]) return false;
  }
  return true;
}

bool identifier(const Token& t) {
  return t.kind == Token::Quoted || (t.kind == Token::Word && !keyword(t, "SELECT") &&
                                     !keyword(t, "FROM") && !keyword(t, "WHERE"));
}

// Reads SELECT, then * or a column list, FROM, a table and an optional WHERE. The index can't run
// past the End token: each step moves on only after a match or returns at once, and only the last
// check accepts End.
std::optional<Query> parse(std::string_view sql) {
  std::vector<Token> tk;
  if (!tokenize(sql, tk)) return std::nullopt;
  size_t i = 0;
  Query q;
  if (!keyword(tk[i++], "SELECT")) return std::nullopt;
  if (tk[i].kind == Token::Symbol && tk[i].text == "*") {
    ++i;
  } else {
    for (;;) {
      if (!identifier(tk[i])) return std::nullopt;
      q.columns.push_back(tk[i++].text);
      if (tk[i].kind == Token::Symbol && tk[i].text == ",") {
        ++i;
        continue;
      }
      break;
    }
  }
  if (!keyword(tk[i++], "FROM")) return std::nullopt;
  if (!identifier(tk[i])) return std::nullopt;
  q.table = tk[i++].text;
  if (keyword(tk[i], "WHERE")) {
    ++i;
    if (!identifier(tk[i])) return std::nullopt;
    std::string col = tk[i++].text;
    if (!(tk[i].kind == Token::Symbol && tk[i].text == "=")) return std::nullopt;
    ++i;
    // The right side has to be a quoted literal, even for an integer column: '1' is accepted, a
    // bare 1 is not.
    if (tk[i].kind != Token::Literal) return std::nullopt;
    q.where = std::pair{std::move(col), tk[i++].text};
  }
  // Refuses whatever follows, such as AND or ORDER BY, so that no part of a query is silently
  // dropped.
  if (tk[i].kind != Token::End) return std::nullopt;
  return q;
}

}  // namespace

// A query bound to its table, plus the position of the reading. Opening fills `def`, `select` and
// `where`; executing sets `data` or `stored`, never both, and fetching moves `next`. The shared
// pointer keeps the pool and the storages alive after the database handle is closed.
struct View {
  std::shared_ptr<const Database> db;
  TableDef def;
  std::vector<size_t> select;  // column indexes
  std::optional<std::pair<size_t, std::string>> where;
  std::shared_ptr<const TableData> data;  // rows held whole (virtual or transformed tables)
  std::optional<StoredTable> stored;      // else rows read in place, a batch at a time
  TableData batch;
  uint64_t batch_first = 0;
  std::shared_ptr<const std::vector<std::u16string>> virtual_raw;  // _Streams: raw names
  uint64_t next = 0;
  bool executed = false;
};

namespace {

// Rows of the catalogue and stream listings, built on demand.
std::shared_ptr<const TableData> catalogue_rows(Database& db, const std::string& which,
                                                View& view) {
  // Cells hold string ids, so names have to enter the pool before a row can show them. _Tables and
  // _Columns are rebuilt from the overlay on each execution and so show the tables as transforms
  // left them.
  auto t = std::make_shared<TableData>();
  if (which == "_Tables") {
    t->ncols = 1;
    for (const auto& d : db.overlay.tables) {
      t->cells.push_back({Value::Str, 0, db.pool.append(d.name)});
    }
  } else if (which == "_Columns") {
    t->ncols = 4;
    for (const auto& d : db.overlay.tables) {
      for (size_t c = 0; c < d.columns.size(); ++c) {
        t->cells.push_back({Value::Str, 0, db.pool.append(d.name)});
        // Numbers come from the position, counted from 1, and not from what the file stored, so
        // gaps in the stored numbers don't appear.
        t->cells.push_back({Value::Int, static_cast<int32_t>(c + 1), 0});
        t->cells.push_back({Value::Str, 0, db.pool.append(d.columns[c].name)});
        t->cells.push_back({Value::Int, static_cast<int32_t>(d.columns[c].type), 0});
      }
    }
  } else if (which == "_Streams") {
    // The listing of the database's own storage never changes: built once,
    // so that repeated queries neither repeat the walk nor grow the pool.
    if (!db.stream_rows) {
      t->ncols = 2;
      auto raw = std::make_shared<std::vector<std::u16string>>();
      const Storage& st = db.storages[0];
      auto kids = st.file.children(0);
      if (kids) {
        for (uint32_t k : *kids) {
          const CfbEntry& e = st.file.entries()[k];
          if (e.type != CfbType::Stream || e.name.empty()) continue;
          // Leaves out table streams, which carry the prefix, and property sets such as the
          // summary information, whose names start with the character 5.
          if (e.name[0] == kMsiTablePrefix || e.name[0] == 0x0005) continue;
          const std::string name = msi_decode_stream_name(e.name);
          // Names and rows are added in pairs: stream_name_of uses the row index to pick the raw
          // name.
          raw->push_back(e.name);
          t->cells.push_back({Value::Str, 0, db.pool.append(name)});
          t->cells.push_back({Value::Stream, 0, 0});
        }
      }
      db.stream_rows = t;
      db.stream_raw = std::move(raw);
    }
    view.virtual_raw = db.stream_raw;
    return db.stream_rows;
  }
  return t;
}

}  // namespace

}  // namespace msi_detail

using namespace msi_detail;

// Loads in a fixed order: the class check, the storage, the string pool, then the catalogue, whose
// names are pool ids. Rows are not read until a view asks for them. The output handle is emptied
// first and filled last, so a failure leaves it empty.
uint32_t msi_open_database(const std::string& path, uint32_t persist, MsiHandle* database) {
  if (!database) return kMsiInvalidParameter;
  database->close();
  if (persist != kMsiOpenReadOnly && persist != kMsiOpenPatchFile) return kMsiInvalidParameter;
  auto cf = open_cfb_path(path);
  if (!cf) return cf.error();
  const Clsid& want = persist == kMsiOpenPatchFile ? kClassPatch : kClassDatabase;
  // The whole class id has to match the mode, so a patch opened as a package, or the reverse, is
  // refused.
  if (cf->root().clsid != want) return kMsiPackageInvalid;
  auto db = std::make_shared<Database>();
  db->path = path;
  db->patch = persist == kMsiOpenPatchFile;
  auto st = load_storage(std::move(*cf));
  if (!st) return kMsiPackageInvalid;
  // Index 0 is the database's own storage, where stored tables and the _Streams listing are read
  // from.
  db->storages.push_back(std::move(*st));
  auto pool = read_string_pool(db->storages[0]);
  if (!pool) return kMsiPackageInvalid;
  db->pool = std::move(*pool);
  auto cat = read_catalogue(db->storages[0], db->pool);
  if (!cat) return kMsiPackageInvalid;
  db->overlay.tables = std::move(*cat);
  db->overlay.index_tables();
  *database = MsiHandle(MsiHandleKind::Database, std::move(db));
  return kMsiSuccess;
}

uint32_t msi_database_apply_transform(const MsiHandle& database, const std::string& path,
                                      uint32_t error_conditions) {
  auto* db = database.get<Database>(MsiHandleKind::Database);
  if (!db) return kMsiInvalidHandle;
  return apply_transform(*db, path, error_conditions);
}

namespace {

// The shape of a table by name, virtual tables included.
std::optional<TableDef> shape_of(const Database& db, std::string_view name) {
  // The built-in names are tried first, so a catalogue entry of the same name can't replace them.
  // _TransformView exists only while the overlay holds one.
  if (name == "_Tables") return tables_def();
  if (name == "_Columns") return columns_def();
  if (name == "_Streams") return streams_def();
  if (name == "_TransformView") {
    if (!db.overlay.transform_view) return std::nullopt;
    return transform_view_def();
  }
  if (const TableDef* d = db.find_table(name)) return *d;
  return std::nullopt;
}

// Exact match, case included; the first of equal names wins.
std::optional<size_t> column_index(const TableDef& def, std::string_view name) {
  for (size_t i = 0; i < def.columns.size(); ++i) {
    if (def.columns[i].name == name) return i;
  }
  return std::nullopt;
}

}  // namespace

// Checks the query and resolves its names to column indexes, but reads no rows; msi_view_execute
// has to follow before a fetch. An unknown table or column gives the same 1615 as bad syntax.
uint32_t msi_database_open_view(const MsiHandle& database, std::string_view sql, MsiHandle* view) {
  if (!view) return kMsiInvalidParameter;
  view->close();
  auto* db = database.get<Database>(MsiHandleKind::Database);
  if (!db) return kMsiInvalidHandle;
  auto q = parse(sql);
  if (!q) return kMsiBadQuerySyntax;
  auto def = shape_of(*db, q->table);
  if (!def) return kMsiBadQuerySyntax;
  auto v = std::make_shared<View>();
  v->def = *def;
  if (q->columns.empty()) {
    for (size_t i = 0; i < def->columns.size(); ++i) v->select.push_back(i);
  } else {
    for (const auto& c : q->columns) {
      auto idx = column_index(*def, c);
      if (!idx) return kMsiBadQuerySyntax;
      // The order of the query becomes the order of the record's fields, and a column named twice
      // gives two fields.
      v->select.push_back(*idx);
    }
  }
  if (q->where) {
    auto idx = column_index(*def, q->where->first);
    if (!idx) return kMsiBadQuerySyntax;
    v->where = std::pair{*idx, q->where->second};
  }
  // The view keeps the database alive, as a Windows Installer view does.
  v->db = std::static_pointer_cast<const Database>(database.share());
  *view = MsiHandle(MsiHandleKind::View, std::move(v));
  return kMsiSuccess;
}

uint32_t msi_view_execute(const MsiHandle& view) {
  auto* v = view.get<View>(MsiHandleKind::View);
  if (!v) return kMsiInvalidHandle;
  // The object was created non-const, so the cast is legal. It is needed because catalogue
  // listings add to the pool and cache the stream list. Views of one database share that state, so
  // their calls have to be serialised.
  Database& db = const_cast<Database&>(*v->db);
  const std::string& name = v->def.name;
  v->virtual_raw.reset();
  v->data.reset();
  v->stored.reset();
  // An old batch has to go: fetch would find row 0 inside it and return rows of the previous
  // execution.
  v->batch = {};
  if (name == "_Tables" || name == "_Columns" || name == "_Streams") {
    v->data = catalogue_rows(db, name, *v);
  } else if (name == "_TransformView") {
    v->data = db.overlay.transform_view;
  } else {
    // Looked up again, as the overlay may have changed since the view was opened.
    const TableDef* def = db.find_table(name);
    if (!def) return kMsiBadQuerySyntax;
    if (auto it = db.overlay.changed.find(def->name); it != db.overlay.changed.end()) {
      v->data = it->second;
    } else {
      auto stored = open_stored_table(db, *def);
      if (!stored) return stored.error();
      v->stored = std::move(*stored);
    }
  }
  // Executing again starts over from the first row.
  v->next = 0;
  v->executed = true;
  return kMsiSuccess;
}

namespace {

// Rows a view of a stored table decodes at a time.
constexpr size_t kFetchBatch = 4096;

// The name of the stream a cell of `row` refers to.
std::u16string stream_name_of(const Database& db, const View& v, uint64_t row_index,
                              const Value* row) {
  // Other tables join the table name and the key values with dots: a row of Icon with the key
  // app.exe refers to "Icon.app.exe". An empty key adds its dot all the same.
  if (v.def.name == "_Streams") return (*v.virtual_raw)[static_cast<size_t>(row_index)];
  std::string name = v.def.name;
  const size_t keys = v.def.key_count();
  for (size_t k = 0; k < keys; ++k) {
    name += '.';
    name += value_text(db, row[k]);
  }
  return msi_encode_stream_name(name, false);
}

}  // namespace

// Returns the next row that meets the condition as a record of its own. The record copies its
// texts and shares its streams, so it outlives the view. After the last row the handle stays empty
// and the code is 259.
uint32_t msi_view_fetch(const MsiHandle& view, MsiHandle* record) {
  if (!record) return kMsiInvalidParameter;
  record->close();
  auto* v = view.get<View>(MsiHandleKind::View);
  if (!v) return kMsiInvalidHandle;
  if (!v->executed || (!v->data && !v->stored)) return kMsiFunctionFailed;
  const Database& db = *v->db;
  const uint64_t rows = v->stored ? v->stored->rows : v->data->rows();
  while (v->next < rows) {
    // Moves on before the row is read, so a row that fails is not tried again by the next call.
    const uint64_t r = v->next++;
    const Value* row = nullptr;
    if (v->stored) {
      // Rows 0 to 4,095 come from the first batch; asking for row 4,096 loads the next one. An
      // empty batch contains no row, so the first fetch loads too.
      if (r < v->batch_first || r >= v->batch_first + v->batch.rows()) {
        auto batch = stored_rows(*v->stored, db.pool, r, kFetchBatch);
        if (!batch) return batch.error();
        v->batch = std::move(*batch);
        v->batch_first = r;
      }
      row = v->batch.row(static_cast<size_t>(r - v->batch_first));
    } else {
      row = v->data->row(static_cast<size_t>(r));
    }
    if (v->where) {
      // Compared as text: '5' matches the integer 5, '05' does not, and '' matches a null.
      if (value_text(db, row[v->where->first]) != v->where->second) continue;
    }
    auto rec = std::make_shared<Record>();
    rec->fields.resize(v->select.size());
    for (size_t i = 0; i < v->select.size(); ++i) {
      const Value& val = row[v->select[i]];
      Field& f = rec->fields[i];
      f.kind = val.kind;
      if (val.kind == Value::Int) {
        f.i = val.i;
      } else if (val.kind == Value::Str) {
        f.s = db.pool.strings[val.s];
      } else if (val.kind == Value::Stream) {
        // A stream the storage lacks reads as null.
        f.kind = Value::Null;
        // For a stream value, `s` is an index into storages, so it is checked against them and not
        // against the pool.
        if (val.s >= db.storages.size()) continue;
        const Storage& st = db.storages[val.s];
        auto it = st.streams.find(stream_name_of(db, *v, r, row));
        if (it == st.streams.end()) continue;
        auto s = st.file.open_stream(it->second);
        // A stream that is present but damaged fails the fetch, unlike an absent one.
        if (!s) return kMsiFunctionFailed;
        f.kind = Value::Stream;
        f.stream = std::make_shared<CfbStream>(std::move(*s));
      }
    }
    *record = MsiHandle(MsiHandleKind::Record, std::move(rec));
    return kMsiSuccess;
  }
  return kMsiNoMoreItems;
}

// Counts all rows of the table, whatever has been fetched. A view with a condition is refused,
// because its count would take a scan.
uint32_t msi_view_row_count(const MsiHandle& view, uint64_t* rows) {
  if (!rows) return kMsiInvalidParameter;
  auto* v = view.get<View>(MsiHandleKind::View);
  if (!v) return kMsiInvalidHandle;
  if (!v->executed || (!v->data && !v->stored) || v->where) return kMsiFunctionFailed;
  *rows = v->stored ? v->stored->rows : v->data->rows();
  return kMsiSuccess;
}

// Works from the table's shape alone, so it needs no execution. It gives one field per selected
// column, in query order.
uint32_t msi_view_get_column_info(const MsiHandle& view, MsiColInfo kind, MsiHandle* record) {
  if (!record) return kMsiInvalidParameter;
  record->close();
  auto* v = view.get<View>(MsiHandleKind::View);
  if (!v) return kMsiInvalidHandle;
  auto rec = std::make_shared<Record>();
  for (size_t i : v->select) {
    Field f;
    f.kind = Value::Str;
    f.s = kind == MsiColInfo::Names ? v->def.columns[i].name : v->def.columns[i].type_text();
    rec->fields.push_back(std::move(f));
  }
  *record = MsiHandle(MsiHandleKind::Record, std::move(rec));
  return kMsiSuccess;
}

uint32_t msi_database_get_primary_keys(const MsiHandle& database, std::string_view table,
                                       MsiHandle* record) {
  if (!record) return kMsiInvalidParameter;
  record->close();
  auto* db = database.get<Database>(MsiHandleKind::Database);
  if (!db) return kMsiInvalidHandle;
  auto def = shape_of(*db, table);
  if (!def) return kMsiInvalidTable;
  auto rec = std::make_shared<Record>();
  // _TransformView gives Table, Column and Row, and _Streams gives Name. A table without leading
  // key columns gives a record with no fields.
  for (size_t i = 0; i < def->key_count(); ++i) {
    Field f;
    f.kind = Value::Str;
    f.s = def->columns[i].name;
    rec->fields.push_back(std::move(f));
  }
  *record = MsiHandle(MsiHandleKind::Record, std::move(rec));
  return kMsiSuccess;
}

int msi_database_is_table_persistent(const MsiHandle& database, std::string_view table) {
  auto* db = database.get<Database>(MsiHandleKind::Database);
  if (!db) return kMsiConditionError;
  // Built-in tables are known but not persistent, which is a different answer from "none" for an
  // unknown name.
  if (table == "_Tables" || table == "_Columns" || table == "_Streams") return kMsiConditionFalse;
  if (table == "_TransformView") {
    return db->overlay.transform_view ? kMsiConditionFalse : kMsiConditionNone;
  }
  return db->find_table(table) ? kMsiConditionTrue : kMsiConditionNone;
}

// ---- records ----

namespace {

// Turns the 1-based field number into an index. Field 0, a number past the end and a handle of
// another kind all give null.
const Field* field_of(const MsiHandle& record, uint32_t field) {
  auto* r = record.get<Record>(MsiHandleKind::Record);
  if (!r || field == 0 || field > r->fields.size()) return nullptr;
  return &r->fields[field - 1];
}

// UTF-16 length of UTF-8 text: one unit per character, two above U+FFFF.
uint64_t utf16_length(const std::string& s) {
  uint64_t n = 0;
  for (unsigned char c : s) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. A 4-byte character
    // starts with 0xF0 or above and counts twice, for its surrogate pair, so "a", "é" and an emoji
    // (1 + 2 + 4 bytes) make 4 units.
    if ((c & 0xC0) != 0x80) ++n;
    if (c >= 0xF0) ++n;
  }
  return n;
}

// The text a string read gives: a number's digits (kept in `number`), a
// string as stored, empty for a null or missing field; a stream has none.
uint32_t field_text(const MsiHandle& record, uint32_t field, std::string& number,
                    const std::string*& text) {
  // A bad handle is an error, but a field number out of range reads as empty text. `text` points
  // into the record or at `number`, so it must not outlive either.
  if (!record.get<Record>(MsiHandleKind::Record)) return kMsiInvalidHandle;
  const Field* f = field_of(record, field);
  text = &number;
  if (f && f->kind == Value::Int) {
    number = std::to_string(f->i);
  } else if (f && f->kind == Value::Str) {
    text = &f->s;
  } else if (f && f->kind == Value::Stream) {
    return kMsiInvalidDatatype;
  }
  return kMsiSuccess;
}

}  // namespace

// A bad handle gives 0xFFFFFFFF, since 0 is a valid count.
uint32_t msi_record_get_field_count(const MsiHandle& record) {
  auto* r = record.get<Record>(MsiHandleKind::Record);
  return r ? static_cast<uint32_t>(r->fields.size()) : 0xFFFFFFFFu;
}

bool msi_record_is_null(const MsiHandle& record, uint32_t field) {
  const Field* f = field_of(record, field);
  return !f || f->kind == Value::Null;
}

int32_t msi_record_get_integer(const MsiHandle& record, uint32_t field) {
  const Field* f = field_of(record, field);
  if (!f) return kMsiNullInteger;
  if (f->kind == Value::Int) return f->i;
  if (f->kind == Value::Str) {
    char* end = nullptr;
    // strtoll sets errno on overflow but doesn't clear it on success, so an older error would make
    // a good number look bad.
    errno = 0;
    const long long v = std::strtoll(f->s.c_str(), &end, 10);
    // The whole text has to be a number: "12a" and an empty text give the null integer, as does
    // "2147483648", which is one too large. "-2147483648" converts, but equals the null integer.
    if (!f->s.empty() && *end == 0 && errno == 0 && v >= INT32_MIN && v <= INT32_MAX) {
      return static_cast<int32_t>(v);
    }
  }
  return kMsiNullInteger;
}

uint32_t msi_record_get_string(const MsiHandle& record, uint32_t field, char16_t* buffer,
                               uint32_t* size) {
  if (!size) return kMsiInvalidParameter;
  std::string text;
  const std::string* s = nullptr;
  if (const uint32_t r = field_text(record, field, text, s); r != kMsiSuccess) return r;
  const uint64_t len = utf16_length(*s);
  // Saved first, because *size is about to be replaced by the text's length.
  const uint32_t room = *size;
  *size = len > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(len);
  // Without a buffer this is a length query. For "abc", a size of 3 gives 234 and a size of 4
  // succeeds, as the NUL needs a unit too; an empty text succeeds at any size.
  if (!buffer) return len == 0 || room > len ? kMsiSuccess : kMsiMoreData;
  // Equal sizes don't fit either, for lack of the NUL: "abc" in 3 units leaves "ab" and a NUL,
  // with *size set to 3. The cut goes by units and can split a surrogate pair.
  if (len >= room) {
    if (room > 0) {
      const std::u16string u = utf8_to_utf16(*s);
      std::memcpy(buffer, u.data(), (room - 1) * sizeof(char16_t));
      buffer[room - 1] = 0;
    }
    return kMsiMoreData;
  }
  const std::u16string u = utf8_to_utf16(*s);
  std::memcpy(buffer, u.data(), u.size() * sizeof(char16_t));
  buffer[u.size()] = 0;
  return kMsiSuccess;
}

uint32_t msi_record_get_utf8(const MsiHandle& record, uint32_t field, std::string* text) {
  if (!text) return kMsiInvalidParameter;
  std::string number;
  const std::string* s = nullptr;
  if (const uint32_t r = field_text(record, field, number, s); r != kMsiSuccess) return r;
  *text = utf8_valid(*s) ? *s : utf8_lossy(*s);
  return kMsiSuccess;
}

// The unit depends on the field: 4 for an integer, UTF-16 units for a text, bytes for a stream. A
// stream reports its full length, however much has been read. Larger values are capped at
// UINT32_MAX.
uint32_t msi_record_data_size(const MsiHandle& record, uint32_t field) {
  const Field* f = field_of(record, field);
  if (!f) return 0;
  switch (f->kind) {
    case Value::Int:
      return sizeof(int32_t);
    case Value::Str:
      return static_cast<uint32_t>(std::min<uint64_t>(utf16_length(f->s), UINT32_MAX));
    case Value::Stream:
      return static_cast<uint32_t>(std::min<uint64_t>(f->stream->len(), UINT32_MAX));
    default:
      return 0;
  }
}

// Each stream field keeps its own position, so repeated calls walk through the stream.
uint32_t msi_record_read_stream(const MsiHandle& record, uint32_t field, uint8_t* buffer,
                                uint32_t* size) {
  if (!size) return kMsiInvalidParameter;
  auto* r = record.get<Record>(MsiHandleKind::Record);
  if (!r) return kMsiInvalidHandle;
  if (field == 0 || field > r->fields.size()) return kMsiInvalidParameter;
  Field& f = r->fields[field - 1];
  if (f.kind != Value::Stream) return kMsiInvalidDatatype;
  // Without a buffer the call reports what is left and moves nothing: 60 after 40 of 100 bytes
  // were read.
  if (!buffer) {
    *size = static_cast<uint32_t>(std::min<uint64_t>(f.stream->len() - f.pos, UINT32_MAX));
    return kMsiSuccess;
  }
  auto n = f.stream->read_at(f.pos, std::span<uint8_t>(buffer, *size));
  if (!n) {
    // Kept for msi_record_stream_error. The position and *size stay as they were, and a later
    // successful read doesn't clear the text.
    f.error = n.error().text();
    return kMsiFunctionFailed;
  }
  // A read may give fewer bytes than asked for, so the position moves by what arrived.
  f.pos += *n;
  *size = static_cast<uint32_t>(*n);
  return kMsiSuccess;
}

std::string msi_record_stream_error(const MsiHandle& record, uint32_t field) {
  auto* r = record.get<Record>(MsiHandleKind::Record);
  if (!r || field == 0 || field > r->fields.size()) return {};
  return r->fields[field - 1].error;
}

}  // namespace tarnsight
