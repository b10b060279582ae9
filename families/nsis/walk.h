// The report sections an NSIS script's entries fill: the shared state of one
// report, the values every handler reads, and the handlers the entry walk
// calls by logical opcode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "families/nsis/archive.h"
#include "families/nsis/program.h"
#include "families/nsis/walk_findings.h"
#include "model/report.h"

namespace tarnsight::nsis {

struct ReportWork {
  Report& report;
  const NsisArchive& archive;
  const ProgramModel& model;
  std::string storage_text;       // "LZMA solid stream", "zlib (Deflate) blocks" …
  RenderContext display_context;  // the model's context without an output folder
  Table files;
  Table other;
  Table registry;
  Table shortcuts;
  Table commands;
  WalkFindings found{};  // reported after the walk
  // Bytes the handlers have rendered from script strings; the walk stops
  // once it passes its budget.
  mutable uint64_t rendered_bytes = 0;
};

// One owned entry as the walk hands it over.
struct WalkEntry {
  uint64_t index = 0;
  const ScriptEntry& entry;
  EntryOwner owner;
  std::string_view runs;   // the word of the owner's class
  std::string_view where;  // the owner's label
};

// The five tables, created empty in their order.
ReportWork make_report_work(Report& report, const NsisArchive& archive, const ProgramModel& model,
                            std::string storage_text);

// A string of the script as a display path, and as written.
std::string display_of(const ReportWork& work, int32_t offset);
std::string text_of(const ReportWork& work, int32_t offset);
// Evidence of a script entry, located by the storage words.
Evidence walk_evidence(const ReportWork& work, uint64_t entry);

// Installed files: table rows and their changes.
void add_installed_files(ReportWork& work);
// Hands one owned entry to its handler.
void walk_entry(ReportWork& work, const WalkEntry& e);
// After the walk: registry group changes, then the notes gathered.
void push_registry_changes(ReportWork& work);
void push_walk_notes(ReportWork& work);
// The tables of the "nsis" tab.
std::vector<Table> nsis_tab_tables(const ProgramModel& model);

// Handlers, by instruction.
void on_create_directory(ReportWork& work, const WalkEntry& e);
void on_rename(ReportWork& work, const WalkEntry& e);
void on_delete(ReportWork& work, const WalkEntry& e);
void on_rmdir(ReportWork& work, const WalkEntry& e);
void on_copy_files(ReportWork& work, const WalkEntry& e);
void on_write_ini(ReportWork& work, const WalkEntry& e);
void on_write_uninstaller(ReportWork& work, const WalkEntry& e);
void on_delete_reg(ReportWork& work, const WalkEntry& e);
void on_write_reg(ReportWork& work, const WalkEntry& e);
void on_set_flag(ReportWork& work, const WalkEntry& e);
void on_exec_shell(ReportWork& work, const WalkEntry& e);
void on_exec(ReportWork& work, const WalkEntry& e);
void on_dll_registration(ReportWork& work, const WalkEntry& e);  // DllRegisterServer and back
void on_plugin_call(ReportWork& work, const WalkEntry& e);
void on_create_shortcut(ReportWork& work, const WalkEntry& e);
void on_reboot(ReportWork& work, const WalkEntry& e);

}  // namespace tarnsight::nsis
