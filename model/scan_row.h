// The folder-scan row: the one-line summary of one scanned file, and its two
// JSON forms; and the summary of the whole scan.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"
#include "model/json_dump.h"
#include "model/report.h"

namespace tarnsight {

struct ScanRow {
  std::string path;
  std::string name;
  uint64_t size = 0;
  std::string kind;
  std::string kind_label;
  std::optional<std::string> product;
  std::optional<std::string> version;
  std::optional<std::string> publisher;
  std::optional<SignatureStatus> signature;
  std::optional<std::string> signer;
  std::optional<std::string> run_as;
  std::optional<std::string> install_command;
  uint64_t vbscript = 0;
  uint64_t vbscript_scheduled = 0;
  uint64_t embedded_msis = 0;
  uint64_t embedded_unread = 0;
  std::optional<std::string> embedded_unread_why;
  uint64_t embedded_with_vbscript = 0;
  uint64_t embedded_vbscript = 0;
  uint64_t embedded_vbscript_scheduled = 0;
  std::vector<NotableCount> notable;
  uint64_t changes = 0;
  uint64_t warnings = 0;
  std::optional<std::string> error;
  uint64_t millis = 0;
  bool operator==(const ScanRow&) const = default;
};

// The value form: members in bytewise order, absent optional members left out.
nlohmann::json scan_row_to_value(const ScanRow& row);
// That value's text (json_dump_value), printed straight from the row.
void scan_row_dump(JsonDump& d, const ScanRow& row);

// The direct text form: members in declaration order, "path" first.
std::string scan_row_to_json(const ScanRow& row);

// Reads a row from an object (or an array of the 25 members in declaration
// order); the error is the reader's refusal.
Expected<ScanRow, std::string> scan_row_from_value(const nlohmann::json& v);

// What a folder scan found in all.
struct ScanSummary {
  std::string root;
  uint64_t files = 0;
  uint64_t scanned = 0;
  uint64_t vbscript_packages = 0;
  uint64_t vbscript_actions = 0;
  uint64_t embedded_msis = 0;
  uint64_t embedded_unread = 0;
  uint64_t embedded_unread_files = 0;
  uint64_t errors = 0;
  bool cancelled = false;
  uint64_t millis = 0;
  bool operator==(const ScanSummary&) const = default;
};

// Members in declaration order, "root" first.
std::string scan_summary_to_json(const ScanSummary& summary);

}  // namespace tarnsight
