/*
 * Builds two tables for display straight from a database: the raw rows of one table, optionally
 * after transforms, and the list of edits that a transform would make. Both open the database,
 * apply the transforms and only then query, and the first failing step ends the view with its
 * error text. The edits view also folds the separate values of an added row into a single line. A
 * last helper converts a finished table to JSON.
 */
#include "families/msi/msidb_views.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "formats/msidb/msidb.h"
#include "model/build.h"
#include "model/report_json.h"

namespace tarnsight {

namespace {

// Caps the rows held in memory; when the query reports more, the view says so in its note.
constexpr uint32_t kMaxEdits = 200000;
constexpr const char* kEditsQuery =
    "SELECT `Table`, `Column`, `Row`, `Data`, `Current` FROM `_TransformView`";

bool has_msp_extension(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  // A leading dot is not an extension, so ".msp" is refused while "Setup.MSP" is accepted.
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return ext == "msp";
}

std::vector<std::string> primary_keys(const MsiHandle& db, const std::string& table) {
  MsiHandle record;
  if (msi_database_get_primary_keys(db, table, &record) != kMsiSuccess) return {};
  const uint32_t count = msi_record_get_field_count(record);
  std::optional<MsiError> error;
  // Record fields count from 1. The value 0xFFFFFFFF is the installer's answer for an invalid
  // record and is read as no fields, not as four billion.
  RecordStrings it(record, 1, count == 0xFFFFFFFFu ? 0 : count, error);
  std::vector<std::string> keys;
  while (auto s = next_record_string(it)) keys.push_back(std::move(*s));
  // After a failed read the partial list is dropped, so a table never shows only some of its key
  // columns as keys. The caller still shows the rows, just without key marks.
  if (error) return {};
  return keys;
}

// The row column joins the parts of a compound primary key with tabs, so a key of "Main" and
// "File1" is shown as "Main / File1".
std::string replace_tabs(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\t') {
      out += " / ";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The standard library has no hash for pairs. Multiplying one half by 31 makes the result depend
// on which string is the table and which is the row.
struct PairHash {
  size_t operator()(const std::pair<std::string, std::string>& p) const {
    return std::hash<std::string>()(p.first) * 31 + std::hash<std::string>()(p.second);
  }
};

}  // namespace

Expected<Table, std::string> raw_table_view(const std::string& path, const std::string& table,
                                            uint64_t max_rows,
                                            const std::vector<std::string>& transforms) {
  auto db = open_msi_database(path, has_msp_extension(path));
  if (!db) return unexpected(msi_error_text(db.error()));
  // Transforms are applied in the order given, since a later one can change what an earlier one
  // added.
  for (const auto& t : transforms) {
    auto r = apply_transform(*db, t, false);
    if (!r) return unexpected(msi_error_text(r.error()));
  }
  // Clamps instead of cutting off the high bits: a limit of 4294967296 would otherwise become 0.
  const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(max_rows, UINT32_MAX));
  auto result = query_table_if_exists(*db, table, limit);
  if (!result) return unexpected(msi_error_text(result.error()));
  const auto keys = primary_keys(*db, table);
  std::vector<Column> columns;
  std::vector<std::string> types;
  for (const auto& c : result->columns) {
    std::string name = c.name;
    if (std::find(keys.begin(), keys.end(), c.name) != keys.end()) name += " (key)";
    const bool number = !c.type.empty() && (c.type[0] == 'I' || c.type[0] == 'i');
    columns.push_back({std::move(name), number ? ColumnKind::Number : ColumnKind::Mono});
    types.push_back(fmt::format("{} {}", c.name, c.type));
  }
  Table out = new_table_block("raw-" + table, table, std::move(columns));
  out.rows.reserve(result->rows.size());
  // Each row read is freed once its texts are made: the rows are held once.
  for (auto& row : result->rows) {
    std::vector<std::string> cells;
    cells.reserve(row.size());
    for (const auto& cell : row) cells.push_back(cell_display_text(cell));
    out.rows.push_back(std::move(cells));
    std::vector<Cell>().swap(row);
  }
  const std::string type_list = fmt::format("{}", fmt::join(types, ", "));
  if (result->more) {
    out.note = fmt::format("Showing the first {} rows. Column types: {}", max_rows, type_list);
  } else {
    out.note = fmt::format("Column types: {}", type_list);
  }
  return out;
}

Expected<Table, std::string> transform_edits_view(const std::string& msi, const std::string& mst) {
  auto db = open_msi_database(msi, false);
  if (!db) return unexpected(msi_error_text(db.error()));
  // The flag is true here because the edits are then read from _TransformView, which Windows
  // Installer fills when a transform is applied for viewing.
  if (auto r = apply_transform(*db, mst, true); !r) return unexpected(msi_error_text(r.error()));
  auto result = query_rows(*db, kEditsQuery, kMaxEdits);
  if (!result) return unexpected(msi_error_text(result.error()));

  struct EditRow {
    std::string table, column, row, data, current;
  };
  std::vector<EditRow> edits;
  edits.reserve(result->rows.size());
  for (const auto& r : result->rows) {
    // A row with fewer cells than the query names gives empty texts instead of reading past its
    // end.
    auto at = [&](size_t i) { return i < r.size() ? cell_display_text(r[i]) : std::string(); };
    edits.push_back({at(0), at(1), replace_tabs(at(2)), at(3), at(4)});
  }
  // In these rows the column field holds an operation on the whole row or table instead of a
  // column name.
  auto is_word = [](const std::string& c) {
    return c == "INSERT" || c == "DELETE" || c == "CREATE" || c == "DROP";
  };
  using Key = std::pair<std::string, std::string>;
  // Inserted rows are collected in a pass of their own, so that a value listed ahead of its INSERT
  // row is already known to belong to a new row.
  std::unordered_set<Key, PairHash> inserted;
  for (const auto& e : edits) {
    if (e.column == "INSERT") inserted.insert({e.table, e.row});
  }
  std::unordered_map<Key, std::vector<std::string>, PairHash> values;
  Table out =
      new_table_block("mst-edits", "Transform edits",
                      {mono_column("Table"), mono_column("Row"), text_column("Edit"),
                       mono_column("Column"), mono_column("Old value"), mono_column("New value")});
  for (auto& e : edits) {
    Key key{e.table, e.row};
    // Values of a new row are held back under its key instead of being listed as changes, because
    // they have no old value to compare with.
    if (!is_word(e.column) && inserted.count(key)) {
      values[key].push_back(fmt::format("{}={}", e.column, e.data));
      continue;
    }
    if (e.column == "INSERT") {
      std::vector<std::string> list;
      if (auto it = values.find(key); it != values.end()) {
        list = std::move(it->second);
        values.erase(it);
      }
      // The held values become one line: Title=App and Level=1 are shown as "Title=App; Level=1".
      // A row with no held values is still listed, with an empty new value.
      out.rows.push_back(
          {e.table, e.row, "adds the row", "", "", fmt::format("{}", fmt::join(list, "; "))});
      continue;
    }
    std::string edit = "changes";
    std::string column = e.column;
    if (e.column == "DELETE") edit = "deletes the row";
    if (e.column == "CREATE") edit = "adds the table";
    if (e.column == "DROP") edit = "drops the table";
    // For whole-row and whole-table edits the column field was only the operation word, so it is
    // blanked.
    if (edit != "changes") column.clear();
    out.rows.push_back({e.table, e.row, edit, column, e.current, e.data});
  }
  if (result->more) out.note = "The transform has more edits than are listed here.";
  return out;
}

Expected<nlohmann::json, std::string> table_to_json_value(const Table& table) {
  try {
    // The conversion can throw, for instance on text that isn't valid UTF-8 if it is serialised,
    // so exceptions are turned into the error text that the other views return.
    return table_to_value(table);
  } catch (const std::exception& e) {
    return unexpected(std::string(e.what()));
  }
}

}  // namespace tarnsight
