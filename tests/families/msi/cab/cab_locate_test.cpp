/*
 * Checks how a cabinet named by a package is turned into readable bytes. A CabinetRef says where
 * the cabinet should be: in a stream of the package, in a file beside it, loose, or in no known
 * place. locate_cabinets answers with a byte source, which read_cab_directory can then parse, or
 * with a sentence giving the reason it can't. Name decoding, sibling paths and stream listing are
 * also tested on their own.
 */
#include "families/msi/cab_locate.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/cab_fixtures.h"
#include "support/temp_dir.h"

namespace tarnsight::msi {
namespace {

namespace fs = std::filesystem;

TEST(CabLocate, DecodesCompressedStreamNames) {
  // A character from U+3800 packs two 6-bit values, low one first, into the alphabet 0-9, A-Z,
  // a-z, dot, underscore. U+3A13 is 0x213 above the base: the low bits give 19, "J", and the rest
  // gives 8, "8". From U+4800 a character holds a single value, so U+4820 is 32, "W".
  EXPECT_EQ(decode_stream_name(u"\u3A13"), "J8");
  EXPECT_EQ(decode_stream_name(u"\u4820"), "W");
  EXPECT_EQ(decode_stream_name(u"\u3800\u483F"), "00_");
  // Characters outside the packed range pass through unchanged, control characters included.
  EXPECT_EQ(decode_stream_name(u"\u0005SummaryInformation"), "\x05SummaryInformation");
  EXPECT_EQ(decode_stream_name(u"MergeModule.CABinet"), "MergeModule.CABinet");
}

TEST(CabLocate, SiblingPathsTakePlainNamesOnly) {
  EXPECT_EQ(*sibling_file_path("/d/e/pkg.msi", "data1.cab"), "/d/e/data1.cab");
  // A package path without a folder resolves against the current directory.
  EXPECT_EQ(*sibling_file_path("pkg.msi", "data1.cab"), "./data1.cab");
  EXPECT_EQ(*sibling_file_path("/pkg.msi", "x.cab"), "/x.cab");
  // Refuses the empty name, the two dot names, either kind of slash, a drive colon and an embedded
  // NUL. The last needs its length of 6 spelled out, or the view would end at the NUL.
  for (std::string_view bad : {std::string_view(""), std::string_view("."), std::string_view(".."),
                               std::string_view("..\\x.cab"), std::string_view("a/b.cab"),
                               std::string_view("c:x.cab"), std::string_view("x\0.cab", 6)}) {
    auto r = sibling_file_path("/d/pkg.msi", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(),
              fmt::format("the external cabinet name '{}' is not a plain file name", bad));
  }
}

TEST(CabLocate, GivesAReasonForEveryCabinetThatCantBeRead) {
  const fs::path fx = testing::cab_fixtures();
  testing::TempDir tmp;
  // A directory under the cabinet's name exists but can't be opened as a file, which gives a
  // different reason from a missing one. The pkg.msi beside it is never created, so a file
  // reference must be resolved without opening the package.
  fs::create_directory(tmp / "data1.cab");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // cases run.
  std::ofstream(tmp / "not-cfb.msi") << "just some text, no compound file here";
  const std::string demo = (fx / "demo.msi").string();
  struct Case {
    std::string package;
    CabinetRef ref;
    std::string reason;
  } cases[] = {
      {demo, CabinetRef::loose(), "Stored loose next to the MSI, not inside it"},
      {demo, CabinetRef::no_media(), "No Media row says which cabinet holds them"},
      {demo, CabinetRef::file("..\\x.cab"),
       "Not read: the external cabinet name '..\\x.cab' is not a plain file name"},
      {demo, CabinetRef::file(""),
       "Not read: the external cabinet name '' is not a plain file name"},
      {(fx / "ext/ext.msi").string(), CabinetRef::file("data1.cab"),
       "In the external cabinet 'data1.cab', which isn't next to the MSI"},
      {(tmp / "pkg.msi").string(), CabinetRef::file("data1.cab"),
       "In the external cabinet 'data1.cab', which can't be opened: Is a directory (os error 21)"},
      {demo, CabinetRef::stream("nope.cab"),
       "In the cabinet 'nope.cab', which can't be read from the package: the package has no stream "
       "named 'nope.cab'"},
      {(tmp / "not-cfb.msi").string(), CabinetRef::stream("data1.cab"),
       "In the cabinet 'data1.cab', which can't be read from the package: "},
      {(tmp / "missing.msi").string(), CabinetRef::stream("data1.cab"),
       "In the cabinet 'data1.cab', which can't be read from the package: No such file or "
       "directory "
       "(os error 2)"},
  };
  for (const auto& c : cases) {
    auto r = locate_cabinets(c.package, c.ref);
    ASSERT_FALSE(r) << c.reason;
    if (c.reason.ends_with(": ")) {  // followed by the compound-file reader's own text
      EXPECT_TRUE(r.error().starts_with(c.reason)) << r.error();
      // Makes sure the reader's own explanation follows the prefix.
      EXPECT_GT(r.error().size(), c.reason.size());
    } else {
      EXPECT_EQ(r.error(), c.reason);
    }
  }
}

TEST(CabLocate, OpensEmbeddedStreamsAndFilesNextToThePackage) {
  const fs::path fx = testing::cab_fixtures();
  const auto cab = testing::read_file(fx / "data1.cab");
  struct Case {
    std::string package;
    CabinetRef ref;
    // True where the located cabinet must be as long as the data1.cab fixture; the check below
    // compares lengths.
    bool same_bytes_as_data1;
  } cases[] = {
      {(fx / "demo.msi").string(), CabinetRef::stream("data1.cab"), false},
      {(fx / "demo.msi").string(), CabinetRef::stream("DATA1.CAB"), false},
      {(fx / "demo.msm").string(), CabinetRef::stream("MergeModule.CABinet"), true},
      {(fx / "ext-present/ext.msi").string(), CabinetRef::file("data1.cab"), true},
  };
  // The upper-case DATA1.CAB must find the stream too, so lookup ignores case.
  for (const auto& c : cases) {
    auto s = locate_cabinets(c.package, c.ref);
    ASSERT_TRUE(s) << c.ref.name << ": " << s.error();
    // Parsing the directory shows that the source starts at a real cabinet, not merely that a
    // stream was found.
    auto dir = read_cab_directory(*s);
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(dir->files.size(), 3u);
    if (c.same_bytes_as_data1) {
      EXPECT_EQ(s->len(), cab.size());
    }
  }
}

TEST(CabLocate, ListsPayloadStreamsButNoTables) {
  const fs::path fx = testing::cab_fixtures();
  auto file = open_file_source((fx / "demo.msi").string());
  ASSERT_TRUE(file);
  // The compound file takes shared ownership of its source, so the opened file is moved into a
  // shared pointer.
  auto cf = open_compound_file(std::make_shared<FileSource>(std::move(*file)));
  ASSERT_TRUE(cf);
  auto streams = list_package_streams(*cf);
  ASSERT_TRUE(streams);
  bool cab = false;
  for (const auto& s : *streams) {
    // U+4840 as first character marks a stream that holds a database table.
    EXPECT_NE(s.path.front(), u'\u4840') << s.name;
    cab = cab || s.name == "data1.cab";
  }
  EXPECT_TRUE(cab);
  size_t tables = 0;
  // Entry 0 is the root storage, so its children are the streams at the top of the package.
  auto children = cf->children(0);
  ASSERT_TRUE(children);
  for (uint32_t id : *children) tables += cf->entries()[id].name.front() == u'\u4840';
  // Proves that the package does have table streams, so their absence from the list above comes
  // from filtering.
  EXPECT_GT(tables, 5u);
}

}  // namespace
}  // namespace tarnsight::msi
