// The .wixburn section, the probe, the engine version and the container search.
#include "families/burn/section.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bundle_fixtures.h"
#include "families/burn/family.h"
#include "synthetic.h"

namespace tarnsight {
namespace {

using burn::BurnSection;
using burn::ContainerLocation;
using burn_test::open_bundle;
using burn_test::open_bytes;
using burn_test::packed_file;
using burn_test::SectionSpec;

// Checks the Burn readers against fixture bundles opened by name and against bundles built in
// memory. Both kinds end up as an OpenBundle, whose source and section list go to
// parse_burn_section; the parsed section then feeds the container search, while the probe and the
// version search take the source and the image directly. This helper flattens the parser's three
// outcomes, an error, no section or a section, into one string, so that a test can compare them in
// one line. Expected offsets are mostly computed from the sizes of the packed cabinets and of the
// engine, so they follow the fixtures when those are rebuilt.
std::string section_error(const burn_test::OpenBundle& b) {
  auto s = burn::parse_burn_section(b.source, b.image.sections);
  if (!s) return s.error().text();
  return *s ? "(section)" : "(no section)";
}

// For bundles whose section parses: both layers of the result, the success and the optional inside
// it, are dereferenced to reach the section. Container 0 is the UX container, and the returned
// list has one entry for each declared container, found or not.
std::vector<ContainerLocation> locations_of(const burn_test::OpenBundle& b) {
  auto s = burn::parse_burn_section(b.source, b.image.sections);
  EXPECT_TRUE(s && *s);
  return burn::find_container_cabinet(**s, b.source, b.image);
}

TEST(BurnSection, ReadsTheMinimalBundle) {
  const auto b = open_bundle("min-bundle.exe");
  auto parsed = burn::parse_burn_section(b.source, b.image.sections);
  ASSERT_TRUE(parsed && *parsed);
  const BurnSection& s = **parsed;
  const uint64_t ux = packed_file("ux.cab").size(), att = packed_file("att.cab").size();
  EXPECT_EQ(s.version, 2u);
  EXPECT_EQ(s.bundle_code, "{8C3E5F21-7A4B-4D6E-9F10-2B3C4D5E6F70}");
  EXPECT_EQ(s.container_sizes, (std::vector<uint32_t>{uint32_t(ux), uint32_t(att)}));
  // The stub and the two cabinets account for the whole file, so this fixture has no padding or
  // signature between its parts.
  EXPECT_EQ(s.stub_size + ux + att, b.source.len());
  EXPECT_EQ(s.container_format, 1u);
  EXPECT_EQ(s.signature_offset, 0u);
  // The section offset is a position in the file, taken from raw_offset, not an address in the
  // loaded image.
  EXPECT_EQ(s.section_offset, find_section(b.image.sections, ".wixburn")->raw_offset);
  EXPECT_EQ(burn_probe(b.source, b.image),
            fmt::format(".wixburn section at 0x{:X} with the Burn magic 0x00F14300 (2 containers)",
                        s.section_offset));
  const Evidence e = burn::section_evidence(s);
  EXPECT_EQ(e.source, ".wixburn section");
  EXPECT_EQ(e.offset, s.section_offset);
  // 48 bytes of fixed header and two container sizes of 4 bytes each: 48 + 2 * 4 = 56.
  EXPECT_EQ(e.length, 56u);
}

// The parser explains what is wrong with a header, while the probe answers nullopt for the same
// file, so a damaged section is not announced as Burn. The cases sit just past the limits: 47
// bytes where 48 are needed, a magic off by one, and 257 containers.
TEST(BurnSection, HeaderErrorsSilenceTheProbe) {
  const struct {
    const char* file;
    const char* error;
  } cases[] = {
      {"short-section.exe", ".wixburn section is only 47 bytes on disk (need at least 48)"},
      {"magic-bundle.exe", ".wixburn section magic is 0x00F14301, expected 0x00F14300"},
      {"count257-bundle.exe", ".wixburn section declares 257 containers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto b = open_bundle(c.file);
    EXPECT_EQ(section_error(b), c.error);
    EXPECT_EQ(burn_probe(b.source, b.image), std::nullopt);
  }
  // The other side of the limit: 256 containers still parse, and their sizes are all kept.
  const auto full = open_bundle("count256-bundle.exe");
  auto s = burn::parse_burn_section(full.source, full.image.sections);
  ASSERT_TRUE(s && *s);
  EXPECT_EQ((*s)->container_sizes.size(), 256u);

  // A PE without the section is a success holding an empty optional, not an error, and the probe
  // stays silent here too.
  testing::PeSpec plain = testing::basic_pe();
  testing::add_section(plain, ".text", 0x60000020, {0xC3});
  const auto none = open_bytes(testing::build_pe(plain));
  EXPECT_EQ(section_error(none), "(no section)");
  EXPECT_EQ(burn_probe(none.source, none.image), std::nullopt);
}

TEST(BurnSection, SectionCutByTheEndOfTheFile) {
  // The section claims 4096 bytes; the file ends 52 bytes into it.
  SectionSpec spec{{100, 200}};
  Bytes image = burn_test::synthetic_bundle(spec, {});
  auto b = open_bytes(image);
  const PeSection* ws = find_section(b.image.sections, ".wixburn");
  ASSERT_NE(ws, nullptr);
  // The section table follows the 4-byte PE signature, the 20-byte file header and the optional
  // header, which gives e_lfanew + 24 + optional_header_size. Its entries are 40 bytes long, and
  // the distance of ws from the start of the vector is the index of the entry.
  const size_t table = b.image.e_lfanew + 24 + b.image.optional_header_size;
  const size_t entry = table + 40 * static_cast<size_t>(ws - b.image.sections.data());
  // Offset 16 of a section entry is its size of raw data, so this raises the claim without adding
  // a byte to the file.
  testing::put_u32(image, entry + 16, 4096);
  // 52 bytes hold the 48-byte header and one container size, but two containers need 56. The error
  // has to quote the bytes present in the file, not the 4096 claimed.
  image.resize(ws->raw_offset + 52);
  EXPECT_EQ(section_error(open_bytes(image)),
            ".wixburn section declares 2 containers but holds only 52 bytes");
}

// The expected tails include both parentheses, so the number and the singular or plural form are
// checked together: "(1 container)" would not match a note ending in "1 containers)".
TEST(BurnSection, ProbeCountsContainers) {
  for (const auto& [sizes, tail] : {std::pair{std::vector<uint32_t>{7}, "(1 container)"},
                                    std::pair{std::vector<uint32_t>{7, 8, 9}, "(3 containers)"}}) {
    const auto b = open_bytes(burn_test::synthetic_bundle(SectionSpec{sizes}, {}));
    const auto note = burn_probe(b.source, b.image);
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->ends_with(tail)) << *note;
  }
}

// A section of no containers is the Burn engine alone: reported as that,
// with the section as evidence, and nothing said about payloads.
TEST(BurnSection, EngineWithNoBundleAttached) {
  // The engine's message, its zero byte and the version literal right behind it: the layout from
  // which the version search gets the "Built with" text expected below.
  const Bytes rdata = {'F', 'a', 'i', 'l', 'e', 'd', ' ', 't', 'o', ' ', 'g', 'e',
                       't', ' ', 'O', 'S', ' ', 'i', 'n', 'f', 'o', '.', 0,   '3',
                       '.', '1', '1', '.', '2', '.', '4', '5', '1', '6', 0};
  const auto b = open_bytes(burn_test::synthetic_bundle(SectionSpec{{}}, {}, rdata));
  auto parsed = burn::parse_burn_section(b.source, b.image.sections);
  ASSERT_TRUE(parsed && *parsed);
  EXPECT_TRUE((*parsed)->container_sizes.empty());
  const uint64_t at = (*parsed)->section_offset;
  EXPECT_EQ(burn_probe(b.source, b.image),
            fmt::format(".wixburn section at 0x{:X} with the Burn magic 0x00F14300 and no "
                        "containers (a Burn engine with no bundle attached)",
                        at));

  const burn_test::Analysed a = burn_test::analyse_bytes(b);
  ASSERT_TRUE(a.result) << a.result.error();
  const Report& r = a.report;
  EXPECT_EQ(r.kind.id, "burn-engine");
  EXPECT_EQ(r.kind.label, "WiX Burn engine (no bundle attached)");
  EXPECT_EQ(r.kind.built_with, "WiX Toolset 3.11.2.4516 (Burn engine)");
  ASSERT_EQ(r.kind.evidence.size(), 1u);
  EXPECT_EQ(r.kind.evidence[0].source, ".wixburn section");
  EXPECT_EQ(r.kind.evidence[0].offset, at);
  // With no container sizes behind it, the evidence is the fixed header alone, 48 bytes.
  EXPECT_EQ(r.kind.evidence[0].length, 48u);
  EXPECT_EQ(r.kind.evidence[0].raw, "magic 0x00F14300, section version 2, 0 containers");
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0].title, "No bundle is attached to this Burn engine");
  ASSERT_EQ(r.facts.size(), 2u);
  EXPECT_EQ(r.facts[0].label, "Containers");
  EXPECT_EQ(r.facts[0].value, "0");
  EXPECT_EQ(r.facts[1].label, "Built with");
  EXPECT_TRUE(r.payloads.empty());
  EXPECT_TRUE(r.changes.empty());
  ASSERT_EQ(r.tabs.size(), 1u);
  EXPECT_EQ(r.tabs[0].id, "bundle");

  // The id is well formed; it is refused because container 0, which would be the UX container, is
  // not declared.
  EXPECT_EQ(burn_extract(b.source, b.image, "burn:ux:0", 1 << 20).error(),
            "the bundle has no container 0");
}

// Exactly four groups of digits with single dots between them and nothing around them. The lists
// also fix the length of a group: 99999 and 12345 pass with five digits, 123456 fails with six.
TEST(BurnSection, DottedVersions) {
  for (const char* yes : {"3.11.2.4516", "0.0.0.0", "12345.1.2.99999"}) {
    EXPECT_TRUE(burn::is_dotted_version(yes)) << yes;
  }
  for (const char* no :
       {"1.2.3", "1.2.3.123456", "1.2.3.4a", "1.2.3.4.5", "1..2.3", "", "a.b.c.d", " 1.2.3.4"}) {
    EXPECT_FALSE(burn::is_dotted_version(no)) << no;
  }
}

TEST(BurnSection, EngineVersionAnchors) {
  using namespace std::string_literals;
  // "WiX Burn" in UTF-16LE with a two-byte terminator. The s suffix keeps the embedded zeros;
  // built from a plain literal, the string would end after the W.
  const std::string wix = "W\0i\0X\0 \0B\0u\0r\0n\0\0\0"s;
  // Where a digit follows an escape, the literal is split in two: "\04" would be read as one octal
  // character and "\xCC3" as a longer hex escape. Keep the splits when adding a case. The rows
  // cover filler between an anchor and its version, a version too far behind its anchor, the
  // fallback to a lone literal, and the order of the anchors.
  const struct {
    std::string rdata;
    // Without a value the search has to come back empty, and the source beside it is not compared.
    std::optional<std::string> version;
    std::string_view source;
  } cases[] = {
      {"Failed to get OS info.\0\xCC\xCC\xCC"
       "3.11.2.4516\0"s,
       "3.11.2.4516", "version literal next to the engine's 'Failed to get OS info.' message"},
      {"Failed to get OS info.\0\xCCnot a version\0"s + wix +
           "\0\xCC"
           "3.14.0.1\0"s,
       "3.14.0.1", "version literal next to the engine's 'WiX Burn' name"},
      {"Failed to initialize core.\0\0"
       "4.0.5.9"s,
       "4.0.5.9", "version literal next to the engine's 'Failed to initialize core.' message"},
      {"Failed to get OS info.\0"s + std::string(48, '\xCC') + "9.9.9.9\0"s, std::nullopt, ""},
      {"x\0"
       "1.2.3.4\0y\0"
       "1.2.3.4\0"s,
       "1.2.3.4", "the only dotted version literal in the engine"},
      {"x\0"
       "1.2.3.4\0y\0"
       "1.2.3.5\0"s,
       std::nullopt, ""},
      {"x\0"
       "1.2.3.4"s +
           std::string(20, '5') + "\0"s,
       std::nullopt, ""},
      // The first anchor wins wherever it lies; without its version the
      // others are taken in their order, not in the file's.
      {"Failed to initialize core.\0\0"
       "4.0.5.9\0Failed to get OS info.\0"
       "3.1.1.1\0"s,
       "3.1.1.1", "version literal next to the engine's 'Failed to get OS info.' message"},
      {wix + "5.5.5.5\0Failed to get OS info.\0\xCCnone\0Failed to initialize core.\0"
             "6.6.6.6\0"s,
       "6.6.6.6", "version literal next to the engine's 'Failed to initialize core.' message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rdata);
    const Bytes rdata(c.rdata.begin(), c.rdata.end());
    const auto b = open_bytes(burn_test::synthetic_bundle(SectionSpec{{1}}, {}, rdata));
    const auto v = burn::find_engine_version(b.source, b.image);
    ASSERT_EQ(v.has_value(), c.version.has_value());
    if (!v) continue;
    EXPECT_EQ(v->text, *c.version);
    EXPECT_EQ(v->source, c.source);
    const auto& bytes = b.source.bytes();
    // find returns the first occurrence in the file, so for the literal that is there twice the
    // reported offset has to be that of the first copy.
    EXPECT_EQ(v->offset, std::string(bytes.begin(), bytes.end()).find(*c.version));
  }
}

// The engine is searched in 64 KiB pieces: an anchor, or the version after
// it, that straddles the end of a piece is found all the same, at every
// place around the boundary.
TEST(BurnSection, EngineVersionAcrossPieces) {
  using namespace std::string_literals;
  // 26 characters and two zero bytes, 28 in all; the arithmetic below counts on the version
  // starting right after them.
  const std::string anchor = "Failed to initialize core.\0\0"s;
  const auto open_with = [](const std::string& rdata) {
    return open_bytes(
        burn_test::synthetic_bundle(SectionSpec{{1}}, {}, Bytes(rdata.begin(), rdata.end())));
  };
  // A first bundle with a known text as its .rdata shows at which file offset that section's
  // contents begin. The loop relies on that offset staying the same when the contents grow.
  const std::string marker = "rdata starts here";
  const auto probe = open_with(marker);
  const auto& probe_bytes = probe.source.bytes();
  const size_t rdata = std::string(probe_bytes.begin(), probe_bytes.end()).find(marker);
  ASSERT_NE(rdata, std::string::npos);
  // Keeps the unsigned subtraction below from wrapping: it takes 28 + 8 = 36 from the room left
  // before 65536, and this guarantees more than 64.
  ASSERT_LT(rdata, 65536u - 64);
  // At this padding the anchor and the 8 bytes of the version with its zero end exactly at file
  // offset 65536. The loop then moves them on one byte at a time for 28 + 16 = 44 steps. After 8
  // the version starts the new piece, after 36 the anchor does, and the last step puts the anchor
  // 7 bytes past the boundary.
  const size_t first = 65536 - rdata - anchor.size() - 8;
  for (size_t pad = first; pad < first + anchor.size() + 16; ++pad) {
    SCOPED_TRACE(pad);
    const auto b = open_with(std::string(pad, 'p') + anchor + "4.0.5.9\0"s);
    const auto v = burn::find_engine_version(b.source, b.image);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->text, "4.0.5.9");
    EXPECT_EQ(v->offset, rdata + pad + anchor.size());
    EXPECT_EQ(v->source,
              "version literal next to the engine's 'Failed to initialize core.' message");
  }
}

// A source that counts the bytes asked of it.
class CountedBytes final : public ByteSource {
 public:
  explicit CountedBytes(const ByteSource& inner) : inner_(inner) {}
  uint64_t len() const override { return inner_.len(); }
  // Adds what the inner read returned, so a short read counts for less than its buffer and a
  // failed one for nothing.
  IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> buffer) const override {
    auto n = inner_.read_at(offset, buffer);
    if (n) bytes += *n;
    return n;
  }
  // Mutable because read_at is const in the interface and still has to count.
  mutable uint64_t bytes = 0;

 private:
  // Held by reference, so the wrapped source has to outlive this object.
  const ByteSource& inner_;
};

// The search ends at the first anchor whose version reads: an engine with it
// in its first piece is read no further, however large it is; without it, the
// engine is read once for that anchor and once more for the others.
TEST(BurnSection, EngineVersionReadsUpToItsAnchor) {
  using namespace std::string_literals;
  // Makes the engine longer than four pieces of 64 KiB (262144 bytes), so that reading on past the
  // first piece shows in the count.
  const std::string tail(300000, 'p');
  // The first limit is one piece and 48 bytes, which a second full piece would break. The second
  // limit is 800000: two passes over an engine of a little more than 300000 bytes fit, three would
  // need over 900000.
  for (const auto& [rdata, most] :
       {std::pair{"Failed to get OS info.\0"s + "3.11.2.4516\0"s + tail, uint64_t{65536 + 48}},
        std::pair{"Failed to initialize core.\0"s + "3.11.2.4516\0"s + tail,
                  uint64_t{2 * 400000}}}) {
    const auto b = open_bytes(
        burn_test::synthetic_bundle(SectionSpec{{1}}, {}, Bytes(rdata.begin(), rdata.end())));
    // Without the filler inside the image the limits would hold trivially, so the size is checked
    // before the reads are counted.
    ASSERT_GT(b.image.image_end, tail.size());
    const CountedBytes counted(b.source);
    const auto v = burn::find_engine_version(counted, b.image);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->text, "3.11.2.4516");
    EXPECT_LE(counted.bytes, most);
  }
}

// The four fixtures yield the same version, so it is the source text that tells which way of
// finding it was taken.
TEST(BurnSection, EngineVersionOfTheFixtures) {
  const struct {
    const char* file;
    std::string_view source;
  } cases[] = {
      {"min-bundle.exe", "version literal next to the engine's 'Failed to get OS info.' message"},
      {"core-anchor.exe",
       "version literal next to the engine's 'Failed to initialize core.' message"},
      {"wix-anchor.exe", "version literal next to the engine's 'WiX Burn' name"},
      {"literal-bundle.exe", "the only dotted version literal in the engine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto b = open_bundle(c.file);
    const auto v = burn::find_engine_version(b.source, b.image);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->text, "3.11.2.4516");
    EXPECT_EQ(v->source, c.source);
  }
}

TEST(BurnSection, ContainerSearchOfTheFixtures) {
  const uint64_t ux = packed_file("ux.cab").size(), att = packed_file("att.cab").size();
  const auto min = open_bundle("min-bundle.exe");
  // The stub's length is what remains of the file without its two cabinets. The fixtures opened
  // further down are checked against the offsets derived from it, so they have to share this stub
  // and this UX cabinet.
  const uint64_t stub = min.source.len() - ux - att;
  // Rounds up to a multiple of 8: an end of 13 gives 20 / 8 * 8 = 16, and an end of 16 stays 16.
  const uint64_t ux_end = stub + ux, aligned = (ux_end + 7) / 8 * 8;
  // If the UX container ended on a multiple of 8, "right after" and "8-byte aligned" would be one
  // place and the padded fixture would prove nothing.
  ASSERT_NE(ux_end, aligned);

  auto l = locations_of(min);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].offset, stub);
  EXPECT_EQ(l[0].note, fmt::format("cabinet header at the end of the {}-byte engine stub (0x{:X})",
                                   stub, stub));
  EXPECT_EQ(l[1].offset, ux_end);
  EXPECT_EQ(l[1].note,
            fmt::format("cabinet header at 0x{:X}, right after the UX container", ux_end));
  EXPECT_EQ(l[1].size, att);

  l = locations_of(open_bundle("pad8-bundle.exe"));
  EXPECT_EQ(
      l[1].note,
      fmt::format("cabinet header at 0x{:X}, after the UX container (8-byte aligned)", aligned));

  const auto cert = open_bundle("cert-bundle.exe");
  ASSERT_TRUE(cert.image.certificate);
  // The certificate starts 5 bytes past the UX container, so container 1 is at neither of the two
  // simpler places and has to be looked for behind the signature.
  EXPECT_EQ(cert.image.certificate->offset, ux_end + 5);
  const uint64_t cert_end = cert.image.certificate->offset + cert.image.certificate->size;
  l = locations_of(cert);
  EXPECT_EQ(l[1].offset, cert_end);
  EXPECT_EQ(l[1].note,
            fmt::format("cabinet header at 0x{:X}, after the engine's signature", cert_end));

  // When no place fits, the note lists the places tried with the reason for each: at the first,
  // the cabinet's own size is one byte more than the section's; at the aligned one, a container of
  // the declared size would reach past the end of the file.
  const auto bad_size = open_bundle("cabsize-bundle.exe");
  l = locations_of(bad_size);
  EXPECT_EQ(l[1].offset, std::nullopt);
  EXPECT_EQ(l[1].note,
            fmt::format("(no matching cabinet header found; tried 0x{:X} (right after the UX "
                        "container): cabinet says {} bytes, section says {}; 0x{:X} (after the UX "
                        "container (8-byte aligned)): 0x{:X} bytes would run past the end of the "
                        "file (0x{:X}))",
                        ux_end, att + 1, att, aligned, att, bad_size.source.len()));

  const auto many = open_bundle("count256-bundle.exe");
  l = locations_of(many);
  ASSERT_EQ(l.size(), 256u);
  const uint64_t len = many.source.len();
  // Container 2 would begin exactly at the end of the file, which already counts as outside it.
  EXPECT_EQ(l[2].note,
            fmt::format("not in this file: it ends at 0x{:X}, before the container would "
                        "start (0x{:X})",
                        len, len));
  // 256 sizes of 32 bits add up to less than 2^40, so this start is no sum. It is the largest
  // signed 64-bit value, used once an earlier container has not been found.
  EXPECT_EQ(l[255].note, fmt::format("not in this file: it ends at 0x{:X}, before the container "
                                     "would start (0x7FFFFFFFFFFFFFFF)",
                                     len));
}

TEST(BurnSection, ContainerSearchRules) {
  const Bytes ux = burn_test::small_cabinet({{"0", "<BurnManifest/>"}});
  const Bytes att = burn_test::small_cabinet({{"a0", "package bytes"}});
  const Bytes junk(16, 0xEE);

  // The engine's original signature ends where container 1 starts.
  SectionSpec spec{{uint32_t(ux.size()), uint32_t(att.size())}};
  // Measured before the signature fields are filled in; they have a fixed width, so setting them
  // does not change the engine's length.
  const size_t stub = burn_test::engine_size(spec);
  spec.signature_offset = static_cast<uint32_t>(stub + ux.size());
  spec.signature_size = static_cast<uint32_t>(junk.size());
  // UX cabinet, 16 bytes in place of a signature, container 1. The section's signature offset and
  // size lead to the end of those bytes.
  Bytes tail = ux;
  tail.insert(tail.end(), junk.begin(), junk.end());
  tail.insert(tail.end(), att.begin(), att.end());
  auto l = locations_of(open_bytes(burn_test::synthetic_bundle(spec, tail)));
  EXPECT_EQ(l[1].note,
            fmt::format("cabinet header at 0x{:X}, after the engine's original signature",
                        stub + ux.size() + junk.size()));

  // No UX cabinet where the stub ends; a lost container 1 sends container 2
  // to the far end of the address space.
  SectionSpec three{{uint32_t(ux.size()), 40, 50}};
  const size_t stub3 = burn_test::engine_size(three);
  // 200 equal bytes contain no cabinet signature, so the search fails at whatever place it looks.
  const Bytes file = burn_test::synthetic_bundle(three, Bytes(200, 0xAB));
  l = locations_of(open_bytes(file));
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].offset, std::nullopt);
  EXPECT_EQ(l[0].note, fmt::format("no cabinet at 0x{:X}: no 'MSCF' signature", stub3));
  // Container 1 is still searched for after container 0 was not found, as its places follow from
  // the stub and the declared UX size. Just the start of the note is compared.
  EXPECT_TRUE(l[1].note.starts_with("(no matching cabinet header found; tried ")) << l[1].note;
  EXPECT_EQ(l[2].note,
            fmt::format("not in this file: it ends at 0x{:X}, before the container would start "
                        "(0x7FFFFFFFFFFFFFFF)",
                        file.size()));
}

}  // namespace
}  // namespace tarnsight
