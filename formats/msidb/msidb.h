// Windows Installer database access: the only road by which the readers open
// packages, patches, merge modules and transforms, run queries, read summary
// information and pick cell values by column name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/expected.h"
#include "formats/msidb/msi.h"

namespace tarnsight {

struct MsiError {
  std::string message;
  uint32_t code = 0;
  bool operator==(const MsiError&) const = default;
};

template <typename T>
using MsiResult = Expected<T, MsiError>;

// "{message} (Windows Installer error {code})".
std::string msi_error_text(const MsiError& error);

struct ColumnInfo {
  std::string name;
  std::string type;  // e.g. "S255", "s72", "I2", "i4", "V0"
  bool operator==(const ColumnInfo&) const = default;
};

struct CellNull {
  bool operator==(const CellNull&) const = default;
};
struct CellInt {
  int32_t value = 0;
  bool operator==(const CellInt&) const = default;
};
struct CellStr {
  std::string value;
  bool operator==(const CellStr&) const = default;
};
struct CellStream {
  uint32_t size = 0;
  bool operator==(const CellStream&) const = default;
};
using Cell = std::variant<CellNull, CellInt, CellStr, CellStream>;

struct QueryResult {
  std::vector<ColumnInfo> columns;
  std::vector<std::vector<Cell>> rows;
  bool more = false;
};

struct SummaryInt {
  int32_t value = 0;
  bool operator==(const SummaryInt&) const = default;
};
struct SummaryText {
  std::string value;
  bool operator==(const SummaryText&) const = default;
};
struct SummaryDate {
  std::string value;  // "YYYY-MM-DD hh:mm:ss"
  bool operator==(const SummaryDate&) const = default;
};
using SummaryValue = std::variant<SummaryInt, SummaryText, SummaryDate>;

struct SummaryProperty {
  uint32_t pid = 0;
  SummaryValue value;
  bool operator==(const SummaryProperty&) const = default;
};

// Opening and transforms.
MsiResult<MsiHandle> open_msi_database(const std::string& path, bool as_patch);
MsiResult<void> apply_transform(const MsiHandle& database, const std::string& path, bool view_only);

// Queries.
MsiResult<MsiHandle> open_view(const MsiHandle& database, std::string_view sql);
MsiResult<QueryResult> query_rows(const MsiHandle& database, std::string_view sql,
                                  uint32_t max_rows);
bool table_exists(const MsiHandle& database, std::string_view table);
MsiResult<QueryResult> query_table_if_exists(const MsiHandle& database, std::string_view table,
                                             uint32_t max_rows);
QueryResult read_table_rows(const MsiHandle& database, std::string_view table);
// The rows of a table (0 for a table the database lacks), counted without
// reading them.
MsiResult<uint64_t> count_table_rows(const MsiHandle& database, std::string_view table);

// Summary information.
MsiResult<std::vector<SummaryProperty>> read_summary_info(const MsiHandle& database);
MsiResult<std::vector<SummaryProperty>> read_file_summary_info(const std::string& path);
std::vector<SummaryProperty> summary_properties(const MsiHandle& summary);
std::string filetime_text(uint32_t low, uint32_t high);

// Record fields.
MsiResult<std::string> read_cell_string(const MsiHandle& record, uint32_t field);

// Iterates the text fields first..last of a record; the first failure is
// stored in `error` and ends the sequence.
class RecordStrings {
 public:
  RecordStrings(const MsiHandle& record, uint32_t first, uint32_t last,
                std::optional<MsiError>& error)
      : record_(record), next_(first), last_(last), error_(error) {}
  std::optional<std::string> next();

 private:
  const MsiHandle& record_;
  uint32_t next_;
  uint32_t last_;
  std::optional<MsiError>& error_;
  bool done_ = false;
};

// Iterates the columns first..last of a names and a types record.
class RecordColumns {
 public:
  RecordColumns(const MsiHandle& names, const MsiHandle& types, uint32_t first, uint32_t last,
                std::optional<MsiError>& error)
      : names_(names), types_(types), next_(first), last_(last), error_(error) {}
  std::optional<ColumnInfo> next();

 private:
  const MsiHandle& names_;
  const MsiHandle& types_;
  uint32_t next_;
  uint32_t last_;
  std::optional<MsiError>& error_;
  bool done_ = false;
};

inline std::optional<std::string> next_record_string(RecordStrings& it) { return it.next(); }
inline std::optional<ColumnInfo> next_column_info(RecordColumns& it) { return it.next(); }

// Cell accessors.
std::optional<size_t> find_column_index(const std::vector<ColumnInfo>& columns,
                                        std::string_view name);
const Cell* find_cell(const QueryResult& result, size_t row, std::string_view column);
std::string cell_text(const QueryResult& result, size_t row, std::string_view column);
std::optional<std::string> cell_text_nonempty(const QueryResult& result, size_t row,
                                              std::string_view column);
std::optional<int32_t> cell_int(const QueryResult& result, size_t row, std::string_view column);
std::optional<int32_t> cell_as_int(const Cell& cell);
std::string cell_display_text(const Cell& cell);

// SQL quoting: an identifier between backticks (backticks removed) and a
// string literal between single quotes (quotes doubled).
std::string sql_identifier(std::string_view name);
std::string sql_literal(std::string_view text);

}  // namespace tarnsight
