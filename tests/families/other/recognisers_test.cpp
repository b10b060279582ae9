// The tags, resources and launcher records that identification looks for.
#include <gtest/gtest.h>

#include "families/other/install4j_config.h"
#include "families/other/store_tags.h"
#include "families/other/stub_finders.h"
#include "families/shared/resource_payloads.h"
#include "stub_kit.h"
#include "support/deflate.h"

namespace tarnsight {
namespace {

using namespace stubkit;

// Lays out a tag: the 13-byte marker, a little-endian count of bytes to skip, those bytes, the
// compressed size and the compressed JSON. The marker and the two 4-byte fields make 21 bytes, so
// with the default skip of 5 the compressed data starts at byte 26.
PeBytes store_tag_bytes(const std::string& json, uint32_t skipped = 5) {
  PeBytes t = text_bytes("MSStoreTag001");
  put_u32le(t, skipped);
  t.insert(t.end(), skipped, 0xAB);
  const PeBytes packed = testing::raw_deflate(text_bytes(json), true);
  put_u32le(t, static_cast<uint32_t>(packed.size()));
  t.insert(t.end(), packed.begin(), packed.end());
  return t;
}

// The length is two bytes with the high one first, unlike the little-endian fields of the store
// tag: a text of 258 bytes writes 01 02. The field cannot hold a length over 65535.
PeBytes omaha_tag_bytes(const std::string& text) {
  PeBytes t = text_bytes("Gact2.0Omaha");
  t.push_back(static_cast<uint8_t>(text.size() >> 8));
  t.push_back(static_cast<uint8_t>(text.size()));
  t.insert(t.end(), text.begin(), text.end());
  return t;
}

// Puts 48 bytes, 8 of head and 40 of filler, before the padding. The tests add 48 to the
// certificate offset to say where a tag must be found, so both have to change together.
PeBytes certificate(const PeBytes& padding) {
  PeBytes c(8, 0);  // the WIN_CERTIFICATE head stand-in
  c.insert(c.end(), 40, 0x30);
  c.insert(c.end(), padding.begin(), padding.end());
  return c;
}

TEST(StubRecognisers, StoreTag) {
  auto found = probe_of({.certificate = certificate(store_tag_bytes(R"({"productId":"9WZ"})"))});
  const auto tag = find_store_tag(*found->probe);
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->json["productId"], "9WZ");
  EXPECT_EQ(tag->offset, found->image.certificate->offset + 48);
  const PeBytes bytes = store_tag_bytes(R"({"productId":"9WZ"})");
  EXPECT_EQ(tag->length, bytes.size());
  EXPECT_EQ(tag->length, 21 + 5 + (bytes.size() - 26));

  // A tag cut by one byte, broken JSON, or no zlib stream: no tag.
  PeBytes cut = bytes;
  // The compressed size still names the full stream, one byte more than is left.
  cut.pop_back();
  EXPECT_FALSE(find_store_tag(*probe_of({.certificate = certificate(cut)})->probe));
  EXPECT_FALSE(
      find_store_tag(*probe_of({.certificate = certificate(store_tag_bytes("{x"))})->probe));
  PeBytes huge_skip = text_bytes("MSStoreTag001");
  // A skip of 0xFFFFFFFF points far past the table. Added to a 32-bit position it would wrap to
  // one byte earlier, so this guards against an overflowing bounds check.
  put_u32le(huge_skip, 0xFFFFFFFF);
  EXPECT_FALSE(find_store_tag(*probe_of({.certificate = certificate(huge_skip)})->probe));
  // Any JSON value is a tag; the last of two equal keys wins.
  const auto scalar =
      find_store_tag(*probe_of({.certificate = certificate(store_tag_bytes("1"))})->probe);
  ASSERT_TRUE(scalar);
  EXPECT_EQ(scalar->json, 1);
  // The probed program is a temporary gone at the end of this statement, so the tag has to own its
  // JSON to be read below.
  const auto twice = find_store_tag(
      *probe_of({.certificate = certificate(store_tag_bytes(R"({"a":1,"a":2})"))})->probe);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->json["a"], 2);
  // Past 1 MiB inflated: no tag.
  const std::string big = "\"" + std::string(1048577, 'x') + "\"";
  // With the quotes the JSON is 1048579 bytes long, but the repeated letter packs small, so the
  // limit has to apply to the inflated size and not the stored one.
  EXPECT_FALSE(
      find_store_tag(*probe_of({.certificate = certificate(store_tag_bytes(big))})->probe));
}

TEST(StubRecognisers, OmahaTagAndUpdaterResource) {
  std::string tag_text = "appname=Foo%20Bar&needsadmin=prefers";
  // The three zeros are counted in the stored length but must not reach the text. The %20 stays
  // encoded.
  tag_text.append(3, '\0');
  auto found = probe_of({.certificate = certificate(omaha_tag_bytes(tag_text))});
  const auto tag = find_omaha_tag(*found->probe);
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->text, "appname=Foo%20Bar&needsadmin=prefers");
  EXPECT_EQ(tag->offset, found->image.certificate->offset + 48);
  PeBytes cut = omaha_tag_bytes("abc");
  cut.pop_back();
  EXPECT_FALSE(find_omaha_tag(*probe_of({.certificate = certificate(cut)})->probe));
  EXPECT_FALSE(find_omaha_tag(*probe_of({})->probe));

  auto with_updater = probe_of(
      {.resources = {ResourceSpec(uint16_t{10}, u"icon", 1033, PeBytes(4, 1)),
                     ResourceSpec(uint16_t{10}, u"updater.packed.7z", 1033, PeBytes(8, 2))}});
  // The result is a pointer, so the program is held in a variable. A size of 8 tells the second
  // resource from the 4-byte icon.
  const PeResource* resource = find_updater_resource(with_updater->probe->resources);
  ASSERT_TRUE(resource);
  EXPECT_EQ(resource->size, 8u);
  EXPECT_FALSE(find_updater_resource({}));
}

TEST(StubRecognisers, Install4jConfig) {
  // count lets a record claim a number of entries other than the one it holds; by default they
  // agree.
  auto config = [](std::vector<std::pair<uint32_t, std::string>> entries,
                   std::optional<uint32_t> count = std::nullopt) {
    PeBytes b = {0xD5, 0x13, 0xE4, 0xE8};
    b.resize(20, 0);
    put_u32le(b, count.value_or(static_cast<uint32_t>(entries.size())));
    for (const auto& [id, text] : entries) {
      put_u32le(b, id);
      put_u32le(b, static_cast<uint32_t>(text.size()));
      b.insert(b.end(), text.begin(), text.end());
    }
    return b;
  };
  MemorySource good(config({{1, "x"}, {122, "a\xE9"}}));
  const auto entries = read_install4j_config(good, 0);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[1].id, 122u);
  EXPECT_EQ((*entries)[1].text, "a\xC3\xA9");  // Latin-1 é
  // The reader refuses a count of zero, a count of 10001, and a count of 2 when only one entry
  // follows.
  MemorySource none(config({}));
  EXPECT_FALSE(read_install4j_config(none, 0));
  MemorySource too_many(config({{1, "x"}}, 10001));
  EXPECT_FALSE(read_install4j_config(too_many, 0));
  MemorySource short_file(config({{1, "x"}}, 2));
  EXPECT_FALSE(read_install4j_config(short_file, 0));
  // A text of exactly 1 MiB is read; one byte more spoils the record.
  MemorySource largest(config({{160, std::string(1048576, 'a')}}));
  EXPECT_TRUE(read_install4j_config(largest, 0));
  MemorySource too_long(config({{160, std::string(1048577, 'a')}}));
  EXPECT_FALSE(read_install4j_config(too_long, 0));
}

// A compound file whose root storage carries the class id 000C10xx.
PeBytes cfb_with_class(uint8_t low, size_t size = 2048) {
  // The class id written below ends at byte 608, so a smaller size would write past the buffer.
  PeBytes b(size, 0);
  const uint8_t sig[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(std::begin(sig), std::end(sig), b.begin());
  // A sector shift of 9 means sectors of 512 bytes. The first directory sector number stays 0,
  // which puts the directory right after the header, at byte 512.
  b[30] = 9;
  // Type 5 at offset 66 of a directory entry marks the root storage.
  b[512 + 66] = 5;
  // The first four bytes are a little-endian number, so low = 0x84 gives 000C1084.
  const uint8_t clsid[16] = {low, 0x10, 0x0C, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  std::copy(std::begin(clsid), std::end(clsid), b.begin() + 512 + 80);
  return b;
}

ResourceSpec rcdata(uint16_t name, PeBytes data) {
  return ResourceSpec(uint16_t{10}, name, 1033, std::move(data));
}

TEST(StubRecognisers, ResourcePayloadList) {
  // One byte below 64 KiB; big_program adds the missing byte, and only that one is listed. The zip
  // pair does the same around 1024 bytes.
  PeBytes program(65535, 0);
  program[0] = 'M';
  program[1] = 'Z';
  PeBytes big_program = program;
  big_program.push_back(0);
  PeBytes small_zip = {0x50, 0x4B, 0x03, 0x04};
  small_zip.resize(1023, 0);
  PeBytes zip = small_zip;
  zip.push_back(0);
  PeBytes text(4096, 'a');
  auto found =
      probe_of({.resources = {rcdata(1, program), rcdata(2, big_program), rcdata(3, small_zip),
                              rcdata(4, zip), rcdata(5, cfb_with_class(0x84)),
                              rcdata(6, cfb_with_class(0x85)), rcdata(7, cfb_with_class(0x82)),
                              rcdata(8, text)}});
  const auto payloads = list_resource_payloads(*found->probe);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& p : payloads) got.emplace_back(p.path, p.kind);
  // The class id picks the kind: 0x84 gives msi, 0x82 gives mst, and 0x85 is left out, as is the
  // plain text.
  const std::vector<std::pair<std::string, std::string>> want = {{"RCDATA/#2/1033", "exe"},
                                                                 {"RCDATA/#4/1033", "zip"},
                                                                 {"RCDATA/#5/1033", "msi"},
                                                                 {"RCDATA/#7/1033", "mst"}};
  EXPECT_EQ(got, want);
  ASSERT_FALSE(payloads.empty());
  EXPECT_EQ(payloads[0].size, 65536u);

  const auto msi = find_msi_resource(*found->probe);
  ASSERT_TRUE(msi);
  EXPECT_EQ(msi->source, "Windows Installer database (MSI) in resource RCDATA/#5/1033");
  EXPECT_EQ(msi->length, 2048u);
  EXPECT_EQ(msi->offset, payloads[2].offset);
}

TEST(StubRecognisers, CustomInstallerNeedsWordOrTwoPayloads) {
  PeBytes zip = {0x50, 0x4B, 0x03, 0x04};
  zip.resize(2048, 0);
  auto tool =
      probe_of({.resources = {rcdata(1, zip), version_words({{u"ProductName", u"Example Tool"}})}});
  // One payload alone is not enough when nothing in the version info speaks of a setup.
  EXPECT_FALSE(find_resource_payloads(*tool->probe));
  auto setup = probe_of(
      {.resources = {rcdata(1, zip), version_words({{u"ProductName", u"Example Tool"},
                                                    {u"FileDescription", u"Example Setup"}})}});
  // With Setup in FileDescription one payload is enough, and the evidence quotes that field.
  const auto hit = find_resource_payloads(*setup->probe);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->source,
            "1 installer/archive payload(s) in resources (2.0 KB); version info FileDescription: "
            "Example Setup");
  EXPECT_FALSE(hit->offset);
  auto two = probe_of({.resources = {rcdata(1, zip), rcdata(2, zip)}});
  const auto pair = find_resource_payloads(*two->probe);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->source, "2 installer/archive payload(s) in resources (4.0 KB)");
}

TEST(StubRecognisers, ParClickToRunAndForeignSigns) {
  const PeBytes trailer = text_bytes("\nPAR.pm\n");
  EXPECT_TRUE(find_par_trailer(*probe_of({.overlay = trailer})->probe));
  // Both line feeds belong to the trailer: without the first, or with a carriage return for the
  // last, there is no match.
  EXPECT_FALSE(find_par_trailer(*probe_of({.overlay = text_bytes("PAR.pm\n")})->probe));
  EXPECT_FALSE(find_par_trailer(*probe_of({.overlay = text_bytes("\nPAR.pm\r")})->probe));
  EXPECT_FALSE(find_par_trailer(*probe_of({})->probe));

  // Builds programs that differ in the product name alone, so that name decides between the hit
  // and the miss below.
  auto c2r = [](std::u16string product) {
    return probe_of({.resources = {version_words(
                         {{u"OriginalFilename", u"BOOTSTRAPPER.EXE"}, {u"ProductName", product}})},
                     .sections = {{".rdata", text_bytes("xxC2R::Setupyy")}}});
  };
  auto office = c2r(u"Microsoft Office 2016");
  const auto hit = find_c2r_setup(*office->probe);
  ASSERT_TRUE(hit);
  // The length covers C2R::Setup only, without the xx and yy around it.
  EXPECT_EQ(hit->length, 10u);
  EXPECT_FALSE(find_c2r_setup(*c2r(u"office")->probe));

  EXPECT_TRUE(
      foreign_format_signs(*probe_of({.resources = {rcdata(11111, PeBytes(4, 0))}})->probe));
  // Section names have to match whole: one letter short or one too many is no sign.
  EXPECT_FALSE(foreign_format_signs(*probe_of({.sections = {{".wixbur", PeBytes(16, 0)}}})->probe));
  EXPECT_FALSE(foreign_format_signs(*probe_of({.sections = {{".ndata2", PeBytes(16, 0)}}})->probe));
  EXPECT_TRUE(foreign_format_signs(*probe_of({.sections = {{".ndata", PeBytes(16, 0)}}})->probe));
}

TEST(StubRecognisers, CertificateTableBytes) {
  auto found = probe_of({.overlay = PeBytes(10, 1), .certificate = PeBytes(24, 7)});
  const auto table = certificate_table_bytes(*found->probe);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->first, found->image.certificate->offset);
  // The overlay bytes in front of the table, all 1, must not show up in the result.
  EXPECT_EQ(table->second, PeBytes(24, 7));
  EXPECT_FALSE(certificate_table_bytes(*probe_of({})->probe));
}

}  // namespace
}  // namespace tarnsight
