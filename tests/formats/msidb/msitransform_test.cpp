/*
 * Checks how transform files are applied to an open Windows Installer database. A test describes a
 * transform as an MstSpec, has write_mst turn it into bytes in a TempDir, and applies it to a
 * handle on a fixture package. The last argument of apply_transform picks the mode: false edits
 * the tables in memory, true leaves them alone and lists the edits in `_TransformView`.
 * msi_database_apply_transform takes flags instead, each allowing one kind of conflict. A refused
 * transform must leave the database as it was, so the tests read properties back after a failure
 * too.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "formats/msidb/msidb.h"
#include "support/cfb_writer.h"
#include "support/msi_fixtures.h"
#include "support/mst_writer.h"
#include "support/temp_dir.h"

namespace tarnsight::testing {
namespace {

// This has to equal the ProductCode of demo.msi, which AppliesInMemoryOnly compares with it.
const std::string kProduct = "{11111111-2222-3333-4444-555555555555}";

// The base case: change ENABLETELEMETRY, add NEWPROP, delete ARPHELPLINK and
// a row the package does not have.
MstSpec base_transform() {
  MstSpec spec;
  // One letter per column gives its kind, here two strings, and the 1 is the number of key
  // columns.
  MstTable property{"Property", "ss", 1, {}};
  // Each record starts with a mask. 0x0201 inserts a row: the high byte is the column count, 2,
  // and the low bit marks the insert. 0x0002 updates the second column of the row with the given
  // key. 0x0000 deletes, and then only key values follow.
  property.records = {
      {0x0002, {std::string("ENABLETELEMETRY"), std::string("0")}},
      {0x0201, {std::string("NEWPROP"), std::string("hello")}},
      {0x0000, {std::string("ARPHELPLINK")}},
      {0x0000, {std::string("NOSUCH")}},
  };
  spec.tables = {property};
  spec.summary = MstSummary{};
  spec.summary->title = "Transform";
  spec.summary->tmpl = "x64;1033";
  // A transform keeps three parts here, split by semicolons: product code and version before, the
  // same after, and the upgrade code.
  spec.summary->revision =
      kProduct + "1.2.3;" + kProduct + "1.2.3;{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
  return spec;
}

// Binary mode keeps each byte as it is, so comparing two results shows whether the file on disk
// changed.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Reading a missing name with [] gives an empty string and adds the entry, so the tests check
// absence with count() before any such read.
std::map<std::string, std::string> properties(const MsiHandle& db) {
  std::map<std::string, std::string> out;
  auto r = query_rows(db, "SELECT * FROM `Property`", 1000).value();
  for (size_t i = 0; i < r.rows.size(); ++i)
    out[cell_text(r, i, "Property")] = cell_text(r, i, "Value");
  return out;
}

using Edit = std::vector<std::string>;

std::vector<Edit> transform_view(const MsiHandle& db) {
  auto r = query_rows(
               db, "SELECT `Table`, `Column`, `Row`, `Data`, `Current` FROM `_TransformView`", 1000)
               .value();
  std::vector<Edit> out;
  for (const auto& row : r.rows) {
    Edit e;
    // Nulls are spelled out, because an empty display text could also be an empty string.
    for (const auto& c : row)
      e.push_back(std::holds_alternative<CellNull>(c) ? "<null>" : cell_display_text(c));
    out.push_back(e);
  }
  return out;
}

TEST(MsiTransform, AppliesInMemoryOnly) {
  TempDir dir;
  const std::string mst = (dir / "t1.mst").string();
  write_file(mst, write_mst(base_transform()));
  const std::string msi = msi_fixture("demo.msi");
  const std::string before = slurp(msi);
  auto db = open_msi_database(msi, false).value();
  ASSERT_TRUE(apply_transform(db, mst, false));
  auto p = properties(db);
  EXPECT_EQ(p["ENABLETELEMETRY"], "0");
  // The row exists nowhere in the package file, so it can only come from the edited table in
  // memory.
  EXPECT_EQ(p["NEWPROP"], "hello");
  EXPECT_EQ(p.count("ARPHELPLINK"), 0u);
  EXPECT_EQ(p.count("NOSUCH"), 0u);
  EXPECT_EQ(p["ProductCode"], kProduct);
  // A WHERE on a transformed table sees the edits.
  auto one =
      query_rows(db, "SELECT `Value` FROM `Property` WHERE `Property` = 'NEWPROP'", 1).value();
  EXPECT_EQ(one.rows.size(), 1u);
  // Comparing the whole file proves that applying wrote nothing back to the package.
  EXPECT_EQ(slurp(msi), before);
  // A second handle on the same file is untouched.
  auto other = open_msi_database(msi, false).value();
  EXPECT_EQ(properties(other)["ENABLETELEMETRY"], "1");
}

TEST(MsiTransform, StrictConditionsRefuseAndLeaveTheDatabaseAlone) {
  TempDir dir;
  const std::string mst = (dir / "t1.mst").string();
  write_file(mst, write_mst(base_transform()));
  auto db = open_msi_database(msi_fixture("demo.msi"), false).value();
  // Deleting the missing NOSUCH row is an error unless suppressed.
  EXPECT_EQ(msi_database_apply_transform(db, mst, 0), 1624u);
  // The property change comes before the failing deletion in the transform, so the old value here
  // shows that earlier edits do not survive a later error.
  EXPECT_EQ(properties(db)["ENABLETELEMETRY"], "1");
  EXPECT_EQ(msi_database_apply_transform(db, mst, kMsiTransformDelMissingRow), 0u);
  EXPECT_EQ(properties(db)["ENABLETELEMETRY"], "0");
  // Applied twice: the insert of an existing row replaces it when allowed.
  EXPECT_EQ(msi_database_apply_transform(db, mst, kMsiTransformDelMissingRow), 1624u);
  EXPECT_EQ(msi_database_apply_transform(db, mst, 0x3F), 0u);
}

// Each transform holds a single conflict. With every flag but its own it must fail, and with its
// own flag alone it must pass, so a flag that covered the wrong conflict would show.
TEST(MsiTransform, EachErrorConditionHasItsFlag) {
  TempDir dir;
  // Tables are created and dropped through rows of `_Tables`: mask 0x0101 inserts a one-column row
  // and so creates the table, 0x0000 deletes the row and so drops it.
  auto table_edit = [](uint16_t mask, const char* name) {
    MstSpec s;
    s.tables = {MstTable{"_Tables", "s", 1, {{mask, {std::string(name)}}}}};
    return s;
  };
  auto row_edit = [](uint16_t mask, std::vector<MstValue> values) {
    MstSpec s;
    s.tables = {MstTable{"Property", "ss", 1, {{mask, std::move(values)}}}};
    return s;
  };
  // The row edit itself is valid, so the code page, 1251 against the 65001 of utf8.msi, is the
  // only possible conflict.
  MstSpec codepage = row_edit(0x0002, {std::string("ENABLETELEMETRY"), std::string("0")});
  codepage.codepage = 1251;
  struct Case {
    const char* what;
    MstSpec spec;
    std::string msi;
    uint32_t flag;
  };
  const std::vector<Case> cases = {
      {"add an existing row", row_edit(0x0201, {std::string("ProductCode"), std::string("x")}),
       "demo.msi", kMsiTransformAddExistingRow},
      {"delete a missing row", row_edit(0x0000, {std::string("NOSUCH")}), "demo.msi",
       kMsiTransformDelMissingRow},
      {"update a missing row", row_edit(0x0002, {std::string("NOSUCH"), std::string("x")}),
       "demo.msi", kMsiTransformUpdateMissingRow},
      {"add an existing table", table_edit(0x0101, "File"), "demo.msi",
       kMsiTransformAddExistingTable},
      {"drop a missing table", table_edit(0x0000, "NoSuch"), "demo.msi",
       kMsiTransformDelMissingTable},
      {"another code page", codepage, "utf8.msi", kMsiTransformChangeCodepage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string mst = (dir / "c.mst").string();
    write_file(mst, write_mst(c.spec));
    auto db = open_msi_database(msi_fixture(c.msi), false).value();
    EXPECT_EQ(msi_database_apply_transform(db, mst, 0x3F & ~c.flag), 1624u);
    // Uses the same handle as the refused call, so it also relies on that call having changed
    // nothing.
    EXPECT_EQ(msi_database_apply_transform(db, mst, c.flag), 0u);
  }
}

TEST(MsiTransform, ViewModeListsEditsAndChangesNothing) {
  TempDir dir;
  const std::string mst = (dir / "t1.mst").string();
  write_file(mst, write_mst(base_transform()));
  auto db = open_msi_database(msi_fixture("demo.msi"), false).value();
  // The table does not exist until a transform is applied in view mode; afterwards it answers 0,
  // present but not stored.
  EXPECT_EQ(msi_database_is_table_persistent(db, "_TransformView"), 2);
  ASSERT_TRUE(apply_transform(db, mst, true));
  EXPECT_EQ(properties(db)["ENABLETELEMETRY"], "1");
  EXPECT_EQ(properties(db).count("NEWPROP"), 0u);
  EXPECT_EQ(msi_database_is_table_persistent(db, "_TransformView"), 0);
  // Data is the new value and Current the old one, so an update shows both, while an inserted cell
  // has no old value. The cells of a new row come before its INSERT line. The deletion of NOSUCH
  // is listed although the package has no such row.
  const std::vector<Edit> want = {
      {"Property", "Value", "ENABLETELEMETRY", "0", "1"},
      {"Property", "Value", "NEWPROP", "hello", "<null>"},
      {"Property", "INSERT", "NEWPROP", "<null>", "<null>"},
      {"Property", "DELETE", "ARPHELPLINK", "<null>", "<null>"},
      {"Property", "DELETE", "NOSUCH", "<null>", "<null>"},
  };
  EXPECT_EQ(transform_view(db), want);
}

// A transform that creates a table with a stream column, adds a column to
// Property and drops Shortcut.
MstSpec schema_transform() {
  MstSpec spec;
  MstTable tables{"_Tables", "s", 1, {}};
  tables.records = {{0x0101, {std::string("NewTable")}}, {0x0000, {std::string("Shortcut")}}};
  MstTable columns{"_Columns", "s2s2", 2, {}};
  // The fields are table, column number, name and type. The low byte of the type is the width:
  // 0x2D48 reads back as s72 and 0x1D14 as S20. Property has two columns, so the new one takes
  // number 3.
  columns.records = {
      {0x0401, {std::string("NewTable"), 1, std::string("Key"), 0x2D48}},
      {0x0401, {std::string("NewTable"), 2, std::string("Data"), 0x1900}},
      {0x0401, {std::string("NewTable"), 3, std::string("Count"), 0x1502}},
      {0x0401, {std::string("Property"), 3, std::string("Extra"), 0x1D14}},
  };
  MstTable table{"NewTable", "sv2", 1, {}};
  // Three columns inserted give 0x0301. The stream cell carries only a marker; its bytes are in
  // the stream named after the table and key.
  table.records = {{0x0301, {std::string("k.1"), MstStream{}, 7}},
                   {0x0301, {std::string("k2"), MstNull{}, MstNull{}}}};
  // The rows of NewTable need its columns, and those need the table, so the reader has to sort out
  // the order itself.
  spec.tables = {table, columns, tables};  // stored out of order on purpose
  // The key "k.1" contains a dot, so splitting the stream name at dots would give a wrong key.
  spec.streams = {{"NewTable.k.1", std::vector<uint8_t>(5000, 0x5A)}};
  return spec;
}

TEST(MsiTransform, CreatesAndDropsTablesAndAddsColumns) {
  TempDir dir;
  const std::string mst = (dir / "schema.mst").string();
  write_file(mst, write_mst(schema_transform()));
  auto db = open_msi_database(msi_fixture("demo.msi"), false).value();
  // Makes sure the table is there at first, as otherwise its absence later would prove nothing.
  ASSERT_TRUE(table_exists(db, "Shortcut"));
  ASSERT_TRUE(apply_transform(db, mst, false));
  EXPECT_EQ(msi_database_is_table_persistent(db, "NewTable"), 1);
  EXPECT_EQ(msi_database_is_table_persistent(db, "Shortcut"), 2);
  auto t = query_rows(db, "SELECT * FROM `NewTable`", 10).value();
  ASSERT_EQ(t.columns, (std::vector<ColumnInfo>{{"Key", "s72"}, {"Data", "V0"}, {"Count", "I2"}}));
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(cell_display_text(t.rows[0][1]), "[stream, 5000 bytes]");
  EXPECT_EQ(t.rows[0][2], Cell(CellInt{7}));
  EXPECT_EQ(t.rows[1][1], Cell(CellNull{}));
  auto p = query_rows(db, "SELECT * FROM `Property`", 1000).value();
  ASSERT_EQ(p.columns.size(), 3u);
  EXPECT_EQ(p.columns[2], (ColumnInfo{"Extra", "S20"}));
  // Rows that were in Property before get null in the added column.
  EXPECT_EQ(p.rows[0][2], Cell(CellNull{}));
  auto names = query_rows(db, "SELECT `Name` FROM `_Tables`", 1000).value();
  bool has_new = false, has_shortcut = false;
  for (const auto& r : names.rows) {
    has_new |= std::get<CellStr>(r[0]).value == "NewTable";
    has_shortcut |= std::get<CellStr>(r[0]).value == "Shortcut";
  }
  EXPECT_TRUE(has_new);
  EXPECT_FALSE(has_shortcut);

  // Takes a new handle, since the first one already has the new schema.
  auto view = open_msi_database(msi_fixture("demo.msi"), false).value();
  ASSERT_TRUE(apply_transform(view, mst, true));
  // Tables come first, then columns, then rows, whatever the order in the file. A new column shows
  // its type as Data and its number as Current. A stream cell shows the stream name, and the null
  // cells of k2 get no line of their own.
  const std::vector<Edit> want = {
      {"NewTable", "CREATE", "<null>", "<null>", "<null>"},
      {"Shortcut", "DROP", "<null>", "<null>", "<null>"},
      {"NewTable", "Key", "<null>", "s72", "1"},
      {"NewTable", "Data", "<null>", "V0", "2"},
      {"NewTable", "Count", "<null>", "I2", "3"},
      {"Property", "Extra", "<null>", "S20", "3"},
      {"NewTable", "Data", "k.1", "NewTable.k.1", "<null>"},
      {"NewTable", "Count", "k.1", "7", "<null>"},
      {"NewTable", "INSERT", "k.1", "<null>", "<null>"},
      {"NewTable", "INSERT", "k2", "<null>", "<null>"},
  };
  EXPECT_EQ(transform_view(view), want);
  EXPECT_TRUE(table_exists(view, "Shortcut"));
  EXPECT_FALSE(table_exists(view, "NewTable"));
}

// A deletion from a table with two key columns has to carry both values; the Row field of the view
// joins them with a tab.
TEST(MsiTransform, TwoColumnKeysJoinWithTab) {
  TempDir dir;
  MstSpec spec;
  MstTable fc{"FeatureComponents", "ss", 2, {}};
  fc.records = {{0x0000, {std::string("Main"), std::string("MainComp")}}};
  spec.tables = {fc};
  write_file((dir / "k.mst").string(), write_mst(spec));
  auto db = open_msi_database(msi_fixture("demo.msi"), false).value();
  ASSERT_TRUE(apply_transform(db, (dir / "k.mst").string(), true));
  EXPECT_EQ(
      transform_view(db),
      (std::vector<Edit>{{"FeatureComponents", "DELETE", "Main\tMainComp", "<null>", "<null>"}}));
  // The same handle can be used for both modes, because the view run left the row in place to be
  // deleted now.
  ASSERT_TRUE(apply_transform(db, (dir / "k.mst").string(), false));
  EXPECT_TRUE(read_table_rows(db, "FeatureComponents").rows.empty());
}

TEST(MsiTransform, DamagedTransformsAreRefused) {
  TempDir dir;
  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>()> make;
  };
  const std::vector<Case> cases = {
      {"database class",
       [] {
         auto s = base_transform();
         s.clsid = {0x84, 0x10, 0x0C, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
         return write_mst(s);
       }},
      {"record overruns its stream",
       [] {
         auto s = base_transform();
         // The mask announces two columns but the record holds one. It comes after the valid
         // records, so the check on ENABLETELEMETRY below shows that those were not kept.
         s.tables[0].records.push_back({0x0201, {std::string("CUT")}});  // value missing
         return write_mst(s);
       }},
      {"string beyond the pool",
       [] {
         auto s = base_transform();
         s.tables.clear();
         // A raw deletion record: mask 0, then a key that refers to string 0x99 = 153, more than
         // this pool holds.
         s.raw_tables = {{"Property", {0x00, 0x00, 0x99, 0x00}}};
         return write_mst(s);
       }},
      {"pool longer than its data",
       [] {
         auto s = base_transform();
         s.cut_string_data = 5;
         return write_mst(s);
       }},
      {"insert with more columns than the table",
       [] {
         auto s = base_transform();
         // The high byte of the mask claims nine columns, while Property has two.
         s.tables[0].records = {{0x0901, {std::string("A"), std::string("B")}}};
         return write_mst(s);
       }},
      {"not a compound file", [] { return std::vector<uint8_t>(600, 'x'); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string mst = (dir / "bad.mst").string();
    write_file(mst, c.make());
    auto db = open_msi_database(msi_fixture("demo.msi"), false).value();
    auto r = apply_transform(db, mst, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              (MsiError{"Windows Installer could not apply the transform " + mst, 1624}));
    EXPECT_EQ(properties(db)["ENABLETELEMETRY"], "1");
    // View mode must refuse the same files, not list the edits it could read.
    EXPECT_FALSE(apply_transform(db, mst, true));
  }
  auto db = open_msi_database(msi_fixture("demo.msi"), false).value();
  // A missing transform gives 1624 too, unlike a missing database, which gives 110.
  EXPECT_EQ(apply_transform(db, (dir / "missing.mst").string(), false).error().code, 1624u);
}

// Runs a real package and its transform through both modes and reads the summary. The exact edits
// are not fixed here, only that there are some and that each names a table and a column.
TEST(MsiTransform, RealTransformAgainstItsPackage) {
  const std::string msi =
      corpus_file("msi-SmartCardReader_AKCCID-Alcor_Micro_Smart_Card_Reader_Driver.msi");
  const std::string mst = corpus_file("mst-SmartCardReader_AKCCID-1033.mst");
  if (!std::filesystem::exists(msi) || !std::filesystem::exists(mst)) GTEST_SKIP() << "no corpus";
  auto view = open_msi_database(msi, false).value();
  ASSERT_TRUE(apply_transform(view, mst, true));
  auto edits = transform_view(view);
  EXPECT_FALSE(edits.empty());
  for (const auto& e : edits) {
    EXPECT_FALSE(e[0].empty());
    EXPECT_NE(e[1], "<null>");
  }
  auto db = open_msi_database(msi, false).value();
  ASSERT_TRUE(apply_transform(db, mst, false));
  auto summary = read_file_summary_info(mst).value();
  bool has_revision = false;
  for (const auto& p : summary) {
    // Property 9 is the revision text, which in a transform begins with a product code, so a
    // prefix is enough to recognise it.
    if (p.pid == 9) has_revision = std::get<SummaryText>(p.value).value.starts_with("{F24F876B");
  }
  EXPECT_TRUE(has_revision);
}

}  // namespace
}  // namespace tarnsight::testing
