/*
 * Checks how single MSI tables and the edits of a transform become display tables: column names
 * and kinds, cell text, row limits, notes and error messages. Expected values are literals tied to
 * the fixture packages, or are built from msiinfo output table by table. Transforms start as
 * in-memory specs, are encoded by write_mst into a temporary directory and are then passed by
 * path.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "families/msi/msidb_views.h"
#include "support/msi_fixtures.h"
#include "support/msi_oracle.h"
#include "support/mst_writer.h"
#include "support/temp_dir.h"

namespace tarnsight::testing {
namespace {

TEST(MsiDb, RawTableView) {
  const std::string demo = msi_fixture("demo.msi");
  auto file = raw_table_view(demo, "File", 1, {}).value();
  EXPECT_EQ(file.id, "raw-File");
  EXPECT_EQ(file.title, "File");
  EXPECT_EQ(file.rows.size(), 1u);
  EXPECT_EQ(file.columns[0], (Column{"File (key)", ColumnKind::Mono}));
  EXPECT_EQ(file.columns[3], (Column{"FileSize", ColumnKind::Number}));
  EXPECT_EQ(file.columns[6], (Column{"Attributes", ColumnKind::Number}));
  EXPECT_TRUE(
      file.note->starts_with("Showing the first 1 rows. Column types: File s72, Component_ s72, "
                             "FileName l255, FileSize i4"));
  // The limit equals the table's three rows, so nothing is cut and the note lacks the "Showing the
  // first" prefix seen with a limit of 1.
  auto all = raw_table_view(demo, "File", 3, {}).value();
  EXPECT_EQ(all.rows.size(), 3u);
  EXPECT_TRUE(all.note->starts_with("Column types: File s72"));

  // An unknown table is not an error: the view has no columns or rows, and its note keeps the bare
  // prefix.
  auto missing = raw_table_view(demo, "NoSuchTable", 200000, {}).value();
  EXPECT_EQ(
      table_to_json_value(missing).value().dump(),
      R"({"columns":[],"id":"raw-NoSuchTable","note":"Column types: ","rows":[],"title":"NoSuchTable"})");

  auto binary = raw_table_view(demo, "Binary", 10, {}).value();
  EXPECT_EQ(binary.columns[1], (Column{"Data", ColumnKind::Mono}));
  EXPECT_EQ(binary.rows[0][1], "[stream, 1000 bytes]");

  auto fc = raw_table_view(demo, "FeatureComponents", 10, {}).value();
  EXPECT_EQ(fc.columns[0].name, "Feature_ (key)");
  EXPECT_EQ(fc.columns[1].name, "Component_ (key)");
}

TEST(MsiDb, RawTableViewMatchesTheOracle) {
  for (const char* name : {"demo.msi", "demo.msm", "huge.msi", "longvalue.msi"}) {
    const std::string path = msi_fixture(name);
    SCOPED_TRACE(path);
    for (const auto& table : split_lines(command_output("msiinfo tables " + shell_quote(path)))) {
      if (table.empty() || table == "_SummaryInformation" || table == "_ForceCodepage") continue;
      SCOPED_TRACE(table);
      auto lines = split_lines(command_output("msiinfo export " + shell_quote(path) + " " + table));
      // The export begins with three header lines: column names, column types, and the table name
      // followed by its key columns. This check guards the indexed reads and keeps lines.size() -
      // 3 from wrapping around.
      ASSERT_GE(lines.size(), 3u);
      auto view = raw_table_view(path, table, 200000, {}).value();
      const auto names = split_tabs(lines[0]);
      const auto types = split_tabs(lines[1]);
      const auto keys = split_tabs(lines[2]);
      ASSERT_EQ(view.columns.size(), names.size());
      std::string want_types;
      for (size_t c = 0; c < names.size(); ++c) {
        // The search skips the first field, the table name; otherwise a non-key column named like
        // its table would be taken for a key.
        const bool key = std::find(keys.begin() + 1, keys.end(), names[c]) != keys.end();
        EXPECT_EQ(view.columns[c].name, names[c] + (key ? " (key)" : ""));
        want_types += (c ? ", " : "") + names[c] + " " + types[c];
      }
      EXPECT_EQ(view.note, "Column types: " + want_types);
      EXPECT_EQ(view.rows.size(), lines.size() - 3);
    }
  }
}

TEST(MsiDb, RawTableViewOpensByExtensionAndAppliesTransforms) {
  TempDir dir;
  // The copy gets an upper-case extension, so a lookup that knew only ".msp" would miss it.
  std::filesystem::copy_file(msi_fixture("demo.msp"), dir / "PATCH.MSP");
  auto p = raw_table_view((dir / "PATCH.MSP").string(), "MsiPatchMetadata", 10, {});
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->rows.size(), 3u);
  const std::string named = msi_fixture("patch-named.msi");
  // A package that cannot be opened gives an error with its path and code, whereas a missing table
  // gives an empty view.
  auto refused = raw_table_view(named, "File", 10, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Windows Installer could not open " + named + " (Windows Installer error 1620)");

  MstSpec spec;
  // The fields are the table name, one type character per column, the number of key columns and
  // the records.
  MstTable property{"Property", "ss", 1, {}};
  property.records = {{0x0201, {std::string("NEWPROP"), std::string("hello")}}};
  spec.tables = {property};
  write_file((dir / "t.mst").string(), write_mst(spec));
  auto t = raw_table_view(msi_fixture("demo.msi"), "Property", 1000, {(dir / "t.mst").string()});
  ASSERT_TRUE(t);
  bool found = false;
  for (const auto& r : t->rows) found |= r == std::vector<std::string>{"NEWPROP", "hello"};
  EXPECT_TRUE(found);
  auto bad = raw_table_view(msi_fixture("demo.msi"), "Property", 10, {(dir / "none.mst").string()});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Windows Installer could not apply the transform " +
                             (dir / "none.mst").string() + " (Windows Installer error 1624)");
}

TEST(MsiTransform, EditsView) {
  TempDir dir;
  MstSpec spec;
  // Dropping a table is encoded as a deleted _Tables row, but the view reports it under the
  // dropped table's name with an empty Row cell.
  MstTable tables{"_Tables", "s", 1, {}};
  tables.records = {{0x0000, {std::string("Shortcut")}}};
  MstTable property{"Property", "ss", 1, {}};
  // The masks pair with the expected edits below. An odd mask adds a row and its high byte is the
  // column count, so 0x0201 carries two values; 0x0002 marks the second column as changed; 0x0000
  // with just the key deletes the row.
  property.records = {
      {0x0002, {std::string("ENABLETELEMETRY"), std::string("0")}},
      {0x0201, {std::string("NEWPROP"), std::string("hello")}},
      {0x0000, {std::string("ARPHELPLINK")}},
  };
  MstTable fc{"FeatureComponents", "ss", 2, {}};
  fc.records = {{0x0000, {std::string("Main"), std::string("MainComp")}}};
  MstTable file{"File", "sss4ss24", 1, {}};
  file.records = {{0x0801,
                   {std::string("new.txt"), std::string("MainComp"), std::string("new.txt"), 12,
                    MstNull{}, MstNull{}, 512, 4}}};
  spec.tables = {tables, property, fc, file};
  const std::string mst = (dir / "t1.mst").string();
  write_file(mst, write_mst(spec));
  auto t = transform_edits_view(msi_fixture("demo.msi"), mst).value();
  EXPECT_EQ(t.id, "mst-edits");
  EXPECT_EQ(t.title, "Transform edits");
  EXPECT_EQ(t.columns, (std::vector<Column>{{"Table", ColumnKind::Mono},
                                            {"Row", ColumnKind::Mono},
                                            {"Edit", ColumnKind::Text},
                                            {"Column", ColumnKind::Mono},
                                            {"Old value", ColumnKind::Mono},
                                            {"New value", ColumnKind::Mono}}));
  EXPECT_FALSE(t.note);
  using Row = std::vector<std::string>;
  // Rows keep the order of tables and records in the spec. The old value "1" is not in the
  // transform, so it must come from the package. An added row omits its key, already shown under
  // Row, and its null cells, here Version and Language.
  const std::vector<Row> want = {
      {"Shortcut", "", "drops the table", "", "", ""},
      {"Property", "ENABLETELEMETRY", "changes", "Value", "1", "0"},
      {"Property", "NEWPROP", "adds the row", "", "", "Value=hello"},
      {"Property", "ARPHELPLINK", "deletes the row", "", "", ""},
      {"FeatureComponents", "Main / MainComp", "deletes the row", "", "", ""},
      {"File", "new.txt", "adds the row", "", "",
       "Component_=MainComp; FileName=new.txt; FileSize=12; Attributes=512; Sequence=4"},
  };
  EXPECT_EQ(t.rows, want);
  // The package itself stays as it was.
  auto p = raw_table_view(msi_fixture("demo.msi"), "Property", 1000, {}).value();
  for (const auto& r : p.rows) EXPECT_NE(r[0], "NEWPROP");

  auto bad = transform_edits_view(msi_fixture("demo.msi"), msi_fixture("demo.msi"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Windows Installer could not apply the transform " +
                             msi_fixture("demo.msi") + " (Windows Installer error 1624)");
}

TEST(MsiTransform, EditsViewStopsAtItsLimit) {
  TempDir dir;
  MstSpec spec;
  MstTable property{"Property", "ss", 1, {}};
  // This is one record over the limit, all with the same key. Repeated edits are not merged, so
  // 200001 records give 200000 rows and the note.
  for (int i = 0; i < 200001; ++i) property.records.push_back({0x0000, {std::string("GONE")}});
  spec.tables = {property};
  const std::string mst = (dir / "many.mst").string();
  write_file(mst, write_mst(spec));
  auto t = transform_edits_view(msi_fixture("demo.msi"), mst).value();
  EXPECT_EQ(t.rows.size(), 200000u);
  EXPECT_EQ(t.note, "The transform has more edits than are listed here.");
}

}  // namespace
}  // namespace tarnsight::testing
