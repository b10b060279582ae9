#include "engine/scan_row.h"

#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <filesystem>
#include <string_view>

#include "engine/nested.h"
#include "model/build.h"
#include "model/json_read.h"
#include "model/json_write.h"
#include "model/report_json.h"
#include "base/utf8.h"

namespace tarnsight {

namespace {

using json = nlohmann::json;

constexpr std::array<ChangeCategory, 11> kNotable = {
    ChangeCategory::StartsAtSignIn,    ChangeCategory::ScheduledTask,
    ChangeCategory::Service,           ChangeCategory::Driver,
    ChangeCategory::Firewall,          ChangeCategory::RootCertificate,
    ChangeCategory::DefenderExclusion, ChangeCategory::UserAccount,
    ChangeCategory::Permissions,       ChangeCategory::BrowserExtension,
    ChangeCategory::HostsFile};

bool has_non_space(std::string_view text) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return true;
  }
  return false;
}

// The first label the report has a fact for decides, blank or not.
std::optional<std::string> fact_by_labels(const Report& report,
                                          std::initializer_list<std::string_view> labels) {
  for (std::string_view label : labels) {
    if (auto value = fact_value_by_label(report.facts, label)) {
      if (has_non_space(*value)) return std::string(*value);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

constexpr std::array<std::string_view, 4> kStatus = {"valid", "invalid", "not-signed", "unchecked"};

}  // namespace

ScanRow scan_row_from_report(const std::string& path, const Report& report) {
  ScanRow row;
  row.path = path;
  row.name = report.file.name;
  row.size = report.file.size;
  row.kind = report.kind.id;
  row.kind_label = report.kind.label;
  row.product = fact_by_labels(
      report, {"Product", "Product name", "Bundle name", "Display name", "Package name", "Title"});
  row.version =
      fact_by_labels(report, {"Version", "Bundle version", "Package version", "Product version"});
  row.publisher = fact_by_labels(report, {"Publisher", "Publisher name", "Authors"});
  if (report.signature) {
    row.signature = report.signature->status;
    row.signer = report.signature->signer;
  }
  if (report.deploy && report.deploy->run_as) row.run_as = report.deploy->run_as->label;
  for (const InstallCommand& c : report.commands) {
    if (c.label.starts_with("Silent install")) {
      row.install_command = c.command;
      break;
    }
  }
  const VbscriptCounts vb = count_vbscript_actions(report);
  row.vbscript = vb.actions;
  row.vbscript_scheduled = vb.scheduled;
  for (const Change& c : report.changes) {
    if (std::find(kNotable.begin(), kNotable.end(), c.category) == kNotable.end()) continue;
    auto it = std::find_if(row.notable.begin(), row.notable.end(),
                           [&](const NotableCount& n) { return n.category == c.category; });
    if (it == row.notable.end()) {
      row.notable.push_back({c.category, 1});
    } else {
      ++it->count;
    }
  }
  row.changes = report.changes.size();
  for (const Note& n : report.notes) {
    if (n.level == NoteLevel::Warn) ++row.warnings;
  }
  const uint64_t nested = nested_msi_payloads(report.payloads).size();
  row.embedded_msis = nested;
  row.embedded_unread = nested;
  return row;
}

ScanRow unreadable_scan_row(const std::string& path, const std::string& message, uint64_t millis) {
  ScanRow row;
  row.path = path;
  row.name = utf8_lossy(std::filesystem::path(path).filename().native());
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) row.size = static_cast<uint64_t>(st.st_size);
  row.kind = "unknown";
  row.kind_label = "Couldn't be read";
  row.error = message;
  row.millis = millis;
  return row;
}

json scan_row_to_value(const ScanRow& row) {
  json v = json::object();
  value_map_field_u64(v, "changes", row.changes);
  value_map_field_u64(v, "embeddedMsis", row.embedded_msis);
  value_map_field_u64(v, "embeddedUnread", row.embedded_unread);
  value_map_field_opt_str(v, "embeddedUnreadWhy", row.embedded_unread_why);
  value_map_field_u64(v, "embeddedVbscript", row.embedded_vbscript);
  value_map_field_u64(v, "embeddedVbscriptScheduled", row.embedded_vbscript_scheduled);
  value_map_field_u64(v, "embeddedWithVbscript", row.embedded_with_vbscript);
  value_map_field_opt_str(v, "error", row.error);
  value_map_field_opt_str(v, "installCommand", row.install_command);
  value_map_field_str(v, "kind", row.kind);
  value_map_field_str(v, "kindLabel", row.kind_label);
  value_map_field_u64(v, "millis", row.millis);
  value_map_field_str(v, "name", row.name);
  value_map_field_notable(v, row.notable);
  value_map_field_str(v, "path", row.path);
  value_map_field_opt_str(v, "product", row.product);
  value_map_field_opt_str(v, "publisher", row.publisher);
  value_map_field_opt_str(v, "runAs", row.run_as);
  if (row.signature) value_map_field_signature_status(v, *row.signature);
  value_map_field_opt_str(v, "signer", row.signer);
  value_map_field_u64(v, "size", row.size);
  value_map_field_u64(v, "vbscript", row.vbscript);
  value_map_field_u64(v, "vbscriptScheduled", row.vbscript_scheduled);
  value_map_field_opt_str(v, "version", row.version);
  value_map_field_u64(v, "warnings", row.warnings);
  return v;
}

std::string scan_row_to_json(const ScanRow& row) {
  std::string out;
  JsonObjectWriter w(out);
  w.open();
  json_field_str(w, "path", row.path);
  json_field_str(w, "name", row.name);
  json_field_u64(w, "size", row.size);
  json_field_str(w, "kind", row.kind);
  json_field_str(w, "kindLabel", row.kind_label);
  json_field_opt_str(w, "product", row.product);
  json_field_opt_str(w, "version", row.version);
  json_field_opt_str(w, "publisher", row.publisher);
  if (row.signature) {
    json_field_str(w, "signature", kStatus[static_cast<size_t>(*row.signature)]);
  }
  json_field_opt_str(w, "signer", row.signer);
  json_field_opt_str(w, "runAs", row.run_as);
  json_field_opt_str(w, "installCommand", row.install_command);
  json_field_u64(w, "vbscript", row.vbscript);
  json_field_u64(w, "vbscriptScheduled", row.vbscript_scheduled);
  json_field_u64(w, "embeddedMsis", row.embedded_msis);
  json_field_u64(w, "embeddedUnread", row.embedded_unread);
  json_field_opt_str(w, "embeddedUnreadWhy", row.embedded_unread_why);
  json_field_u64(w, "embeddedWithVbscript", row.embedded_with_vbscript);
  json_field_u64(w, "embeddedVbscript", row.embedded_vbscript);
  json_field_u64(w, "embeddedVbscriptScheduled", row.embedded_vbscript_scheduled);
  w.key("notable");
  out.push_back('[');
  for (size_t i = 0; i < row.notable.size(); ++i) {
    if (i) out.push_back(',');
    JsonObjectWriter n(out);
    n.open();
    serialize_category_field(n, row.notable[i].category);
    json_field_u64(n, "count", row.notable[i].count);
    n.close();
  }
  out.push_back(']');
  json_field_u64(w, "changes", row.changes);
  json_field_u64(w, "warnings", row.warnings);
  json_field_opt_str(w, "error", row.error);
  json_field_u64(w, "millis", row.millis);
  w.close();
  return out;
}

namespace {

// Member readers over one object or array value.
struct RowReader {
  const json& v;
  bool array;

  const json* member(std::string_view key, size_t position) const {
    if (array) return position < v.size() ? &v[position] : nullptr;
    auto it = v.find(std::string(key));
    return it == v.end() ? nullptr : &*it;
  }
};

}  // namespace

Expected<ScanRow, std::string> scan_row_from_value(const json& v) {
  if (!v.is_object() && !v.is_array()) {
    return unexpected(json_invalid_type(v, "struct ScanRow"));
  }
  if (v.is_array() && v.size() != 25) {
    return unexpected(json_invalid_length(v.size(), "struct ScanRow with 25 elements"));
  }
  RowReader r{v, v.is_array()};
  ScanRow row;
  size_t position = 0;
  std::string fault;
  auto required_text = [&](std::string_view key, std::string& out) {
    const json* m = r.member(key, position++);
    if (!fault.empty()) return;
    if (!m) {
      fault = json_missing_field(key);
      return;
    }
    if (auto s = json_read_str(*m, out); !s) fault = s.error();
  };
  auto count = [&](std::string_view key, uint64_t& out) {
    const json* m = r.member(key, position++);
    if (!fault.empty()) return;
    if (!m) {
      fault = json_missing_field(key);
      return;
    }
    if (auto s = json_read_u64(*m, out); !s) fault = s.error();
  };
  auto optional_text = [&](std::string_view key, std::optional<std::string>& out) {
    const json* m = r.member(key, position++);
    if (!fault.empty() || !m || m->is_null()) return;
    std::string s;
    if (auto st = json_read_str(*m, s); !st) {
      fault = st.error();
      return;
    }
    out = std::move(s);
  };
  required_text("path", row.path);
  required_text("name", row.name);
  count("size", row.size);
  required_text("kind", row.kind);
  required_text("kindLabel", row.kind_label);
  optional_text("product", row.product);
  optional_text("version", row.version);
  optional_text("publisher", row.publisher);
  if (const json* m = r.member("signature", position++); fault.empty() && m && !m->is_null()) {
    size_t status_index = 0;
    if (auto s = json_read_enum_index(*m, kStatus, status_index); !s) {
      fault = s.error();
    } else {
      row.signature = static_cast<SignatureStatus>(status_index);
    }
  }
  optional_text("signer", row.signer);
  optional_text("runAs", row.run_as);
  optional_text("installCommand", row.install_command);
  count("vbscript", row.vbscript);
  count("vbscriptScheduled", row.vbscript_scheduled);
  count("embeddedMsis", row.embedded_msis);
  count("embeddedUnread", row.embedded_unread);
  optional_text("embeddedUnreadWhy", row.embedded_unread_why);
  count("embeddedWithVbscript", row.embedded_with_vbscript);
  count("embeddedVbscript", row.embedded_vbscript);
  count("embeddedVbscriptScheduled", row.embedded_vbscript_scheduled);
  if (const json* m = r.member("notable", position++); fault.empty()) {
    if (!m) {
      fault = json_missing_field("notable");
    } else if (!m->is_array()) {
      fault = json_invalid_type(*m, "a sequence");
    } else {
      for (const json& e : *m) {
        auto n = notable_count_from_value(e);
        if (!n) {
          fault = n.error();
          break;
        }
        row.notable.push_back(*n);
      }
    }
  }
  count("changes", row.changes);
  count("warnings", row.warnings);
  optional_text("error", row.error);
  count("millis", row.millis);
  if (!fault.empty()) return unexpected(fault);
  return row;
}

}  // namespace tarnsight
