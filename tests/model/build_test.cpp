/*
 * Checks the helper functions that build report parts: notes, changes, evidence, facts, tables,
 * tabs and whole reports. Constructor results are compared with aggregates written out field by
 * field, so a changed default or a reordered member shows up as a failed comparison. Later tests
 * chain the setters and fill one report through the appenders, to pin which calls overwrite a
 * value and which add to a list. The unknown report is also checked as exact JSON text.
 */
#include "model/build.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "model/report_json.h"

namespace tarnsight {
namespace {

// The expected values spell out the empty optionals and lists too, so a constructor that fills in
// a field nobody asked for fails here.
TEST(ReportBuilders, ConstructorsSetExactlyTheirDefaults) {
  EXPECT_EQ(tab_new("files", "Files"), (Tab{"files", "Files", {}, std::nullopt}));
  EXPECT_EQ(note_new(NoteLevel::Limit, "t"), (Note{NoteLevel::Limit, "t", std::nullopt, {}}));

  const std::vector<Column> columns = {text_column("Name"), mono_column("Key"),
                                       number_column("Size"), path_column("Path")};
  EXPECT_EQ(columns, (std::vector<Column>{{"Name", ColumnKind::Text},
                                          {"Key", ColumnKind::Mono},
                                          {"Size", ColumnKind::Number},
                                          {"Path", ColumnKind::Path}}));
  // One expected table serves all the ways of building it, with the id given as a literal or as a
  // std::string. They must agree in every field, with no rows and the three trailing optionals
  // unset.
  const Table expected{"msi-files", "Files", columns, {}, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(table_new("msi-files", "Files", columns), expected);
  EXPECT_EQ(table_from_strs("msi-files", "Files", columns), expected);
  EXPECT_EQ(new_table_block(std::string("msi-files"), "Files", columns), expected);
  const Block block = new_table_block("msi-files", "Files", columns);
  // The index is the position of the table among the block's alternatives, so reordering them
  // breaks this check even if the table itself is right.
  EXPECT_EQ(block.index(), 0u);  // a block of type "table"

  EXPECT_EQ(change_new(ChangeCategory::Firewall, Certainty::Likely, "adds a firewall rule"),
            (Change{ChangeCategory::Firewall,
                    Certainty::Likely,
                    "adds a firewall rule",
                    std::nullopt,
                    std::nullopt,
                    std::nullopt,
                    {}}));
  EXPECT_EQ(reboot_change(Certainty::CantTell, "may restart"), (Change{ChangeCategory::Reboot,
                                                                       Certainty::CantTell,
                                                                       "may restart",
                                                                       std::nullopt,
                                                                       std::nullopt,
                                                                       std::nullopt,
                                                                       {}}));

  EXPECT_EQ(evidence_at("overlay", 10, 20),
            (Evidence{"overlay", 10, 20, std::nullopt, std::nullopt, std::nullopt}));
  // Evidence that names only a source leaves both numbers unset, which is different from setting
  // them to 0.
  const Evidence only_source{"header",     std::nullopt, std::nullopt,
                             std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(evidence_from("header"), only_source);
  EXPECT_EQ(evidence_from_owned(std::string("header")), only_source);

  // The single piece of evidence passed in must end up as a list of one, and the certainty must be
  // Certain although no caller states it.
  const Fact fact{"Version", "1.2", Certainty::Certain, {only_source}};
  EXPECT_EQ(fact_with_evidence("Version", "1.2", evidence_from("header")), fact);
  EXPECT_EQ(fact_from_strings("Version", "1.2", evidence_from("header")), fact);
  EXPECT_EQ(fact_from_strs("Version", "1.2", evidence_from("header")), fact);
}

TEST(ReportBuilders, UnknownReport) {
  // Only schema, file and kind are set by hand. The rest stays as a default Report has it, so the
  // comparison also covers fields not named here.
  Report expected;
  expected.schema = 1;
  expected.file = FileFacts{"a.bin", std::nullopt, 5};
  expected.kind =
      InstallerKind{"unknown", "Unrecognised file", std::nullopt, Certainty::CantTell, {}};
  const Report report = unknown_report(FileFacts{"a.bin", std::nullopt, 5});
  EXPECT_EQ(report, expected);
  // Equality alone would still pass if a default Report were not empty, since both sides would
  // share that content. These checks rule that out.
  EXPECT_FALSE(report.signature);
  EXPECT_FALSE(report.deploy);
  EXPECT_TRUE(report.transforms.empty() && report.facts.empty() && report.changes.empty() &&
              report.notes.empty() && report.tabs.empty() && report.payloads.empty() &&
              report.regions.empty() && report.commands.empty());
  // Compared as text, so key order counts. Unset optionals such as path and signature are left
  // out, as are the empty transforms and commands, while facts, changes, notes, tabs, payloads and
  // regions are written as [] even when empty.
  EXPECT_EQ(report_to_json(report),
            R"({"schema":1,"file":{"name":"a.bin","size":5},)"
            R"("kind":{"id":"unknown","label":"Unrecognised file","certainty":"cant-tell",)"
            R"("evidence":[]},"facts":[],"changes":[],"notes":[],"tabs":[],"payloads":[],)"
            R"("regions":[]})");
}

TEST(ReportBuilders, SettersReplaceOrAppendAndChain) {
  // Read from the inside out: detail is set to "first" and then "second", after which evidence a,
  // b and c is added in that order. The single-valued detail keeps the last value; the list keeps
  // all three.
  const Note note = note_with_evidence(
      note_with_evidence(
          note_with_evidence(
              note_with_detail(note_with_detail(note_new(NoteLevel::Warn, "t"), "first"), "second"),
              evidence_from("a")),
          evidence_from("b")),
      evidence_from("c"));
  EXPECT_EQ(note.detail, "second");
  ASSERT_EQ(note.evidence.size(), 3u);
  EXPECT_EQ(note.evidence[0].source, "a");
  EXPECT_EQ(note.evidence[2].source, "c");

  Change change = change_with_context(change_new(ChangeCategory::Files, Certainty::Certain, "x"),
                                      "as the user");
  change = change_with_context(std::move(change), "with admin rights");
  EXPECT_EQ(change.context, "with admin rights");
  // Writes a fixed text over whatever context was set before, so it replaces "with admin rights"
  // instead of adding to it.
  change = dll_register_context(std::move(change));
  EXPECT_EQ(change.context, "calls DllRegisterServer: runs code from that DLL");
  change = change_with_evidence(change_with_evidence(std::move(change), evidence_from("1")),
                                evidence_from("2"));
  ASSERT_EQ(change.evidence.size(), 2u);
  EXPECT_EQ(change.evidence[1].source, "2");

  // The second call replaces table and row together, giving Registry and reg1 in place of File and
  // a.dll, while the source and the numbers 1 and 2 stay.
  const Evidence ev = evidence_with_table_row(
      evidence_with_table_row(evidence_at("msi", 1, 2), "File", "a.dll"), "Registry", "reg1");
  EXPECT_EQ(ev, (Evidence{"msi", 1, 2, std::nullopt, "Registry", "reg1"}));
}

TEST(ReportBuilders, AppendersAndSetInstallerKind) {
  Report report = unknown_report(FileFacts{"s.exe", "/tmp/s.exe", 9});
  report_push_fact(report, fact_from_strs("A", "1", evidence_from("x")));
  report_push_note(report, note_new(NoteLevel::Info, "n"));
  report_push_change(report, reboot_change(Certainty::Likely, "r"));
  report_push_tab(report, tab_new("t1", "T1"));
  report_push_tab(report, tab_new("t2", "T2"));
  ASSERT_EQ(report.tabs.size(), 2u);
  EXPECT_EQ(report.tabs[1].id, "t2");
  EXPECT_EQ(report.facts.size(), 1u);
  EXPECT_EQ(report.notes.size(), 1u);
  EXPECT_EQ(report.changes.size(), 1u);

  Table table = table_new("t", "T", {text_column("A")});
  table_push_row(table, {"one"});
  table_push_row(table, {"two"});
  EXPECT_EQ(table.rows, (std::vector<std::vector<std::string>>{{"one"}, {"two"}}));

  // A reference into the first tab, taken after both tabs were pushed; adding another tab later
  // could move the tabs and leave it dangling.
  std::vector<Block>& blocks = report.tabs[0].blocks;
  blocks.push_back(Block(BlockText{"b", "body", false}));
  // Each insertion goes in front of the earlier ones: text alone, then table and text, then facts,
  // table and text. The indexes 1 and 2 checked below are therefore facts at the front and text at
  // the back.
  insert_block_first(blocks, Block(table));
  insert_block_first(blocks, Block(BlockFacts{"f", {}}));
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].index(), 1u);
  EXPECT_EQ(blocks[1], Block(table));
  EXPECT_EQ(blocks[2].index(), 2u);

  // The first call exists to be overwritten. After the second, the version "NSIS 3.08" must be
  // gone, not kept because the new one is unset, and the evidence must hold the new entry alone.
  set_installer_kind(report, "nsis", "NSIS installer", "NSIS 3.08", Certainty::Likely,
                     evidence_at("marker", 0, 4));
  set_installer_kind(report, "inno", "Inno Setup installer", std::nullopt, Certainty::Certain,
                     evidence_from("loader table"));
  EXPECT_EQ(report.kind, (InstallerKind{"inno",
                                        "Inno Setup installer",
                                        std::nullopt,
                                        Certainty::Certain,
                                        {evidence_from("loader table")}}));
}

// With two "Product" facts the earlier one, "A", wins. Case and a trailing space both count as
// differences, and a label without a match gives nullopt, as does an empty list.
TEST(ReportBuilders, FactValueByLabelIsExactAndFirst) {
  const std::vector<Fact> facts = {fact_from_strs("Product", "A", evidence_from("s")),
                                   fact_from_strs("Version", "1", evidence_from("s")),
                                   fact_from_strs("Product", "B", evidence_from("s"))};
  EXPECT_EQ(fact_value_by_label(facts, "Product"), "A");
  EXPECT_EQ(fact_value_by_label(facts, "Version"), "1");
  EXPECT_EQ(fact_value_by_label(facts, "product"), std::nullopt);
  EXPECT_EQ(fact_value_by_label(facts, "Product "), std::nullopt);
  const std::vector<Fact> none;
  EXPECT_EQ(fact_value_by_label(none, "Product"), std::nullopt);
}

}  // namespace
}  // namespace tarnsight
