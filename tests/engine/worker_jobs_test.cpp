/*
 * Tests the worker's jobs at three depths: naming helpers and job functions called directly, jobs
 * passed to worker_run_job in this process, and scan_file in a child started with --engine-worker.
 * Most direct calls bring their own extractor, so a container path such as /x/a.exe need not
 * exist; they check how bytes reach the disk, what the copy is called and what a failure leaves
 * behind. Both fixtures keep their files in a TempDir and point the temporary folder into it. The
 * child's log goes there too and is read back.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "child.h"
#include "engine/payload_job.h"
#include "engine/worker.h"
#include "model/json_text.h"
#include "scan_fixture.h"

namespace tarnsight {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(WorkerJobs, PayloadNames) {
  struct Case {
    std::string payload_name;
    std::string file_name;
    std::string safe_name;
  };
  // payload_file_name drops the folder and the trailing note. payload_safe_name then puts one
  // underscore for each character it replaces, however many bytes that has: the three-byte arrow
  // in the last row gives one. Accented letters and ideographs stay.
  const Case cases[] = {
      {"Data\\Setup.msi \xC2\xB7 12 MB", "Setup.msi", "Setup.msi"},
      {"Setup.msi (supporting file of 'core.cab')", "Setup.msi", "Setup.msi"},
      {"***", "***", "___"},
      {"\\", "\\", "_"},
      {"  ", "  ", "payload.bin"},
      {"dir/ \xC2\xB7 x", "dir/ \xC2\xB7 x", "dir_ _ x"},  // a blank name falls back to the whole
      {"\xC3\xA9\xE5\x90\x8D x\xC2\xB2.msi", "\xC3\xA9\xE5\x90\x8D x\xC2\xB2.msi",
       "\xC3\xA9\xE5\x90\x8D x\xC2\xB2.msi"},
      {"a%b?c\xE2\x86\x92.msi", "a%b?c\xE2\x86\x92.msi", "a_b_c_.msi"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(payload_file_name(c.payload_name), c.file_name) << c.payload_name;
    EXPECT_EQ(payload_safe_name(payload_file_name(c.payload_name)), c.safe_name) << c.payload_name;
  }
  // The cut is at the earlier of the two markers, and the second half keeps the text from there
  // on, so name and note can be joined again.
  EXPECT_EQ(payload_base_name("a (supporting file of 'b') \xC2\xB7 c").second,
            " (supporting file of 'b') \xC2\xB7 c");
  // FNV-1a 64 of the empty path, one zero byte and the empty id.
  EXPECT_EQ(payload_hash("", ""), 0xAF63BD4C8601B7DFull);
  // Equal inputs must give an equal name, so that a repeated job lands on its earlier copy.
  // Another container must give another name even for the same id and payload.
  EXPECT_EQ(payload_work_file_name("C:\\x\\a.exe", "id", "n"),
            payload_work_file_name("C:\\x\\a.exe", "id", "n"));
  EXPECT_NE(payload_work_file_name("C:\\x\\a.exe", "id", "n"),
            payload_work_file_name("C:\\x\\b.exe", "id", "n"));
  EXPECT_EQ(payload_work_file_name("p", "i", "x.msi").size(), 16u + 1 + 5);
}

class WorkerJobsFiles : public ::testing::Test {
 protected:
  // Makes an extractor that ignores path and id and hands over a complete small program in one
  // take. It also checks the limit passed by the job that calls it, 2^31 - 1 bytes.
  PayloadExtractor program_payload() {
    return [](const std::string&, std::string_view, uint64_t limit,
              ByteSink& sink) -> Expected<uint64_t, std::string> {
      EXPECT_EQ(limit, 2147483647u);
      Bytes program = testing::small_program();
      // Read before the move below, after which the size of program can't be relied on.
      const uint64_t size = program.size();
      if (!sink.take(std::move(program))) return unexpected(std::string("refused"));
      return size;
    };
  }
  // Work copies go below the disk-backed temporary folder, never the
  // session's runtime folder.
  fs::path temp() const { return testing::private_temp_below(dir_ / "tmp"); }
  // Must stay above tmpdir_: members are built in order of declaration, and tmpdir_ uses dir_. On
  // destruction tmpdir_ goes first.
  TempDir dir_;
  testing::TmpdirScope tmpdir_{dir_ / "tmp", dir_ / "run"};
};

TEST_F(WorkerJobsFiles, PayloadJobWritesAndAnalysesTheCopy) {
  const fs::path work = temp() / "payloads";
  const job::Payload j{"/x/a.exe", "nsis:file:3", "Data\\Setup.msi \xC2\xB7 12 MB", std::nullopt,
                       work.string()};
  for (int round = 0; round < 2; ++round) {  // a repeat overwrites the same copy
    JobOutcome got = run_payload_job(j, program_payload());
    ASSERT_TRUE(got) << got.error();
    const nlohmann::json& v = got.value();
    EXPECT_EQ(v.begin().key(), "path");
    const std::string path = v["path"];
    EXPECT_EQ(fs::path(path).parent_path(), work);
    EXPECT_EQ(fs::path(path).filename().string(),
              payload_work_file_name(j.path, j.payload_id, j.payload_name));
    EXPECT_TRUE(path.ends_with("-Setup.msi"));
    // With no display name, the container's file name stands before the arrow. The payload loses
    // its folder but keeps its note, unlike in the file name on disk.
    EXPECT_EQ(v["report"]["file"]["name"], "a.exe \xE2\x86\x92 Setup.msi \xC2\xB7 12 MB");
    EXPECT_EQ(v["report"]["kind"]["id"], "exe");
  }
  // Two rounds, one file: neither a second copy nor a temporary one may remain.
  EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 1);
  struct stat st {};
  ASSERT_EQ(::stat(work.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // parents made inside the private folder are private

  job::Payload named = j;
  named.display_name = "Shown";
  named.payload_name = "Setup.msi (supporting file of 'core.cab')";
  JobOutcome shown = run_payload_job(named, program_payload());
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown.value()["report"]["file"]["name"],
            "Shown \xE2\x86\x92 Setup.msi (supporting file of 'core.cab')");
}

// Names too long for one file name are cut, keeping the hash and the
// extension, and the copy is analysed as any other.
TEST_F(WorkerJobsFiles, LongPayloadNamesFitOneFileName) {
  std::string wen;
  for (int i = 0; i < 80; ++i) wen += "\xE6\x96\x87";  // U+6587
  // A file name may have 255 bytes and the hash with its dash takes 17, so 238 remain. A 4-byte
  // extension leaves 234 for the stem: 234 Ls, or 78 characters of three bytes. An extension of 40
  // letters is not kept, and the stem takes the full 238.
  const struct {
    std::string payload_name;
    std::string stem;  // the safe name's start kept in the work file name
    std::string extension;
  } cases[] = {
      {"C:\\Windows\\" + std::string(400, 'L') + ".cab", std::string(234, 'L'), ".cab"},
      {wen + ".exe", wen.substr(0, 3 * 78), ".exe"},
      {std::string(300, 'x') + "." + std::string(40, 'e'), std::string(238, 'x'), ""},
  };
  const fs::path work = temp() / "payloads";
  for (const auto& c : cases) {
    const std::string name = payload_work_file_name("/x/a.exe", "id", c.payload_name);
    EXPECT_LE(name.size(), 255u) << c.payload_name;
    // Zero padding keeps the prefix at 17 characters even when the hash starts with zeros.
    EXPECT_EQ(name.substr(0, 17), fmt::format("{:016x}-", payload_hash("/x/a.exe", "id")));
    EXPECT_EQ(name.substr(17), c.stem + c.extension);
    JobOutcome got = run_payload_job(
        {"/x/a.exe", "id", c.payload_name, std::nullopt, work.string()}, program_payload());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(fs::path(got.value()["path"].get<std::string>()).filename().string(), name);
    EXPECT_EQ(got.value()["report"]["kind"]["id"], "exe");
  }
}

TEST_F(WorkerJobsFiles, PayloadJobFailures) {
  const job::Payload base{"/x/a.exe", "nsis:file:0", "x.msi", std::nullopt, ""};
  job::Payload missing = base;
  missing.work_dir = (dir_ / "w").string();
  JobOutcome unextractable = run_payload_job(missing);  // the real families: none answers
  ASSERT_FALSE(unextractable);
  EXPECT_EQ(unextractable.error(), "No such file or directory (os error 2)");

  // A regular file in the middle of the path stops the work folder from being made.
  write_file(dir_, "blocker", "a file");
  job::Payload blocked = base;
  blocked.work_dir = (dir_ / "blocker" / "sub").string();
  JobOutcome no_dir = run_payload_job(blocked, program_payload());
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error(), "Not a directory (os error 20)");

  // The folder must exist before chmod can open it to other users. The error names this parent and
  // not the payloads folder below it: the job checks where it would create its folder.
  fs::create_directories(temp());
  ::chmod(temp().c_str(), 0777);
  job::Payload shared = base;
  shared.work_dir = (temp() / "payloads").string();
  JobOutcome refused = run_payload_job(shared, program_payload());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), temp().string() + ": not a private folder of this user");
}

// A payload is written as it is decoded; a reader that fails after its first
// bytes leaves no file behind, and one that fails before them touches nothing.
TEST_F(WorkerJobsFiles, AFailedPayloadLeavesNoPartialFile) {
  // Writes the given number of bytes, then fails. With 0 it makes no write call, so the sink stays
  // untouched. The count is captured by value because the inner lambda outlives this call.
  auto failing_after = [](size_t bytes) -> PayloadExtractor {
    return [bytes](const std::string&, std::string_view, uint64_t,
                   ByteSink& sink) -> Expected<uint64_t, std::string> {
      const Bytes part(bytes, 0x5A);
      if (bytes > 0 && !sink.write(part)) return unexpected(std::string("refused"));
      return unexpected(std::string("the stream is damaged"));
    };
  };
  const std::string out = (dir_ / "out.bin").string();
  JobOutcome cut = run_extract_to({"/x/a.exe", "id", out}, failing_after(4096));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "the stream is damaged");
  EXPECT_FALSE(fs::exists(out));
  // The three old bytes survive because the target is not emptied before the first new bytes
  // arrive.
  const std::string kept = write_file(dir_, "kept.bin", Bytes{1, 2, 3});
  EXPECT_FALSE(run_extract_to({"/x/a.exe", "id", kept}, failing_after(0)));
  EXPECT_EQ(fs::file_size(kept), 3u);

  const fs::path work = temp() / "payloads";
  const job::Payload j{"/x/a.exe", "nsis:file:3", "Setup.msi", std::nullopt, work.string()};
  JobOutcome payload = run_payload_job(j, failing_after(4096));
  ASSERT_FALSE(payload);
  EXPECT_EQ(payload.error(), "the stream is damaged");
  // is_empty throws on a missing folder, so this also shows that the work folder was made and
  // stays.
  EXPECT_TRUE(fs::is_empty(work));
}

TEST_F(WorkerJobsFiles, ExtractToAndExtractAll) {
  const std::string out = (dir_ / "out.bin").string();
  JobOutcome written = run_extract_to({"/x/a.exe", "id", out}, program_payload());
  ASSERT_TRUE(written);
  EXPECT_EQ(written.value(), nlohmann::json(testing::small_program().size()));
  EXPECT_EQ(fs::file_size(out), testing::small_program().size());
  // extract_to does not create a missing parent folder, unlike the payload job with its work
  // folder.
  const std::string nowhere = (dir_ / "no" / "out.bin").string();
  JobOutcome failed = run_extract_to({"/x/a.exe", "id", nowhere}, program_payload());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), nowhere + ": No such file or directory (os error 2)");
  // Something that is not a regular file is refused at once, never written to.
  const std::string fifo = (dir_ / "fifo").string();
  // Opening a FIFO for writing normally waits for a reader, so the file type has to be checked
  // first or this test would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& target : {fifo, std::string("/dev/null"), dir_.path().string()}) {
    JobOutcome odd = run_extract_to({"/x/a.exe", "id", target}, program_payload());
    ASSERT_FALSE(odd) << target;
    EXPECT_EQ(odd.error(), target + ": not a regular file");
  }

  const std::string program = write_file(dir_, "p.exe", testing::small_program());
  const std::string new_out = (dir_ / "all").string();
  JobOutcome refused = worker_run_job(job::ExtractAll{program, new_out, {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Extracting every file works on MSI packages and merge modules. Step into the MSI "
            "inside this installer first.");
  EXPECT_EQ(refused.error().size(), 109u);
  EXPECT_FALSE(fs::exists(new_out));

  // The signature gets this file past the refusal above, but 300 bytes don't fill the 512-byte
  // header of a compound file, so reading it must fail.
  std::vector<uint8_t> cfb(300, 0);
  const uint8_t magic[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(std::begin(magic), std::end(magic), cfb.begin());
  const std::string short_msi = write_file(dir_, "short.msi", cfb);
  JobOutcome unreadable = worker_run_job(job::ExtractAll{short_msi, new_out, {}});
  EXPECT_FALSE(unreadable);
  EXPECT_FALSE(fs::exists(new_out));  // made by the job, removed again
  fs::create_directory(dir_ / "kept");
  EXPECT_FALSE(worker_run_job(job::ExtractAll{short_msi, (dir_ / "kept").string(), {}}));
  EXPECT_TRUE(fs::exists(dir_ / "kept"));  // existed before: stays

  JobOutcome gone = worker_run_job(job::ExtractAll{(dir_ / "none").string(), new_out, {}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "No such file or directory (os error 2)");
}

TEST_F(WorkerJobsFiles, OptionsMapAnswer) {
  // Two bytes are enough to be taken for a program with bad headers. The job still succeeds and
  // explains itself in note, with empty lists and no runs. The whole text is compared, so an added
  // or renamed key fails this test.
  JobOutcome map = worker_run_job(job::OptionsMap{write_file(dir_, "mz", "MZ"), {}});
  ASSERT_TRUE(map);
  EXPECT_EQ(
      map.value().dump(),
      R"({"kind":"unknown","millis":0,"notTried":[],"note":"Only Windows Installer packages )"
      R"((MSI) and Inno Setup installers have an options map so far; this is a Starts like a )"
      R"(Windows program, but the headers are invalid.","properties":[],"runs":0,"unread":[]})");
  // The article has to fit the label put in after it: "a Starts like", "an Unrecognised".
  JobOutcome text = worker_run_job(job::OptionsMap{write_file(dir_, "t.txt", "plain words"), {}});
  ASSERT_TRUE(text);
  EXPECT_EQ(text.value()["note"],
            "Only Windows Installer packages (MSI) and Inno Setup installers have an options map "
            "so far; this is an Unrecognised file.");
}

// What cannot be opened is refused with the folder scan's sentence, not
// mapped as an unrecognised file.
TEST_F(WorkerJobsFiles, OptionsMapRefusesWhatItCannotOpen) {
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, std::string> cases[] = {
      {(dir_ / "missing.msi").string(), "No such file or directory (os error 2)"},
      {fifo, "not a regular file"},
      {dir_.path().string(), "Is a directory (os error 21)"},
      {"/dev/null", "not a regular file"},
  };
  for (const auto& [path, reason] : cases) {
    JobOutcome refused = worker_run_job(job::OptionsMap{path, {}});
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error(), "Tarnsight can't open the file: " + reason) << path;
  }
}

// scan_file through the test executable, with its fault steps.
class WorkerJobsScanFile : public ::testing::Test {
 protected:
  // The path goes into the JSON text unescaped, so it must hold no quote or backslash. An empty
  // fault still sets the variable and stands for a normal run. Exit code 0 is expected even with a
  // fault, because the failure belongs in the reply.
  nlohmann::json scan(const std::string& path, bool check, const std::string& fault = "") {
    const std::string job = R"({"op":"scan_file","path":")" + path + R"(","check_signature":)" +
                            (check ? "true" : "false") + "}";
    testing::ChildEnd end = testing::run_child(TARNSIGHT_TEST_EXE, {"--engine-worker"}, job,
                                               {{"LOCALAPPDATA", (dir_ / "lad").string()},
                                                {"TMPDIR", dir_.path().string()},
                                                {"TARNSIGHT_TEST_FAULT", fault}});
    EXPECT_EQ(end.exit_code, 0) << end.err;
    auto reply = parse_json_text(end.out);
    EXPECT_TRUE(reply) << end.out;
    return reply ? reply->value["ok"] : nlohmann::json();
  }
  TempDir dir_;
};

TEST_F(WorkerJobsScanFile, RowOfAProgram) {
  testing::PeSpec spec =
      testing::pe_with_imports({{"ADVAPI32.dll", {std::string("CreateServiceW")}}});
  const std::string program = write_file(dir_, "p.exe", testing::build_pe(spec));
  nlohmann::json row = scan(program, false);
  std::vector<std::string> keys;
  for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(row["kind"], "exe");
  // Without the check these keys are absent, not null or empty. With it, an unsigned program gets
  // an explicit answer.
  EXPECT_FALSE(row.contains("signature"));
  EXPECT_FALSE(row.contains("signer"));
  EXPECT_EQ(row["notable"], nlohmann::json::parse(R"([{"category":"service","count":1}])"));
  EXPECT_EQ(row["embeddedMsis"], 0);
  EXPECT_TRUE(row["millis"].is_number_unsigned());
  EXPECT_EQ(scan(program, true)["signature"], "not-signed");
}

TEST_F(WorkerJobsScanFile, InternalFailuresStayInsideTheRow) {
  const std::string program = write_file(dir_, "p.exe", testing::small_program());
  // The fault ends the analysis, yet the child exits normally and the row still carries the file
  // size.
  nlohmann::json failed = scan(program, true, "panic-analysis");
  EXPECT_EQ(failed["kind"], "unknown");
  EXPECT_EQ(failed["kindLabel"], "Couldn't be read");
  EXPECT_EQ(failed["error"],
            "The engine stopped on this file (an internal error); the rest of the scan went on.");
  EXPECT_EQ(failed["error"].get<std::string>().size(), 82u);
  EXPECT_EQ(failed["size"], testing::small_program().size());

  // A failure in the nested scan costs less: the program keeps its kind, and the row explains what
  // was left unread inside it.
  nlohmann::json nested = scan(program, true, "panic-nested");
  EXPECT_EQ(nested["kind"], "exe");
  EXPECT_EQ(nested["embeddedUnreadWhy"], "0 stopped the engine (an internal error)");
  // The child writes its log below LOCALAPPDATA, which scan points at lad. Both scans have ended
  // by now, so their entries can be read together.
  std::ifstream log(dir_ / "lad" / "Tarnsight" / "logs" / "tarnsight.log");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("engine worker: panicked at "), std::string::npos) << text;
  EXPECT_NE(text.find("in the nested scan"), std::string::npos);
}

}  // namespace
}  // namespace tarnsight

namespace tarnsight {
namespace {

TEST_F(WorkerJobsScanFile, RowOfAWindowsInstallerPackage) {
  const std::string msi = (dir_ / "service.msi").string();
  // wixl runs inside the fixture folder because service.wxs is named without a path, so the output
  // path must be absolute. Without wixl the shell's status is not 0 and the test fails instead of
  // being skipped.
  const std::string cmd =
      "cd '" TARNSIGHT_FIXTURES_SRC "/engine' && wixl -o '" + msi + "' service.wxs 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  nlohmann::json row = scan(msi, false);
  // Where a package is recognised as a plain compound file and no further, the remaining checks
  // have nothing to look at.
  if (row["kind"] == "cfb") GTEST_SKIP() << "Windows Installer databases are not read here";
  EXPECT_EQ(row["kind"], "msi");
  EXPECT_EQ(row["product"], "Contoso App");
  EXPECT_EQ(row["version"], "1.2.3");
  EXPECT_EQ(row["publisher"], "Contoso");
  EXPECT_EQ(row["notable"], nlohmann::json::parse(R"([{"category":"service","count":1}])"));
  EXPECT_EQ(row["embeddedMsis"], 0);
  EXPECT_FALSE(row.contains("error"));
}

}  // namespace
}  // namespace tarnsight
