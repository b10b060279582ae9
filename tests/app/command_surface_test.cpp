/*
 * Checks the command table from a caller's side: which names exist, how arguments are decoded, and
 * the exact text of answers and errors. Most tests call commands in-process through
 * CommandHarness. Those that need a process of its own, for injected faults, quitting or
 * background scans, go through run_tool and read its numbered output lines. WorkerEnv gives a test
 * its directory, log and fault settings. Some tests also change environment variables of the whole
 * process and must put them back before they end.
 */
#include "app/command_surface.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "app/opened_files.h"
#include "app/testing/test_hooks.h"
#include "command_harness.h"
#include "support/json_literal.h"
#include "worker_env.h"

namespace tarnsight {
namespace {

namespace fs = std::filesystem;
using testing::CommandHarness;
using testing::run_tool;
using testing::WorkerEnv;

TEST(CommandSurface, TheTableHoldsTheTwentyNineCommands) {
  const auto names = command_names();
  EXPECT_EQ(names.size(), 29u);
  CommandHarness h;
  EXPECT_EQ(h.text("nope"), "err:Command nope not found");
  // Names are matched with their case, so "Inspect" does not reach inspect.
  EXPECT_EQ(h.text("Inspect", R"({"path":"x"})"), "err:Command Inspect not found");
  // The test hooks' commands are not the product's.
  EXPECT_EQ(h.text("e2e_log", R"({"line":"x"})"), "err:Command e2e_log not found");
  // In-process the mode is off. The test executable answers true to the same command, as
  // TestToolFormsAndUsage shows.
  EXPECT_EQ(h.text("e2e_mode"), "ok:false");
}

TEST(CommandSurface, ArgumentErrorsComeOutByteForByte) {
  CommandHarness h;
  struct Case {
    const char* command;
    const char* payload;
    const char* error;
  };
  // Each case pins one way decoding can fail: a value out of range (256 is one more than a u8
  // holds), a wrong type (5.0 is refused as u64 although it is whole), a missing key, or broken
  // JSON. A payload that cannot be parsed at all is still reported against the command's first
  // key, and an empty payload counts as an object without keys.
  const Case cases[] = {
      {"read_range", R"({"path":"x","offset":-1,"length":1})",
       "invalid args `offset` for command `read_range`: invalid value: integer `-1`, expected u64"},
      {"read_range", R"({"path":"x","offset":5.0,"length":1})",
       "invalid args `offset` for command `read_range`: invalid type: floating point `5.0`, "
       "expected u64"},
      {"find_bytes", R"({"path":"x","pattern":[1,256],"from":0})",
       "invalid args `pattern` for command `find_bytes`: invalid value: integer `256`, expected "
       "u8"},
      {"find_bytes", R"({"path":"x","pattern":null,"from":0})",
       "invalid args `pattern` for command `find_bytes`: invalid type: null, expected a sequence"},
      {"inspect", R"({"path":5})",
       "invalid args `path` for command `inspect`: invalid type: integer `5`, expected a string"},
      {"set_shell_menu", R"({"enabled":"yes"})",
       "invalid args `enabled` for command `set_shell_menu`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"inspect_with_transforms", R"({"path":"a"})",
       "invalid args `transforms` for command `inspect_with_transforms`: command "
       "inspect_with_transforms missing required key transforms"},
      {"compare_reports", R"({"old":{}})",
       "invalid args `old` for command `compare_reports`: missing field `schema`"},
      {"hash_file", "{",
       "invalid args `path` for command `hash_file`: EOF while parsing an object at line 1 column "
       "1"},
      {"hash_file", "x",
       "invalid args `path` for command `hash_file`: expected value at line 1 column 1"},
      {"hash_file", "[1]",
       "invalid args `path` for command `hash_file`: invalid type: sequence, expected a map"},
      {"hash_file", "",
       "invalid args `path` for command `hash_file`: command hash_file missing "
       "required key path"},
      {"save_text_as", R"({"defaultName":"a","contents":"b","inTest":1})",
       "invalid args `inTest` for command `save_text_as`: invalid type: integer `1`, expected a "
       "boolean"},
      {"save_text_as", R"({"defaultName":"a","contents":"b","testAnswer":false})",
       "invalid args `testAnswer` for command `save_text_as`: invalid type: boolean `false`, "
       "expected a string"},
  };
  // The command and payload are printed on failure, since several cases share a command and the
  // line number alone does not tell them apart.
  for (const Case& c : cases) {
    EXPECT_EQ(h.text(c.command, c.payload), std::string("err:") + c.error)
        << c.command << c.payload;
  }
  // Raw bytes where an object is needed name the first key; commands without
  // arguments ignore the payload.
  const Answer bytes = h.call("read_range", "\x01\x02", true);
  EXPECT_EQ(bytes.text,
            "command read_range expected a value for key path but the IPC call used a bytes "
            "payload");
  EXPECT_EQ(h.call("app_version", "\x01", true).text, "\"1.0.0\"");
}

TEST(CommandSurface, ComparisonDecodesOldBeforeNew) {
  CommandHarness h;
  // The payload has no "new" key either, so an error that names "old" shows that the first report
  // is decoded before the second is looked for.
  const std::string missing_new = h.text("compare_reports", R"({"old":5})");
  EXPECT_EQ(missing_new,
            "err:invalid args `old` for command `compare_reports`: invalid type: integer `5`, "
            "expected struct Report");
}

TEST(CommandSurface, InlineCommands) {
  WorkerEnv env;
  const fs::path file = env.dir() / "e";
  std::ofstream(file) << "12345";
  // Only the last argument names a file that exists. The switch, the blank one and the missing
  // path before it are passed over, and the spaces around the good path are trimmed off.
  CommandHarness h({}, {"tarnsight", "-x", "  ", "/no/such/switch", "  " + file.string() + "  "});
  EXPECT_EQ(h.text("take_launch_path"), "ok:" + testing::quoted(file.string()));
  // Taking the launch path also clears it, so a second call cannot open the same file again.
  EXPECT_EQ(h.text("take_launch_path"), "ok:null");
  EXPECT_EQ(h.text("app_version"), "ok:\"1.0.0\"");
  const auto info = testing::json_literal(h.call("build_info").text);
  // The raw text is compared here to fix that version is the first key, which a lookup in the
  // parsed object would not show. The prefix is 11 characters long.
  EXPECT_EQ(h.call("build_info").text.substr(0, 11), R"({"version":)");
  EXPECT_EQ(info["version"], "1.0.0");
  // The commit and date change from build to build, so only their lengths are fixed.
  EXPECT_EQ(info["commit"].get<std::string>().size(), 10u);
  EXPECT_EQ(info["date"].get<std::string>().size(), 10u);
  // Cancelling is no error when no scan is running, with or without an id.
  EXPECT_EQ(h.text("cancel_scan"), "ok:null");
  EXPECT_EQ(h.text("cancel_scan", R"({"scanId":"__CHANNEL__:9"})"), "ok:null");
  EXPECT_EQ(h.text("file_size", "{\"path\":\"" + file.string() + "\"}"), "ok:5");
  // A directory has a size too, but the number depends on the file system, so only success is
  // checked.
  EXPECT_EQ(h.text("file_size", "{\"path\":\"" + env.dir().string() + "\"}").substr(0, 3), "ok:");
  EXPECT_EQ(h.text("file_size", R"({"path":"/no/such"})"),
            "err:/no/such: No such file or directory (os error 2)");
  EXPECT_EQ(h.text("show_extracted_folder"), "err:Nothing has been extracted yet");
  // This folder is never created. The command must tell "nothing extracted so far" from
  // "extracted, but the folder has since gone".
  const fs::path gone = env.dir() / "gone";
  h.state->last_extracted.set(gone);
  EXPECT_EQ(h.text("show_extracted_folder"), "err:" + gone.string() + " is no longer there");
  ::setenv("XDG_DATA_HOME", (env.dir() / "data").c_str(), 1);
  // XDG_DATA_HOME now points into the test's directory, which keeps the change away from the
  // user's own data. Each call answers the state it leaves behind, and switching off what is
  // already off succeeds.
  EXPECT_EQ(h.text("set_shell_menu", R"({"enabled":false})"), "ok:false");
  EXPECT_EQ(h.text("set_shell_menu", R"({"enabled":true})"), "ok:true");
  EXPECT_EQ(h.text("shell_menu_status"), "ok:true");
  EXPECT_EQ(h.text("set_shell_menu", R"({"enabled":false})"), "ok:false");
  ::unsetenv("XDG_DATA_HOME");
  // With nothing waiting to be opened the answer is an empty list, not null.
  EXPECT_EQ(h.text("opens_ready"), "ok:[]");
}

TEST(CommandSurface, LogErrorKeepsFourThousandCharacters) {
  WorkerEnv env;
  CommandHarness h;
  std::string message;
  for (int i = 0; i < 5000; ++i) message += "\xC3\xA9";  // two bytes, one character
  EXPECT_EQ(h.text("log_error", "{\"message\":\"" + message + "\\nsecond\"}"), "ok:null");
  const auto errors = env.log_entries("ERROR");
  ASSERT_EQ(errors.size(), 1u);
  // 4000 characters of two bytes each are 8000 bytes, which must all be in the log. The next check
  // asks for 8002 bytes, one character more, and must not find them. A limit counted in bytes
  // would fail the first check.
  EXPECT_NE(errors[0].find("ui: " + message.substr(0, 8000)), std::string::npos);
  EXPECT_EQ(errors[0].find(message.substr(0, 8002)), std::string::npos);
}

// A fake xdg-open first in PATH that records its arguments.
struct FakeOpener {
  explicit FakeOpener(const fs::path& dir) : record(dir / "opened") {
    fs::create_directories(dir / "bin");
    const fs::path script = dir / "bin" / "xdg-open";
    // Each argument goes on a line of its own, so an argument split at a space would show as two
    // lines. The script appends, so the record has to be removed between two opens that are
    // checked separately.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record.string() << "'\n";
    ::chmod(script.c_str(), 0755);
    // Saved before PATH is changed, because the destructor restores it from here.
    old_path = std::getenv("PATH");
    ::setenv("PATH", ((dir / "bin").string() + ":" + old_path).c_str(), 1);
  }
  // Also undoes a PATH the test itself has set in the meantime.
  ~FakeOpener() { ::setenv("PATH", old_path.c_str(), 1); }
  // The record once its line is written whole; waits at most 30 s.
  std::string opened() {
    std::string text;
    for (int i = 0; i < 1500 && (text.empty() || text.back() != '\n'); ++i) {
      usleep(20000);
      // The file is opened afresh each round because the script may not have created it yet. A
      // failed open leaves the text empty, which keeps the loop going.
      std::ifstream f(record);
      text.assign(std::istreambuf_iterator<char>(f), {});
    }
    return text;
  }
  fs::path record;
  std::string old_path;
};

TEST(CommandSurface, OpenExternalAndTheExtractedFolderStartNoShell) {
  WorkerEnv env;
  FakeOpener opener(env.dir());
  CommandHarness h;
  // The check wants the scheme and both slashes, so "https:/one.slash" is refused along with the
  // other schemes.
  for (const char* refused : {"mailto:x@y", "file:///etc/passwd", "https:/one.slash", "ftp://x"}) {
    EXPECT_EQ(h.text("open_external", std::string("{\"url\":\"") + refused + "\"}"),
              "err:refusing to open a non-http(s) URL")
        << refused;
  }
  // Surrounding spaces are trimmed and the scheme is accepted in capitals, but the URL is passed
  // on letter for letter. A shell would have expanded $(x); here it arrives unchanged.
  EXPECT_EQ(h.text("open_external", R"({"url":"  HTTPS://Example.test/A?b=$(x)  "})"), "ok:null");
  EXPECT_EQ(opener.opened(), "HTTPS://Example.test/A?b=$(x)\n");

  const fs::path folder = env.dir() / "out files";
  fs::create_directory(folder);
  h.state->last_extracted.set(folder);
  // Without this, opened() would find the earlier line complete and return it at once.
  fs::remove(opener.record);
  EXPECT_EQ(h.text("show_extracted_folder"), "ok:null");
  // The space in the folder's name does not split it, and a slash is added at the end.
  EXPECT_EQ(opener.opened(), folder.string() + "/\n");

  ::setenv("PATH", (env.dir() / "empty").c_str(), 1);
  // PATH now names a directory that does not exist, so xdg-open cannot be found, and the failure
  // to start it is the command's answer.
  EXPECT_EQ(h.text("open_external", R"({"url":"http://x"})"),
            "err:No such file or directory (os error 2)");
}

TEST(CommandSurface, PanicCommandFaultAnswersTheInternalErrorAndTheNextCallWorks) {
  WorkerEnv env;
  const fs::path file = env.dir() / "f";
  std::ofstream(file) << "abc";
  // The two commands differ in what they return, JSON text and raw bytes, so both kinds of answer
  // are shown to turn into the internal error. file_size has no fault and is called last, to show
  // that the same process still works.
  env.fault("panic-command:hash_file,panic-command:read_range");
  // The object is left open on purpose; each call below adds its remaining keys and the closing
  // brace.
  const std::string path = "{\"path\":\"" + file.string() + "\"";
  auto run = run_tool({"--ipc", "hash_file", path + "}", "--ipc", "read_range",
                       path + ",\"offset\":0,\"length\":3}", "--ipc", "file_size", path + "}"});
  ASSERT_EQ(run.code, 0) << run.out;
  ASSERT_EQ(run.lines.size(), 3u) << run.out;
  EXPECT_EQ(run.lines[0], "1 err:" + std::string(kInternalErrorText));
  EXPECT_EQ(run.lines[1], "2 err:" + std::string(kInternalErrorText));
  EXPECT_EQ(run.lines[2], "3 ok:3");
  // Each of the two failures is logged once.
  EXPECT_EQ(env.log_entries("PANIC").size(), 2u);
  // With the fault cleared, the same command reads again. Two bytes come back although nine were
  // asked for, since only two follow offset 1.
  env.fault("");
  run = run_tool({"--ipc", "read_range", path + ",\"offset\":1,\"length\":9}"});
  EXPECT_EQ(run.lines.at(0),
            "1 bytes:2:1e0bbd6c686ba050b8eb03ffeedc64fdc9d80947fce821abbe5d6dc8d252c5ac");
}

// A file changed on disk after its report was made is never read as if it
// were the same: every later read answers the changed-file sentence and reads
// nothing, until the file is opened again. A deleted file keeps the command's
// own error.
TEST(CommandSurface, ReadsOfAFileChangedSinceItsReportAreRefused) {
  WorkerEnv env;
  CommandHarness h(env.test_worker());
  const fs::path file = env.dir() / "a.msi";
  std::ofstream(file) << "first contents";
  const std::string path = "\"path\":" + testing::quoted(file.string());
  const std::string changed = "err:" + std::string(kChangedFileText);
  // The payload ids and the table name need not exist in the file, because the comparison with the
  // report comes before they are used. If a command looked them up first, its answer would be a
  // different error.
  const std::pair<const char*, std::string> reads[] = {
      {"hash_file", "{" + path + "}"},
      {"read_range", "{" + path + ",\"offset\":0,\"length\":4}"},
      {"find_bytes", "{" + path + ",\"pattern\":[102],\"from\":0}"},
      {"msi_table", "{" + path + ",\"table\":\"File\"}"},
      {"options_map", "{" + path + "}"},
      {"inspect_payload", "{" + path + ",\"payloadId\":\"x\",\"payloadName\":\"y\"}"},
      {"extract_all_files", "{" + path + "}"},
      {"save_payload_as", "{" + path + ",\"payloadId\":\"x\",\"suggestedName\":\"y\"}"},
      {"open_in_peregrim", "{" + path + "}"},
      // A transform applied to the report's file reads that file again.
      {"inspect_with_transforms", "{" + path + ",\"transforms\":[]}"},
  };
  // Not opened yet: nothing to compare, the commands read as they do.
  EXPECT_EQ(h.text("hash_file", "{" + path + "}").substr(0, 3), "ok:");

  // Inspecting is what records the file's state for later reads; the hash_file call before it left
  // nothing to compare with.
  ASSERT_EQ(h.text("inspect", "{" + path + "}").substr(0, 3), "ok:");
  EXPECT_EQ(h.text("read_range", "{" + path + ",\"offset\":0,\"length\":5}"), "bytes:5");
  std::ofstream(file, std::ios::app) << "!";  // same file, new size and time
  for (const auto& [command, args] : reads) EXPECT_EQ(h.text(command, args), changed) << command;

  // A new report replaces the recorded state, so reads of the grown file are allowed again.
  ASSERT_EQ(h.text("inspect", "{" + path + "}").substr(0, 3), "ok:");  // opened again
  EXPECT_EQ(h.text("hash_file", "{" + path + "}").substr(0, 3), "ok:");
  // Another file of the same size moved into its place.
  const fs::path other = env.dir() / "b.msi";
  // "other contents!" has 15 characters, as many as "first contents" with the added "!". Size
  // alone would therefore not reveal the exchange.
  std::ofstream(other) << "other contents!";
  fs::rename(other, file);
  EXPECT_EQ(h.text("hash_file", "{" + path + "}"), changed);
  // The .msi does not exist, yet the answer is about the changed .mst, so both paths are compared
  // before either is opened. The second argument is covered by the rule as well as the first.
  EXPECT_EQ(h.text("transform_edits",
                   R"({"msi":"/no/such.msi","mst":)" + testing::quoted(file.string()) + "}"),
            changed);

  fs::remove(file);
  EXPECT_EQ(h.text("hash_file", "{" + path + "}"),
            "err:" + file.string() + ": No such file or directory (os error 2)");
}

TEST(CommandSurface, TestToolFormsAndUsage) {
  WorkerEnv env;
  // Calls are numbered from 1 in the order given, and each answer carries its number. "hello" has
  // none because e2e_log prints it itself, before its own answer. The digits after "bytes:" are
  // hexadecimal and make a raw payload.
  auto run = run_tool({"--ipc", "nope", "{}", "--ipc", "e2e_mode", "{}", "--ipc", "e2e_log",
                       R"({"line":"hello"})", "--ipc", "hash_file", "bytes:0102"});
  ASSERT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(run.lines, (std::vector<std::string>{
                           "1 err:Command nope not found", "2 ok:true", "hello", "3 ok:null",
                           "4 err:command hash_file expected a value for key path but the IPC "
                           "call used a bytes payload"}));
  // An "@" takes the payload from a file. Quitting with code 7 ends the process after its answer
  // is printed, so the app_version call behind it leaves no line.
  const fs::path args = env.dir() / "args.json";
  std::ofstream(args) << R"({"code":7})";
  run = run_tool({"--ipc", "e2e_quit", "@" + args.string(), "--ipc", "app_version", "{}"});
  EXPECT_EQ(run.code, 7);
  EXPECT_EQ(run.lines, std::vector<std::string>{"1 ok:null"});
  // A missing payload and digits that are not hexadecimal are both usage errors, with exit code 2.
  EXPECT_EQ(run_tool({"--ipc", "app_version"}).code, 2);
  EXPECT_EQ(run_tool({"--ipc", "x", "bytes:zz"}).code, 2);
}

// Two scans with channels 1 and 2 in the background; `cancel` stops one.
void check_scans(const std::string& cancel, int stopped) {
  WorkerEnv env;
  std::string args[2];
  for (int i = 0; i < 2; ++i) {
    const fs::path root = env.dir() / ("s" + std::to_string(i + 1));
    fs::create_directories(root);
    // Six files are more than the four that run at once, so a scan stopped at the gate has two
    // left that it must not start.
    for (int f = 0; f < 6; ++f) std::ofstream(root / ("f" + std::to_string(f) + ".msi")).put('\0');
    // The channel number is i + 1, the same as the number of the call that uses it. The checks
    // below rely on this when they compare a call number with stopped.
    args[i] = "{\"path\":\"" + root.string() +
              "\",\"recurse\":false,\"onRow\":\"__CHANNEL__:" + std::to_string(i + 1) + "\"}";
  }
  // The stop comes once both scans have their first four files running, and
  // those files are held until it has been made: the stopped scan ends with
  // its four and starts no more, the other goes on to all six.
  const fs::path gate = env.dir() / "gate";
  env.fault("gate:" + gate.string());
  // The order of these steps matters. Eight entries in "started" are four files from each of the
  // two scans; only then is the cancel sent, and only after it does "open" release the files.
  // Opened earlier, the stopped scan could go past four.
  auto run = run_tool({"--ipc-bg", "scan_folder", args[0], "--ipc-bg", "scan_folder", args[1],
                       "--wait-entries", (gate / "started").string(), "8", "--ipc", "cancel_scan",
                       cancel, "--touch", (gate / "open").string()});
  ASSERT_EQ(run.code, 0) << run.out;
  for (int call = 1; call <= 2; ++call) {
    // The two scans run side by side and their lines may be mixed, so each pass picks out those of
    // one call. The cancel itself is call 3 and is not examined.
    const std::string prefix = std::to_string(call) + " ";
    int rows = 0;
    bool answered = false;
    for (const std::string& line : run.lines) {
      if (!line.starts_with(prefix)) continue;
      if (line.starts_with(prefix + "row:")) {
        // The summary has to be the last line of its call, as a caller takes it to mean that no
        // more rows will come.
        EXPECT_FALSE(answered) << "a row after the summary: " << run.out;
        ++rows;
      } else {
        ASSERT_TRUE(line.starts_with(prefix + "ok:")) << line;
        answered = true;
        // Skips the call number with its space and then the three characters of "ok:", which
        // leaves the JSON.
        const auto summary = testing::json_literal(line.substr(prefix.size() + 3));
        EXPECT_EQ(summary["cancelled"], call == stopped) << line;
        EXPECT_EQ(summary["scanned"], call == stopped ? 4 : 6) << line;
        // The count in the summary must match the rows really sent, for the stopped scan too.
        EXPECT_EQ(summary["scanned"], rows);
      }
    }
    // Without this, a scan that printed nothing would pass, because the checks above run only on
    // lines that exist.
    EXPECT_TRUE(answered) << run.out;
  }
}

TEST(CommandSurface, ScansStopByTheirOwnIdOrTheLatest) {
  // The first call names the older scan by its channel, so the latest one must go on. The second
  // gives no id and must stop the latest, which is number 2.
  check_scans(R"({"scanId":"__CHANNEL__:1"})", 1);
  check_scans("{}", 2);
}

}  // namespace
}  // namespace tarnsight
