// NSIS payloads extracted through the engine worker, compared with the files
// the kit script put into the installers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/source.h"
#include "kit_fixtures.h"
#include "model/json_text.h"
#include "support/temp_dir.h"
#include "support/worker_job.h"

namespace tarnsight {
namespace {

namespace fs = std::filesystem;
using nsis_test::kit_path;
using nsis_test::read_file;

// Gives a test its own directory and numbers the files of its jobs, so that no job can pick up the
// reply of an earlier one. The replies checked below hold either an "ok" or an "err" key.
struct Worker {
  testing::TempDir tmp;
  int job_count = 0;

  // One job through the worker executable; its reply.
  nlohmann::json run(const nlohmann::json& job) {
    // The counter rises once for each name, not once for each job: the first job uses job0.json
    // and reply1.json, the second job2.json and reply3.json.
    const fs::path in = tmp / fmt_name("job", ".json"), out = tmp / fmt_name("reply", ".json");
    return testing::run_worker_job(in, out, job);
  }
  nlohmann::json extract(const std::string& file, const std::string& id, const fs::path& out) {
    return run({{"op", "extract_to"}, {"path", file}, {"payload_id", id}, {"out", out.string()}});
  }
  std::string fmt_name(const char* stem, const char* ext) {
    return stem + std::to_string(job_count++) + ext;
  }
};

// The file the kit script put into the installer for a payload whose
// installed path ends in `name`: the kit's own inputs, or makensis's plug-ins
// (FooPlug.dll is a renamed nsExec.dll).
std::string kit_source(const std::string& kit, std::string name) {
  // extra.dat is data.bin under another installed name; not being a DLL, it is then looked up
  // among the kit's own inputs.
  if (name == "extra.dat") name = "data.bin";
  if (!name.ends_with(".dll")) return kit_path(name);
  if (name == "FooPlug.dll") name = "nsExec.dll";
  // Plug-ins differ by processor and character set, so the kit's name picks the directory:
  // FooPlug.dll in kit-lzma-ansi becomes /usr/share/nsis/Plugins/x86-ansi/nsExec.dll.
  const char* arch = kit == "kit-amd64"       ? "amd64-unicode"
                     : kit == "kit-lzma-ansi" ? "x86-ansi"
                                              : "x86-unicode";
  return std::string("/usr/share/nsis/Plugins/") + arch + "/" + name;
}

TEST(NsisWorkerExtraction, EveryFilePayloadIsTheFileTheScriptAdded) {
  Worker w;
  for (const char* name : {"kit-lzma", "kit-lzma-solid", "kit-zlib", "kit-zlib-solid",
                           "kit-lzma-ansi", "kit-stored", "kit-amd64"}) {
    SCOPED_TRACE(name);
    const std::string file = kit_path(std::string(name) + ".exe");
    const nlohmann::json report =
        w.run({{"op", "inspect"}, {"path", file}, {"transforms", nlohmann::json::array()}});
    if (std::string(name) == "kit-lzma") {
      // The scan driver's own tab follows the NSIS tabs.
      std::vector<std::string> tabs;
      for (const auto& t : report["ok"]["tabs"]) tabs.push_back(t["id"]);
      EXPECT_EQ(tabs, (std::vector<std::string>{"nsis", "nsis-files", "nsis-registry",
                                                "nsis-shortcuts", "nsis-commands", "nsis-script",
                                                "nsis-uninstaller", "pe"}));
    }
    size_t files = 0;
    for (const auto& p : report["ok"]["payloads"]) {
      const std::string id = p["id"];
      // Other kinds of payload, such as uninstallers, are not files the script added, so
      // kit_source has nothing for them.
      if (!id.starts_with("nsis:file:")) continue;
      files++;
      // 10 is the length of "nsis:file:", which leaves the entry number: nsis:file:24 of kit-zlib
      // goes to kit-zlib-24. The kit's name keeps the kits apart in the shared directory.
      const fs::path out = w.tmp / (std::string(name) + "-" + id.substr(10));
      const nlohmann::json reply = w.extract(file, id, out);
      const std::string note = p["note"];
      // The note ends in the installed path, and the name is what follows its last backslash. With
      // no backslash, npos + 1 is 0 and the whole note is used.
      const Bytes want = read_file(kit_source(name, note.substr(note.rfind('\\') + 1)));
      // Stops before an empty source file could be taken for the expected contents.
      ASSERT_FALSE(want.empty()) << id;
      EXPECT_EQ(reply, nlohmann::json({{"ok", want.size()}})) << id;
      EXPECT_TRUE(read_file(out.string()) == want) << id;
    }
    // Without this count, a report that listed no file payloads would pass.
    EXPECT_EQ(files, 7u);
  }
}

TEST(NsisWorkerExtraction, UninstallerPayloadAndItsReport) {
  Worker w;
  const std::string file = kit_path("kit-prebuilt.exe");
  // The uninstaller has to come out byte for byte as kit-uninst.exe, which the size in the reply
  // alone would not show.
  const nlohmann::json reply = w.extract(file, "nsis:uninstaller:30", w.tmp / "u.exe");
  const Bytes want = read_file(kit_path("kit-uninst.exe"));
  EXPECT_EQ(reply, nlohmann::json({{"ok", want.size()}}));
  EXPECT_TRUE(read_file((w.tmp / "u.exe").string()) == want);

  fs::create_directory(w.tmp / "work");
  // Stepping into the payload gives a report of its own, in which the extracted program is
  // recognised as an uninstaller and not as another installer.
  const nlohmann::json payload = w.run({{"op", "payload"},
                                        {"path", file},
                                        {"payload_id", "nsis:uninstaller:30"},
                                        {"payload_name", "uninstall.exe"},
                                        {"work_dir", (w.tmp / "work").string()}});
  EXPECT_EQ(payload["ok"]["report"]["kind"]["label"],
            "NSIS uninstaller (Nullsoft Scriptable Install System)");
}

TEST(NsisWorkerExtraction, ErrorsAndRefusals) {
  Worker w;
  const std::string file = kit_path("kit-lzma.exe");
  // Four ways for an id to be wrong: a number that is not valid, an entry of another kind, an
  // entry past the end of the script, and a prefix in the wrong case, since ids are
  // case-sensitive.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"nsis:file:-1", "bad payload id nsis:file:-1"},
      {"nsis:file:1", "payload nsis:file:1 does not point at a file instruction"},
      {"nsis:file:99", "payload nsis:file:99: no such script entry"},
      {"NSIS:header", "unknown NSIS payload id NSIS:header"},
  };
  for (const auto& [id, error] : cases) {
    EXPECT_EQ(w.extract(file, id, w.tmp / "x"), nlohmann::json({{"err", error}})) << id;
    EXPECT_FALSE(fs::exists(w.tmp / "x")) << id;
  }

  // A solid installer cut short has lost the CRC that ends it, so even the
  // items before the cut are refused, as its own stub would refuse to run.
  Bytes cut = read_file(kit_path("kit-lzma-solid.exe"));
  // The size is unsigned, so the subtraction relies on the kit being larger than 2000 bytes.
  cut.resize(cut.size() - 2000);
  const fs::path cut_file = w.tmp / "cut.exe";
  // The temporary stream closes at the end of the statement, so the worker finds the shortened
  // file fully written.
  std::ofstream(cut_file, std::ios::binary)
      .write(reinterpret_cast<const char*>(cut.data()), static_cast<std::streamsize>(cut.size()));
  for (const char* id : {"nsis:file:2", "nsis:file:24"}) {
    EXPECT_EQ(
        w.extract(cut_file.string(), id, w.tmp / "item"),
        nlohmann::json({{"err", "The installer's integrity check fails: its data is damaged"}}))
        << id;
    EXPECT_FALSE(fs::exists(w.tmp / "item")) << id;
  }

  // This refusal is about the kind of container, not about damage: file is still the intact
  // kit-lzma.exe. The output directory must not be created either.
  EXPECT_EQ(w.run({{"op", "extract_all"},
                   {"path", file},
                   {"out", (w.tmp / "all").string()},
                   {"transforms", nlohmann::json::array()}}),
            nlohmann::json({{"err",
                             "Extracting every file works on MSI packages and merge modules. Step "
                             "into the MSI inside this installer first."}}));
  EXPECT_FALSE(fs::exists(w.tmp / "all"));
}

}  // namespace
}  // namespace tarnsight
