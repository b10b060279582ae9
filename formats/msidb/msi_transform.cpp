// Transforms: applied to the database handle's in-memory overlay, or, in view
// mode, listed in the temporary _TransformView table.
#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>

#include "base/byte_cursor.h"
#include "formats/msidb/msi.h"
#include "formats/msidb/msi_internal.h"
#include "formats/msidb/msi_names.h"

namespace tarnsight::msi_detail {

namespace {

constexpr Clsid kClassTransform = {0x82, 0x10, 0x0C, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
constexpr uint64_t kMaxDeltaStream = uint64_t{1} << 31;
// Most edits the _TransformView table lists; the rest of a larger transform is
// still read and checked, but not listed, so that memory stays bounded.
constexpr size_t kMaxViewEdits = 400000;

using Edit = std::array<std::optional<std::string>, 5>;  // Table, Column, Row, Data, Current

// A table being changed by this transform, with its key index.
struct Working {
  // A copy made by working(), so edits don't reach the rows the database still uses.
  std::shared_ptr<TableData> data;
  // Deleted rows are only flagged until the commit in run(), since erasing them at once would
  // shift the row numbers held in the index.
  std::vector<bool> deleted;
  // Maps the result of key_string to a row number. Deleted rows are taken out of it.
  std::unordered_map<std::string, size_t> index;
};

// Applies one transform to a copy of the overlay. The rows of each changed table are copied into
// touched_ on first use, and run() moves the result into the database at the very end, so a
// failure halfway leaves the database's tables as they were. In view mode the edits are collected
// as text instead and the copy is thrown away.
class Applier {
 public:
  Applier(Database& db, const StringPool& tpool, uint32_t conditions, uint32_t storage)
      : db_(db), tpool_(tpool), cond_(conditions), storage_(storage), work_(db.overlay) {
    if (const auto& listed = db.overlay.transform_view) {
      // Edits listed by earlier transforms count towards the limit: 399000 of them leave room for
      // 1000. The min keeps the unsigned value from wrapping below zero.
      room_ -= std::min(room_, listed->rows());
    }
  }

  uint32_t run(const Storage& st);

 private:
  bool view() const { return (cond_ & kMsiTransformViewTransform) != 0; }
  // View mode accepts every mismatch, because it only lists what the transform holds. Otherwise
  // the caller's condition bit for that mismatch decides whether it is passed over or fails the
  // transform.
  bool allowed(uint32_t flag) const { return view() || (cond_ & flag) != 0; }
  void list(Edit edit) {
    if (edits_.size() < room_) edits_.push_back(std::move(edit));
  }

  uint32_t apply_delta(const std::string& table, const Bytes& bytes);
  uint32_t on_tables(uint16_t mask, const std::vector<Value>& v);
  uint32_t on_columns(uint16_t mask, const std::vector<Value>& v);
  uint32_t on_rows(const TableDef& def, uint16_t mask, const std::vector<bool>& present,
                   const std::vector<Value>& v);
  Expected<Working*, uint32_t> working(const TableDef& def);

  std::string text(const Value& v) const { return value_text(db_, v); }
  std::optional<std::string> opt_text(const TableDef& def, const Value& v, const Value* keys) const;
  std::string key_string(const Value* keys, size_t n) const;
  std::string row_text(const Value* keys, size_t n) const;

  Database& db_;
  // String ids in the deltas are positions in this pool, not in the database's.
  const StringPool& tpool_;
  uint32_t cond_;
  // The number the transform's storage gets in db.storages once it is applied; decoded cells are
  // given it before the storage is there.
  uint32_t storage_;
  Overlay work_;
  std::unordered_map<std::string, Working> touched_;
  std::vector<Edit> edits_;
  size_t room_ = kMaxViewEdits;  // edits the view may still take
};

// Builds the lookup key of a row. The kind digit keeps a null apart from an empty string and the
// number 1 from the text "1", and the separator keeps "ab", "c" apart from "a", "bc".
std::string Applier::key_string(const Value* keys, size_t n) const {
  std::string k;
  for (size_t i = 0; i < n; ++i) {
    k += static_cast<char>('0' + keys[i].kind);
    k += text(keys[i]);
    k += '\x1F';
  }
  return k;
}

// The row's key as shown in the Row column of the view: values are parted by tabs and a null is a
// single space. It carries no kinds, so lookups use key_string instead.
std::string Applier::row_text(const Value* keys, size_t n) const {
  std::string r;
  for (size_t i = 0; i < n; ++i) {
    if (i) r += '\t';
    r += keys[i].kind == Value::Null ? std::string(" ") : text(keys[i]);
  }
  return r;
}

std::optional<std::string> Applier::opt_text(const TableDef& def, const Value& v,
                                             const Value* keys) const {
  if (v.kind == Value::Null) return std::nullopt;
  // A stream is shown by its name and not its content: the table name and the keys joined by dots,
  // so key "logo" in table Binary gives "Binary.logo".
  if (v.kind == Value::Stream) {
    std::string name = def.name;
    for (size_t k = 0; k < def.key_count(); ++k) name += "." + text(keys[k]);
    return name;
  }
  return text(v);
}

// Returns the editable copy of a table, making it on first use. The pointer stays good while other
// tables are added to touched_, but not after the table's own entry is erased by a drop.
Expected<Working*, uint32_t> Applier::working(const TableDef& def) {
  auto it = touched_.find(def.name);
  if (it != touched_.end()) return &it->second;
  auto rows = table_rows(db_, work_, def);
  if (!rows) return unexpected(rows.error());
  Working w;
  w.data = std::make_shared<TableData>(**rows);
  w.deleted.assign(w.data->rows(), false);
  const size_t keys = def.key_count();
  for (size_t r = 0; r < w.data->rows(); ++r) {
    // emplace keeps the first entry, so if rows share a key, edits go to the first of them.
    w.index.emplace(key_string(w.data->row(r), keys), r);
  }
  return &touched_.emplace(def.name, std::move(w)).first->second;
}

// Bit 0 of the mask adds a table and a mask of zero drops one; other masks change nothing. View
// mode changes work_ as well, so that later deltas find the tables created here.
uint32_t Applier::on_tables(uint16_t mask, const std::vector<Value>& v) {
  if (v[0].kind != Value::Str) return kMsiTransformFailure;
  const std::string name = text(v[0]);
  const bool found = work_.find_table(name) != nullptr;
  if (mask & 1) {
    if (view()) list({name, "CREATE", std::nullopt, std::nullopt, std::nullopt});
    if (found) return allowed(kMsiTransformAddExistingTable) ? kMsiSuccess : kMsiTransformFailure;
    work_.tables.push_back({name, {}});
    work_.positions.emplace(name, work_.tables.size() - 1);
    auto empty = std::make_shared<TableData>();
    // A new table has no stored rows to read. With this entry in place working() returns it
    // directly and doesn't call table_rows.
    touched_[name] = Working{empty, {}, {}};
  } else if (mask == 0) {
    if (view()) list({name, "DROP", std::nullopt, std::nullopt, std::nullopt});
    if (!found) return allowed(kMsiTransformDelMissingTable) ? kMsiSuccess : kMsiTransformFailure;
    // Marked here and removed once at the end: a transform may drop and add
    // tables many times over.
    auto at = work_.positions.find(name);
    // positions holds indexes into tables, so erasing the element now would shift those of the
    // tables behind it.
    work_.tables[at->second].dropped = true;
    work_.positions.erase(at);
    work_.changed.erase(name);
    touched_.erase(name);
  }
  return kMsiSuccess;
}

uint32_t Applier::on_columns(uint16_t mask, const std::vector<Value>& v) {
  if (!(mask & 1)) return kMsiSuccess;  // columns are never removed or changed
  if (v[0].kind != Value::Str || v[1].kind != Value::Int || v[2].kind != Value::Str ||
      v[3].kind != Value::Int) {
    return kMsiTransformFailure;
  }
  const std::string table = text(v[0]);
  // v holds table, number, name and type in that order. Only the low 16 bits of the type are kept.
  ColumnDef col{text(v[2]), static_cast<uint16_t>(v[3].i & 0xFFFF)};
  if (view()) {
    list({table, col.name, std::nullopt, col.type_text(), std::to_string(v[1].i)});
  }
  TableDef* def = work_.find_table(table);
  if (!def) return allowed(kMsiTransformAddExistingRow) ? kMsiSuccess : kMsiTransformFailure;
  // A number within the present count means the column is already there. With three columns, 2 or
  // 3 changes nothing and 4 goes on to add one.
  if (v[1].i <= static_cast<int32_t>(def->columns.size())) return kMsiSuccess;
  if (def->columns.size() >= kMaxColumns) return kMsiTransformFailure;
  // Existing rows get a null in the new column.
  auto w = working(*def);
  if (!w) return w.error();
  TableData& d = *(*w)->data;
  const size_t rows = d.rows();
  std::vector<Value> cells;
  // Cells lie row after row in one vector, so a new column means rebuilding all of it: three rows
  // of two columns grow from 6 cells to 9.
  cells.reserve(rows * (def->columns.size() + 1));
  for (size_t r = 0; r < rows; ++r) {
    cells.insert(cells.end(), d.row(r), d.row(r) + d.ncols);
    cells.push_back({});
  }
  d.cells = std::move(cells);
  d.ncols = def->columns.size() + 1;
  // The definition grows last, because working() above had to read the rows with the old column
  // count.
  def->columns.push_back(std::move(col));
  return kMsiSuccess;
}

// Bit 0 of the mask inserts a row, zero deletes one and anything else updates the columns marked
// present. View mode returns from each branch before touching the rows, so exists and the current
// values always describe the table before this transform.
uint32_t Applier::on_rows(const TableDef& def, uint16_t mask, const std::vector<bool>& present,
                          const std::vector<Value>& v) {
  const size_t keys = def.key_count();
  const std::string row = row_text(v.data(), keys);
  auto w = working(def);
  if (!w) return w.error();
  Working& wk = **w;
  TableData& d = *wk.data;
  const std::string key = key_string(v.data(), keys);
  auto it = wk.index.find(key);
  const bool exists = it != wk.index.end();
  if (mask & 1) {
    if (view()) {
      for (size_t c = keys; c < v.size(); ++c) {
        if (!present[c] || v[c].kind == Value::Null) continue;
        list({def.name, def.columns[c].name, row, opt_text(def, v[c], v.data()), std::nullopt});
      }
      list({def.name, "INSERT", row, std::nullopt, std::nullopt});
      return kMsiSuccess;
    }
    if (exists) {
      if (!allowed(kMsiTransformAddExistingRow)) return kMsiTransformFailure;
      // The whole row is replaced, not merged: columns the delta left out are null in v and become
      // null here.
      std::copy(v.begin(), v.end(), d.cells.begin() + it->second * d.ncols);
      return kMsiSuccess;
    }
    // The index entry must come before the append, while the row count is still the number of the
    // new row.
    wk.index.emplace(key, d.rows());
    d.cells.insert(d.cells.end(), v.begin(), v.end());
    wk.deleted.push_back(false);
    return kMsiSuccess;
  }
  if (mask == 0) {
    if (view()) {
      list({def.name, "DELETE", row, std::nullopt, std::nullopt});
      return kMsiSuccess;
    }
    if (!exists) return allowed(kMsiTransformDelMissingRow) ? kMsiSuccess : kMsiTransformFailure;
    wk.deleted[it->second] = true;
    // With the key gone from the index, a later insert of the same key appends a fresh row and
    // leaves the flagged one alone.
    wk.index.erase(it);
    return kMsiSuccess;
  }
  if (view()) {
    for (size_t c = keys; c < v.size(); ++c) {
      if (!present[c]) continue;
      std::optional<std::string> current;
      if (exists) current = opt_text(def, d.row(it->second)[c], d.row(it->second));
      list({def.name, def.columns[c].name, row, opt_text(def, v[c], v.data()), current});
    }
    return kMsiSuccess;
  }
  if (!exists) return allowed(kMsiTransformUpdateMissingRow) ? kMsiSuccess : kMsiTransformFailure;
  for (size_t c = keys; c < v.size(); ++c) {
    // Keys are skipped, since they were used to find the row. A column that is present with a null
    // value is set to null; one that is not present keeps its old value.
    if (present[c]) d.cells[it->second * d.ncols + c] = v[c];
  }
  return kMsiSuccess;
}

// A delta is a run of records, each a 16-bit mask followed by the cells it marks as present, in
// column order. There is no length field, so every cell must be decoded with the right width or
// the records after it are misread.
uint32_t Applier::apply_delta(const std::string& table, const Bytes& bytes) {
  TableDef def;
  if (table == "_Tables") {
    def = tables_def();
  } else if (table == "_Columns") {
    def = columns_def();
  } else if (const TableDef* d = work_.find_table(table)) {
    def = *d;
  } else {
    // The whole delta is passed over here, as its cells can't be decoded without the column
    // definitions.
    return allowed(kMsiTransformDelMissingTable) ? kMsiSuccess : kMsiTransformFailure;
  }
  const size_t ncols = def.columns.size();
  const size_t keys = def.key_count();
  const size_t ref = tpool_.long_refs ? 3 : 2;
  std::vector<bool> present(ncols);
  std::vector<Value> v(ncols);
  ByteCursor c(bytes);
  while (c.remaining() > 0) {
    const uint16_t mask = c.u16();
    if (!c.ok()) return kMsiTransformFailure;
    for (size_t k = 0; k < ncols; ++k) {
      if (mask & 1) {
        // For an insert the high byte counts the leading columns stored. Mask 0x0301 has bit 0 set
        // and brings the first three columns.
        present[k] = k < static_cast<size_t>(mask >> 8);
      } else {
        // For an update bit k stands for column k, and the keys are stored in any case. With one
        // key, mask 0x0004 brings columns 0 and 2. A delete, mask 0, brings the keys alone.
        present[k] = k < keys || (mask != 0 && k < 16 && (mask & (1u << k)) != 0);
      }
    }
    // An insert must bring at least all keys and no more columns than the table has.
    if ((mask & 1) && ((mask >> 8) > ncols || (mask >> 8) < keys || (mask >> 8) == 0)) {
      return kMsiTransformFailure;
    }
    for (size_t k = 0; k < ncols; ++k) {
      v[k] = {};
      if (!present[k]) continue;
      // The transform's own string ids, taken into the database's pool.
      if (!decode_cell(def.columns[k].kind(), c, ref, tpool_, storage_, v[k])) {
        return kMsiTransformFailure;
      }
      // From here on the cell refers to the database's pool, so text() and the stored rows need no
      // second pool.
      if (v[k].kind == Value::Str) v[k].s = db_.pool.intern(tpool_.strings[v[k].s]);
    }
    if (!c.ok()) return kMsiTransformFailure;
    uint32_t r;
    if (table == "_Tables") {
      r = on_tables(mask, v);
    } else if (table == "_Columns") {
      r = on_columns(mask, v);
    } else {
      r = on_rows(def, mask, present, v);
    }
    if (r != kMsiSuccess) return r;
  }
  return kMsiSuccess;
}

// Orders the deltas, applies them one by one and then publishes the result. Tables must exist
// before columns are added to them, and rows can be decoded only when the columns are known.
uint32_t Applier::run(const Storage& st) {
  // Deltas: _Tables first, then _Columns, then the other tables in listing order.
  auto kids = st.file.children(0);
  if (!kids) return kMsiTransformFailure;
  std::vector<std::pair<std::string, uint32_t>> deltas;
  for (uint32_t k : *kids) {
    const CfbEntry& e = st.file.entries()[k];
    if (e.type != CfbType::Stream || e.name.empty() || e.name[0] != kMsiTablePrefix) continue;
    // The prefix is cut off first, because the decoder would keep it as part of the name.
    std::string name = msi_decode_stream_name(std::u16string_view(e.name).substr(1));
    // These two hold the transform's strings, not edits to a table.
    if (name == "_StringPool" || name == "_StringData") continue;
    deltas.emplace_back(std::move(name), k);
  }
  std::stable_sort(deltas.begin(), deltas.end(), [](const auto& a, const auto& b) {
    auto rank = [](const std::string& n) { return n == "_Tables" ? 0 : n == "_Columns" ? 1 : 2; };
    return rank(a.first) < rank(b.first);
  });
  for (const auto& [name, entry] : deltas) {
    auto s = st.file.open_stream(entry);
    if (!s) return kMsiTransformFailure;
    auto bytes = s->read_all(kMaxDeltaStream);
    if (!bytes) return kMsiTransformFailure;
    if (uint32_t r = apply_delta(name, *bytes); r != kMsiSuccess) return r;
  }

  if (view()) {
    // Starts from a copy of the earlier list, so the edits of several viewed transforms add up.
    auto t = db_.overlay.transform_view ? std::make_shared<TableData>(*db_.overlay.transform_view)
                                        : std::make_shared<TableData>();
    t->ncols = 5;
    for (const Edit& e : edits_) {
      for (const auto& cell : e) {
        Value v;
        // An absent cell and an empty one both stay null in the listing.
        if (cell && !cell->empty()) v = {Value::Str, 0, db_.pool.intern(*cell)};
        t->cells.push_back(v);
      }
    }
    db_.overlay.transform_view = std::move(t);
    return kMsiSuccess;
  }
  // Commit: remove dropped tables, compact deleted rows and publish the changed tables.
  if (std::erase_if(work_.tables, [](const TableDef& t) { return t.dropped; }) > 0) {
    // Removing elements shifted the tables behind them, so the name index has to be rebuilt before
    // find_table is used below.
    work_.index_tables();
  }
  for (auto& [name, w] : touched_) {
    if (!work_.find_table(name)) continue;
    TableData& d = *w.data;
    if (std::find(w.deleted.begin(), w.deleted.end(), true) != w.deleted.end()) {
      std::vector<Value> cells;
      for (size_t r = 0; r < d.rows(); ++r) {
        if (r < w.deleted.size() && w.deleted[r]) continue;
        cells.insert(cells.end(), d.row(r), d.row(r) + d.ncols);
      }
      d.cells = std::move(cells);
    }
    work_.changed[name] = w.data;
  }
  // The only place where applied changes reach the database; the failure returns all come before
  // it.
  db_.overlay = std::move(work_);
  return kMsiSuccess;
}

}  // namespace

uint32_t apply_transform(Database& db, const std::string& path, uint32_t conditions) {
  auto cf = open_cfb_path(path);
  if (!cf) return kMsiTransformFailure;
  if (cf->root().clsid != kClassTransform) return kMsiTransformFailure;
  auto st = load_storage(std::move(*cf));
  if (!st) return kMsiTransformFailure;
  auto tpool = read_string_pool(*st);
  if (!tpool) return kMsiTransformFailure;
  const bool view = (conditions & kMsiTransformViewTransform) != 0;
  // Two different code pages need the caller's consent. A code page of 0 on either side counts as
  // no conflict, and viewing is not checked.
  if (!view && tpool->codepage != 0 && db.pool.codepage != 0 &&
      tpool->codepage != db.pool.codepage && !(conditions & kMsiTransformChangeCodepage)) {
    return kMsiTransformFailure;
  }
  const uint32_t storage = static_cast<uint32_t>(db.storages.size());
  Applier a(db, *tpool, conditions, storage);
  const uint32_t r = a.run(*st);
  // The storage must take exactly the index handed to the Applier, since stream cells refer to it
  // by that number. Nothing may be appended to storages in between. A viewed transform leaves only
  // text behind and needs no storage.
  if (r == kMsiSuccess && !view) db.storages.push_back(std::move(*st));
  return r;
}

}  // namespace tarnsight::msi_detail
