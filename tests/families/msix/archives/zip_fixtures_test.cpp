// ZIP access on archives written by Python's zipfile and by zip, and on the
// corpus packages: listings agree with zipfile's, ZIP64 forms, name encodings,
// encrypted entries and size lies.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/source.h"
#include "formats/zip/zip.h"
#include "formats/zip/zip_reader.h"

namespace tarnsight {
namespace {

namespace fs = std::filesystem;

const std::string kOut = std::string(TARNSIGHT_FIXTURES_OUT) + "/msix";

FileSource open(const std::string& path) {
  auto source = open_file_source(path);
  if (!source) ADD_FAILURE() << path << ": " << source.error().text();
  return std::move(*source);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Our listing in the oracle's form: name, size, compressed size, data offset.
std::string our_listing(const std::string& archive) {
  FileSource source = open(archive);
  auto listing = list_zip_entries(source);
  // A listing failure becomes text too, so the comparison with the .list file fails and shows the
  // reader's reason in its output.
  if (!listing) return "error: " + listing.error();
  std::string out;
  for (const ZipEntryInfo& e : *listing) {
    out += e.name + "\t" + std::to_string(e.size) + "\t" + std::to_string(e.compressed) + "\t" +
           std::to_string(e.data_offset) + "\n";
  }
  return out;
}

TEST(ZipAccess, ListingsAgreeWithPythonZipfile) {
  int compared = 0;
  for (const auto& entry : fs::directory_iterator(kOut)) {
    const std::string path = entry.path().string();
    if (entry.path().extension() != ".list") continue;
    // Each expected listing is named after its archive with .list added, so dropping five
    // characters gives the archive: x.zip.list belongs to x.zip.
    const std::string archive = path.substr(0, path.size() - 5);
    EXPECT_EQ(our_listing(archive), slurp(path)) << archive;
    ++compared;
  }
  // The loop compares nothing when the directory holds no .list files, so this floor turns missing
  // fixtures into a failure.
  EXPECT_GE(compared, 15);

  const fs::path corpus_lists = fs::path(kOut) / "corpus";
  if (!fs::is_directory(TARNSIGHT_CORPUS) || !fs::is_directory(corpus_lists)) {
    // The generated fixtures have been compared by this point; skipping leaves out only the corpus
    // packages.
    GTEST_SKIP() << "no corpus";
  }
  for (const auto& entry : fs::directory_iterator(corpus_lists)) {
    const std::string name = entry.path().filename().string();
    const std::string archive =
        std::string(TARNSIGHT_CORPUS) + "/" + name.substr(0, name.size() - 5);
    EXPECT_EQ(our_listing(archive), slurp(entry.path().string())) << archive;
  }
}

TEST(ZipAccess, Cp437TableMatchesPython) {
  std::string all;
  // Every byte value goes in, zero included, which std::string keeps as an ordinary character. One
  // comparison then covers the whole table.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(cp437_to_utf8(all), slurp(kOut + "/cp437.txt"));
}

TEST(ZipAccess, Zip64FormsAndNamesRead) {
  std::string gamma;
  for (int i = 0; i < 100; ++i) gamma += "gamma";
  struct Case {
    const char* archive;
    const char* entry;
    std::string text;
  };
  // Entries are looked up by their UTF-8 names: \xC3\xA9 is é and \xC3\xAF is ï. Each case also
  // reads the content, so a wrong data offset shows up as well as a missed name.
  const Case cases[] = {
      {"zip64_fz.zip", "data.txt", "hello zip64\n"},
      {"zip64_all.zip", "b/c.txt", gamma},
      {"zip64_count.zip", "f65537", ""},
      {"names.zip", "caf\xC3\xA9.txt", "one"},
      {"names.zip", "na\xC3\xAFve.txt", "two"},
  };
  for (const Case& c : cases) {
    FileSource source = open(kOut + "/" + c.archive);
    auto text = read_zip_text(source, c.entry);
    ASSERT_TRUE(text) << c.archive << ": " << text.error();
    EXPECT_EQ(*text, c.text) << c.archive;
  }
  FileSource count = open(kOut + "/zip64_count.zip");
  auto archive = open_zip_archive(count);
  ASSERT_TRUE(archive);
  EXPECT_TRUE(archive->end.zip64_eocd_offset);
  // 65538 is more than the 65535 that the 16-bit count of the classic end record can express, so
  // the true number has to come from the ZIP64 record.
  EXPECT_EQ(archive->end.entry_count, 65538u);
  EXPECT_EQ(list_zip_entries(count)->size(), 65538u);
}

TEST(ZipAccess, EncryptedEntriesListButDoNotRead) {
  FileSource source = open(kOut + "/encrypted.msix");
  auto listing = list_zip_entries(source);
  ASSERT_TRUE(listing) << listing.error();
  ASSERT_EQ(listing->size(), 1u);
  EXPECT_EQ((*listing)[0].name, "AppxManifest.xml");
  // The name stands in clear in the directory, so listing works; the refusal comes only when the
  // content is asked for.
  auto data = read_zip_entry(source, "AppxManifest.xml", 1 << 20);
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error(), "zip entry 'AppxManifest.xml': the entry is encrypted");
}

TEST(ZipAccess, ReadsNeverHoldMoreThanTheLimit) {
  FileSource big = open(kOut + "/big.msix");
  FileSource lie = open(kOut + "/lie.msix");
  // read_zip_text brings its own limit, 8388608 bytes or 8 MiB, and the message gives the size of
  // the entry that exceeds it.
  EXPECT_EQ(read_zip_text(big, "AppxManifest.xml").error(),
            "'AppxManifest.xml' is 9000000 bytes (limit 8388608)");
  // The entry declares 100 bytes: reading stops at the 101st, whatever the limit.
  const std::string lying =
      "zip entry 'AppxManifest.xml': entry holds more than the 100 bytes its directory record "
      "declares";
  EXPECT_EQ(read_zip_text(lie, "AppxManifest.xml").error(), lying);
  // At a limit of 100 the 101st byte breaks both the limit and the declared size, and the limit is
  // the one reported. From 8192 up only the declared size is exceeded.
  for (uint64_t limit : {uint64_t{100}, uint64_t{8192}, uint64_t{8193}, uint64_t{1000000}}) {
    auto data = read_zip_entry(lie, "AppxManifest.xml", limit);
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error(), limit == 100 ? "zip entry 'AppxManifest.xml': output exceeds the 100 "
                                           "byte limit"
                                         : lying);
  }
  // With room for all of it, reading still stops past the declared size.
  EXPECT_EQ(read_zip_entry(lie, "AppxManifest.xml", 10000000).error(), lying);
  // The limit is inclusive: 9000000 bytes fit in a limit of 9000000.
  auto whole = read_zip_entry(big, "AppxManifest.xml", 9000000);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->size(), 9000000u);
}

TEST(ZipAccess, CorruptLocalHeaderFailsTheWholeListing) {
  // The third local header of the inner package is zeroed; the bundle stores
  // it, so it can be listed in place.
  FileSource bundle = open(kOut + "/badinner.msixbundle");
  auto outer = list_zip_entries(bundle);
  ASSERT_TRUE(outer) << outer.error();
  const ZipEntryInfo* inner = find_zip_entry(*outer, "App_x64.msix");
  ASSERT_NE(inner, nullptr);
  // The window makes the inner package's first byte position 0, the point its own directory
  // offsets count from.
  SourceWindow window(bundle, inner->data_offset, inner->size);
  auto listing = list_zip_entries(window);
  ASSERT_FALSE(listing);
  // Entries count from zero, so the third one is entry 2. The two entries before it are not
  // returned as a partial listing.
  EXPECT_EQ(listing.error(), "zip entry 2: bad local file header signature");
}

}  // namespace
}  // namespace tarnsight
