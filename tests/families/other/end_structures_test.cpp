// The Qt IFW trailer, the element lookups and the Advanced Installer footer.
#include <gtest/gtest.h>

#include "families/other/qtifw_trailer.h"
#include "families/shared/advinst_footer.h"
#include "stub_kit.h"

namespace tarnsight {
namespace {

using namespace stubkit;

// Four little-endian 64-bit fields make 32 bytes. The size is the second field, so it starts 24
// bytes before the end, which the patching loop further down depends on.
PeBytes qt_trailer(uint64_t size, uint64_t marker, uint64_t cookie = kQtIfwCookie) {
  PeBytes t;
  put_u64le(t, 0);
  put_u64le(t, size);
  put_u64le(t, marker);
  put_u64le(t, cookie);
  return t;
}

PeBytes join(std::vector<PeBytes> parts) {
  PeBytes out;
  for (const PeBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Starts from an accepted trailer, then breaks the marker, the size and the cookie in turn.
TEST(StubEndStructures, QtTrailerRules) {
  const PeBytes data(104, 'd');  // the trailer ends 8-aligned, right at the certificate table
  auto found = probe_of(
      {.overlay = join({data, qt_trailer(136, 0x12023236)}), .certificate = PeBytes(16, 0)});
  const auto trailer = find_qtifw_trailer(*found->probe);
  ASSERT_TRUE(trailer);
  const uint64_t end = found->image.overlay.start + found->image.overlay.length;
  EXPECT_EQ(trailer->trailer_offset, end - 32);
  EXPECT_EQ(trailer->data_start, end - 136);
  EXPECT_EQ(trailer->data_size, 136u);
  EXPECT_EQ(qtifw_marker_kind(trailer->marker), "package manager");

  // These two markers lie just below 0x12023233 and just above 0x12023236, both of which are
  // accepted in this test.
  for (uint64_t marker : {0x12023232ull, 0x12023237ull}) {
    EXPECT_FALSE(
        find_qtifw_trailer(*probe_of({.overlay = join({data, qt_trailer(132, marker)})})->probe));
  }
  EXPECT_FALSE(
      find_qtifw_trailer(*probe_of({.overlay = join({data, qt_trailer(0, 0x12023233)})})->probe));
  EXPECT_FALSE(find_qtifw_trailer(
      *probe_of({.overlay = join({data, qt_trailer(132, 0x12023233, 1)})})->probe));
  // The size may reach the file start, not past it.
  auto whole = probe_of({.overlay = join({data, qt_trailer(0, 0x12023233)})});
  // The stub has to be built first, because its total length is the very size to be written into
  // it. A size of e puts the data start at offset 0, and e + 1 would put it before the file.
  const uint64_t e = whole->source.len();
  PeBytes bytes = whole->source.bytes();
  for (uint64_t size : {e, e + 1}) {
    // Overwrites the size field in place, lowest byte first, and the changed copy is then probed
    // afresh.
    for (int i = 0; i < 8; ++i) bytes[e - 24 + i] = static_cast<uint8_t>(size >> (8 * i));
    Probed p(bytes);
    EXPECT_EQ(find_qtifw_trailer(*p.probe).has_value(), size == e) << size;
  }
}

// The text is trimmed, and an element left empty counts as absent. A start tag with attributes
// isn't matched, nor is an end tag that comes before its start tag. The span keeps both tags and
// gives the offset of the first.
TEST(StubEndStructures, ElementText) {
  EXPECT_EQ(xml_element_text("<a><Name>  Demo </Name></a>", "Name"), "Demo");
  EXPECT_FALSE(xml_element_text("<a><Name/></a>", "Name"));
  EXPECT_FALSE(xml_element_text("<Name id=\"1\">Demo</Name>", "Name"));
  EXPECT_FALSE(xml_element_text("<Name> </Name>", "Name"));
  EXPECT_FALSE(xml_element_text("</Name><Name>x", "Name"));
  const auto span = xml_element_span("ab<Installer><Name>x</Name></Installer>z", "Installer");
  ASSERT_TRUE(span);
  EXPECT_EQ(span->first, 2u);
  EXPECT_EQ(span->second, "<Installer><Name>x</Name></Installer>");
}

// One row for the table writer below. The offset counts from the start of the file, which is also
// the start of the payload.
struct Entry {
  uint32_t encoding = 0;
  uint32_t size = 0;
  uint32_t offset = 0;
  std::u16string name;
};

// A file: `payload` at offset 0, then the table, then the footer; `count`
// overrides the entry count, `extra` goes after the marker.
PeBytes advinst_file(const PeBytes& payload, const std::vector<Entry>& entries,
                     std::optional<uint32_t> count = std::nullopt, const PeBytes& extra = {}) {
  PeBytes out = payload;
  const uint32_t table = static_cast<uint32_t>(out.size());
  for (const Entry& e : entries) {
    put_u32le(out, 7);
    put_u32le(out, 8);
    put_u32le(out, e.encoding);
    put_u32le(out, e.size);
    put_u32le(out, e.offset);
    // The length is in UTF-16 units, not bytes. "a.exe" stores 5 and takes 10 bytes after the
    // 24-byte head, so the next entry starts 34 bytes on.
    put_u32le(out, static_cast<uint32_t>(e.name.size()));
    const PeBytes name = testing::utf16le(e.name);
    out.insert(out.end(), name.begin(), name.end());
  }
  // M is the marker's offset. Six 32-bit fields (24), the text (32) and one more field (4) make
  // the 60 bytes before it, so a text of another length would shift each field named here.
  put_u32le(out, 0x11);                                                   // M-60
  put_u32le(out, count.value_or(static_cast<uint32_t>(entries.size())));  // M-56
  put_u32le(out, 0);
  put_u32le(out, 0);
  put_u32le(out, table);  // M-44
  put_u32le(out, 1);      // M-40
  const std::string text = "footer text 0123456789abcdefghij";
  out.insert(out.end(), text.begin(), text.end());
  put_u32le(out, 0);
  const std::string marker = "ADVINSTSFX";
  out.insert(out.end(), marker.begin(), marker.end());
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// The second argument is where reading ends, here the end of the whole file.
std::optional<AdvinstFooter> footer_of(const PeBytes& bytes) {
  MemorySource source(bytes);
  return read_advinst_footer(source, bytes.size());
}

// Four 16-byte entries show that the kind comes from the bytes, tried as they are and with all
// bits flipped. 'M' is 0x4D and is stored as 0xB2.
TEST(StubEndStructures, AdvinstFooterAndKinds) {
  PeBytes payload(64, 0x42);
  payload[0] = 'M';
  payload[1] = 'Z';
  // 16..31: inverted "MSCF"; 32..47: inverted "<?xml"; 48..63: neither way a kind
  for (size_t i = 16; i < 48; ++i) payload[i] = 0x9C;
  for (size_t i = 48; i < 64; ++i) payload[i] = 0x01;
  const std::string cab = "MSCF", xml = "<?xml";
  for (size_t i = 0; i < cab.size(); ++i) payload[16 + i] = static_cast<uint8_t>(~cab[i]);
  for (size_t i = 0; i < xml.size(); ++i) payload[32 + i] = static_cast<uint8_t>(~xml[i]);
  const std::vector<Entry> entries = {
      {0, 16, 0, u"a.exe"}, {0, 16, 16, u"b.cab"}, {2, 16, 32, u"c.xml"}, {0, 16, 48, u"d.bin"}};
  const auto footer = footer_of(advinst_file(payload, entries));
  ASSERT_TRUE(footer);
  EXPECT_EQ(footer->text, "footer text 0123456789abcdefghij");
  EXPECT_EQ(footer->first_value, 0x11u);
  EXPECT_EQ(footer->second_value, 1u);
  EXPECT_EQ(footer->table_offset, 64u);
  ASSERT_EQ(footer->entries.size(), 4u);
  EXPECT_EQ(footer->entries[0].name, "a.exe");
  EXPECT_EQ(footer->entries[0].first_value, 7u);
  EXPECT_EQ(footer->entries[0].second_value, 8u);
  // Entries a.exe and b.cab both have encoding 0 yet differ in the inverted flag, so that field
  // doesn't decide it.
  const std::vector<std::pair<std::string, bool>> kinds = {
      {"exe", false}, {"cab", true}, {"xml", true}, {"bin", false}};
  for (size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(footer->entries[i].kind, kinds[i].first) << i;
    EXPECT_EQ(footer->entries[i].inverted, kinds[i].second) << i;
  }
}

TEST(StubEndStructures, AdvinstFooterRules) {
  const PeBytes payload(64, 0x42);
  const std::vector<Entry> one = {{0, 16, 0, u"a"}};
  EXPECT_FALSE(footer_of(advinst_file(payload, one, 0)));
  EXPECT_FALSE(footer_of(advinst_file(payload, one, 10001)));
  // 10,000 is a valid count, but the table then runs out of entries.
  EXPECT_FALSE(footer_of(advinst_file(payload, one, 10000)));
  // All 10,000 entries cover the same first byte and have empty names, so neither overlap nor an
  // empty name is a reason to refuse.
  std::vector<Entry> many(10000, Entry{0, 1, 0, u""});
  EXPECT_TRUE(footer_of(advinst_file(payload, many)));
  // An entry ending exactly at the table offset is accepted; one byte further is not.
  EXPECT_TRUE(footer_of(advinst_file(payload, {{0, 64, 0, u"a"}})));
  EXPECT_FALSE(footer_of(advinst_file(payload, {{0, 65, 0, u"a"}})));
  // The one-byte entry fits easily, so the name of 1,025 units is what gets the file refused.
  EXPECT_FALSE(footer_of(advinst_file(payload, {{0, 1, 0, std::u16string(1025, u'x')}})));
  // The later of two markers is read: here a second footer after the first,
  // whose count is 0, rejects the file.
  const PeBytes first = advinst_file(payload, one);
  EXPECT_FALSE(footer_of(advinst_file(first, {}, 0)));
  // The reverse case: the inner file with count 0 is now mere payload, and the valid footer after
  // it is the one read.
  const auto later = footer_of(advinst_file(advinst_file(payload, one, 0), {{0, 16, 0, u"b"}}));
  ASSERT_TRUE(later);
  EXPECT_EQ(later->entries.at(0).name, "b");
  // The marker must lie at least 64 bytes into the window.
  PeBytes short_file = text_bytes("xxADVINSTSFX");
  EXPECT_FALSE(footer_of(short_file));
}

}  // namespace
}  // namespace tarnsight
