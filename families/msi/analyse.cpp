// The Windows Installer analyser: opens a package, merge module, patch or
// transform, applies the requested transforms, tells the kind, and reports
// patches and lone transforms by their metadata or a package by its tables.
#include "families/msi/analyse.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/case_fold.h"
#include "base/text.h"
#include "base/utf8.h"
#include "families/msi/analyser.h"
#include "families/msi/context_build.h"
#include "families/msi/custom_actions.h"
#include "families/msi/evidence.h"
#include "families/msi/extension_tables.h"
#include "families/msi/facts.h"
#include "families/msi/file_changes.h"
#include "families/msi/payloads.h"
#include "families/msi/registry.h"
#include "families/msi/sections.h"
#include "families/msi/shortcuts_services.h"
#include "families/msi/system_tables.h"
#include "families/msi/upgrades.h"
#include "formats/cfb/cfb_extent.h"
#include "formats/cfb/cfb_kind.h"
#include "formats/msidb/msidb.h"
#include "model/build.h"
#include "model/report.h"
#include "model/report_words.h"

namespace tarnsight {

namespace {

constexpr const char* kDatabaseEvidence = "Opened by Windows Installer (msi.dll) as a database";

// The extension of the file name: the text after its last ".", lower-cased
// in ASCII; none without a file name, a ".", or when the only "." leads.
std::string extension_of(const std::string& path) {
  // Folders are cut off first, with either separator, so that a "." in a folder name isn't taken
  // for the start of an extension.
  const size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

// The first property with this id, when it is a non-empty text.
std::optional<std::string> summary_text(const std::vector<SummaryProperty>& summary, uint32_t pid) {
  for (const auto& p : summary) {
    if (p.pid != pid) continue;
    // A property of another type, such as a number or a time, makes get_if null and counts as no
    // text.
    if (auto* t = std::get_if<SummaryText>(&p.value); t && !t->value.empty()) return t->value;
    return std::nullopt;
  }
  return std::nullopt;
}

std::string file_name_of(const std::string& path) {
  return utf8_lossy(std::filesystem::path(path).filename().native());
}

// Any id other than the three tested gets the package label, so a new kind needs its own line
// here.
std::string kind_label(std::string_view id) {
  if (id == "msp") return "Windows Installer patch (MSP)";
  if (id == "msm") return "Windows Installer merge module (MSM)";
  if (id == "mst") return "Windows Installer transform (MST)";
  return "Windows Installer package (MSI)";
}

// "{product code}version" of a transform's Revision, with a blank between the
// code and the version.
std::string code_and_version(const std::string& part) {
  const size_t close = part.find('}');
  // A part without a leading code, or with nothing after it, stays unchanged. "{A}1.0" has its "}"
  // at 2 and becomes "{A} 1.0".
  if (!part.starts_with('{') || close == std::string::npos || close + 1 == part.size()) return part;
  return part.substr(0, close + 1) + " " + part.substr(close + 1);
}

// Reports a transform by its summary information alone, since it has no tables to open without its
// base package. The only failure is an unreadable summary; a missing property just leaves out its
// fact.
Expected<void, std::string> transform_only(const std::string& path, Report& report) {
  auto summary = read_file_summary_info(path);
  if (!summary) return unexpected(msi_error_text(summary.error()));
  set_installer_kind(
      report, words::kind::kMst, kind_label(words::kind::kMst),
      authoring_tool(summary_text(*summary, 18)), Certainty::Certain,
      evidence_from("Compound file storage class 000C1082 (Windows Installer transform)"));
  // Revision holds the old product and version, the new product and version, and the upgrade code,
  // separated by ";". "{A}1.0;{B}2.0;{C}" gives three facts: "{A} 1.0", "{B} 2.0" and "{C}".
  if (auto revision = summary_text(*summary, 9)) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
      const size_t end = revision->find(';', start);
      // At the last part `end` is npos, which is passed on as the length so that substr takes all
      // that is left; the loop stops only after storing it.
      parts.push_back(revision->substr(start, end == std::string::npos ? end : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    const char* source = "Transform summary information, Revision (PID 9)";
    if (parts.size() == 3) {
      report_push_fact(
          report, fact_from_strs("Applies to", code_and_version(parts[0]), evidence_from(source)));
      report_push_fact(report,
                       fact_from_strs("Result", code_and_version(parts[1]), evidence_from(source)));
      report_push_fact(report,
                       fact_from_strs(words::kFactUpgradeCode, parts[2], evidence_from(source)));
    } else {
      // With any other number of parts the roles can't be told, so the text is shown whole instead
      // of under labels that may not fit.
      report_push_fact(report, fact_from_strs("Revision", *revision, evidence_from(source)));
    }
  }
  if (auto tmpl = summary_text(*summary, 7)) {
    report_push_fact(
        report, fact_from_strs("Target platform; languages", *tmpl,
                               evidence_from("Transform summary information, Template (PID 7)")));
  }
  if (auto title = summary_text(*summary, 2)) {
    report_push_fact(report,
                     fact_from_strs(words::kFactTitle, *title,
                                    evidence_from("Transform summary information, Title (PID 2)")));
  }
  report_push_note(
      report,
      note_with_detail(
          note_new(NoteLevel::Limit,
                   "A transform's edits only mean something against its base MSI"),
          "It holds changes to another package's tables, so what it will do can't be read from "
          "this file alone. In the Tarnsight app, Tools → Apply Transform… with its MSI lists its "
          "edits and what they change."));
  return {};
}

// The product code a transform records: the first 38 bytes of its Revision
// Number, when they end on a character boundary.
std::optional<std::string> transform_product(const std::string& path) {
  auto summary = read_file_summary_info(path);
  if (!summary) return std::nullopt;
  auto revision = summary_text(*summary, 9);
  // A braced product code is 38 characters: 36 for the GUID and two braces. The version follows it
  // directly, so the code is cut by length.
  if (!revision || revision->size() < 38) return std::nullopt;
  // A byte of the form 10xxxxxx continues a UTF-8 character, so cutting before it would split that
  // character and leave invalid text.
  if (revision->size() > 38 && (static_cast<unsigned char>((*revision)[38]) & 0xC0) == 0x80) {
    return std::nullopt;
  }
  return revision->substr(0, 38);
}

// Reads the code from the open database, so it reflects transforms already applied to it. A failed
// query, no such row or a cell that isn't text all give none.
std::optional<std::string> package_product(const MsiHandle& db) {
  auto r = query_rows(db, "SELECT `Value` FROM `Property` WHERE `Property` = 'ProductCode'", 1);
  if (!r || r->rows.empty() || r->rows[0].empty()) return std::nullopt;
  if (auto* s = std::get_if<CellStr>(&r->rows[0][0])) return s->value;
  return std::nullopt;
}

// Applies the transforms in the given order, each on top of the result of those before. The first
// that fails ends the analysis with its error; notes and file facts of the earlier ones stay in
// the report.
Expected<void, std::string> apply_transforms(const MsiHandle& db,
                                             const std::vector<std::string>& transforms,
                                             Report& report) {
  for (const auto& path : transforms) {
    const auto theirs = transform_product(path);
    // Asked again for each transform, because the one before may have changed ProductCode and the
    // next must be compared with the new value.
    const auto ours = package_product(db);
    // A mismatch only warns, and the transform is still applied below. When either code is unknown
    // there is nothing to compare and no warning; letter case is ignored because GUIDs are
    // hexadecimal.
    if (theirs && ours && !ascii_iequals(*theirs, *ours)) {
      report_push_note(
          report,
          note_with_detail(note_new(NoteLevel::Warn, "The transform was made for another package"),
                           "It records product " + *theirs + "; this package is " + *ours +
                               ". Windows Installer refuses a transform whose product doesn't "
                               "match, unless it was built to skip that check."));
    }
    if (auto r = apply_transform(db, path, false); !r) return unexpected(msi_error_text(r.error()));
    const std::string name = file_name_of(path);
    report_push_note(
        report,
        note_with_detail(note_new(NoteLevel::Info, "Analysed with a transform applied"),
                         name + " was applied to the package in memory before it was read, "
                                "so everything here includes its edits. Nothing was written "
                                "to either file."));
    // The error_code form keeps file_size from throwing; a size that can't be read is recorded as
    // 0.
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    report.transforms.push_back(FileFacts{name, path, ec ? 0 : static_cast<uint64_t>(size)});
  }
  return {};
}

std::vector<std::string> sorted_table_names(const MsiHandle& db) {
  std::vector<std::string> names;
  // _Tables is the Windows Installer system table that lists the database's tables. A failed query
  // gives an empty list, not an error, so the rest of the report still goes ahead.
  auto r = query_rows(db, "SELECT `Name` FROM `_Tables`", UINT32_MAX);
  if (!r) return names;
  for (const auto& row : r->rows) {
    if (row.empty()) continue;
    if (auto* s = std::get_if<CellStr>(&row[0])) names.push_back(s->value);
  }
  // The query sets no order, so sorting keeps the listing the same from run to run.
  std::sort(names.begin(), names.end());
  return names;
}

// Shows what a patch says of itself: its metadata rows, the summary's target and patch codes, and
// the names of its tables. It doesn't look into the embedded transforms, which is why the limit
// note is pushed for every patch.
void patch_view(const MsiHandle& db, const std::vector<SummaryProperty>& summary,
                const std::vector<std::string>& tables, Report& report) {
  static const std::pair<std::string_view, std::string_view> kMetadata[] = {
      {"DisplayName", "Patch"},
      {"Description", "Description"},
      {"MoreInfoURL", "More info"},
      {"Classification", "Classification"},
      {"ManufacturerName", words::kFactPublisher},
      {"TargetProductName", "Target product"}};
  const QueryResult meta = read_table_rows(db, "MsiPatchMetadata");
  for (size_t r = 0; r < meta.rows.size(); ++r) {
    const std::string property = cell_text(meta, r, "Property");
    for (const auto& [name, label] : kMetadata) {
      // Facts come out in the order of the table's rows, not of kMetadata, and properties not
      // listed there are passed over.
      if (property != name) continue;
      report_push_fact(report, fact_from_strs(label, cell_text(meta, r, "Value"),
                                              msi_row_evidence("MsiPatchMetadata", property)));
    }
  }
  if (auto tmpl = summary_text(summary, 7)) {
    report_push_fact(report,
                     fact_from_strs("Target product codes", *tmpl,
                                    evidence_from("Patch summary information, Template (PID 7)")));
  }
  if (auto revision = summary_text(summary, 9)) {
    report_push_fact(report,
                     fact_from_strs(words::kFactPatchCode, *revision,
                                    evidence_from("Patch summary information, Revision (PID 9)")));
  }
  report_push_note(
      report,
      note_with_detail(note_new(NoteLevel::Limit, "A patch's changes live in embedded transforms"),
                       "Listing what each transform changes in the target product is "
                       "not supported yet; the patch metadata and target product "
                       "codes are shown."));
  Tab tab = tab_new("database", "Database");
  Table table = new_table_block("msi-tables", "Tables", {mono_column("Table")});
  for (const auto& name : tables) table_push_row(table, {name});
  tab.blocks.push_back(std::move(table));
  report_push_tab(report, std::move(tab));
}

// Reports a package or merge module by handing one shared context to each reader in turn. Facts,
// notes and changes are added to the report as the calls run, so moving a call can change the
// order in which they are added.
void package_view(const MsiHandle& db, std::string_view kind,
                  const std::vector<SummaryProperty>& summary,
                  const std::vector<std::string>& tables,
                  const std::vector<std::pair<std::string, std::string>>& properties,
                  MsiCollector* collector, Report& report) {
  using namespace msi;
  // Steps 1 and 2: properties, scope and the analysis context.
  MsiAnalysisContext a = build_msi_context(db, summary, properties, report, kind == "msm");
  // Refers into `a`, so `a` must stay alive and in place until the last call below.
  const MsiContext& ctx = a.context;
  const bool is_module = kind == "msm";
  add_context_notes(ctx, report);
  add_product_facts(ctx, summary, is_module, a.install_scope, report);
  add_module_facts(ctx, is_module, report);
  add_no_remove_note(ctx, report);
  add_file_changes(ctx, a.file_rows, report);
  // Must run before add_hidden_entry_notes, which takes its result.
  const bool registry_arp = read_msi_registry(ctx, report);
  add_hidden_entry_notes(ctx, report.kind.id == "msm", registry_arp, report);
  add_shortcut_service_environment_changes(ctx, report);
  add_upgrade_changes(ctx, a.sequences, report);
  read_custom_actions(ctx, a.custom_actions, a.sequences, report);
  read_system_tables(ctx, a.sequences, report);
  read_extension_tables(ctx, a.custom_actions, a.sequences, report);
  add_launch_conditions(ctx, report);
  add_product_registration(ctx, report.kind.id == "msm", report);
  // Null when the caller wants no file list. Otherwise the list is emptied first, so that a
  // collector used before doesn't keep files of another package.
  std::vector<PackageFile>* files = collector ? &collector->package_files : nullptr;
  if (files) files->clear();
  add_media_and_payloads(ctx, a.file_rows, files, report);
  build_msi_table_sections(ctx, a.file_rows, a.custom_actions, a.sequences, summary, tables,
                           report);
}

// A package that opens though its sectors reach past the end of the file:
// what lies beyond is missing, whichever streams it held.
void note_cut_short(const std::string& path, Report& report) {
  auto source = open_file_source(path);
  if (!source) return;
  // Measured on the file itself, not the database, so applied transforms have no effect on it. A
  // file that can't be opened here just gets no note.
  const CfbExtent extent = compound_file_extent(*source);
  if (extent.verdict != CfbExtentVerdict::CutShort) return;
  // A file of 1,000,000 bytes that describes 1,048,576 is reported as missing the last 48,576. The
  // subtraction is unsigned and relies on CutShort meaning that `needs` is above `has`.
  report_push_note(
      report,
      note_with_evidence(
          note_with_detail(
              note_new(NoteLevel::Warn, "The file is cut short"),
              fmt::format("It has {} bytes, but its header and sector table describe {}: the last "
                          "{} bytes are missing, so the streams stored there (often the cabinet "
                          "with the files) can't be read in full.",
                          extent.has, extent.needs, extent.needs - extent.has)),
          evidence_at("Compound file header and sector table", 0, 512)));
}

}  // namespace

// Shortens the WiX names: "Windows Installer XML Toolset (3.11)" becomes "WiX Toolset 3.11". Other
// text is returned trimmed, and blank text gives an empty string, not none. The result is a copy
// because callers here pass a view of a temporary that ends with their statement.
std::optional<std::string> authoring_tool(std::optional<std::string_view> creating_application) {
  if (!creating_application) return std::nullopt;
  std::string_view t = *creating_application;
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!t.empty() && space(t.front())) t.remove_prefix(1);
  while (!t.empty() && space(t.back())) t.remove_suffix(1);
  for (std::string_view prefix : {std::string_view("Windows Installer XML Toolset ("),
                                  std::string_view("Windows Installer XML (")}) {
    // The closing bracket is required as well as the prefix, since the cut below drops the last
    // character without looking at it.
    if (t.size() > prefix.size() && t.starts_with(prefix) && t.ends_with(')')) {
      return "WiX Toolset " + std::string(t.substr(prefix.size(), t.size() - prefix.size() - 1));
    }
  }
  return std::string(t);
}

// Opens the file, applies the transforms, settles the kind and then fills the report through
// patch_view or package_view. A lone transform leaves early through transform_only, and the
// properties, transforms and collector passed in are then unused.
Expected<void, std::string> analyse_msi(
    const std::string& path, Report& report,
    const std::vector<std::pair<std::string, std::string>>& properties,
    const std::vector<std::string>& transforms, MsiCollector* collector) {
  // Patches must be opened in a mode of their own. The extension only decides which mode is tried
  // first, so a misnamed file still opens on the second try.
  const bool patch_first = extension_of(path) == "msp";
  bool opened_as_patch = patch_first;
  MsiHandle db;
  if (auto first = open_msi_database(path, patch_first)) {
    db = std::move(*first);
  } else if (auto second = open_msi_database(path, !patch_first)) {
    db = std::move(*second);
    opened_as_patch = !patch_first;
  } else {
    auto source = open_file_source(path);
    // Neither mode opens a transform, so the compound file itself is asked for its kind before
    // giving up.
    if (source && cfb_payload_kind(*source, 0, source->len()) == "mst") {
      return transform_only(path, report);
    }
    // The first error is the one returned, as it comes from the mode that the file's extension
    // called for.
    return unexpected(msi_error_text(first.error()));
  }

  // Has to come before the summary, table list and kind are read, or these would describe the
  // package without the edits.
  if (auto r = apply_transforms(db, transforms, report); !r) return r;

  // An unreadable summary counts as empty: its facts are missing, but the tables are still
  // reported.
  const std::vector<SummaryProperty> summary =
      read_summary_info(db).value_or(std::vector<SummaryProperty>{});
  const std::vector<std::string> tables = sorted_table_names(db);

  std::string kind(words::kind::kMsi);
  // Patch metadata without a File table also marks a patch, even when the file opened in the
  // ordinary mode.
  if (opened_as_patch || (table_exists(db, "MsiPatchMetadata") && !table_exists(db, "File"))) {
    kind = words::kind::kMsp;
  } else if (table_exists(db, "ModuleSignature")) {
    const QueryResult props = read_table_rows(db, "Property");
    bool has_product_code = false;
    for (size_t r = 0; r < props.rows.size(); ++r) {
      has_product_code |= cell_text(props, r, "Property") == "ProductCode";
    }
    // A package built with merge modules carries their ModuleSignature table too, so the table
    // alone proves nothing. A ProductCode property shows that it is a package.
    if (!has_product_code) kind = words::kind::kMsm;
  }
  // Must precede package_view, which reads report.kind.id to tell a module from a package.
  set_installer_kind(report, kind, kind_label(kind), authoring_tool(summary_text(summary, 18)),
                     Certainty::Certain, evidence_from(kDatabaseEvidence));
  note_cut_short(path, report);

  if (kind == "msp") {
    patch_view(db, summary, tables, report);
  } else {
    package_view(db, kind, summary, tables, properties, collector, report);
  }
  return {};
}

}  // namespace tarnsight
