// Tabs, blocks and tables: the family-specific pages of a report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/records_facts.h"

namespace tarnsight {

enum class ColumnKind : uint8_t { Text, Mono, Number, Path };

struct Column {
  std::string name{};
  ColumnKind kind = ColumnKind::Text;
  bool operator==(const Column&) const = default;
};

// Columns and rows of text cells; also the whole answer of the table jobs.
struct Table {
  std::string id{};
  std::string title{};
  std::vector<Column> columns{};
  std::vector<std::vector<std::string>> rows{};
  // Parallel to rows when present: the file offset each row describes, if any.
  std::optional<std::vector<std::optional<uint64_t>>> row_offsets{};
  std::optional<std::string> note{};
  // Set when rows holds only the first of this many rows.
  std::optional<uint64_t> total_rows{};
  bool operator==(const Table&) const = default;
};

struct BlockFacts {
  std::string title{};
  std::vector<Fact> facts{};
  bool operator==(const BlockFacts&) const = default;
};

struct BlockText {
  std::string title{};
  std::string body{};
  bool mono = false;
  bool operator==(const BlockText&) const = default;
};

// One block of a tab: a table, a list of facts, or a text. Tagged in JSON by
// "type": "table", "facts" or "text" (the variant index order).
struct Block : std::variant<Table, BlockFacts, BlockText> {
  using Facts = BlockFacts;
  using Text = BlockText;
  using variant::variant;
  const variant& base() const { return *this; }
  variant& base() { return *this; }
  bool operator==(const Block& o) const { return base() == o.base(); }
};

struct Tab {
  std::string id{};
  std::string title{};
  std::vector<Block> blocks{};
  std::optional<uint64_t> count{};
  bool operator==(const Tab&) const = default;
};

std::string_view column_kind_str(ColumnKind k);

}  // namespace tarnsight
