/*
 * Answers the page's calls by way of one constant table, which ties a command's name to its first
 * argument key, its body and the way it touches reported files. invoke_handler finds the row,
 * decodes the payload, refuses the call if a file it reads has changed, wraps the reply when a
 * report is to be made, then runs the body. Bodies decode their arguments on the calling thread
 * and either reply there or hand a closure to on_pool, which replies from the pool. Many closures
 * hold AppContext by reference, so it must outlive the queued work.
 */
#include "app/command_surface.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <utility>

#include "app/build_values.h"
#include "app/byte_tools.h"
#include "app/command_args.h"
#include "app/companion.h"
#include "app/compare_command.h"
#include "app/diagnostics.h"
#include "app/engine_commands.h"
#include "app/extract_all_command.h"
#include "app/failure_wording.h"
#include "app/folder_scan.h"
#include "app/opened_files.h"
#include "app/payload_command.h"
#include "app/save_commands.h"
#include "base/file.h"
#include "base/text.h"
#include "base/utf8.h"
#include "engine/compare.h"
#include "model/json_write.h"
#include "platform/fatal.h"
#include "platform/log.h"
#include "platform/shell_menu.h"
#include "platform/spawn_detached.h"

namespace tarnsight {

namespace {

using Body = void (*)(AppContext&, const CommandArgs&, const CommandCall&, const Reply&);

// How a command touches the files the page has reports of. A command that
// reads one is refused with the changed-file sentence, before any of its work,
// when the file is no longer as it was when its report was made; a command
// that makes a report records its "path" and "transforms" as they are. Opening
// a file (inspect) reads none the page has a report of: it records it anew.
// Applying transforms to it reads it again, and the transforms anew.
struct FileUse {
  // The two report kinds differ in what gets recorded and when: `report` stamps the named files
  // before the job, `payload_report` stamps the extracted copy after it. See recording().
  enum class Makes { nothing, report, payload_report };
  // An unused slot stays an empty view, which named_files skips.
  std::array<std::string_view, 2> reads{};  // argument keys naming such a file
  bool reads_transforms = false;            // the "transforms" list names more
  // With `nothing` the reply reaches the body unwrapped.
  Makes makes = Makes::nothing;
};

constexpr FileUse kReadsPath{{"path"}};
// Besides serving table rows, recording() uses this to collect a report's files, whatever the row
// itself says it reads.
constexpr FileUse kReadsPathAndTransforms{{"path"}, true};

// A row that leaves `files` out gets neither the changed-file check nor any recording.
struct Command {
  std::string_view name;
  std::string_view first_key;  // empty: the command takes no arguments
  Body body;
  FileUse files{};
};

// The success text goes out as it is, so it must already be finished JSON; plain text needs
// json_quote first.
Answer from(CommandAnswer a) {
  return a ? Answer::json(std::move(*a)) : Answer::error(std::move(a).error());
}

// Runs a pool command's work on the pool, guarded: whatever escapes it is
// logged at PANIC and answered with the internal-error sentence.
template <class Work>
void on_pool(AppContext& ctx, std::string_view command, const Reply& reply, Work work) {
  // Asked here, on the calling thread, so the queued job carries just the resulting bool. Without
  // hooks it is false.
  const bool fail = ctx.hooks && ctx.hooks->panics(command);
  // The job runs after the command body has returned, so it owns a copy of the reply and the
  // moved-in work. It is mutable so that work can move out of its own captures, as compare_reports
  // does.
  ctx.pool.submit([reply, work = std::move(work), fail]() mutable {
    Answer answer;
    try {
      if (fail) panic("test fault: the command's work failed");
      answer = work();
    } catch (...) {
      log_caught_failure();
      answer = Answer::error(std::string(kInternalErrorText));
    }
    // Kept outside the try: if replying threw inside it, the catch would answer the same call a
    // second time.
    reply(std::move(answer));
  });
}

// Decoding: each step either fills its value or has answered the error.
#define TRY_ARG(var, expr)                   \
  auto var##_arg = (expr);                   \
  if (!var##_arg) {                          \
    reply(Answer::error(var##_arg.error())); \
    return;                                  \
  }                                          \
  auto var = std::move(*var##_arg)

// The dialog answer of `inTest`/`testAnswer` in the test build, else the real dialog.
std::optional<std::filesystem::path> test_answer_or(
    AppContext& ctx, bool in_test, const std::optional<std::string>& answer,
    const std::function<std::optional<std::filesystem::path>()>& dialog) {
  // The page's inTest flag has no effect by itself; hooks must be present and agree, or the real
  // dialog opens.
  if (in_test && ctx.hooks && ctx.hooks->honours_test_answers()) {
    // A missing test answer plays the part of a dialog closed without a choice.
    if (!answer) return std::nullopt;
    return std::filesystem::path(*answer);
  }
  return dialog();
}

// The JSON literal for commands with nothing to tell, and for "nothing found" or "nothing
// written".
std::string null_json() { return "null"; }

// ---- inline commands ----

void cmd_cancel_scan(AppContext& ctx, const CommandArgs& a, const CommandCall& call,
                     const Reply& reply) {
  TRY_ARG(scan_id, a.optional_text("scanId"));
  // The key joins the window label and the id just as cmd_scan_folder does with its onRow text, so
  // scanId must be that same reference, sent from the same window. A missing id is passed on as
  // none.
  reply(from(cancel_scan(
      ctx.state.scans, scan_id ? std::optional<std::string>(scan_key(call.caller.window, *scan_id))
                               : std::nullopt)));
}

void cmd_show_extracted_folder(AppContext& ctx, const CommandArgs&, const CommandCall&,
                               const Reply& reply) {
  const auto folder = ctx.state.last_extracted.get();  // lock released here
  if (!folder) return reply(Answer::error("Nothing has been extracted yet"));
  struct stat st {};
  // Checked first so that a vanished folder gets a readable sentence instead of a launcher's
  // failure. stat follows links, so a link to a folder passes; any stat error gives the same
  // sentence.
  if (::stat(folder->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return reply(Answer::error(utf8_lossy(folder->string()) + " is no longer there"));
  }
  // The trailing "/" makes anything but a folder swapped in fail to open.
  auto started = platform::spawn_detached("xdg-open", {folder->string() + "/"});
  reply(started ? Answer::json(null_json()) : Answer::error(started.error()));
}

// Runs inline and has no FileUse in the table, so it sizes the path as it is now, with no stamp
// compared.
void cmd_file_size(AppContext&, const CommandArgs& a, const CommandCall&, const Reply& reply) {
  TRY_ARG(path, a.text("path"));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return reply(Answer::error(path + ": " + os_error_text(errno)));
  }
  reply(Answer::json(std::to_string(static_cast<uint64_t>(st.st_size))));
}

// Searches again on each call, so installing or removing the program shows without a restart.
void cmd_peregrim_installed(AppContext&, const CommandArgs&, const CommandCall&,
                            const Reply& reply) {
  reply(Answer::json(find_companion_exe() ? "true" : "false"));
}

void cmd_set_shell_menu(AppContext&, const CommandArgs& a, const CommandCall&, const Reply& reply) {
  TRY_ARG(enabled, a.boolean("enabled"));
  if (enabled) {
    if (auto r = platform::register_shell_menu(); !r) return reply(Answer::error(r.error()));
  } else {
    platform::remove_shell_menu();
  }
  // The answer is asked of the platform after the change, not echoed from `enabled`. The result of
  // removal isn't looked at above, so this is where a menu that stayed registered would show.
  reply(Answer::json(platform::shell_menu_registered() ? "true" : "false"));
}

void cmd_shell_menu_status(AppContext&, const CommandArgs&, const CommandCall&,
                           const Reply& reply) {
  reply(Answer::json(platform::shell_menu_registered() ? "true" : "false"));
}

void cmd_take_launch_path(AppContext& ctx, const CommandArgs&, const CommandCall&,
                          const Reply& reply) {
  reply(Answer::json(take_launch_path(ctx.state)));
}

void cmd_opens_ready(AppContext& ctx, const CommandArgs&, const CommandCall& call,
                     const Reply& reply) {
  reply(Answer::json(opens_ready(ctx.state, ctx.events, call.caller.window)));
}

void cmd_open_external(AppContext&, const CommandArgs& a, const CommandCall&, const Reply& reply) {
  TRY_ARG(url, a.text("url"));
  // Trimmed before the scheme test, since a leading blank would make starts_with fail on a good
  // URL.
  const std::string trimmed(trim_text(url));
  // Only this copy is lowered, for the test. The URL is opened with its own spelling because paths
  // can be case-sensitive.
  std::string lower = trimmed;
  for (char& c : lower) {
    // ASCII letters only, whatever the locale: 'H' is 72 and becomes 104, 'h'. Bytes of other
    // characters stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  // Keeps other schemes, such as file:, from reaching the desktop's opener. It also means the
  // argument begins with "http" in some case, so it can't be read as a command-line option.
  if (!lower.starts_with("https://") && !lower.starts_with("http://")) {
    return reply(Answer::error("refusing to open a non-http(s) URL"));
  }
  auto started = platform::spawn_detached("xdg-open", {trimmed});
  reply(started ? Answer::json(null_json()) : Answer::error(started.error()));
}

void cmd_app_version(AppContext&, const CommandArgs&, const CommandCall&, const Reply& reply) {
  // The version is plain text and needs quoting, unlike build_info_json below, which is passed on
  // as JSON.
  reply(Answer::json(json_quote(build_values().version)));
}

void cmd_build_info(AppContext&, const CommandArgs&, const CommandCall&, const Reply& reply) {
  reply(Answer::json(build_info_json()));
}

void cmd_diagnostics(AppContext&, const CommandArgs&, const CommandCall&, const Reply& reply) {
  reply(Answer::json(json_quote(diagnostics())));
}

void cmd_log_error(AppContext&, const CommandArgs& a, const CommandCall&, const Reply& reply) {
  TRY_ARG(message, a.text("message"));
  // The cap of 4000 bounds what one call from the page can add to the log, and "ui: " tells its
  // lines from the program's own.
  platform::write_log_line("ERROR", "ui: " + take_chars(message, 4000));
  reply(Answer::json(null_json()));
}

void cmd_e2e_mode(AppContext& ctx, const CommandArgs&, const CommandCall&, const Reply& reply) {
  // The presence of hooks is the whole test; the page can't switch this mode on.
  reply(Answer::json(ctx.hooks ? "true" : "false"));
}

// ---- pool commands ----

void cmd_inspect(AppContext& ctx, const CommandArgs& a, const CommandCall&, const Reply& reply) {
  TRY_ARG(path, a.text("path"));
  // Path and run options are captured by value because the argument object is gone by the time the
  // job runs.
  on_pool(ctx, "inspect", reply, [path, run = ctx.run] { return from(inspect(path, run)); });
}

void cmd_inspect_with_transforms(AppContext& ctx, const CommandArgs& a, const CommandCall&,
                                 const Reply& reply) {
  TRY_ARG(path, a.text("path"));
  // The list is required here, while options_map and msi_table accept null or none. Each TRY_ARG
  // returns at its first failure, so the page hears of one bad argument at a time, in this order.
  TRY_ARG(transforms, a.texts("transforms"));
  on_pool(ctx, "inspect_with_transforms", reply, [path, transforms, run = ctx.run] {
    return from(inspect_with_transforms(path, transforms, run));
  });
}

void cmd_inspect_payload(AppContext& ctx, const CommandArgs& a, const CommandCall&,
                         const Reply& reply) {
  // recording() decodes path, payloadId and payloadName too, to work out where the copy will be.
  // Renaming a key here means changing it there.
  TRY_ARG(path, a.text("path"));
  TRY_ARG(payload_id, a.text("payloadId"));
  TRY_ARG(payload_name, a.text("payloadName"));
  TRY_ARG(display_name, a.optional_text("displayName"));
  on_pool(ctx, "inspect_payload", reply, [=, run = ctx.run] {
    return from(inspect_payload(path, payload_id, payload_name, display_name, run));
  });
}

void cmd_options_map(AppContext& ctx, const CommandArgs& a, const CommandCall&,
                     const Reply& reply) {
  TRY_ARG(path, a.text("path"));
  TRY_ARG(transforms, a.optional_texts("transforms"));
  on_pool(ctx, "options_map", reply,
          [=, run = ctx.run] { return from(options_map(path, transforms, run)); });
}

void cmd_msi_table(AppContext& ctx, const CommandArgs& a, const CommandCall&, const Reply& reply) {
  TRY_ARG(path, a.text("path"));
  TRY_ARG(table, a.text("table"));
  TRY_ARG(transforms, a.optional_texts("transforms"));
  on_pool(ctx, "msi_table", reply,
          [=, run = ctx.run] { return from(msi_table(path, table, transforms, run)); });
}

void cmd_transform_edits(AppContext& ctx, const CommandArgs& a, const CommandCall&,
                         const Reply& reply) {
  // The one row that fills both `reads` slots: both files are checked against the call's single
  // stamp argument before this runs.
  TRY_ARG(msi, a.text("msi"));
  TRY_ARG(mst, a.text("mst"));
  on_pool(ctx, "transform_edits", reply,
          [=, run = ctx.run] { return from(transform_edits(msi, mst, run)); });
}

// Drops every row: for callers that gave no way to deliver them.
class NoChannel : public RowChannel {
 public:
  // cmd_scan_folder's sink hands this false back to the scan as the result of each row.
  bool send(const std::string&) override { return false; }
  void flush() override {}
};

void cmd_scan_folder(AppContext& ctx, const CommandArgs& a, const CommandCall& call,
                     const Reply& reply) {
  TRY_ARG(path, a.text("path"));
  TRY_ARG(recurse, a.boolean("recurse"));
  TRY_ARG(on_row, a.text("onRow"));
  std::shared_ptr<RowChannel> channel;
  // open_channel may be empty, and calling an empty std::function throws; it may also return null.
  // Both cases end in NoChannel, so the job can use `channel` without testing it.
  if (call.caller.open_channel) channel = call.caller.open_channel(on_row);
  if (!channel) channel = std::make_shared<NoChannel>();
  // The flag goes in now, on the caller's thread, so that "the latest scan"
  // follows the order of the calls.
  const std::string key = scan_key(call.caller.window, on_row);
  auto flag = install_scan_flag(ctx.state.scans, key);
  // Nothing is queued in this case, so there is no flag for a job to release.
  if (!flag) return reply(Answer::error(flag.error()));
  on_pool(ctx, "scan_folder", reply,
          [&ctx, path, recurse, channel, key, flag = *flag, run = ctx.run] {
            // Frees the key on every way out, including an exception that on_pool catches, which
            // would otherwise leave the flag installed. It runs as the work returns, so the key is
            // released before the page gets its answer. Its references point into the closure,
            // which outlives it.
            struct Release {
              ScanCancel& scans;
              const std::string& key;
              const CancelFlag& flag;
              ~Release() { release_scan_flag(scans, key, flag); }
            } release{ctx.state.scans, key, flag};
            const RowSink sink = [&channel](const std::string& row) { return channel->send(row); };
            auto summary = scan_folder_blocking(path, recurse, flag, sink, run);
            // Waits until the rows are delivered or dropped, so the page doesn't get the summary,
            // or the error, ahead of rows still queued.
            channel->flush();
            if (!summary) return Answer::error(std::move(summary).error());
            return Answer::json(write_scan_summary_json(*summary));
          });
}

void cmd_extract_all_files(AppContext& ctx, const CommandArgs& a, const CommandCall& call,
                           const Reply& reply) {
  TRY_ARG(path, a.text("path"));
  TRY_ARG(transforms, a.optional_texts("transforms"));
  TRY_ARG(in_test, a.optional_boolean("inTest"));
  TRY_ARG(test_answer, a.optional_text("testAnswer"));
  TRY_ARG(on_folder, a.optional_text("onFolder"));
  // The page's channel hears the chosen folder, so that it says "Extracting"
  // only once the dialog is answered.
  std::shared_ptr<RowChannel> channel;
  if (on_folder && call.caller.open_channel) channel = call.caller.open_channel(*on_folder);
  // Copied now, since `call` won't exist when the dialog opens on the pool thread.
  const platform::DialogOwner owner{call.caller.window, call.caller.call};
  on_pool(
      ctx, "extract_all_files", reply,
      [&ctx, path, transforms, in_test, test_answer, owner, channel] {
        // Captures by reference, which holds because the picker is used within this job. The
        // dialog is answered inside the job, so the job lasts as long as the user takes.
        const FolderPicker pick = [&](std::string_view title) {
          auto chosen = test_answer_or(ctx, in_test.value_or(false), test_answer,
                                       [&] { return ctx.dialogs.pick_folder(owner, title); });
          // A cancelled dialog sends nothing. The flush lets the page hear of the folder before
          // extraction begins.
          if (chosen && channel) {
            // A path may hold bytes that aren't UTF-8 and JSON may not, so the page gets a lossy
            // spelling while the extraction gets the exact path below.
            channel->send(json_quote(utf8_lossy(chosen->string())));
            channel->flush();
          }
          return chosen;
        };
        // last_extracted is the slot that cmd_show_extracted_folder reads afterwards.
        return from(extract_all_files(path, transforms, pick, ctx.state.last_extracted, ctx.run));
      });
}

void cmd_compare_reports(AppContext& ctx, const CommandArgs& a, const CommandCall&,
                         const Reply& reply) {
  // Both reports arrive whole in the arguments and no file is named, which is why the table row
  // has no FileUse.
  TRY_ARG(old_report, a.report("old"));
  TRY_ARG(new_report, a.report("new"));
  on_pool(ctx, "compare_reports", reply,
          [old_report = std::move(old_report), new_report = std::move(new_report)]() mutable {
            auto comparison =
                compare_reports_blocking(std::move(old_report), std::move(new_report));
            if (!comparison) return Answer::error(std::move(comparison).error());
            return Answer::json(write_comparison_json(*comparison));
          });
}

void cmd_save_payload_as(AppContext& ctx, const CommandArgs& a, const CommandCall& call,
                         const Reply& reply) {
  TRY_ARG(path, a.text("path"));
  TRY_ARG(payload_id, a.text("payloadId"));
  TRY_ARG(suggested_name, a.text("suggestedName"));
  TRY_ARG(in_test, a.optional_boolean("inTest"));
  TRY_ARG(test_answer, a.optional_text("testAnswer"));
  const platform::DialogOwner owner{call.caller.window, call.caller.call};
  on_pool(ctx, "save_payload_as", reply, [=, &ctx] {
    const SavePicker pick = [&](const platform::SaveRequest& r) {
      return test_answer_or(ctx, in_test.value_or(false), test_answer,
                            [&] { return ctx.dialogs.save_file(r); });
    };
    auto written = save_payload_as_blocking(owner, path, payload_id, suggested_name, pick, ctx.run);
    if (!written) return Answer::error(std::move(written).error());
    // Two layers: the outer is success or error, the inner is empty when nothing was written. An
    // empty payload written to disk answers 0, which the page can tell from null.
    return Answer::json(*written ? std::to_string(**written) : null_json());
  });
}

void cmd_save_text_as(AppContext& ctx, const CommandArgs& a, const CommandCall& call,
                      const Reply& reply) {
  TRY_ARG(default_name, a.text("defaultName"));
  TRY_ARG(contents, a.text("contents"));
  TRY_ARG(in_test, a.optional_boolean("inTest"));
  TRY_ARG(test_answer, a.optional_text("testAnswer"));
  const platform::DialogOwner owner{call.caller.window, call.caller.call};
  on_pool(ctx, "save_text_as", reply,
          [&ctx, owner, default_name, contents = std::move(contents), in_test, test_answer] {
            const SavePicker pick = [&](const platform::SaveRequest& r) {
              return test_answer_or(ctx, in_test.value_or(false), test_answer,
                                    [&] { return ctx.dialogs.save_file(r); });
            };
            auto saved = save_text_as_blocking(owner, default_name, contents, pick);
            if (!saved) return Answer::error(std::move(saved).error());
            // False means the call ended without an error but nothing was saved; failures took the
            // branch above.
            return Answer::json(*saved ? "true" : "false");
          });
}

void cmd_read_range(AppContext& ctx, const CommandArgs& a, const CommandCall&, const Reply& reply) {
  TRY_ARG(path, a.text("path"));
  TRY_ARG(offset, a.u64("offset"));
  TRY_ARG(length, a.u64("length"));
  on_pool(ctx, "read_range", reply, [=] {
    auto bytes = read_range_blocking(path, offset, length);
    if (!bytes) return Answer::error(std::move(bytes).error());
    // The only command here that answers raw bytes, so the page must not parse its success as
    // JSON.
    return Answer::raw(std::move(*bytes));
  });
}

void cmd_find_bytes(AppContext& ctx, const CommandArgs& a, const CommandCall&, const Reply& reply) {
  TRY_ARG(path, a.text("path"));
  TRY_ARG(pattern, a.bytes("pattern"));
  TRY_ARG(from_offset, a.u64("from"));
  on_pool(ctx, "find_bytes", reply, [path, pattern = std::move(pattern), from_offset] {
    auto found = find_bytes_blocking(path, pattern, from_offset);
    if (!found) return Answer::error(std::move(found).error());
    // No match is null, because 0 is a real result: a match at the very start of the file.
    return Answer::json(*found ? std::to_string(**found) : null_json());
  });
}

void cmd_hash_file(AppContext& ctx, const CommandArgs& a, const CommandCall&, const Reply& reply) {
  TRY_ARG(path, a.text("path"));
  on_pool(ctx, "hash_file", reply, [path] { return from(hash_file_blocking(path)); });
}

void cmd_open_in_peregrim(AppContext& ctx, const CommandArgs& a, const CommandCall&,
                          const Reply& reply) {
  // Without payloadId the file itself is opened; with it, that payload is extracted first and the
  // copy is opened.
  TRY_ARG(path, a.text("path"));
  TRY_ARG(payload_id, a.optional_text("payloadId"));
  TRY_ARG(payload_name, a.optional_text("payloadName"));
  on_pool(ctx, "open_in_peregrim", reply, [=, run = ctx.run] {
    auto opened = open_in_peregrim_blocking(path, payload_id, payload_name, run);
    return opened ? Answer::json(null_json()) : Answer::error(std::move(opened).error());
  });
}

#undef TRY_ARG

// The table, in the order the page's documentation lists it.
constexpr std::array<Command, 29> kCommands{{
    {"inspect", "path", cmd_inspect, {{}, false, FileUse::Makes::report}},
    {"inspect_with_transforms",
     "path",
     cmd_inspect_with_transforms,
     {{"path"}, false, FileUse::Makes::report}},
    {"inspect_payload",
     "path",
     cmd_inspect_payload,
     {{"path"}, false, FileUse::Makes::payload_report}},
    {"options_map", "path", cmd_options_map, kReadsPathAndTransforms},
    {"msi_table", "path", cmd_msi_table, kReadsPathAndTransforms},
    {"transform_edits", "msi", cmd_transform_edits, {{"msi", "mst"}}},
    {"scan_folder", "path", cmd_scan_folder},
    {"cancel_scan", "scanId", cmd_cancel_scan},
    {"extract_all_files", "path", cmd_extract_all_files, kReadsPathAndTransforms},
    {"show_extracted_folder", "", cmd_show_extracted_folder},
    {"compare_reports", "old", cmd_compare_reports},
    {"save_payload_as", "path", cmd_save_payload_as, kReadsPath},
    {"save_text_as", "defaultName", cmd_save_text_as},
    {"read_range", "path", cmd_read_range, kReadsPath},
    {"find_bytes", "path", cmd_find_bytes, kReadsPath},
    {"hash_file", "path", cmd_hash_file, kReadsPath},
    {"file_size", "path", cmd_file_size},
    {"open_in_peregrim", "path", cmd_open_in_peregrim, kReadsPath},
    {"peregrim_installed", "", cmd_peregrim_installed},
    {"set_shell_menu", "enabled", cmd_set_shell_menu},
    {"shell_menu_status", "", cmd_shell_menu_status},
    {"take_launch_path", "", cmd_take_launch_path},
    {"opens_ready", "", cmd_opens_ready},
    {"open_external", "url", cmd_open_external},
    {"app_version", "", cmd_app_version},
    {"build_info", "", cmd_build_info},
    {"diagnostics", "", cmd_diagnostics},
    {"log_error", "message", cmd_log_error},
    {"e2e_mode", "", cmd_e2e_mode},
}};

// The files of the call's arguments that `use` names; an argument that does
// not decode is left to the command, which answers its error.
std::vector<std::string> named_files(const FileUse& use, const CommandArgs& a) {
  // Keyed files come first, then transforms, with repeats kept: path "a.msi" and transforms
  // ["b.mst"] give {"a.msi", "b.mst"}.
  std::vector<std::string> files;
  for (std::string_view key : use.reads) {
    if (key.empty()) continue;
    // A failed decode is skipped in silence because the body decodes the same key again and
    // answers the error itself.
    if (auto path = a.text(key)) files.push_back(std::move(*path));
  }
  if (use.reads_transforms) {
    // The first test is that the argument decoded, the second that it was a list and not null or
    // absent.
    if (auto transforms = a.optional_texts("transforms"); transforms && *transforms) {
      files.insert(files.end(), (*transforms)->begin(), (*transforms)->end());
    }
  }
  return files;
}

// The answer's JSON object with one more member, "stamp": the stamp text of
// the files the report was made from.
void add_stamp(Answer& answer, const std::vector<std::pair<std::string, FileStamp>>& stamps) {
  std::string& text = answer.text;
  // In an object's text the last '}' closes the outermost object, so nested ones don't mislead the
  // search. Text without a brace is left as it is.
  const size_t end = text.rfind('}');
  if (end == std::string::npos) return;
  // The last non-blank before the brace decides the comma. In {"a":1} the brace is at 6 and the
  // character at 5 is '1', so a comma is added; in {} the character at 0 is '{', so none is. The
  // zero case keeps end - 1 from wrapping.
  const size_t before = text.find_last_not_of(" \t\r\n", end == 0 ? 0 : end - 1);
  std::string member = before != std::string::npos && text[before] == '{' ? "" : ",";
  member += "\"stamp\":";
  json_write_string(member, stamp_text(stamps));
  text.insert(end, member);
}

// The reply that records, once the report is made, the files as they were
// when the call came (a report's own file and transforms) or as the job left
// them (the copy a payload report describes), and gives the report their
// stamp.
Reply recording(OpenedFiles& opened, const FileUse& use, const CommandArgs& a, Reply reply) {
  // Stamps are taken before the body starts. If a file changes while the engine reads it, the
  // record holds the older state and later reads are refused, rather than mixing new bytes with an
  // old report.
  std::vector<std::pair<std::string, FileStamp>> then;
  std::optional<std::string> copy;
  if (use.makes == FileUse::Makes::report) {
    for (std::string& path : named_files(kReadsPathAndTransforms, a)) {
      // A file that can't be stamped is left out and the call goes on; the command meets the
      // problem itself.
      if (auto stamp = file_stamp(path)) then.emplace_back(std::move(path), *stamp);
    }
  } else {
    auto path = a.text("path");
    auto id = a.text("payloadId");
    auto name = a.text("payloadName");
    // The body will refuse these arguments, so the plain reply is enough.
    if (!path || !id || !name) return reply;
    // Just the path is worked out now. The stamp has to wait, because the job is what writes the
    // copy.
    copy = payload_work_path(*path, *id, *name).string();
  }
  // Runs on whichever thread answers, often a pool thread, and refers to the shared OpenedFiles,
  // which must still exist then.
  return [&opened, then = std::move(then), copy = std::move(copy),
          reply = std::move(reply)](Answer answer) mutable {
    // An error made no report, so it is passed on with nothing recorded.
    if (answer.kind == Answer::Kind::json) {
      if (copy) {
        if (auto stamp = file_stamp(*copy)) then.emplace_back(*copy, *stamp);
      }
      // Recorded before the reply goes out, so that the page's next call about this report finds
      // its files known.
      for (const auto& [path, stamp] : then) opened.record(path, stamp);
      add_stamp(answer, then);
    }
    reply(std::move(answer));
  };
}

}  // namespace

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> out;
  // The views point at the table's string literals and stay valid for the life of the program.
  for (const Command& c : kCommands) out.push_back(c.name);
  return out;
}

// The result tells whether the name was known, not whether the command succeeded: a refused call
// also returns true, having been answered with its error.
bool invoke_handler(AppContext& ctx, CommandCall call, Reply reply) {
  for (const Command& c : kCommands) {
    if (c.name != call.name) continue;
    // cancel_scan's one argument is optional and may be left out: a
    // bytes payload is ignored there as for commands without arguments.
    const bool ignore_bytes = c.name == "cancel_scan" && call.bytes_payload;
    auto args = CommandArgs::parse(c.name, ignore_bytes ? std::string_view() : c.first_key,
                                   call.payload, call.bytes_payload);
    if (!args) {
      reply(Answer::error(args.error()));
      return true;
    }
    const std::vector<std::string> files = named_files(c.files, *args);
    // Commands that read no reported file skip this, so a "stamp" they are sent isn't even
    // decoded.
    if (!files.empty()) {
      // A read of a report's file carries that report's stamp.
      auto stamp = args->optional_text("stamp");
      // A stamp that is present but unreadable refuses the call; an absent one goes on to the
      // check as none.
      if (!stamp) {
        reply(Answer::error(stamp.error()));
        return true;
      }
      for (const std::string& file : files) {
        // The first changed file settles it, in the order of named_files, and the body never
        // starts.
        if (auto changed = ctx.state.opened.changed(file, *stamp)) {
          reply(Answer::error(std::move(*changed)));
          return true;
        }
      }
    }
    if (c.files.makes != FileUse::Makes::nothing) {
      // Done after the check, so refusals above go out through the plain reply.
      reply = recording(ctx.state.opened, c.files, *args, std::move(reply));
    }
    // `args` and `call` are locals that end with this function, so a pool command must copy or
    // move what it needs into its closure and never capture them by reference.
    c.body(ctx, *args, call, reply);
    return true;
  }
  if (ctx.hooks) return ctx.hooks->invoke(ctx, call, reply);
  // The reply has not been used on this path, so the caller still owes the page an answer.
  return false;
}

}  // namespace tarnsight
