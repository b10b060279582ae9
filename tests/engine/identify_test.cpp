
/*
 * Builds small PE files in memory and checks which installer family is named for them and on what
 * evidence. A test composes overlay bytes or resources, build_pe turns the spec into a file, and
 * identify parses its headers, asks identify_family with the reader registry and returns the match
 * along with the overlay's start, from which expected offsets are worked out. The dispatch test
 * goes one step further, to analyse_with_family and the Report it fills. The corpus test runs
 * analyse_file on real installers and is skipped when the first of them is absent.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/registry.h"
#include "engine/scan.h"
#include "formats/sevenz/sevenz_writer.h"
#include "model/build.h"
#include "support/pe_builder.h"

using namespace tarnsight;
using namespace tarnsight::testing;

namespace {

namespace fs = std::filesystem;

// A small program with one code section and the given overlay.
PeBytes program_with_overlay(const PeBytes& overlay, const std::string& section = ".text") {
  PeSpec spec = basic_pe();
  // In PE terms 0x60000020 is code (0x20), executable (0x20000000) and readable (0x40000000). The
  // section name is a parameter because a name such as .wixburn or .ndata changes how
  // identification proceeds.
  add_section(spec, section, 0x60000020, PeBytes(0x200, 0xCC));
  spec.tail = overlay;
  return build_pe(spec);
}

// Holds a single two-byte file, a.txt, which is where "(1 files)" in the expected evidence texts
// comes from.
PeBytes tiny_7z() {
  const sevenz_test::Bytes data = {'h', 'i'};
  return sevenz_test::archive(data, sevenz_test::simple_header({0x00}, {}, 2, {2}, {"a.txt"}));
}

PeBytes text(std::string_view s) { return PeBytes(s.begin(), s.end()); }

PeBytes join(std::initializer_list<PeBytes> parts) {
  PeBytes out;
  for (const PeBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Evidence offsets count from the start of the file, so the overlay's start is kept beside the
// match to let a test write them as start plus known lengths.
struct Identified {
  std::optional<IdentifiedFamily> id;
  uint64_t overlay_start = 0;
};

// The program through the registry's identification order.
Identified identify(const PeBytes& file) {
  MemorySource source(file);
  auto image = parse_pe_headers(source);
  EXPECT_TRUE(image);
  const std::string path = "setup.exe";
  const FamilyFile program{path, source, FileClass::Mz, &*image};
  return {identify_family(reader_registry(), program), image->overlay.start};
}

// Ends right at its end marker, with no line break, so a test decides what lies between the block
// and the archive.
const PeBytes kConfig =
    text(";!@Install@!UTF-8!\r\nTitle=\"Demo\"\r\nRunProgram=\"setup.exe /q\"\r\n;!@InstallEnd@!");

}  // namespace

TEST(StubIdentify, SevenZipOverlays) {
  const PeBytes archive = tiny_7z();
  auto plain = identify(program_with_overlay(archive));
  ASSERT_TRUE(plain.id);
  EXPECT_EQ(plain.id->family->name, "7-Zip SFX");
  EXPECT_EQ(plain.id->evidence.source, "7z archive in the PE overlay (1 files)");
  EXPECT_EQ(plain.id->evidence.offset, plain.overlay_start);
  EXPECT_EQ(plain.id->evidence.length, archive.size());

  auto config = identify(program_with_overlay(join({kConfig, text("\n"), archive})));
  ASSERT_TRUE(config.id);
  EXPECT_EQ(config.id->evidence.source,
            "7-Zip SFX config block and 7z archive in the PE overlay (1 files)");
  // The evidence points at the archive, not at the block: skip the block, then one byte for the
  // newline joined in between.
  EXPECT_EQ(config.id->evidence.offset, config.overlay_start + kConfig.size() + 1);

  // A start marker without its end marker, or no signature near the block: no hit.
  EXPECT_FALSE(
      identify(program_with_overlay(join({text(";!@Install@!UTF-8!\nTitle=x\n"), archive}))).id);
  // No block at all here, just 5000 spaces ahead of the archive. The search for the signature is
  // bounded and has to give up before that distance.
  EXPECT_FALSE(identify(program_with_overlay(join({PeBytes(5000, 0x20), archive}))).id);
}

TEST(StubIdentify, SfxConfigAfterByteOrderMark) {
  const PeBytes archive = tiny_7z();
  // The UTF-8 byte order mark, three bytes long. One mark may stand before the config block
  // without hiding it.
  const PeBytes bom = {0xEF, 0xBB, 0xBF};
  auto found = identify(program_with_overlay(join({bom, kConfig, archive})));
  ASSERT_TRUE(found.id);
  EXPECT_EQ(found.id->evidence.source,
            "7-Zip SFX config block and 7z archive in the PE overlay (1 files)");
  // The archive follows the block directly, so the offset is 3 for the mark plus the block, with
  // no newline to add.
  EXPECT_EQ(found.id->evidence.offset, found.overlay_start + 3 + kConfig.size());
  // Two marks are no block: the archive is then searched from the overlay start.
  auto twice = identify(program_with_overlay(join({bom, bom, kConfig, archive})));
  ASSERT_TRUE(twice.id);
  EXPECT_EQ(twice.id->evidence.source, "7z archive in the PE overlay (1 files)");
}

TEST(StubIdentify, TrailersAndSignatures) {
  // 100 filler bytes and then the 8-byte trailer, so the evidence must start at overlay offset 100
  // and be 8 long.
  auto par = identify(program_with_overlay(join({PeBytes(100, 1), text("\nPAR.pm\n")})));
  ASSERT_TRUE(par.id);
  EXPECT_EQ(par.id->family->name, "PAR::Packer");
  EXPECT_EQ(par.id->evidence.source,
            "PAR::Packer trailer '\\nPAR.pm\\n' at the end of the overlay");
  // The evidence text spells each line break as a backslash and an n, two characters, not as a
  // real newline. The length of 58 confirms that.
  EXPECT_EQ(par.id->evidence.source.size(), 58u);
  EXPECT_EQ(par.id->evidence.offset, par.overlay_start + 100);
  EXPECT_EQ(par.id->evidence.length, 8u);

  PeBytes stream = text("ISSetupStream");
  // The signature is 13 letters and this NUL, 14 bytes in all, matching the evidence length below.
  // The filler after it is not part of the match.
  stream.push_back(0);
  stream.resize(64, 7);
  auto is = identify(program_with_overlay(stream));
  ASSERT_TRUE(is.id);
  EXPECT_EQ(is.id->family->name, "InstallShield");
  EXPECT_EQ(is.id->evidence.source, "overlay starts with the ISSetupStream stream signature");
  EXPECT_EQ(is.id->evidence.length, 14u);
  // 14 characters with 'x' at index 13, where a terminating NUL would stand. The overlay is long
  // enough, so that byte alone has to rule it out.
  PeBytes not_nul = text("InstallShieldx");
  not_nul.resize(64, 7);
  EXPECT_FALSE(identify(program_with_overlay(not_nul)).id);
  // 13 bytes: the overlay ends before a terminating NUL could be read, and this must count as no
  // match.
  PeBytes short_overlay = text("InstallShield");
  EXPECT_FALSE(identify(program_with_overlay(short_overlay)).id);

  // A Burn or NSIS section alone stops identification; a trailer before that step still hits.
  EXPECT_FALSE(identify(program_with_overlay(PeBytes(64, 9), ".wixburn")).id);
  EXPECT_TRUE(
      identify(program_with_overlay(join({PeBytes(8, 1), text("\nPAR.pm\n")}), ".ndata")).id);
}

TEST(SmallFamilyDispatch, FamilyBranchAndNoFamily) {
  const PeBytes sfx = program_with_overlay(join({kConfig, tiny_7z()}));
  // Spelled out instead of calling identify, because analyse_with_family needs the same program
  // afterwards, with its source and parsed image still alive.
  MemorySource source(sfx);
  auto image = parse_pe_headers(source);
  ASSERT_TRUE(image);
  const std::string path = "sfx.exe";
  const FamilyFile program{path, source, FileClass::Mz, &*image};
  const auto found = identify_family(reader_registry(), program);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->evidence.source,
            "7-Zip SFX config block and 7z archive in the PE overlay (1 files)");
  Report report;
  ASSERT_TRUE(analyse_with_family(reader_registry(), program, report));
  EXPECT_EQ(report.kind.id, "7z-sfx");
  EXPECT_EQ(report.kind.label, "7-Zip self-extracting installer (7zS/7zSD)");
  EXPECT_EQ(report.kind.built_with, "7-Zip SFX module with config");
  ASSERT_EQ(report.kind.evidence.size(), 1u);

  const PeBytes nothing = program_with_overlay(PeBytes(64, 9));
  MemorySource plain(nothing);
  auto plain_image = parse_pe_headers(plain);
  ASSERT_TRUE(plain_image);
  const FamilyFile plain_program{path, plain, FileClass::Mz, &*plain_image};
  EXPECT_FALSE(identify_family(reader_registry(), plain_program));
  Report untouched;
  // A false return must leave the report as it was passed in. Comparing with a copy also catches
  // members written before the match was given up.
  const Report before = untouched;
  EXPECT_FALSE(analyse_with_family(reader_registry(), plain_program, untouched));
  EXPECT_EQ(untouched, before);
}

TEST(StubIdentify, CorpusLaunchers) {
  const fs::path corpus(TARNSIGHT_CORPUS);
  const fs::path sfx = corpus / "7zsfx-HotAPP_Modelo-HotAPP_Modelo_install.exe";
  // Just this file is looked for. The other corpus files used below are expected to be there with
  // it, and a missing one fails the test instead of skipping it.
  if (!fs::exists(sfx)) GTEST_SKIP() << "corpus absent";
  Report report = analyse_file(sfx.string(), ScanRequest{});
  EXPECT_EQ(report.kind.id, "7z-sfx");
  ASSERT_EQ(report.kind.evidence.size(), 1u);
  EXPECT_EQ(report.kind.evidence[0].source,
            "7-Zip SFX config block and 7z archive in the PE overlay (1 files)");
  // Offset and length belong to this exact corpus file, so swapping it for another build means
  // changing both.
  EXPECT_EQ(report.kind.evidence[0].offset, 90451u);
  EXPECT_EQ(report.kind.evidence[0].length, 252727u);
  for (const char* name : {"installshield-MPG-Calculator-SingleImage-setup.exe",
                           "installshield-MPG-Calculator-DVD5-setup.exe"}) {
    const Report is = analyse_file((corpus / name).string(), ScanRequest{});
    EXPECT_EQ(is.kind.id, "installshield") << name;
    ASSERT_FALSE(is.kind.evidence.empty());
    // Compared up to the opening quote, which leaves the description itself free to differ between
    // the two launchers.
    EXPECT_TRUE(is.kind.evidence[0].source.starts_with("version info: FileDescription '"))
        << is.kind.evidence[0].source;
  }
  const Report squirrel =
      analyse_file((corpus / "squirrel-TestSquirrel-MyApp-Setup.exe").string(), ScanRequest{});
  EXPECT_EQ(squirrel.kind.id, "squirrel");
  ASSERT_EQ(squirrel.kind.evidence.size(), 1u);
  // The whole record is compared, so text, offset 0x28B10 (166672) and length must hold together.
  EXPECT_EQ(
      squirrel.kind.evidence[0],
      evidence_at("Squirrel bundle: zip in resource DATA/#131/1033 holding RELEASES and a .nupkg",
                  0x28B10, 1467524));
  // Files of the same sources that are not Windows programs keep their own routes.
  const std::vector<std::pair<const char*, const char*>> routes = {
      {"installshield-ini-MPG-Calculator-DVD5-Setup.ini", "unknown"},
      {"squirrel-releases-TestSquirrel-MyApp-RELEASES", "unknown"},
      {"nupkg-TestSquirrel-MyApp-MyApp-1.0.6-full.nupkg", "zip"},
      {"7z-HotAPP_Modelo-HotAPP_Modelo.7z", "7z"},
      {"burn-wix-sample-bundle-Bootstrapper.exe", "burn"},
  };
  // A .nupkg is a zip container, so it is reported as a plain zip even though it comes from a
  // Squirrel release.
  for (const auto& [name, kind] : routes)
    EXPECT_EQ(analyse_file((corpus / name).string(), ScanRequest{}).kind.id, kind) << name;
}

TEST(StubIdentify, VersionWordsAndManifest) {
  // The 64-byte overlay of 9s matches no family, as the tests above show, so a hit here has to
  // come from the resources.
  auto with_resources = [](std::vector<ResourceSpec> resources) {
    PeSpec spec = pe_with_resources(resources);
    spec.tail = PeBytes(64, 9);
    return identify(build_pe(spec));
  };
  // Resource type 16 is the Windows version resource, and language 1033 is US English.
  auto version = [](std::u16string key, std::u16string value) {
    return ResourceSpec(uint16_t{16}, uint16_t{1}, 1033,
                        version_resource(std::nullopt, {{{key, value}}}));
  };
  // Letter case is ignored in the comparison, and the evidence uses its own spelling:
  // storeinstaller.EXE goes in, StoreInstaller.exe comes out.
  auto store = with_resources({version(u"OriginalFilename", u"storeinstaller.EXE")});
  ASSERT_TRUE(store.id);
  EXPECT_EQ(store.id->family->name, "Store installer");
  EXPECT_EQ(store.id->evidence.source, "version info: OriginalFilename StoreInstaller.exe");
  // Evidence drawn from version info carries no file offset.
  EXPECT_FALSE(store.id->evidence.offset);
  // The value has to match to its end: the same name followed by .mui is another file.
  EXPECT_FALSE(with_resources({version(u"OriginalFilename", u"StoreInstaller.exe.mui")}).id);

  auto launcher = with_resources({version(u"FileDescription", u"Setup Launcher Unicode")});
  EXPECT_FALSE(launcher.id);  // no vendor word and neither InstallScript nor InstallShield
  // The same FileDescription as the launcher above, which was refused. The vendor word in
  // CompanyName is what turns it into a hit.
  auto flexera = identify([&] {
    PeSpec spec = pe_with_resources({ResourceSpec(
        uint16_t{16}, uint16_t{1}, 1033,
        version_resource(std::nullopt, {{{u"CompanyName", u"Flexera Software"},
                                         {u"FileDescription", u"Setup Launcher Unicode"}}}))});
    return build_pe(spec);
  }());
  ASSERT_TRUE(flexera.id);
  EXPECT_EQ(flexera.id->family->name, "InstallShield");
  // The absent LegalCopyright is still listed, with empty quotes.
  EXPECT_EQ(flexera.id->evidence.source,
            "version info: FileDescription 'Setup Launcher Unicode', CompanyName 'Flexera "
            "Software', LegalCopyright ''");

  // The description has a space at either end, and the evidence quotes it without them.
  const std::string manifest =
      "<assembly><description> Created with BitRock Installer </description></assembly>";
  auto bitrock = with_resources(
      {ResourceSpec(uint16_t{24}, uint16_t{1}, 1033, PeBytes(manifest.begin(), manifest.end()))});
  ASSERT_TRUE(bitrock.id);
  EXPECT_EQ(bitrock.id->family->name, "InstallBuilder");
  EXPECT_EQ(bitrock.id->evidence.source, "manifest description 'Created with BitRock Installer'");
  // The vendor's words stand in an XML comment, outside the description element, and must not
  // count.
  const std::string outside =
      "<assembly><!-- BitRock Installer --><description>App</description></assembly>";
  EXPECT_FALSE(with_resources({ResourceSpec(uint16_t{24}, uint16_t{1}, 1033,
                                            PeBytes(outside.begin(), outside.end()))})
                   .id);
}
