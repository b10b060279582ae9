/*
 * Checks the Windows Installer database reader in three ways: against the output of the msiinfo
 * tool, against known values in fixture files, and against databases built or altered byte by
 * byte. Typically a test opens a file with open_msi_database, runs SQL through query_rows or
 * read_table_rows, and compares typed cells or their display text. Other tests drive view and
 * record handles directly, where calls must run in the order open, execute, fetch, read. Tests
 * share no handles, and those that write files do so in a TempDir of their own. Failures are
 * checked by numeric error code, often together with the full message.
 */
#include "formats/msidb/msidb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "base/source.h"
#include "base/utf16.h"
#include "support/cfb_writer.h"
#include "support/cpu_time.h"
#include "support/msi_fixtures.h"
#include "support/msi_oracle.h"
#include "support/mst_writer.h"
#include "support/temp_dir.h"

namespace tarnsight::testing {
namespace {

// The call fills a record with one field per key column. Record fields count from 1, so the
// iterator starts there and runs to the field count.
std::vector<std::string> key_names(const MsiHandle& db, const std::string& table) {
  MsiHandle rec;
  std::vector<std::string> keys;
  // A failed call gives an empty list, so the caller's comparison reports the mismatch instead of
  // this helper stopping the test.
  if (msi_database_get_primary_keys(db, table, &rec) != 0) return keys;
  std::optional<MsiError> error;
  RecordStrings it(rec, 1, msi_record_get_field_count(rec), error);
  while (auto s = next_record_string(it)) keys.push_back(*s);
  return keys;
}

// Every table of the file against msiinfo export: names, types, keys, rows.
void expect_matches_oracle(const std::string& path, bool as_patch) {
  SCOPED_TRACE(path);
  auto db = open_msi_database(path, as_patch);
  // A failed ASSERT returns from this helper only, so a caller that checks several files still
  // goes on to the next one.
  ASSERT_TRUE(db) << msi_error_text(db.error());
  auto tables = query_rows(*db, "SELECT `Name` FROM `_Tables`", 100000);
  ASSERT_TRUE(tables);
  std::vector<std::string> ours;
  for (const auto& r : tables->rows) ours.push_back(std::get<CellStr>(r[0]).value);
  std::vector<std::string> theirs;
  for (const auto& l :
       split_lines(command_output("msiinfo tables " + shell_quote(path) + " 2>/dev/null"))) {
    // msiinfo lists these two names as tables, but they are not rows of `_Tables`, so they are
    // dropped before the lists are compared.
    if (l != "_SummaryInformation" && l != "_ForceCodepage" && !l.empty()) theirs.push_back(l);
  }
  // Only the set of tables has to agree, not its order. Sorting keeps duplicates, so a table
  // listed twice would still show as a difference.
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  ASSERT_EQ(ours, theirs);
  for (const auto& table : ours) {
    SCOPED_TRACE(table);
    const std::string raw = command_output("msiinfo export " + shell_quote(path) + " " +
                                           shell_quote(table) + " 2>/dev/null");
    // An export starts with three tab-separated lines: the column names, the column types, and the
    // table name followed by its key columns. Fewer than three lines means there is no export to
    // compare with.
    auto lines = split_lines(raw);
    // The oracle cannot export a few odd names; those tables are still read.
    if (lines.size() < 3) {
      EXPECT_TRUE(query_table_if_exists(*db, table, 10));
      continue;
    }
    // The limit must exceed the row count of the largest table, since a cut result would make the
    // body shorter than the export.
    auto result = query_table_if_exists(*db, table, 400000);
    ASSERT_TRUE(result) << msi_error_text(result.error());
    std::vector<std::string> names, types;
    for (const auto& c : result->columns) {
      names.push_back(c.name);
      types.push_back(c.type);
    }
    EXPECT_EQ(names, split_tabs(lines[0]));
    EXPECT_EQ(types, split_tabs(lines[1]));
    auto key_line = split_tabs(lines[2]);
    ASSERT_FALSE(key_line.empty());
    EXPECT_EQ(key_line[0], table);
    // The first item of the key line is the table name, so the key columns start at the second.
    EXPECT_EQ(key_names(*db, table),
              std::vector<std::string>(key_line.begin() + 1, key_line.end()));
    // Rows, in stored order, as the export writes them: CR LF after each
    // row, a stream cell as its stream name (table and key values joined by ".").
    const auto keys = key_names(*db, table);
    std::string body;
    for (const auto& row : result->rows) {
      for (size_t c = 0; c < row.size(); ++c) {
        if (c) body += '\t';
        // The export has no stream bytes in the row, only a name. For table Binary with key CaDll
        // the cell reads "Binary.CaDll". The key values are taken from the first cells of the row,
        // which relies on key columns coming first.
        if (std::holds_alternative<CellStream>(row[c])) {
          body += table;
          for (size_t k = 0; k < keys.size(); ++k) body += "." + cell_display_text(row[k]);
        } else {
          // A null cell has an empty display text, so it leaves two tabs next to each other, as in
          // the export.
          body += cell_display_text(row[c]);
        }
      }
      body += "\r\n";
    }
    // The three header lines are cut from the raw output, not from the split lines, so line ends
    // and line breaks inside cells take part in the byte-for-byte comparison.
    std::string rest = raw;
    for (int i = 0; i < 3; ++i) rest = rest.substr(rest.find('\n') + 1);
    EXPECT_EQ(result->rows.size() <= 400000, true);
    // The comparison is wrapped in EXPECT_TRUE so that a mismatch prints two sizes and not two
    // whole tables.
    EXPECT_TRUE(body == rest) << "rows differ: " << body.size() << " vs " << rest.size();
  }
}

// The second argument must fit the file: a patch opens only with true, a package or merge module
// only with false, as OpenErrors shows.
TEST(MsiDb, EveryTableMatchesTheOracle) {
  expect_matches_oracle(msi_fixture("demo.msi"), false);
  expect_matches_oracle(msi_fixture("demo.msm"), false);
  expect_matches_oracle(msi_fixture("demo.msp"), true);
  expect_matches_oracle(msi_fixture("utf8.msi"), false);
  expect_matches_oracle(msi_fixture("longvalue.msi"), false);
  expect_matches_oracle(msi_fixture("huge.msi"), false);
}

// Runs the same comparison over whatever packages, merge modules and patches the corpus directory
// holds, choosing the mode by extension. Without the directory the test is skipped, not failed.
TEST(MsiDb, CorpusTablesMatchTheOracle) {
  if (!std::filesystem::exists(TARNSIGHT_CORPUS)) GTEST_SKIP() << "no corpus";
  for (const auto& e : std::filesystem::directory_iterator(TARNSIGHT_CORPUS)) {
    const auto ext = e.path().extension().string();
    if (ext == ".msi" || ext == ".msm") expect_matches_oracle(e.path().string(), false);
    if (ext == ".msp") expect_matches_oracle(e.path().string(), true);
  }
}

// Looks at streams by three routes: a stream cell of an ordinary table, the `_Streams` listing,
// and reads through a record handle.
TEST(MsiDb, StreamCellsGiveTheirSizes) {
  auto db = open_msi_database(msi_fixture("demo.msi"), false).value();
  auto binary = query_rows(db, "SELECT * FROM `Binary` WHERE `Name` = 'CaDll'", 10).value();
  ASSERT_EQ(binary.rows.size(), 1u);
  EXPECT_EQ(binary.columns[1], (ColumnInfo{"Data", "v0"}));
  EXPECT_EQ(cell_display_text(binary.rows[0][1]), "[stream, 1000 bytes]");
  // The expected size comes from the bytes msiinfo writes to standard output, so the test holds no
  // size of its own for the cabinet.
  const auto cab =
      command_output("msiinfo extract " + shell_quote(msi_fixture("demo.msi")) + " data1.cab");
  auto streams = query_rows(db, "SELECT `Name`, `Data` FROM `_Streams`", 100).value();
  std::map<std::string, std::string> seen;
  for (const auto& r : streams.rows) seen[std::get<CellStr>(r[0]).value] = cell_display_text(r[1]);
  EXPECT_EQ(seen["data1.cab"], "[stream, " + std::to_string(cab.size()) + " bytes]");
  EXPECT_EQ(seen["Binary.CaDll"], "[stream, 1000 bytes]");
  EXPECT_EQ(seen.size(), 2u);  // no table streams, no summary stream

  // The stream's bytes through the record, read in pieces.
  auto view = open_view(db, "SELECT `Data` FROM `Binary`").value();
  MsiHandle rec;
  ASSERT_EQ(msi_view_fetch(view, &rec), 0u);
  std::string bytes;
  uint8_t buf[300];
  for (;;) {
    // The count is both input and output: the room in the buffer going in, the bytes delivered
    // coming out. It has to be reset on each turn, or a short read would shrink every later one.
    // With 300 bytes of room, 1000 bytes take at least four reads, and a further read that gives 0
    // ends the loop.
    uint32_t n = sizeof buf;
    ASSERT_EQ(msi_record_read_stream(rec, 1, buf, &n), 0u);
    if (n == 0) break;
    bytes.append(reinterpret_cast<char*>(buf), n);
  }
  ASSERT_EQ(bytes.size(), 1000u);
  EXPECT_EQ(bytes.substr(0, 3), "ABC");
}

TEST(MsiDb, ReadsAPackageOverSevenMegabytes) {
  auto db = open_msi_database(msi_fixture("large.msi"), false).value();
  auto streams =
      query_rows(db, "SELECT `Name`, `Data` FROM `_Streams` WHERE `Name` = 'large.bin'", 10)
          .value();
  ASSERT_EQ(streams.rows.size(), 1u);
  EXPECT_EQ(cell_display_text(streams.rows[0][1]), "[stream, 9437184 bytes]");
  auto view = open_view(db, "SELECT `Data` FROM `_Streams` WHERE `Name` = 'large.bin'").value();
  MsiHandle rec;
  ASSERT_EQ(msi_view_fetch(view, &rec), 0u);
  // The buffer has 10 bytes more than the 9 * 1024 * 1024 = 9437184 expected, so a read that ran
  // past the end of the stream would show up in the returned count.
  std::vector<uint8_t> got(9437184 + 10);
  uint32_t n = static_cast<uint32_t>(got.size());
  ASSERT_EQ(msi_record_read_stream(rec, 1, got.data(), &n), 0u);
  // Cutting the buffer to the returned count makes the comparison cover length as well as content.
  got.resize(n);
  auto want = open_file_source(msi_fixture("large.bin")).value();
  EXPECT_EQ(got, want.read_vec_at(0, want.len(), want.len()).value());
  // Ordinary tables must still be readable in a file of this size, not only the big stream.
  EXPECT_EQ(read_table_rows(db, "File").rows.size(), 3u);
}

TEST(MsiDb, CellsByColumnType) {
  auto db = open_msi_database(msi_fixture("demo.msi"), false).value();
  // The lower-case keywords and the mix of quoted and bare names are deliberate: both forms have
  // to parse.
  auto file =
      query_rows(
          db, "select `File`, FileSize, `Version`, Attributes from File where File = 'app.cfg'", 5)
          .value();
  ASSERT_EQ(file.rows.size(), 1u);
  EXPECT_EQ(file.rows[0][0], Cell(CellStr{"app.cfg"}));
  EXPECT_EQ(file.rows[0][1], Cell(CellInt{4}));
  EXPECT_EQ(file.rows[0][2], Cell(CellNull{}));  // S72 null
  EXPECT_EQ(file.rows[0][3], Cell(CellInt{512}));
  // Columns are looked up without regard to case, so "filesize" finds FileSize.
  EXPECT_EQ(cell_int(file, 0, "filesize"), 4);
  // cell_text gives an empty string both for a null cell and for a column that is not there. A
  // caller that needs to know whether there is text uses cell_text_nonempty, which gives no value
  // for the null.
  EXPECT_EQ(cell_text(file, 0, "VERSION"), "");
  EXPECT_FALSE(cell_text_nonempty(file, 0, "Version"));
  EXPECT_EQ(cell_text(file, 0, "nosuch"), "");
  // The result has one row, so row 1 is past its end; the lookup answers with no cell instead of
  // reading out of range.
  EXPECT_FALSE(find_cell(file, 1, "File"));
  // Windows-1252 text (code page 0) and UTF-8 (65001) come out as UTF-8.
  auto prop =
      query_rows(db, "SELECT `Value` FROM `Property` WHERE `Property` = 'Manufacturer'", 1).value();
  EXPECT_EQ(cell_text(prop, 0, "Value"), "Démo Corp");
  auto u = open_msi_database(msi_fixture("utf8.msi"), false).value();
  auto greet =
      query_rows(u, "SELECT `Value` FROM `Property` WHERE `Property` = 'GREETING'", 1).value();
  EXPECT_EQ(cell_text(greet, 0, "Value"), "Привет → 世界");
  // A value longer than the first 256-unit buffer, and a long pool entry.
  auto l = open_msi_database(msi_fixture("longvalue.msi"), false).value();
  auto lv =
      query_rows(l, "SELECT `Value` FROM `Property` WHERE `Property` = 'LONGVALUE'", 1).value();
  const std::string v = cell_text(lv, 0, "Value");
  // 70000 is more than 65535, so the length does not fit in one 16-bit word of the string pool.
  ASSERT_EQ(v.size(), 70000u);
  // The value repeats the alphabet. 69990 = 2691 * 26 + 24, so the tail starts at letter 24
  // counted from 0, which is y, and runs on through z to h.
  EXPECT_EQ(v.substr(69990), "yzabcdefgh");
}

// Long-string pool pairs in the order msibuild writes them (0, high) (low,
// refs), and in the order Windows Installer writes them (0, refs) (low, high),
// which msiinfo reads; the test swaps the words of each pair in the file.
TEST(MsiDb, LongStringsInEitherPairOrder) {
  TempDir dir;
  std::ifstream in(msi_fixture("longpairs.msi"), std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  // (00 00, high, low): 200,000 = 0x30D40 and 140,000 = 0x222E0.
  const std::vector<std::vector<uint8_t>> pairs = {{0, 0, 3, 0, 0x40, 0x0D},
                                                   {0, 0, 2, 0, 0xE0, 0x22}};
  std::vector<size_t> at;
  for (const auto& p : pairs) {
    // Each match is the start of an eight-byte pair of entries: zero at +0, the high word at +2,
    // the low word at +4, the reference count at +6. The six bytes up to +5 are enough to find it.
    auto it = std::search(bytes.begin(), bytes.end(), p.begin(), p.end());
    ASSERT_NE(it, bytes.end());
    at.push_back(static_cast<size_t>(it - bytes.begin()));
  }
  auto windows = bytes;
  for (size_t a : at) {
    // Exchanges the words at +2 and +6, low byte then high byte. For LONGA the bytes 03 00 move
    // from +2 to +6, which turns (0, high) (low, refs) into (0, refs) (low, high). The string data
    // itself stays as it was.
    std::swap(windows[a + 2], windows[a + 6]);
    std::swap(windows[a + 3], windows[a + 7]);
  }
  const std::string windows_path = (dir / "windows-order.msi").string();
  write_file(windows_path, windows);

  std::string long_a, long_b;
  // The two long values differ in letter case and in period, 26 against 23, so text read from a
  // wrong offset or from the other string cannot match.
  for (int i = 0; i < 200000; ++i) long_a += static_cast<char>('A' + i % 26);
  for (int i = 0; i < 140000; ++i) long_b += static_cast<char>('a' + i % 23);
  // Short strings stand before, between and after the long ones. A misread length would shift each
  // string behind it, so these entries show whether reading picks up again at the right place.
  const std::vector<std::pair<std::string, std::string>> expected = {{"SHORTA", "before"},
                                                                     {"LONGA", long_a},
                                                                     {"SHORTB", "between"},
                                                                     {"LONGB", long_b},
                                                                     {"SHORTC", "after"}};
  auto demo = open_msi_database(msi_fixture("demo.msi"), false).value();
  const auto demo_files = read_table_rows(demo, "File").rows;
  for (const std::string& path : {msi_fixture("longpairs.msi"), windows_path}) {
    SCOPED_TRACE(path);
    auto db = open_msi_database(path, false);
    ASSERT_TRUE(db) << msi_error_text(db.error());
    for (const auto& [name, value] : expected) {
      auto r =
          query_rows(*db, "SELECT `Value` FROM `Property` WHERE `Property` = '" + name + "'", 1);
      ASSERT_TRUE(r);
      ASSERT_EQ(r->rows.size(), 1u) << name;
      EXPECT_TRUE(cell_text(*r, 0, "Value") == value) << name;
    }
    // Strings stored after the long ones keep their place.
    EXPECT_EQ(read_table_rows(*db, "File").rows, demo_files);
  }
  // The rewritten file also goes through the tool, which confirms that the swapped order is a
  // valid database and not merely one this reader accepts.
  expect_matches_oracle(windows_path, false);

  // Lengths that add up in neither order: the database is damaged.
  auto neither = windows;
  // Flips the lowest bit of the first low word, 0x0D40 to 0x0D41. The length becomes 200,001, one
  // more than the data holds, so no reading of the pairs matches the size of the string data.
  neither[at[0] + 4] ^= 1;
  const std::string neither_path = (dir / "neither.msi").string();
  write_file(neither_path, neither);
  auto bad = open_msi_database(neither_path, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, 1620u);
}

// Strings are read as the pool keeps them, in UTF-8; the UTF-16 read of the
// same field gives the same text, for every field of every table (numbers as
// digits, nulls empty, pool entries longer than any first buffer).
TEST(MsiDb, TextReadsAgreeInUtf8AndUtf16) {
  // Counts the fields actually compared, since the loops below would also pass if they found no
  // rows.
  size_t compared = 0;
  for (const char* name : {"demo.msi", "utf8.msi", "longvalue.msi", "longpairs.msi"}) {
    SCOPED_TRACE(name);
    auto db = open_msi_database(msi_fixture(name), false).value();
    const auto tables = query_rows(db, "SELECT `Name` FROM `_Tables`", 1000).value();
    for (const auto& t : tables.rows) {
      const std::string& table = std::get<CellStr>(t[0]).value;
      MsiHandle view;
      ASSERT_EQ(msi_database_open_view(db, "SELECT * FROM " + sql_identifier(table), &view), 0u);
      ASSERT_EQ(msi_view_execute(view), 0u);
      MsiHandle record;
      while (msi_view_fetch(view, &record) == 0) {
        for (uint32_t f = 1; f <= msi_record_get_field_count(record); ++f) {
          std::string utf8;
          const uint32_t r = msi_record_get_utf8(record, f, &utf8);
          uint32_t size = 0;
          // A null buffer asks for the length only. 1629 is the Windows code for a data type
          // mismatch, as a field that is not text gives; both reads must refuse the same fields,
          // and those are then skipped.
          ASSERT_EQ(msi_record_get_string(record, f, nullptr, &size) == 1629, r == 1629);
          if (r != 0) continue;
          // The reported length leaves out the terminator, so the buffer needs one unit more. The
          // second call takes room as capacity and hands it back as the length without the
          // terminator, which is why the view below is built from room.
          std::u16string units(size + 1, u'\0');
          uint32_t room = size + 1;
          ASSERT_EQ(msi_record_get_string(record, f, units.data(), &room), 0u);
          EXPECT_EQ(utf8, utf16_to_utf8(std::u16string_view(units.data(), room))) << table;
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(compared, 500u);
}

// The flag tells whether rows remain beyond the limit, not whether the limit was reached. With
// three rows, a limit of 3 gives false and a limit of 2 gives true. A limit of 0 returns no rows
// but still answers the question.
TEST(MsiDb, RowLimitAndMoreFlag) {
  auto db = open_msi_database(msi_fixture("demo.msi"), false).value();
  const std::string sql = "SELECT * FROM `File`";  // three rows
  struct Case {
    uint32_t max;
    size_t rows;
    bool more;
  };
  for (auto c : {Case{3, 3, false}, Case{2, 2, true}, Case{0, 0, true}, Case{100, 3, false}}) {
    auto r = query_rows(db, sql, c.max).value();
    EXPECT_EQ(r.rows.size(), c.rows) << c.max;
    EXPECT_EQ(r.more, c.more) << c.max;
  }
  // When no row matches, a limit of 0 must not report more.
  auto none = query_rows(db, "SELECT * FROM `File` WHERE `File` = 'x'", 0).value();
  EXPECT_FALSE(none.more);
  auto huge = open_msi_database(msi_fixture("huge.msi"), false).value();
  // read_table_rows takes no limit from the caller, so it has to return the whole table, here
  // 35000 rows.
  EXPECT_EQ(read_table_rows(huge, "File").rows.size(), 35000u);
}

// Separates two kinds of failure: 110 when the path cannot be opened as a file, be it missing or a
// directory, and 1620 when the file opens but is not a database of the kind asked for.
TEST(MsiDb, OpenErrors) {
  TempDir dir;
  write_file((dir / "text.msi").string(), {'h', 'e', 'l', 'l', 'o'});
  struct Case {
    std::string path;
    bool patch;
    uint32_t code;
  };
  const std::vector<Case> cases = {
      {(dir / "missing.msi").string(), false, 110}, {dir.path().string(), false, 110},
      {(dir / "text.msi").string(), false, 1620},   {msi_fixture("zeroed.msi"), false, 1620},
      {msi_fixture("zeroed.msi"), true, 1620},      {msi_fixture("classmst.msi"), false, 1620},
      {msi_fixture("demo.msp"), false, 1620},       {msi_fixture("demo.msi"), true, 1620},
  };
  for (const auto& c : cases) {
    auto r = open_msi_database(c.path, c.patch);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), (MsiError{"Windows Installer could not open " + c.path, c.code}));
  }
  // The contents decide, not the extension: a patch named .msi opens as a patch.
  EXPECT_TRUE(open_msi_database(msi_fixture("demo.msp"), true));
  EXPECT_TRUE(open_msi_database(msi_fixture("patch-named.msi"), true));
}

TEST(MsiDb, QueryErrorsAndQuoting) {
  auto db = open_msi_database(msi_fixture("demo.msi"), false).value();
  // In turn: an unknown table, an unknown selected column, a statement other than SELECT, a text
  // column compared with a number, an unknown column in WHERE, and a syntax error. They share code
  // 1615, and the message repeats the SQL.
  for (const char* sql : {"SELECT * FROM `NoSuch`", "SELECT `Nope` FROM `File`",
                          "DELETE FROM `File`", "SELECT * FROM `File` WHERE `File` = 1",
                          "SELECT * FROM `File` WHERE `Nope` = 'x'", "SELECT FROM File"}) {
    auto r = query_rows(db, sql, 10);
    ASSERT_FALSE(r) << sql;
    EXPECT_EQ(r.error(), (MsiError{std::string("query failed: ") + sql, 1615}));
  }
  // The two quoting helpers differ: a backtick is removed from an identifier, while an apostrophe
  // in a literal is kept by doubling it.
  EXPECT_EQ(sql_identifier("Fi`le"), "`File`");
  EXPECT_EQ(sql_literal("it's"), "'it''s'");
  // The literal arrives as UTF-8 while the database holds Windows-1252, so the match depends on
  // both sides being compared as the same text.
  auto q =
      query_rows(
          db, "SELECT `Property` FROM `Property` WHERE `Value` = " + sql_literal("Démo Corp"), 10)
          .value();
  EXPECT_EQ(q.rows.size(), 1u);
  // A table name with a backtick is queried without it.
  auto t = query_table_if_exists(db, "Fi`le", 10);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->columns.empty());  // "Fi`le" itself does not exist
  // Here a missing table is a success with no columns, whereas query_rows reports 1615 for it.
  // Callers tell the two apart by testing columns, not by the result.
  EXPECT_TRUE(query_table_if_exists(db, "NoSuchTable", 10)->columns.empty());
  EXPECT_TRUE(read_table_rows(db, "NoSuchTable").rows.empty());
}

// The answers are 1 for a table stored in the database, 0 for one that exists without being stored
// as such, and 2 for an unknown name. table_exists is true for File and false for `_Tables`, so
// the system table does not count as existing.
TEST(MsiDb, TablePersistence) {
  auto db = open_msi_database(msi_fixture("demo.msi"), false).value();
  struct Case {
    const char* table;
    int answer;
  };
  for (auto c : {Case{"File", 1}, Case{"_Tables", 0}, Case{"_Columns", 0}, Case{"_Streams", 0},
                 Case{"NoSuch", 2}}) {
    EXPECT_EQ(msi_database_is_table_persistent(db, c.table), c.answer) << c.table;
  }
  EXPECT_TRUE(table_exists(db, "File"));
  EXPECT_FALSE(table_exists(db, "_Tables"));
}

TEST(MsiDb, SummaryInformationMatchesTheOracle) {
  auto db = open_msi_database(msi_fixture("demo.msi"), false).value();
  auto props = read_summary_info(db).value();
  std::map<uint32_t, SummaryValue> by_pid;
  // Collecting by property id lets the checks below ignore the order; at() throws if an expected
  // property is missing.
  for (const auto& p : props) by_pid.emplace(p.pid, p.value);
  EXPECT_EQ(std::get<SummaryText>(by_pid.at(2)).value, "Installation Database");
  // wixl stores UTF-8 bytes under code page 1252: read by the declared code page.
  EXPECT_EQ(std::get<SummaryText>(by_pid.at(4)).value, "DÃ©mo Corp");
  EXPECT_EQ(std::get<SummaryText>(by_pid.at(7)).value, "x64;1033");
  EXPECT_EQ(std::get<SummaryText>(by_pid.at(18)).value, "msitools 0.101");
  EXPECT_EQ(std::get<SummaryInt>(by_pid.at(14)).value, 500);
  EXPECT_EQ(std::get<SummaryInt>(by_pid.at(15)).value, 2);
  // Only the shape of the date is checked: "YYYY-MM-DD hh:mm:ss" has 19 characters.
  EXPECT_EQ(std::get<SummaryDate>(by_pid.at(12)).value.size(), 19u);
  const auto oracle = command_output("msiinfo suminfo " + shell_quote(msi_fixture("demo.msi")));
  EXPECT_NE(oracle.find("Revision number (UUID): " + std::get<SummaryText>(by_pid.at(9)).value),
            std::string::npos);
  // Ids come in their fixed order.
  for (size_t i = 1; i < props.size(); ++i) {
    const uint32_t order[] = {2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15, 18, 19};
    auto pos = [&](uint32_t pid) { return std::find(std::begin(order), std::end(order), pid); };
    // Compares places in the fixed list, not the ids themselves. The strict less-than also rejects
    // an id that comes twice.
    EXPECT_LT(pos(props[i - 1].pid), pos(props[i].pid));
  }
  // A file's summary, any compound file class.
  EXPECT_TRUE(read_file_summary_info(msi_fixture("zeroed.msi")));
  auto missing = read_file_summary_info("/nonexistent/x.mst");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, 110u);
}

// Only properties that were set come out: title as id 2 and word count as id 15, with no defaults
// added for the others. An absent stream counts as success, unlike an absent file, which gives
// 110.
TEST(MsiDb, SummaryOfTitleAndWordCountOnly) {
  TempDir dir;
  MstSpec spec;
  spec.summary = MstSummary{};
  spec.summary->title = "Only a title";
  spec.summary->word_count = 4;
  write_file((dir / "t.mst").string(), write_mst(spec));
  auto props = read_file_summary_info((dir / "t.mst").string()).value();
  ASSERT_EQ(props.size(), 2u);
  EXPECT_EQ(props[0], (SummaryProperty{2, SummaryText{"Only a title"}}));
  EXPECT_EQ(props[1], (SummaryProperty{15, SummaryInt{4}}));
  // No summary stream at all: an empty list.
  MstSpec bare;
  write_file((dir / "bare.mst").string(), write_mst(bare));
  EXPECT_TRUE(read_file_summary_info((dir / "bare.mst").string())->empty());
}

TEST(MsiDb, DamagedSummaryLengthsSkipTheProperty) {
  TempDir dir;
  MstSummary s;
  s.title = "Title";
  s.tmpl = "Intel;1033";
  auto bytes = write_summary_stream(s);
  // Title's length (PID 2 is the second property) pointed far past the section.
  const size_t section = 48;
  // The section opens with its size and property count, four bytes each, then pairs of id and
  // offset. The second pair starts at 8 + 8 = 16, so its offset field is at 20.
  const size_t title_at = section + get32(bytes, section + 20);
  // A text value is a four-byte type, then a four-byte length, then the characters, so the length
  // is at +4. The new one is still positive as a signed 32-bit number.
  put32(bytes, title_at + 4, 0x7FFFFFF0);
  MstSpec spec;
  spec.streams.clear();
  // The spec only lends its class id; the container is written directly so that the altered
  // summary bytes go in unchanged.
  auto file = write_cfb(spec.clsid, {{u"\x05SummaryInformation", bytes}});
  write_file((dir / "s.mst").string(), file);
  auto props = read_file_summary_info((dir / "s.mst").string()).value();
  // The damaged title is dropped and the template behind it survives, so one bad length does not
  // cost the whole list.
  ASSERT_EQ(props.size(), 1u);
  EXPECT_EQ(props[0], (SummaryProperty{7, SummaryText{"Intel;1033"}}));
}

TEST(MsiDb, TextHelpers) {
  struct Ft {
    uint64_t ticks;
    const char* text;
  };
  // Ticks are 100 nanoseconds counted from 1601. The third case is 10,000,000 ticks below the 1970
  // value, exactly one second earlier, and the last adds 951,782,400 seconds to reach the leap day
  // of 2000.
  for (auto c : {Ft{0, "1601-01-01 00:00:00"}, Ft{116444736000000000ULL, "1970-01-01 00:00:00"},
                 Ft{116444735990000000ULL, "1969-12-31 23:59:59"},
                 Ft{132539328000000000ULL, "2021-01-01 00:00:00"},
                 Ft{116444736000000000ULL + 951782400ULL * 10000000ULL, "2000-02-29 00:00:00"}}) {
    // The helper takes the low and high 32-bit halves separately, low half first.
    EXPECT_EQ(filetime_text(static_cast<uint32_t>(c.ticks), static_cast<uint32_t>(c.ticks >> 32)),
              c.text);
  }
  struct Num {
    Cell cell;
    std::optional<int32_t> want;
  };
  // Spaces around the number are trimmed, including U+00A0 and U+3000. One sign may follow, then
  // digits to the end, and the value must fit 32 bits: 2147483648 is one too many, while
  // -2147483648 still fits. Null and stream cells give no number. The literal before 5 is split
  // because the hex escape would otherwise take the 5 as another digit.
  const std::vector<Num> nums = {{CellStr{" 42 "}, 42},
                                 {CellStr{"+7"}, 7},
                                 {CellStr{"-0"}, 0},
                                 {CellStr{"\xC2\xA0"
                                          "5\xE3\x80\x80"},
                                  5},
                                 {CellStr{"-2147483648"}, INT32_MIN},
                                 {CellStr{""}, std::nullopt},
                                 {CellStr{"+"}, std::nullopt},
                                 {CellStr{"4 2"}, std::nullopt},
                                 {CellStr{"12a"}, std::nullopt},
                                 {CellStr{"2147483648"}, std::nullopt},
                                 {CellStr{"+-1"}, std::nullopt},
                                 {CellInt{-9}, -9},
                                 {CellNull{}, std::nullopt},
                                 {CellStream{3}, std::nullopt}};
  for (const auto& n : nums) EXPECT_EQ(cell_as_int(n.cell), n.want) << cell_display_text(n.cell);
  EXPECT_EQ(cell_display_text(CellStream{10}), "[stream, 10 bytes]");
  EXPECT_EQ(cell_display_text(CellInt{-3}), "-3");
  EXPECT_EQ(cell_display_text(CellNull{}), "");
  const std::vector<ColumnInfo> cols = {{"Component_", "s72"}, {"component_", "s72"}, {"Ä", "s1"}};
  // Two columns differ only in case, and the first one wins, even when the second matches the
  // spelling exactly.
  EXPECT_EQ(find_column_index(cols, "component_"), 0u);
  EXPECT_EQ(find_column_index(cols, "COMPONENT_"), 0u);
  EXPECT_FALSE(find_column_index(cols, "ä"));  // only A-Z fold
  EXPECT_EQ(msi_error_text({"query failed: x", 1615}),
            "query failed: x (Windows Installer error 1615)");
}

}  // namespace
}  // namespace tarnsight::testing

namespace tarnsight::testing {
namespace {

// A tiny database written byte by byte: table T (Name s72 key, Val I2) with
// one row ("x", 5).
struct TinyDb {
  // Table names are 16-bit string references, low byte first, counted from 1, so 1 is "T".
  std::vector<uint8_t> tables = {1, 0};
  // _Columns, column-major: Table, Number, Name, Type.
  std::vector<uint8_t> columns = {1, 0, 1, 0, 0x01, 0x80, 0x02, 0x80,
                                  2, 0, 3, 0, 0x48, 0xAD, 0x02, 0x95};
  // Reference 4 is "x", and 05 80 is 5 with 0x8000 added.
  std::vector<uint8_t> rows = {4, 0, 0x05, 0x80};
  std::vector<std::string> strings = {"T", "Name", "Val", "x"};
  std::optional<size_t> cut_data;

  // The file name is fixed, so each call overwrites the database written before it in the same
  // directory.
  std::string write(const TempDir& dir) const {
    MstSpec spec;
    // This is the class id of a Windows Installer database; the writer's spec otherwise describes
    // a transform.
    spec.clsid = {0x84, 0x10, 0x0C, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    spec.strings = strings;
    spec.raw_tables = {{"_Tables", tables}, {"_Columns", columns}, {"T", rows}};
    spec.cut_string_data = cut_data;
    const std::string path = (dir / "tiny.msi").string();
    write_file(path, write_mst(spec));
    return path;
  }
};

TEST(MsiDb, HostileDatabases) {
  TempDir dir;
  {
    // The undamaged form is checked first. If the hand-written bytes were wrong, every damaged
    // case below could fail for the wrong reason.
    auto db = open_msi_database(TinyDb{}.write(dir), false);
    ASSERT_TRUE(db) << msi_error_text(db.error());
    auto r = query_rows(*db, "SELECT * FROM T", 10).value();
    EXPECT_EQ(r.columns, (std::vector<ColumnInfo>{{"Name", "s72"}, {"Val", "I2"}}));
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0], (std::vector<Cell>{CellStr{"x"}, CellInt{5}}));
  }
  // The sound database written, opened and read ten times: no damaged one
  // may cost more than that.
  const auto ten_sound = thread_cpu_time_of([&] {
    for (int i = 0; i < 10; ++i) {
      auto db = open_msi_database(TinyDb{}.write(dir), false);
      ASSERT_TRUE(db);
      ASSERT_TRUE(query_rows(*db, "SELECT * FROM `T`", 10));
      ASSERT_EQ(read_table_rows(*db, "T").rows.size(), 1u);
    }
  });
  struct Case {
    const char* what;
    std::function<void(TinyDb&)> damage;
    uint32_t open_code;  // 0: opens, then the query fails
    uint32_t query_code;
  };
  // Damage to the string pool or the column catalogue shows when the database is opened, as 1620.
  // Damage to the rows of one table shows only when that table is queried, as 1627. Rows are four
  // bytes each, so a fifth byte fits no row count, and reference 77 lies beyond the four strings.
  const std::vector<Case> cases = {
      {"pool longer than its data", [](TinyDb& t) { t.cut_data = 3; }, 1620, 0},
      {"catalogue of a wrong size", [](TinyDb& t) { t.columns.pop_back(); }, 1620, 0},
      {"more than 32 columns",
       [](TinyDb& t) {
         std::vector<uint8_t> c;
         // Writes the catalogue column by column: 33 table references, then the numbers 1 to 33,
         // then 33 names, then 33 types. That is one column more than the limit of 32.
         for (int part = 0; part < 4; ++part) {
           for (int i = 0; i < 33; ++i) {
             if (part == 0) c.insert(c.end(), {1, 0});
             if (part == 1) c.insert(c.end(), {static_cast<uint8_t>(i + 1), 0x80});
             if (part == 2) c.insert(c.end(), {2, 0});
             if (part == 3) c.insert(c.end(), {0x02, 0x95});
           }
         }
         t.columns = c;
       },
       1620, 0},
      {"table stream of a wrong size", [](TinyDb& t) { t.rows.push_back(0); }, 0, 1627},
      {"string reference beyond the pool", [](TinyDb& t) { t.rows[0] = 77; }, 0, 1627},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TinyDb t;
    c.damage(t);
    // The timed part includes writing the file, as the baseline does, so the two times cover the
    // same work.
    const auto took = thread_cpu_time_of([&] {
      auto db = open_msi_database(t.write(dir), false);
      if (c.open_code) {
        ASSERT_FALSE(db);
        EXPECT_EQ(db.error().code, c.open_code);
      } else {
        ASSERT_TRUE(db);
        auto r = query_rows(*db, "SELECT * FROM `T`", 10);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), (MsiError{"query failed: SELECT * FROM `T`", c.query_code}));
        // read_table_rows does not pass the error on; a damaged table looks empty to its callers.
        EXPECT_TRUE(read_table_rows(*db, "T").rows.empty());
      }
    });
    // Measuring against the sound runs instead of a fixed time keeps the limit independent of the
    // speed of the machine.
    EXPECT_TRUE(at_most_times(took, 1, ten_sound));
  }
}

}  // namespace
}  // namespace tarnsight::testing
