/*
 * Sets up the shared state of one NSIS report and routes script entries to their handlers.
 * make_report_work comes first, since the handlers receive its empty tables through ReportWork.
 * walk_entry then picks a handler by opcode, while display_of and text_of turn string offsets into
 * text and add its size to one shared byte counter.
 */
#include "families/nsis/walk.h"

#include <fmt/format.h>

#include "families/nsis/conditions.h"
#include "model/build.h"
#include "model/report_words.h"

namespace tarnsight::nsis {

ReportWork make_report_work(Report& report, const NsisArchive& archive, const ProgramModel& model,
                            std::string storage_text) {
  // The values follow the declaration order of ReportWork, so a field inserted or moved there
  // needs the same change here. found and rendered_bytes come last and keep their default
  // initialisers.
  ReportWork w{report,
               archive,
               model,
               std::move(storage_text),
               make_render_context(model, std::nullopt),
               table_new(words::nsis::kTableFiles, "Files",
                         {path_column(words::nsis::kColumnInstalledTo), text_column("Size"),
                          text_column(words::nsis::kColumnRuns),
                          text_column(words::nsis::kColumnWhereInScript)}),
               table_new("nsis-other", "Other file-system operations",
                         {text_column("Action"), mono_column("Target"), text_column("Runs")}),
               table_new("nsis-registry", "Registry",
                         {text_column("Action"), mono_column("Key"), mono_column("Value name"),
                          mono_column("Data"), text_column("Runs")}),
               table_new("nsis-shortcuts", "Shortcuts",
                         {path_column("Shortcut"), path_column("Target"), mono_column("Arguments"),
                          text_column("Runs")}),
               table_new("nsis-commands", "Commands and plugins",
                         {text_column("Kind"), mono_column("Command / call"), text_column("Runs"),
                          text_column("Where in script")})};
  // Without a static install folder the note reads "$INSTDIR = chosen at run time (left as
  // $INSTDIR)".
  w.files.note = fmt::format(
      "Paths as shown for a standard 64-bit Windows; $INSTDIR = {}. 'temporary' files go to the "
      "setup's own temp folder and are removed when it exits.",
      model.install_dir_static.value_or("chosen at run time (left as $INSTDIR)"));
  return w;
}

std::string display_of(const ReportWork& w, int32_t offset) {
  const NsisHeader& h = w.model.header;
  // Unlike text_of, this splits the string into parts and renders them with display_context.
  std::string text = render_string_parts(h, decode_nsis_string(h, offset), &w.display_context);
  // rendered_bytes is mutable, so it grows even through a const ReportWork. It counts the rendered
  // text, not the stored string.
  w.rendered_bytes += text.size();
  return text;
}

std::string text_of(const ReportWork& w, int32_t offset) {
  std::string text = render_nsis_string(w.model.header, offset);
  w.rendered_bytes += text.size();
  return text;
}

Evidence walk_evidence(const ReportWork& w, uint64_t entry) {
  return entry_evidence(w.model.header, entry, w.model.names, w.storage_text);
}

void walk_entry(ReportWork& w, const WalkEntry& e) {
  // An opcode without a case falls out of the switch and leaves the report as it was.
  switch (e.entry.opcode) {
    case op::CreateDirectory:
      return on_create_directory(w, e);
    case op::SetFlag:
      return on_set_flag(w, e);
    case op::Rename:
      return on_rename(w, e);
    case op::Delete:
      return on_delete(w, e);
    case op::RMDir:
      return on_rmdir(w, e);
    case op::ExecShell:
      return on_exec_shell(w, e);
    case op::Exec:
      return on_exec(w, e);
    case op::RegDLL: {
      // The comparison is exact and case-sensitive; other function names go to on_plugin_call.
      // Reading the name here already adds to rendered_bytes, before the handler runs.
      const std::string f = text_of(w, e.entry.params[1]);
      if (f == "DllRegisterServer" || f == "DllUnregisterServer") return on_dll_registration(w, e);
      return on_plugin_call(w, e);
    }
    case op::CreateShortCut:
      return on_create_shortcut(w, e);
    case op::CopyFiles:
      return on_copy_files(w, e);
    case op::Reboot:
      return on_reboot(w, e);
    case op::WriteINIStr:
      return on_write_ini(w, e);
    case op::DeleteReg:
      return on_delete_reg(w, e);
    case op::WriteReg:
      return on_write_reg(w, e);
    case op::WriteUninstaller:
      return on_write_uninstaller(w, e);
  }
}

}  // namespace tarnsight::nsis
