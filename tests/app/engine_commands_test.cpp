#include "app/engine_commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/extract_all_command.h"
#include "app/file_names.h"
#include "app/payload_command.h"
#include "base/utf8.h"
#include "model/report_json.h"
#include "worker_env.h"

namespace tarnsight {
namespace {

using testing::WorkerEnv;

// A missing file reads as an empty string, so a job that was never sent fails the comparison with
// its expected text.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A worker that keeps the job it was sent and answers with `reply`.
RunOptions recording_worker(WorkerEnv& env, const std::filesystem::path& job_file,
                            const std::string& reply) {
  // cat reads to the end of its input before printf answers, so the job is complete in the file
  // once the reply arrives. Both values stand in single quotes in the script and must not contain
  // one themselves. The '%s' keeps printf from interpreting percent signs and backslashes in the
  // reply.
  return env.script_worker(fmt::format("cat > '{}'; printf '%s' '{}'", job_file.string(), reply));
}

TEST(EngineCommands, CommandsSendTheirJobsAndPassErrRepliesOn) {
  WorkerEnv env;
  const auto job_file = env.dir() / "job.json";
  // One err reply serves all cases: no command gets as far as reading a result, and the test sees
  // just the job sent and the error handed back.
  const RunOptions o = recording_worker(env, job_file, R"({"err":"No such table."})");
  const std::string payloads = utf8_lossy(payloads_folder().string());
  struct Case {
    const char* name;
    std::function<CommandAnswer()> call;
    std::string job;
  };
  // The jobs are compared as exact text, member order included. An absent transform list and an
  // empty one must both be sent as [], and inspect must send the same job as
  // inspect_with_transforms with an empty list. An absent display name is sent as null and not
  // left out.
  const std::vector<Case> cases = {
      {"msi_table, no transforms", [&] { return msi_table("/p/a.msi", "File", std::nullopt, o); },
       R"({"op":"table","path":"/p/a.msi","table":"File","max_rows":200000,"transforms":[]})"},
      {"msi_table, empty transforms",
       [&] { return msi_table("/p/a.msi", "File", std::vector<std::string>{}, o); },
       R"({"op":"table","path":"/p/a.msi","table":"File","max_rows":200000,"transforms":[]})"},
      {"transform_edits", [&] { return transform_edits("/p/a.msi", "/p/t.mst", o); },
       R"({"op":"transform_edits","msi":"/p/a.msi","mst":"/p/t.mst"})"},
      {"inspect", [&] { return inspect("/p/a.msi", o); },
       R"({"op":"inspect","path":"/p/a.msi","transforms":[]})"},
      {"inspect_with_transforms, empty list",
       [&] { return inspect_with_transforms("/p/a.msi", {}, o); },
       R"({"op":"inspect","path":"/p/a.msi","transforms":[]})"},
      {"inspect_with_transforms",
       [&] {
         return inspect_with_transforms("/p/a.msi", {"/t1", "/t2"}, o);
       },
       R"({"op":"inspect","path":"/p/a.msi","transforms":["/t1","/t2"]})"},
      {"options_map, no transforms", [&] { return options_map("/p/a.msi", std::nullopt, o); },
       R"({"op":"options_map","path":"/p/a.msi","transforms":[]})"},
      {"inspect_payload, no display name",
       [&] { return inspect_payload("/p/s.exe", "nsis:file:3", "a.msi", std::nullopt, o); },
       R"({"op":"payload","path":"/p/s.exe","payload_id":"nsis:file:3","payload_name":"a.msi",)"
       R"("display_name":null,"work_dir":")" +
           payloads + "\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = c.call();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "No such table.");
    // The script's > empties the file on each run, so it holds this case's job alone.
    EXPECT_EQ(read_file(job_file), c.job);
  }
  EXPECT_TRUE(payloads_folder().string().ends_with("/Tarnsight/payloads"));
  // An err reply is a regular answer of a working worker, so it leaves no ERROR entry.
  EXPECT_TRUE(env.log_entries("ERROR").empty());
}

TEST(EngineCommands, AnswersAreRewrittenInDeclarationOrder) {
  WorkerEnv env;
  // The members are shuffled on purpose. Getting them back as id, title, columns, rows, totalRows
  // shows that the reply went through a record and was not passed on as text.
  env.fault(R"(ok:{"totalRows":3,"rows":[["a"]],"title":"T","id":"raw-File","columns":[]})");
  auto table = msi_table("/p/a.msi", "File", std::nullopt, env.test_worker());
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(*table, R"({"id":"raw-File","title":"T","columns":[],"rows":[["a"]],"totalRows":3})");

  env.fault(R"(ok:{"title":"T","id":"raw-File","columns":[]})");
  auto no_rows = transform_edits("/p/a.msi", "/p/t.mst", env.test_worker());
  ASSERT_FALSE(no_rows);
  // The JSON is well formed but has no rows, so the caller is told which field is missing, and
  // nothing is logged.
  EXPECT_EQ(no_rows.error(), "The engine's answer didn't fit: missing field `rows`");
  EXPECT_TRUE(env.log_entries("ERROR").empty());

  // A real worker on a small file: the report starts with "schema" and keeps
  // declaration order although the worker writes members in bytewise order.
  env.fault("");
  const auto file = env.dir() / "notes.bin";
  std::ofstream(file) << "just some bytes";
  RunOptions real;
  real.program = TARNSIGHT_EXE;
  auto report = inspect(file.string(), real);
  ASSERT_TRUE(report) << report.error();
  // In bytewise order "file" would come before "schema", so this beginning proves that the report
  // was written anew.
  EXPECT_TRUE(report->starts_with(R"({"schema":1,"file":{"name":"notes.bin")")) << *report;
  EXPECT_LT(report->find("\"notes\":"), report->find("\"regions\":"));
}

// Real packages through a real worker: the runner reads the reply straight
// into records, and answers exactly what reading it through values does.
TEST(EngineCommands, RealRepliesAreReadOnceAndAnsweredAsThroughValues) {
  const std::filesystem::path corpus = TARNSIGHT_CORPUS;
  // The sample packages may be absent; the test then counts as skipped, not as failed.
  if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "no corpus";
  WorkerEnv env;
  RunOptions real;
  real.program = TARNSIGHT_EXE;
  const auto report_value = [](nlohmann::json&& v) { return report_from_value(std::move(v)); };
  for (const char* name :
       {"msi-lessmsi-putty-0.68-installer.msi", "nsis-Hypermc-hypermc-setup-1.0.0.exe",
        "inno-TinyNotepad-TinyNotepad-Setup.exe",
        "appx-msix-packaging-TestAppxPackage_Win32.appx"}) {
    SCOPED_TRACE(name);
    const std::string path = (corpus / name).string();
    const Job job = job::Inspect{path, {}};
    auto output = run_worker(job, real);
    ASSERT_TRUE(output) << output.error();
    // The same output is read twice: quick scans the text directly into a record, strict builds
    // JSON values first and converts them. quick must hold a record here, so a scan that gives up
    // on a good reply fails the test even where the slower way would still give the right answer.
    const auto quick = scan_ok_reply<Report>(output->out, report_scan);
    ASSERT_TRUE(quick);
    auto strict = answer_from_reply<Report>(reply_from_output(job, *output), report_value);
    ASSERT_TRUE(strict) << strict.error();
    EXPECT_EQ(*quick, *strict);
    auto answer = inspect(path, real);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, write_report_json(*strict));
  }
  const std::string msi = (corpus / "msi-lessmsi-putty-0.68-installer.msi").string();
  // Matches the job that msi_table sends for these arguments; with another table or row limit the
  // comparison with its answer at the end would mean nothing.
  const Job table_job = job::Table{msi, "File", kMsiTableMaxRows, {}};
  auto output = run_worker(table_job, real);
  ASSERT_TRUE(output) << output.error();
  const auto quick = scan_ok_reply<Table>(output->out, table_scan);
  ASSERT_TRUE(quick);
  auto strict =
      answer_from_reply<Table>(reply_from_output(table_job, *output),
                               [](nlohmann::json&& v) { return table_from_value(std::move(v)); });
  ASSERT_TRUE(strict) << strict.error();
  EXPECT_EQ(*quick, *strict);
  // Two empty tables would compare equal as well, so the sample has to have rows.
  EXPECT_FALSE(quick->rows.empty());
  auto answer = msi_table(msi, "File", std::nullopt, real);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, write_table_json(*strict));
  EXPECT_TRUE(env.log_entries("ERROR").empty());
}

TEST(EngineCommands, SafeFileNames) {
  // The name is what follows the last slash or backslash, so the first case drops both "..\" parts
  // and then turns : and ? into underscores. Dots and spaces go from both ends, and if nothing is
  // left the name is payload.bin. Each refused character gets its own underscore: >| gives two.
  // Letters beyond ASCII stay, but an invalid byte is replaced. The literals are split because C++
  // would read a following c or d as one more digit of the hex escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"..\\..\\evil:name?.exe", "evil_name_.exe"},
      {" . ", "payload.bin"},
      {"", "payload.bin"},
      {"C:\\dir/", "payload.bin"},
      {"\xC3\x9Cn\xC3\xAF"
       "c\xC3\xB8"
       "d\xC3\xA9 1.0.msi",
       "\xC3\x9Cn\xC3\xAF"
       "c\xC3\xB8"
       "d\xC3\xA9 1.0.msi"},
      {"a<b>|c.txt", "a_b__c.txt"},
      {"/tmp/x/Setup (x64) - v2_1.msi", "Setup (x64) - v2_1.msi"},
      {"..hidden.msi..", "hidden.msi"},
      {"bad\xFF.msi", "bad_.msi"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(safe_file_name(in), out) << in;
}

TEST(EngineCommands, ExtractFolderBaseNames) {
  // The .msi ending goes, while .appxbundle stays part of the name. Spaces and dots left at the
  // end by that cut are trimmed as well: "x. .msi" gives "x files". Leading dots go before the
  // ending is looked for, so "...msi" is just "msi" by then and keeps it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\pkgs\\Setup.msi", "Setup files"},
      {"/p/my.app.msi", "my.app files"},
      {"/p/Suite.appxbundle", "Suite.appxbundle files"},
      {"/p/payload", "payload files"},
      {"/p/Setup .msi", "Setup files"},
      {"/p/a&b.msi", "a_b files"},
      {"/p/...msi", "msi files"},
      {"/p/x. .msi", "x files"},
      {"/p/", "payload files"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(extract_folder_base_name(in), out) << in;
}

TEST(EngineCommands, UniqueFolderCandidates) {
  WorkerEnv env;
  const auto d = env.dir();
  // Number 1 stands for the plain name; from 2 on the number is appended in brackets.
  EXPECT_EQ(unique_folder_candidate(d, "Setup files", 1), d / "Setup files");
  EXPECT_EQ(unique_folder_candidate(d, "Setup files", 2), d / "Setup files (2)");
  std::filesystem::create_directory(d / "Setup files");
  std::ofstream(d / "Setup files (2)") << "a file";
  // A link whose target is missing still occupies its name, although a check that follows links
  // would call the name free.
  std::filesystem::create_symlink(d / "nowhere", d / "Setup files (3)");
  for (unsigned n : {1u, 2u, 3u})
    EXPECT_EQ(unique_folder_candidate(d, "Setup files", n), std::nullopt);
  // A call judges the one number it is given; going on to the next is left to the caller.
  EXPECT_FALSE(std::filesystem::exists(d / "Setup files (4)"));
}

TEST(EngineCommands, ExtractAllPicksAFreshFolderAndRecordsIt) {
  WorkerEnv env;
  const auto out_parent = env.dir() / "out";
  // The plain name is taken, so the command has to settle on "Setup files (2)".
  std::filesystem::create_directories(out_parent / "Setup files");
  const auto job_file = env.dir() / "job.json";
  // The folder named here differs from the real one on purpose. The answer must repeat what the
  // worker reported, while LastExtracted must hold the path that the command chose itself.
  const std::string answer =
      R"({"ok":{"written":1,"skipped":[],"renamed":0,"listed":1,"folder":"reported","bytes":4}})";
  const RunOptions o = recording_worker(env, job_file, answer);
  LastExtracted last;
  std::string title;
  const FolderPicker pick = [&](std::string_view t) {
    title = t;
    return std::optional<std::filesystem::path>(out_parent);
  };
  auto text = extract_all_files("C:\\pkgs\\Setup.msi", std::nullopt, pick, last, o);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text,
            R"({"folder":"reported","listed":1,"written":1,"bytes":4,"renamed":0,"skipped":[]})");
  EXPECT_EQ(title, "Extract all files into a new folder in\xE2\x80\xA6");
  const auto second = out_parent / "Setup files (2)";
  // In this format string {{ and }} stand for single braces, and the double backslash is JSON's
  // escape for one.
  EXPECT_EQ(read_file(job_file),
            fmt::format(
                R"({{"op":"extract_all","path":"C:\\pkgs\\Setup.msi","out":"{}","transforms":[]}})",
                second.string()));
  EXPECT_EQ(last.get(), second);

  // Failures and a cancelled dialog leave the record as it was.
  const RunOptions failing = recording_worker(env, job_file, R"({"err":"Not an MSI."})");
  auto refused = extract_all_files("/p/x.exe", std::nullopt, pick, last, failing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Not an MSI.");
  // The refused run left its job here, which would spoil the check below that no worker started.
  std::filesystem::remove(job_file);
  auto cancelled = extract_all_files(
      "/p/x.msi", std::nullopt,
      [](std::string_view) { return std::optional<std::filesystem::path>(); }, last, failing);
  ASSERT_TRUE(cancelled);
  // Cancelling is no error: the command succeeds with the JSON value null.
  EXPECT_EQ(*cancelled, "null");
  EXPECT_FALSE(std::filesystem::exists(job_file));  // no worker started
  EXPECT_EQ(last.get(), second);
}

TEST(EngineCommands, ExtractAllRefusals) {
  WorkerEnv env;
  const auto job_file = env.dir() / "job.json";
  // This worker would leave a job file behind if it ran, so the file's absence below shows that
  // the refusals come before any start.
  const RunOptions o = recording_worker(env, job_file, R"({"err":"x"})");
  LastExtracted last;
  const auto picking = [](std::filesystem::path p) {
    return [p](std::string_view) { return std::optional<std::filesystem::path>(p); };
  };
  const auto file = env.dir() / "a-file";
  std::ofstream(file) << "x";
  // An ordinary file and a path that does not exist get the same wording.
  for (const auto& chosen : {file, env.dir() / "gone"}) {
    auto r = extract_all_files("/p/Setup.msi", std::nullopt, picking(chosen), last, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), chosen.string() + ": not a folder");
  }

  const auto full = env.dir() / "full";
  std::filesystem::create_directories(full / "Setup files");
  // The plain name and the numbers 2 to 999 make 999 taken names, one for each number the command
  // tries.
  for (int n = 2; n <= 999; ++n)
    std::filesystem::create_directory(full / fmt::format("Setup files ({})", n));
  auto r = extract_all_files("/p/Setup.msi", std::nullopt, picking(full), last, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            full.string() + " already holds 999 folders named 'Setup files'. Pick another folder.");
  EXPECT_FALSE(std::filesystem::exists(job_file));

  // An answer without "renamed" does not fit; an internal fault is contained.
  const RunOptions short_answer = recording_worker(
      env, job_file, R"({"ok":{"folder":"f","listed":1,"written":1,"bytes":1,"skipped":[]}})");
  auto mismatch =
      extract_all_files("/p/Setup.msi", std::nullopt, picking(env.dir()), last, short_answer);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), "The engine's answer didn't fit: missing field `renamed`");
  auto fault = extract_all_files(
      "/p/Setup.msi", std::nullopt,
      [](std::string_view) -> std::optional<std::filesystem::path> {
        // The exception must not leave the command; it is turned into the internal-error text.
        throw std::runtime_error("dialog");
      },
      last, o);
  ASSERT_FALSE(fault);
  EXPECT_EQ(fault.error(), kInternalErrorText);
  // No extraction in this test succeeded, so the record was never set.
  EXPECT_EQ(last.get(), std::nullopt);
}

}  // namespace
}  // namespace tarnsight
