/*
 * Checks how a program that no installer family claims is described: its kind, the changes its
 * imports make possible, and a note on data after its end. Three tests hand a PeImage and an
 * import list straight to describe_plain_program and look at the Report it fills in. The last one
 * builds PE files on disk and sends them through analyse_file, so parsing, description and
 * ordering are covered together.
 */
#include <gtest/gtest.h>

#include "engine/plain.h"
#include "engine/scan.h"
#include "scan_fixture.h"

namespace tarnsight {
namespace {

using testing::ImportSpec;

std::vector<std::string> summaries(const Report& r) {
  std::vector<std::string> out;
  for (const Change& c : r.changes) out.push_back(c.summary);
  return out;
}

TEST(PlainProgram, KindByCharacteristics) {
  PeImage image;
  Report program;
  describe_plain_program(image, {}, program);
  EXPECT_EQ(program.kind.id, "exe");
  EXPECT_EQ(program.kind.label, "Windows program (no known installer format found)");
  EXPECT_EQ(program.kind.certainty, Certainty::Likely);
  ASSERT_EQ(program.kind.evidence.size(), 1u);
  EXPECT_EQ(
      program.kind.evidence[0].source,
      "No NSIS, Inno Setup, WiX Burn, Squirrel, SFX or embedded-installer signature was found");
  ASSERT_EQ(program.notes.size(), 1u);  // no overlay: only the "can't be told" note
  EXPECT_EQ(program.notes[0].title, "What this program changes can't be told from the file");
  EXPECT_EQ(program.notes[0].level, NoteLevel::Limit);

  // 0x2102 is 0x2000 + 0x0100 + 0x0002, and 0x2000 is the PE flag for a DLL. The label follows
  // that flag while the id stays "exe", so code that branches on the id treats a DLL like a
  // program.
  image.characteristics = 0x2102;
  Report dll;
  describe_plain_program(image, {}, dll);
  EXPECT_EQ(dll.kind.label, "Windows DLL");
  EXPECT_EQ(dll.kind.id, "exe");
}

TEST(PlainProgram, CapabilitiesFromImports) {
  // Eight imported names, with W and A forms, a second letter case and an import by number among
  // them, must come out as four changes: one capability is reported once, however many of its
  // names appear.
  const std::vector<ImportedDll> imports = {
      {"urlmon.dll", {"URLDownloadToFileW", "URLDownloadToFileA"}},
      {"wininet.dll", {"InternetOpenUrlW", "#17"}},
      {"ADVAPI32.dll", {"createservicew", "CreateServiceW", "CreateServiceA"}},
      {"winhttp.dll", {"WinHttpOpen"}},
  };
  Report r;
  describe_plain_program(PeImage{}, imports, r);
  // The order here is that of the import list. Sorting by category belongs to the full scan below,
  // which is why the service entry is still third.
  EXPECT_EQ(
      summaries(r),
      (std::vector<std::string>{
          "Program can download files", "Program can download from the internet (WinINet)",
          "Program can create Windows services", "Program can make HTTP requests (WinHTTP)"}));
  const Change& service = r.changes[2];
  EXPECT_EQ(service.category, ChangeCategory::Service);
  EXPECT_EQ(service.certainty, Certainty::Likely);
  EXPECT_EQ(service.context, "capability only: the program imports the API; it may never call it");
  EXPECT_FALSE(service.target);
  ASSERT_EQ(service.evidence.size(), 1u);
  EXPECT_EQ(service.evidence[0].source, "Imports ADVAPI32.dll!CreateServiceW");
  EXPECT_FALSE(service.evidence[0].offset);
}

TEST(PlainProgram, OverlayNote) {
  PeImage image;
  // 2048 bytes from offset 0x600: 2048 / 1024 gives the "2.0 KB" of the title, and both numbers
  // must come back unchanged in the evidence.
  image.overlay = {true, 0x600, 2048};
  Report r;
  describe_plain_program(image, {}, r);
  ASSERT_EQ(r.notes.size(), 2u);
  EXPECT_EQ(r.notes[1].level, NoteLevel::Info);
  EXPECT_EQ(r.notes[1].title, "2.0 KB of unrecognised data after the program");
  EXPECT_EQ(r.notes[1].detail, "Custom installers often keep their payload here.");
  ASSERT_EQ(r.notes[1].evidence.size(), 1u);
  EXPECT_EQ(r.notes[1].evidence[0].source, "PE overlay");
  EXPECT_EQ(r.notes[1].evidence[0].offset, 0x600u);
  EXPECT_EQ(r.notes[1].evidence[0].length, 2048u);
}

TEST(PlainProgram, WholeScanOfAProgramWithImportsAndOverlay) {
  testing::TempDir dir;
  // The 32-bit and the 64-bit layout must give the same report.
  for (bool plus : {false, true}) {
    testing::PeSpec spec = testing::pe_with_imports(
        {ImportSpec{"ADVAPI32.dll", {std::string("CreateServiceW"), uint16_t{5}}},
         ImportSpec{"urlmon.dll", {std::string("URLDownloadToFileA")}}},
        plus);
    spec.tail = testing::PeBytes(2048, 0x5A);
    ScanRequest request;
    request.skip_signature = true;
    Report r = analyse_file(
        testing::write_file(dir, plus ? "p64.exe" : "p32.exe", testing::build_pe(spec)), request);
    EXPECT_EQ(r.kind.id, "exe");
    // Ordered by category: "service" before "downloads".
    EXPECT_EQ(summaries(r), (std::vector<std::string>{"Program can create Windows services",
                                                      "Program can download files"}))
        << plus;
    ASSERT_EQ(r.notes.size(), 2u);
    EXPECT_EQ(r.notes[0].title, "What this program changes can't be told from the file");
    EXPECT_EQ(r.notes[1].title, "2.0 KB of unrecognised data after the program");
  }
}

}  // namespace
}  // namespace tarnsight
