// The features, further-tables, properties and database tabs, and the note
// about custom tables.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/case_fold.h"
#include "base/text.h"
#include "families/msi/condition.h"
#include "families/msi/sections.h"
#include "families/msi/table_names.h"
#include "model/build.h"
#include "model/report_words.h"

namespace tarnsight::msi {

namespace {

// One table of the Other tab. `name` serves as the table to read, the block's title and, in lower
// case, the end of its id, so "Upgrade" gives "msi-upgrade". The views point at string literals,
// which live as long as the program.
struct OtherTable {
  std::string_view name;
  std::vector<std::string_view> columns;
};

// The list is built once, on the first call, and its order is the order of the blocks. Each column
// text is both the heading and the name the cell is looked up by, so it must match the database's
// column name.
const std::vector<OtherTable>& other_tables() {
  static const std::vector<OtherTable> tables = {
      {"Upgrade",
       {"UpgradeCode", "VersionMin", "VersionMax", "Language", "Attributes", "Remove",
        "ActionProperty"}},
      {"Environment", {"Environment", "Name", "Value", "Component_"}},
      {"LaunchCondition", {"Condition", "Description"}},
      {"AppSearch", {"Property", "Signature_"}},
      {"RegLocator", {"Signature_", "Root", "Key", "Name", "Type"}},
      {"IniFile", {"IniFile", "FileName", "DirProperty", "Section", "Key", "Value", "Action"}},
      {"RemoveFile", {"FileKey", "Component_", "FileName", "DirProperty", "InstallMode"}},
      {"Extension", {"Extension", "Component_", "ProgId_", "MIME_", "Feature_"}},
      {"ProgId", {"ProgId", "ProgId_Parent", "Class_", "Description"}},
      {"Verb", {"Extension_", "Verb", "Sequence", "Command", "Argument"}},
      {"SelfReg", {"File_", "Cost"}},
      {"Media", {"DiskId", "LastSequence", "DiskPrompt", "Cabinet", "VolumeLabel"}},
  };
  return tables;
}

std::string_view state_text(ConditionValue state) {
  switch (state) {
    case ConditionValue::True:
      return "installed";
    case ConditionValue::False:
      return "not installed";
    // Covers every state that is neither true nor false, such as a condition that cannot be
    // settled beforehand.
    default:
      return "depends";
  }
}

std::string_view summary_label(uint32_t pid) {
  switch (pid) {
    case 2:
      return "Title";
    case 3:
      return "Subject";
    case 4:
      return "Author";
    case 5:
      return "Keywords";
    case 6:
      return "Comments";
    case 7:
      return "Template (platform;languages)";
    case 8:
      return "Last saved by";
    case 9:
      return "Revision (package code)";
    case 12:
      return "Created";
    case 13:
      return "Last saved";
    case 14:
      return "Page count (schema)";
    case 15:
      return "Word count (source flags)";
    case 18:
      return "Creating application";
    case 19:
      return "Security";
    default:
      // Ids without a label share this word; the evidence text in `database_tab` still gives the
      // PID, which tells them apart.
      return "Property";
  }
}

std::string summary_value_text(const SummaryProperty& property) {
  if (const auto* text = std::get_if<SummaryText>(&property.value)) return text->value;
  if (const auto* date = std::get_if<SummaryDate>(&property.value)) {
    return fmt::format("{} UTC", date->value);
  }
  // Reached only when the value is neither text nor a date. If the variant held yet another type,
  // `std::get` would throw `std::bad_variant_access`, so a new alternative needs its own branch
  // above.
  const int32_t value = std::get<SummaryInt>(property.value).value;
  // Only property 15 is a set of flags. The two lowest bits give a word whether set or not, the
  // next two only when set: 2 reads "2 (long file names, compressed)" and 10 adds "no elevation
  // required".
  if (property.pid != 15) return std::to_string(value);
  std::vector<std::string_view> words;
  words.push_back((value & 0x1) ? "short file names" : "long file names");
  words.push_back((value & 0x2) ? "compressed" : "uncompressed");
  if (value & 0x4) words.push_back("administrative image");
  if (value & 0x8) words.push_back("no elevation required");
  return fmt::format("{} ({})", value, fmt::join(words, ", "));
}

}  // namespace

std::optional<Tab> features_tab(const MsiContext& context) {
  // Without features there is no tab, even if the package has components.
  if (context.features.empty()) return std::nullopt;
  Table features = new_table_block(
      "msi-features", "Features",
      {mono_column("Feature"), text_column("Title"), mono_column("Parent"), number_column("Level"),
       text_column("Default install"), number_column("Components")});
  // Both maps are ordered by plain byte order of their keys.
  for (const auto& [id, feature] : context.features) {
    // Every feature walks through all components, so the work grows with the product of the two
    // counts. An id that a component lists twice is counted twice.
    size_t count = 0;
    for (const auto& [component, row] : context.components) {
      count += static_cast<size_t>(std::count(row.features.begin(), row.features.end(), id));
    }
    table_push_row(
        features,
        {id, feature.title, feature.parent.value_or(std::string()), std::to_string(feature.level),
         std::string(state_text(feature.default_state)), std::to_string(count)});
  }
  // The level is printed twice: for 3 the note reads "INSTALLLEVEL = 3: features with Level 1..3
  // install by default." Level 0 lies outside that range. The state column does not use this
  // note's range; it shows the feature's stored `default_state`.
  features.note = fmt::format("INSTALLLEVEL = {}: features with Level 1..{} install by default.",
                              context.install_level, context.install_level);
  Tab tab = tab_new("features", "Features");
  tab.blocks.push_back(std::move(features));
  if (!context.components.empty()) {
    Table components =
        new_table_block(std::string(words::msi::kTableComponents), "Components",
                        {mono_column("Component"), path_column("Folder"), mono_column("Condition"),
                         mono_column("Features"), text_column(words::msi::kColumnDefaultInstall)});
    for (const auto& [id, row] : context.components) {
      // A component without a resolved folder still gets its row, with the folder left blank.
      const auto folder = context.component_dirs.find(id);
      table_push_row(
          components,
          {id, folder == context.component_dirs.end() ? std::string() : folder->second,
           row.condition.value_or(std::string()), fmt::format("{}", fmt::join(row.features, ", ")),
           std::string(state_text(component_install_when(context, id).installs))});
    }
    tab.blocks.push_back(std::move(components));
  }
  return tab;
}

std::optional<Tab> other_tab(const MsiContext& context) {
  if (!context.database) return std::nullopt;
  Tab tab = tab_new("other", "Other");
  for (const OtherTable& other : other_tables()) {
    const QueryResult rows = read_table_rows(*context.database, other.name);
    // A table without rows adds no block, so the tab lists only tables with something to show.
    if (rows.rows.empty()) continue;
    std::vector<Column> columns;
    for (std::string_view column : other.columns) columns.push_back(mono_column(column));
    Table table =
        new_table_block("msi-" + ascii_lower_copy(other.name), other.name, std::move(columns));
    for (size_t i = 0; i < rows.rows.size() && i < kSectionRowCap; ++i) {
      std::vector<std::string> cells;
      // Cells are fetched by column name in the order of the headings, so they line up whatever
      // order the database stores its columns in.
      for (std::string_view column : other.columns) cells.push_back(cell_text(rows, i, column));
      table_push_row(table, std::move(cells));
    }
    tab.blocks.push_back(std::move(table));
  }
  // None of the listed tables had rows, so the caller pushes no tab at all.
  if (tab.blocks.empty()) return std::nullopt;
  return tab;
}

Tab properties_tab(const MsiContext& context) {
  Table table = new_table_block(
      std::string(words::msi::kTableProperties), "Property table",
      {mono_column(words::msi::kColumnProperty), mono_column(words::msi::kColumnValue)});
  for (const auto& [name, value] : context.properties) {
    // Cleaned before it is cut, so the limit of 1000 applies to the text as displayed. The rows
    // follow the order of `context.properties`.
    table_push_row(table, {name, truncate_chars(clean_display_text(value), 1000)});
  }
  Tab tab = tab_new("properties", "Properties");
  tab.blocks.push_back(std::move(table));
  return tab;
}

// Lists the summary properties as facts and then every name in `table_names` with its size and
// columns. Both blocks are pushed even when they are empty, so the tab has the same shape for each
// package.
Tab database_tab(const MsiContext& context, const std::vector<SummaryProperty>& summary,
                 const std::vector<std::string>& table_names) {
  Block::Facts facts;
  facts.title = "Summary information";
  for (const SummaryProperty& property : summary) {
    facts.facts.push_back(fact_with_evidence(
        summary_label(property.pid), summary_value_text(property),
        evidence_from_owned(fmt::format("Summary information PID {}", property.pid))));
  }
  Table table = new_table_block("msi-tables", "Tables",
                                {mono_column("Table"), number_column("Rows"),
                                 mono_column("Columns"), text_column("Interpreted")});
  table.note = "Open a table to see every row exactly as stored.";
  for (const std::string& name : table_names) {
    // Stays "?" when there is no database or the query fails, which keeps an unreadable table
    // apart from one with 0 rows.
    std::string rows_text = "?";
    std::string columns_text;
    if (context.database) {
      // The table name comes from the package, so it passes through `sql_identifier` before it
      // enters the SQL text. The number shown is that of the rows returned under the limit of
      // 400,000.
      if (auto result = query_rows(*context.database,
                                   fmt::format("SELECT * FROM {}", sql_identifier(name)), 400000)) {
        rows_text = std::to_string(result->rows.size());
        std::vector<std::string> columns;
        for (const ColumnInfo& column : result->columns) {
          // Gives each column as its name and type separated by a blank; the joined list is cut at
          // 400 characters to keep the cell readable.
          columns.push_back(fmt::format("{} {}", column.name, column.type));
        }
        columns_text = truncate_chars(fmt::format("{}", fmt::join(columns, ", ")), 400);
      }
    }
    const bool interpreted = is_interpreted_table(name);
    table_push_row(table, {name, std::move(rows_text), std::move(columns_text),
                           interpreted ? "yes" : "raw only"});
  }
  Tab tab = tab_new("database", "Database");
  tab.blocks.push_back(std::move(facts));
  tab.blocks.push_back(std::move(table));
  return tab;
}

std::optional<Note> custom_tables_note(const std::vector<std::string>& table_names) {
  // Views into `table_names`, valid only while that vector stays alive and unchanged; the note's
  // texts are formatted from them before the function returns.
  std::vector<std::string_view> custom;
  for (const std::string& name : table_names) {
    if (standard_table_kind(name)) custom.push_back(name);
  }
  if (custom.empty()) return std::nullopt;
  // At most 12 names are listed while the title counts them all: 15 names give "15 tables not
  // interpreted" and a detail with the first 12. Taking the smaller number also keeps the iterator
  // range below inside the vector.
  const size_t shown = std::min<size_t>(custom.size(), 12);
  return note_with_detail(
      note_new(NoteLevel::Limit, fmt::format("{} table{} not interpreted", custom.size(),
                                             custom.size() == 1 ? "" : "s")),
      fmt::format("{}: custom or vendor tables (often read by custom actions). Their rows are "
                  "shown raw in the Database tab.",
                  fmt::join(custom.begin(), custom.begin() + static_cast<ptrdiff_t>(shown), ", ")));
}

}  // namespace tarnsight::msi
