/*
 * Checks the save commands at two levels. The in-process tests call them through a CommandHarness
 * that takes its dialog answers from a queue and records what each dialog was asked to show. The
 * tool test passes the same calls on a command line and compares the numbered dialog and answer
 * lines that come back. Where a call writes a file, the bytes on disk are read again, so an "ok"
 * alone does not pass.
 */
#include "app/save_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "command_harness.h"
#include "worker_env.h"

namespace tarnsight {
namespace {

namespace fs = std::filesystem;
using testing::run_tool;
using testing::WorkerEnv;

std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// A name with no extension, with an empty one or with "markdown" falls back to txt. The extension
// keeps the case it was typed in while the filter name is put in upper case, so "a.Md" gives "Md"
// and "MD".
TEST(SaveCommands, FilterAndDefaultName) {
  struct Case {
    const char* name;
    const char* extension;
    const char* filter;
  };
  const Case cases[] = {{"Setup - review sheet.html", "html", "HTML"},
                        {"notes", "txt", "TXT"},
                        {"notes.markdown", "txt", "TXT"},
                        {"x.", "txt", "TXT"},
                        {"C:\\temp\\x.csv", "csv", "CSV"},
                        {"a.Md", "Md", "MD"}};
  for (const Case& c : cases) {
    EXPECT_EQ(save_filter_extension(c.name), c.extension) << c.name;
    EXPECT_EQ(save_filter_name(save_filter_extension(c.name)), c.filter) << c.name;
  }
}

TEST(SaveCommands, SaveTextWritesBytesAsReceivedAndCancelIsNoError) {
  WorkerEnv env;
  testing::CommandHarness h;
  const fs::path out = env.dir() / "o.csv";
  // The old text is longer than the seven bytes written below, so a write that did not cut the
  // file first would leave a tail and fail the comparison.
  std::ofstream(out) << "old content that is longer";
  h.dialogs.answers.push_back(out);
  EXPECT_EQ(h.text("save_text_as",
                   R"({"defaultName":"..\\..\\evil:name?.csv","contents":"a,b\r\n\u00e9"})"),
            "ok:true");
  EXPECT_EQ(read_all(out), "a,b\r\n\xC3\xA9");
  ASSERT_EQ(h.dialogs.saves.size(), 1u);
  EXPECT_EQ(h.dialogs.saves[0].title, "Save");
  // The folder steps are dropped from the suggested name, and ':' and '?' each become '_'.
  EXPECT_EQ(h.dialogs.saves[0].name, "evil_name_.csv");
  EXPECT_EQ(h.dialogs.saves[0].filter->name, "CSV");

  // The one queued answer is used up, so this dialog and the next count as cancelled: false for a
  // text, null for a payload.
  EXPECT_EQ(h.text("save_text_as", R"({"defaultName":"x.txt","contents":"z"})"), "ok:false");
  EXPECT_EQ(h.text("save_payload_as", R"({"path":"/x","payloadId":"p","suggestedName":" . "})"),
            "ok:null");
  EXPECT_EQ(h.dialogs.saves.back().title, "Save embedded file");
  // Nothing usable is left of " . ", so the fixed name stands in for it.
  EXPECT_EQ(h.dialogs.saves.back().name, "payload.bin");
  EXPECT_FALSE(h.dialogs.saves.back().filter);

  h.dialogs.answers.push_back(env.dir() / "no" / "such" / "x.txt");
  EXPECT_EQ(
      h.text("save_text_as", R"({"defaultName":"x.txt","contents":"z"})"),
      "err:" + (env.dir() / "no/such/x.txt").string() + ": No such file or directory (os error 2)");
  // The product ignores inTest: the dialog's own answer counts.
  h.dialogs.answers.push_back(std::nullopt);
  // testAnswer names a file that could be written, so "ok:true" here would show that it had been
  // used.
  EXPECT_EQ(
      h.text("save_text_as",
             "{\"defaultName\":\"x.txt\",\"contents\":\"z\",\"inTest\":true,\"testAnswer\":\"" +
                 out.string() + "\"}"),
      "ok:false");
}

TEST(SaveCommands, ToolShowsTheDialogAndItsAnswer) {
  WorkerEnv env;
  const fs::path out = env.dir() / "o.csv";
  // Three calls get only two dialog answers. The third must end in an error and not pass for a
  // cancel.
  auto run = run_tool(
      {"--ipc", "save_text_as", R"({"defaultName":"C:\\temp\\x.csv","contents":"a,b\r\n"})",
       "--dialog", out.string(), "--ipc", "save_text_as", R"({"defaultName":"y","contents":""})",
       "--dialog-cancel", "--ipc", "save_payload_as",
       R"({"path":"/x","payloadId":"p","suggestedName":"s.exe"})"});
  ASSERT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(
      run.lines,
      (std::vector<std::string>{
          R"(1 dialog:{"kind":"save","title":"Save","name":"x.csv","filter":{"name":"CSV","extension":"csv"}})",
          "1 ok:true",
          R"(2 dialog:{"kind":"save","title":"Save","name":"y","filter":{"name":"TXT","extension":"txt"}})",
          "2 ok:false", R"(3 dialog:{"kind":"save","title":"Save embedded file","name":"s.exe"})",
          "3 err:test: no dialog answer given"}));
  EXPECT_EQ(read_all(out), "a,b\r\n");

  // inTest takes testAnswer in the test build and shows no dialog.
  const fs::path direct = env.dir() / "direct.txt";
  run = run_tool(
      {"--ipc", "save_text_as",
       "{\"defaultName\":\"d.txt\",\"contents\":\"q\",\"inTest\":true,\"testAnswer\":\"" +
           direct.string() + "\"}",
       "--ipc", "save_text_as", R"({"defaultName":"d.txt","contents":"q","inTest":true})"});
  // inTest without testAnswer reads as a cancel, so the second call leaves the file as the first
  // wrote it.
  EXPECT_EQ(run.lines, (std::vector<std::string>{"1 ok:true", "2 ok:false"}));
  EXPECT_EQ(read_all(direct), "q");
}

}  // namespace
}  // namespace tarnsight
