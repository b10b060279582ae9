// The stubs written by tests/fixtures/stubs/make-stubs.py, identified through
// the worker as the desktop side asks for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/source.h"
#include "engine/registry.h"
#include "support/temp_dir.h"
#include "support/worker_job.h"

using namespace tarnsight;
using namespace tarnsight::testing;

namespace {

namespace fs = std::filesystem;

// Holds the built stubs. Its src folder holds files that are packed into them, so expected sizes
// come from those files and not from the reader under test.
const fs::path kStubs = fs::path(TARNSIGHT_FIXTURES_OUT) / "stubs";

// Binary mode keeps line-end bytes as they are. A file that can't be opened gives an empty string,
// not an error.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Finds the first occurrence. A miss is recorded without ending the test and npos is returned, so
// offsets worked out from it mean nothing after that.
uint64_t offset_of(const fs::path& path, std::string_view needle) {
  const std::string bytes = file_text(path);
  const size_t at = bytes.find(needle);
  EXPECT_NE(at, std::string::npos) << needle;
  return at;
}

// The length of the Store tag at `at`: magic, two lengths and what they cover.
uint64_t store_tag_length(const fs::path& path, uint64_t at) {
  const std::string bytes = file_text(path);
  // Reads little-endian. Going through uint8_t first stops a char of 0x80 or more from being
  // sign-extended over the higher bytes.
  auto u32 = [&](size_t pos) {
    return static_cast<uint64_t>(static_cast<uint8_t>(bytes[pos])) |
           static_cast<uint64_t>(static_cast<uint8_t>(bytes[pos + 1])) << 8 |
           static_cast<uint64_t>(static_cast<uint8_t>(bytes[pos + 2])) << 16 |
           static_cast<uint64_t>(static_cast<uint8_t>(bytes[pos + 3])) << 24;
  };
  // The magic takes 13 bytes, so the first length is at +13 and the l1 bytes it covers start at
  // +17. The second length, l2, follows them at +17 + l1. The total is 13 + 4 + l1 + 4 + l2, or 21
  // + l1 + l2.
  const uint64_t l1 = u32(at + 13);
  return 21 + l1 + u32(at + 17 + l1);
}

// The job and reply files have the same names on each call, so one dir serves one call at a time.
nlohmann::json inspect(const TempDir& dir, const fs::path& file) {
  return run_worker_job(
      dir.path() / "job.json", dir.path() / "reply.json",
      {{"op", "inspect"}, {"path", file.string()}, {"transforms", nlohmann::json::array()}});
}

// An empty source means that identify_family must find nothing, and kind is then checked in the
// worker's reply alone. Otherwise an unset offset or length is compared too: the evidence must
// leave it unset.
struct Expect {
  const char* file;
  const char* kind;
  std::string source;
  std::optional<uint64_t> offset = std::nullopt;
  std::optional<uint64_t> length = std::nullopt;
};

}  // namespace

TEST(StubIdentify, FixturesThroughTheWorker) {
  TempDir dir;
  const fs::path store = kStubs / "store.exe";
  const uint64_t store_magic = offset_of(store, "MSStoreTag001");
  // The needle is "options" in two-byte characters, and the NULs inside it make the explicit
  // length of 14 necessary. The table starts 24 bytes before the first hit.
  const uint64_t advinst_table =
      offset_of(kStubs / "advinst.exe", std::string("o\0p\0t\0i\0o\0n\0s\0", 14)) - 24;
  const fs::path both = kStubs / "store-omaha.exe";
  const uint64_t both_magic = offset_of(both, "MSStoreTag001");
  const fs::path omaha = kStubs / "omaha.exe";
  // The expected tag length is 14 + 44 = 58: the magic has 12 characters, two bytes follow, then
  // comes this text.
  const std::string omaha_text = "appname=Foo%20Bar&needsadmin=prefers&lang=en";
  const fs::path qt = kStubs / "qtifw-min.exe";
  // The cookie 0xc2630a1c99d668f8 is stored low byte first, so F8 leads. It closes the trailer:
  // the 24 bytes before it and its own 8 make the 32 expected below.
  const uint64_t qt_trailer = offset_of(qt, "\xF8\x68\xD6\x99\x1C\x0A\x63\xC2") - 24;
  const fs::path par = kStubs / "par.exe";
  const fs::path c2r = kStubs / "c2r.exe";
  const fs::path sfx = kStubs / "sfx-bom.exe";
  const uint64_t sfx_archive = offset_of(sfx, "7z\xBC\xAF\x27\x1C");
  const uint64_t sfx_size = fs::file_size(kStubs / "src" / "sfx.7z");
  const fs::path i4j = kStubs / "install4j.exe";
  const uint64_t i4j_start = offset_of(i4j, "\xD5\x13\xE4\xE8");
  const fs::path is = kStubs / "is-signature.exe";

  // Where a stub embeds a whole file, the expected length is the size of that file. Some fixed
  // lengths count marker bytes: 8 for the PAR trailer, which ends the file, and 10 for C2R::Setup.
  // The last three rows must stay plain programs that no family claims.
  const std::vector<Expect> table = {
      {"squirrel.exe", "squirrel",
       "Squirrel bundle: zip in resource DATA/#1/1033 holding RELEASES and a .nupkg",
       offset_of(kStubs / "squirrel.exe", "PK\x03\x04"),
       fs::file_size(kStubs / "src" / "squirrel-bundle.zip")},
      {"store.exe", "download-stub",
       "Microsoft Store Installer tag (MSStoreTag001) after the signature", store_magic,
       store_tag_length(store, store_magic)},
      {"store-omaha.exe", "download-stub",
       "Microsoft Store Installer tag (MSStoreTag001) after the signature", both_magic,
       store_tag_length(both, both_magic)},
      {"store-name.exe", "download-stub", "version info: OriginalFilename StoreInstaller.exe"},
      {"omaha.exe", "download-stub", "Omaha tag (Gact2.0Omaha) in the certificate padding",
       offset_of(omaha, "Gact2.0Omaha"), 14 + omaha_text.size()},
      {"updater.exe", "download-stub", "Google updater resource RCDATA/UPDATER.PACKED.7Z/1033",
       offset_of(kStubs / "updater.exe", "7z\xBC\xAF\x27\x1C"),
       fs::file_size(kStubs / "src" / "outer.7z")},
      {"advinst.exe", "advanced-installer",
       "Advanced Installer payload table (ADVINSTSFX footer, 5 entries)", advinst_table,
       fs::file_size(kStubs / "advinst.exe") - advinst_table},
      {"qtifw-min.exe", "qt-ifw",
       "Qt Installer Framework trailer (magic cookie 0xc2630a1c99d668f8)", qt_trailer, 32},
      {"qtifw.exe", "qt-ifw", "Qt Installer Framework trailer (magic cookie 0xc2630a1c99d668f8)",
       offset_of(kStubs / "qtifw.exe", "\xF8\x68\xD6\x99\x1C\x0A\x63\xC2") - 24, 32},
      {"install4j.exe", "install4j",
       "install4j launcher configuration (magic D5 13 E4 E8), main class "
       "com.install4j.runtime.installer.Installer",
       i4j_start, 24},
      {"installbuilder.exe", "installbuilder",
       "manifest description 'Created with BitRock InstallBuilder'"},
      {"is-words.exe", "installshield",
       "version info: FileDescription 'Setup Launcher Unicode', CompanyName 'Flexera Software "
       "LLC', LegalCopyright 'Copyright (C) 2020'"},
      {"is-signature.exe", "installshield",
       "overlay starts with the ISSetupStream stream signature", offset_of(is, "ISSetupStream"),
       14},
      {"sfx.exe", "7z-sfx", "7-Zip SFX config block and 7z archive in the PE overlay (2 files)",
       offset_of(kStubs / "sfx.exe", "7z\xBC\xAF\x27\x1C"), sfx_size},
      {"sfx-bom.exe", "7z-sfx", "7-Zip SFX config block and 7z archive in the PE overlay (2 files)",
       sfx_archive, sfx_size},
      {"sfx-plain.exe", "7z-sfx", "7z archive in the PE overlay (2 files)",
       offset_of(kStubs / "sfx-plain.exe", "7z\xBC\xAF\x27\x1C"), sfx_size},
      {"par.exe", "par-packer", "PAR::Packer trailer '\\nPAR.pm\\n' at the end of the overlay",
       fs::file_size(par) - 8, 8},
      {"c2r.exe", "download-stub", "Click-to-Run setup code (C2R::Setup) in an Office bootstrapper",
       offset_of(c2r, "C2R::Setup"), 10},
      {"msi-resource.exe", "msi-wrapper",
       "Windows Installer database (MSI) in resource RCDATA/#101/1033",
       offset_of(kStubs / "msi-resource.exe", "\xD0\xCF\x11\xE0"),
       fs::file_size(kStubs / "src" / "demo.msi")},
      {"custom-two.exe", "custom-installer",
       "2 installer/archive payload(s) in resources (4.2 KB)"},
      {"webstub.exe", "download-stub",
       "download-stub signals: version info FileDescription: Demo Web Setup, no installer "
       "payload: overlay none, largest resource 336 B, download URL in the file: "
       "https://downloads.example.com/demo/DemoSetup.exe"},
      {"wixburn-stop.exe", "exe", ""},
      {"ndata-stop.exe", "exe", ""},
      {"webstub-crl.exe", "exe", ""},
  };
  for (const Expect& e : table) {
    SCOPED_TRACE(e.file);
    const nlohmann::json reply = inspect(dir, kStubs / e.file);
    // The reply is const, and looking up a missing key in a const json object is undefined, so
    // "ok" is confirmed before it is read.
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    EXPECT_EQ(reply["ok"]["kind"]["id"], e.kind);

    // The identification evidence itself (a family's kind may carry more).
    auto source = open_file_source((kStubs / e.file).string());
    ASSERT_TRUE(source);
    auto image = parse_pe_headers(*source);
    ASSERT_TRUE(image);
    const std::string path = (kStubs / e.file).string();
    // The family file gets a pointer to the local image. Image, source and path are locals of the
    // same round, so they outlive the call.
    const auto id =
        identify_family(reader_registry(), FamilyFile{path, *source, FileClass::Mz, &*image});
    if (e.source.empty()) {
      EXPECT_FALSE(id);
      continue;
    }
    ASSERT_TRUE(id);
    EXPECT_EQ(id->evidence.source, e.source);
    EXPECT_EQ(id->evidence.offset, e.offset);
    EXPECT_EQ(id->evidence.length, e.length);
  }
}

// Payload ids are looked up by name in the inspect reply and handed back in an extract_to job, so
// both operations must agree on what an id means.
TEST(SmallFamilyDispatch, StreamFilesExtractThroughTheWorker) {
  TempDir dir;
  const fs::path launcher = kStubs / "is-stream.exe";
  const nlohmann::json reply = inspect(dir, launcher);
  ASSERT_TRUE(reply.contains("ok"));
  for (const char* name : {"app.msi", "data.bin", "Setup.ini"}) {
    SCOPED_TRACE(name);
    // Declared inside the loop, so an id found for the previous name can't hide one that is
    // missing.
    std::string id;
    for (const auto& p : reply["ok"]["payloads"]) {
      if (p["name"] == name) id = p["id"];
    }
    ASSERT_FALSE(id.empty());
    const fs::path out = dir.path() / "out";
    // Without this, the copy made for the previous name would still be there if the job wrote
    // nothing. Removing a file that doesn't exist is no error.
    fs::remove(out);
    const nlohmann::json done = run_worker_job(dir.path() / "job.json", dir.path() / "reply.json",
                                               {{"op", "extract_to"},
                                                {"path", launcher.string()},
                                                {"payload_id", id},
                                                {"out", out.string()}});
    ASSERT_TRUE(done.contains("ok")) << done.dump();
    EXPECT_EQ(file_text(out), file_text(kStubs / "src" / name));
  }
}
