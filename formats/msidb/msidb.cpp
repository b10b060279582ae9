/*
 * Wraps the handle-based Windows Installer calls in functions that return values or an error with
 * a message and code. A query is opened and executed by open_view, then query_rows reads the
 * column names and types and turns each fetched record into typed cells. The cell helpers look
 * values up in that finished result by row and column name, without going back to the database.
 * Summary properties take a separate path, from a database or straight from a file, and end up in
 * one list of numbers, texts and dates.
 */
#include "formats/msidb/msidb.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/number_text.h"
#include "base/utf16.h"
#include "formats/cfb/cfb.h"
#include "formats/cfb/cfb_extent.h"

namespace tarnsight {

namespace {

constexpr uint32_t kMaxCellChars = 67108864;
// The cap used by read_table_rows; a longer table is cut there.
constexpr uint32_t kMaxTableRows = 400000;

// Summary property ids read, in this order.
constexpr std::array<uint32_t, 14> kSummaryPids = {2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15, 18, 19};

MsiError err(std::string message, uint32_t code) { return MsiError{std::move(message), code}; }

// Unicode White_Space as UTF-8 at position i; its byte length or 0.
size_t white_space_at(std::string_view s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  if (c == 0xC2 && i + 1 < s.size()) {
    const unsigned char d = static_cast<unsigned char>(s[i + 1]);
    return d == 0x85 || d == 0xA0 ? 2 : 0;
  }
  if (i + 2 >= s.size()) return 0;
  // Joins the payload bits of a 3-byte sequence: E3 80 80 gives 0x3000, the ideographic space. The
  // value is used only after the lead byte is checked below.
  const uint32_t cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
  if ((c & 0xF0) != 0xE0) return 0;
  if (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
      cp == 0x202F || cp == 0x205F || cp == 0x3000) {
    return 3;
  }
  return 0;
}

std::string_view trim_white_space(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    const size_t n = white_space_at(s, start);
    if (!n) break;
    start += n;
  }
  s.remove_prefix(start);
  // From the end: the last character may be one of the 1-, 2- or 3-byte forms.
  for (;;) {
    bool cut = false;
    // The form found must be exactly n bytes long, so that it ends where the text ends. For "a"
    // followed by two spaces, n = 2 finds a 1-byte space and is refused, and n = 1 then cuts the
    // last one.
    for (size_t n : {size_t{3}, size_t{2}, size_t{1}}) {
      if (s.size() >= n && white_space_at(s, s.size() - n) == n) {
        s.remove_suffix(n);
        cut = true;
        break;
      }
    }
    if (!cut) break;
  }
  return s;
}

// ": the file is cut short, …" for a compound file whose sectors reach past
// its end, ": the compound file's sector table is damaged" for one whose
// sector table does not hold together; empty otherwise.
std::string cut_short_text(const std::string& path) {
  auto source = open_file_source(path);
  // This text only adds detail to an error already being reported, so a file that can't be opened
  // adds nothing.
  if (!source) return {};
  const CfbExtent extent = compound_file_extent(*source);
  switch (extent.verdict) {
    case CfbExtentVerdict::CutShort:
      return fmt::format(": the file is cut short, it has {} bytes and its header needs {}",
                         extent.has, extent.needs);
    case CfbExtentVerdict::Damaged:
      return ": the compound file's sector table is damaged";
    case CfbExtentVerdict::Fits:
      break;
  }
  return {};
}

// Reads the stand-in's UTF-16 text into UTF-8.
std::string from_units(const char16_t* units, size_t n) {
  return utf16_to_utf8(std::u16string_view(units, n));
}

}  // namespace

std::string msi_error_text(const MsiError& error) {
  return fmt::format("{} (Windows Installer error {})", error.message, error.code);
}

MsiResult<MsiHandle> open_msi_database(const std::string& path, bool as_patch) {
  MsiHandle db;
  const uint32_t r = msi_open_database(path, as_patch ? kMsiOpenPatchFile : kMsiOpenReadOnly, &db);
  if (r != kMsiSuccess) {
    std::string message = "Windows Installer could not open " + path;
    // Only an invalid package is worth a second look at the file; other codes have causes that its
    // size and sector table don't explain.
    if (r == kMsiPackageInvalid) message += cut_short_text(path);
    return unexpected(err(std::move(message), r));
  }
  return db;
}

MsiResult<void> apply_transform(const MsiHandle& database, const std::string& path,
                                bool view_only) {
  const uint32_t conditions = view_only ? kMsiTransformViewTransform : 0x3F;
  const uint32_t r = msi_database_apply_transform(database, path, conditions);
  if (r != kMsiSuccess) {
    return unexpected(err("Windows Installer could not apply the transform " + path, r));
  }
  return {};
}

// Opens and also executes the view, so the caller can fetch rows at once. Both failures give the
// same message and differ only in the code.
MsiResult<MsiHandle> open_view(const MsiHandle& database, std::string_view sql) {
  MsiHandle view;
  uint32_t r = msi_database_open_view(database, sql, &view);
  if (r != kMsiSuccess) return unexpected(err(fmt::format("query failed: {}", sql), r));
  r = msi_view_execute(view);
  if (r != kMsiSuccess) return unexpected(err(fmt::format("query failed: {}", sql), r));
  return view;
}

MsiResult<std::string> read_cell_string(const MsiHandle& record, uint32_t field) {
  std::string text;
  const uint32_t r = msi_record_get_utf8(record, field, &text);
  if (r != kMsiSuccess) return unexpected(err("reading a cell failed", r));
  // A UTF-16 unit takes at least one byte, so only a long text can be too long.
  if (text.size() > kMaxCellChars) {
    // The limit counts UTF-16 units while text is UTF-8, so the size in bytes is only a first
    // filter. A cell of 30000000 three-byte characters takes 90000000 bytes, over the limit, but
    // passes with 30000000 units.
    const uint32_t units = msi_record_data_size(record, field);
    if (units > kMaxCellChars) {
      return unexpected(err(fmt::format("cell of {} characters", units), kMsiMoreData));
    }
  }
  return text;
}

// Hands out one field per call. The end and a failure both return nothing, so the caller has to
// look at the error afterwards. The test for 0 stops the counter if it wraps around after the
// highest field number.
std::optional<std::string> RecordStrings::next() {
  if (done_ || next_ > last_ || next_ == 0) {
    done_ = true;
    return std::nullopt;
  }
  auto s = read_cell_string(record_, next_++);
  if (!s) {
    error_ = std::move(s).error();
    done_ = true;
    return std::nullopt;
  }
  return std::move(*s);
}

std::optional<ColumnInfo> RecordColumns::next() {
  if (done_ || next_ > last_ || next_ == 0) {
    done_ = true;
    return std::nullopt;
  }
  // The same field number is used in both records, which pairs each name with its type.
  const uint32_t field = next_++;
  auto name = read_cell_string(names_, field);
  if (!name) {
    error_ = std::move(name).error();
    done_ = true;
    return std::nullopt;
  }
  auto type = read_cell_string(types_, field);
  if (!type) {
    error_ = std::move(type).error();
    done_ = true;
    return std::nullopt;
  }
  return ColumnInfo{std::move(*name), std::move(*type)};
}

MsiResult<QueryResult> query_rows(const MsiHandle& database, std::string_view sql,
                                  uint32_t max_rows) {
  auto view = open_view(database, sql);
  if (!view) return unexpected(std::move(view).error());
  QueryResult out;
  {
    MsiHandle names, types;
    uint32_t r = msi_view_get_column_info(*view, MsiColInfo::Names, &names);
    if (r != kMsiSuccess) return unexpected(err("column names", r));
    r = msi_view_get_column_info(*view, MsiColInfo::Types, &types);
    if (r != kMsiSuccess) return unexpected(err("column types", r));
    const uint32_t count = msi_record_get_field_count(names);
    std::optional<MsiError> error;
    // A count of 0xFFFFFFFF marks a failed call and is taken as no columns; used as it is, it
    // would make the loop ask for billions of fields.
    RecordColumns it(names, types, 1, count == 0xFFFFFFFFu ? 0 : count, error);
    while (auto c = it.next()) out.columns.push_back(std::move(*c));
    // The loop above ends the same way on an error, so without this check a partial column list
    // would pass as complete.
    if (error) return unexpected(std::move(*error));
  }
  for (;;) {
    MsiHandle record;
    const uint32_t r = msi_view_fetch(*view, &record);
    if (r == kMsiNoMoreItems) break;
    if (r != kMsiSuccess) return unexpected(err(fmt::format("reading rows failed: {}", sql), r));
    // The test comes after the fetch, so one row beyond the limit is asked for. With a limit of 2,
    // a third row sets the flag and is dropped, while a table of exactly 2 rows ends without it.
    if (out.rows.size() >= max_rows) {
      out.more = true;
      break;
    }
    std::vector<Cell> row;
    row.reserve(out.columns.size());
    for (size_t c = 0; c < out.columns.size(); ++c) {
      const uint32_t field = static_cast<uint32_t>(c + 1);
      const std::string& type = out.columns[c].type;
      // The first letter of the column type picks the kind of cell, in either case. Nulls are
      // sorted out before that, whatever the type.
      const char t = type.empty() ? '\0' : type[0];
      if (msi_record_is_null(record, field)) {
        row.emplace_back(CellNull{});
      } else if (t == 'V' || t == 'v') {
        // Only the size of a stream is kept; its content is not read here.
        row.emplace_back(CellStream{msi_record_data_size(record, field)});
      } else if (t == 'I' || t == 'i') {
        const int32_t v = msi_record_get_integer(record, field);
        // The integer call has no separate error result, so this reserved value is taken as null
        // as well.
        if (v == kMsiNullInteger) {
          row.emplace_back(CellNull{});
        } else {
          row.emplace_back(CellInt{v});
        }
      } else {
        auto s = read_cell_string(record, field);
        if (!s) return unexpected(std::move(s).error());
        row.emplace_back(CellStr{std::move(*s)});
      }
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

bool table_exists(const MsiHandle& database, std::string_view table) {
  return msi_database_is_table_persistent(database, table) == kMsiConditionTrue;
}

// Backticks inside the name are dropped, since one of them would end the quoted identifier early.
std::string sql_identifier(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    if (c != '`') out.push_back(c);
  }
  out.push_back('`');
  return out;
}

// A quote inside the text is doubled, so it's becomes 'it''s'.
std::string sql_literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  out.push_back('\'');
  return out;
}

// A missing table gives an empty result and not an error; a query that fails still returns its
// error.
MsiResult<QueryResult> query_table_if_exists(const MsiHandle& database, std::string_view table,
                                             uint32_t max_rows) {
  if (!table_exists(database, table)) return QueryResult{};
  return query_rows(database, "SELECT * FROM " + sql_identifier(table), max_rows);
}

// Turns errors into an empty result as well, so a caller that must tell a failure from an empty
// table should use query_table_if_exists.
QueryResult read_table_rows(const MsiHandle& database, std::string_view table) {
  auto r = query_table_if_exists(database, table, kMaxTableRows);
  if (!r) return QueryResult{};
  return std::move(*r);
}

std::vector<SummaryProperty> summary_properties(const MsiHandle& summary) {
  std::vector<SummaryProperty> out;
  for (uint32_t pid : kSummaryPids) {
    uint32_t type = 0;
    int32_t ivalue = 0;
    uint64_t ft = 0;
    std::u16string buffer(1024, u'\0');
    uint32_t size = 1024;
    uint32_t r =
        msi_summary_info_get_property(summary, pid, &type, &ivalue, &ft, buffer.data(), &size);
    if (r == kMsiMoreData) {
      // The layer bounds every summary text by its section and the cell limit.
      buffer.assign(static_cast<size_t>(size) + 1, u'\0');
      size += 1;
      r = msi_summary_info_get_property(summary, pid, &type, &ivalue, &ft, buffer.data(), &size);
    }
    // One unreadable property doesn't stop the rest. A property that isn't there succeeds with an
    // empty type and falls through to the default case.
    if (r != kMsiSuccess) continue;
    switch (type) {
      case kVtI2:
      case kVtI4:
        out.push_back({pid, SummaryInt{ivalue}});
        break;
      case kVtLpstr:
        // After the call size is the text length, so the zeros left in the buffer are not taken
        // along.
        out.push_back({pid, SummaryText{from_units(buffer.data(), size)}});
        break;
      case kVtFiletime:
        out.push_back({pid, SummaryDate{filetime_text(static_cast<uint32_t>(ft),
                                                      static_cast<uint32_t>(ft >> 32))}});
        break;
      default:
        break;
    }
  }
  return out;
}

MsiResult<std::vector<SummaryProperty>> read_summary_info(const MsiHandle& database) {
  MsiHandle summary;
  const uint32_t r = msi_get_summary_information(&database, nullptr, &summary);
  if (r != kMsiSuccess) return unexpected(err("no summary information", r));
  return summary_properties(summary);
}

MsiResult<std::vector<SummaryProperty>> read_file_summary_info(const std::string& path) {
  MsiHandle summary;
  const uint32_t r = msi_get_summary_information(nullptr, &path, &summary);
  if (r != kMsiSuccess) {
    return unexpected(err("Windows Installer could not read the summary of " + path, r));
  }
  return summary_properties(summary);
}

// Formats a FILETIME, which counts 100-nanosecond ticks from 1601-01-01, in UTC. Fractions of a
// second are dropped. Zero ticks give 1601-01-01 00:00:00.
std::string filetime_text(uint32_t low, uint32_t high) {
  const uint64_t ticks = (static_cast<uint64_t>(high) << 32) | low;
  // Ticks become seconds, and the constant is the number of seconds from 1601 to 1970, so earlier
  // dates come out negative.
  const int64_t seconds = static_cast<int64_t>(ticks / 10000000) - 11644473600LL;
  int64_t days = seconds / 86400;
  int64_t sod = seconds % 86400;
  // Division rounds towards zero, so times before 1970 need a step back. One second before it
  // gives day 0 and -1 seconds, which becomes day -1 and 86399, or 23:59:59.
  if (sod < 0) {
    sod += 86400;
    days -= 1;
  }
  // Civil date from a day count since 1970-01-01.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Years are counted from March here, which puts the leap day at the end of the year. The terms
  // take out the leap days before dividing by 365.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // Month 0 is March, so 10 and 11 are January and February, which belong to the next calendar
  // year; the line below adds it.
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", y, m, d, sod / 3600, sod % 3600 / 60,
                     sod % 60);
}

// Compares names without regard to ASCII case; other bytes must match exactly. The first match
// wins if names repeat.
std::optional<size_t> find_column_index(const std::vector<ColumnInfo>& columns,
                                        std::string_view name) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < columns.size(); ++i) {
    const std::string& n = columns[i].name;
    if (n.size() != name.size()) continue;
    bool same = true;
    for (size_t k = 0; k < n.size() && same; ++k) same = fold(n[k]) == fold(name[k]);
    if (same) return i;
  }
  return std::nullopt;
}

// The pointer leads into the result itself, so it is good only while the result lives and its rows
// are not changed. An unknown column, a row past the end and a short row all give null.
const Cell* find_cell(const QueryResult& result, size_t row, std::string_view column) {
  auto idx = find_column_index(result.columns, column);
  if (!idx || row >= result.rows.size() || *idx >= result.rows[row].size()) return nullptr;
  return &result.rows[row][*idx];
}

namespace {

std::string text_of(const Cell& cell) {
  if (auto* i = std::get_if<CellInt>(&cell)) return std::to_string(i->value);
  if (auto* s = std::get_if<CellStr>(&cell)) return s->value;
  // Nulls and streams have no text.
  return {};
}

}  // namespace

std::string cell_text(const QueryResult& result, size_t row, std::string_view column) {
  const Cell* c = find_cell(result, row, column);
  return c ? text_of(*c) : std::string();
}

// A missing column or row, a null, a stream and an empty string all come out as no value here.
std::optional<std::string> cell_text_nonempty(const QueryResult& result, size_t row,
                                              std::string_view column) {
  std::string t = cell_text(result, row, column);
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<int32_t> cell_as_int(const Cell& cell) {
  if (auto* i = std::get_if<CellInt>(&cell)) return i->value;
  auto* s = std::get_if<CellStr>(&cell);
  if (!s) return std::nullopt;
  // Numbers may be stored in text columns, so text is trimmed and then parsed as a decimal.
  return parse_decimal_i32(trim_white_space(s->value));
}

std::optional<int32_t> cell_int(const QueryResult& result, size_t row, std::string_view column) {
  const Cell* c = find_cell(result, row, column);
  if (!c) return std::nullopt;
  return cell_as_int(*c);
}

std::string cell_display_text(const Cell& cell) {
  // Unlike cell_text, this shows that a stream is there: one of 512 bytes reads "[stream, 512
  // bytes]".
  if (auto* s = std::get_if<CellStream>(&cell)) return fmt::format("[stream, {} bytes]", s->size);
  return text_of(cell);
}

}  // namespace tarnsight
