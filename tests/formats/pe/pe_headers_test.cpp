/*
 * Checks that PE headers are parsed into a PeImage with the right fields, file ranges and address
 * mapping. The synthetic tests edit a PeSpec, let build_pe turn it into bytes, parse those bytes
 * and compare the result, while the first two tests parse fixture files. A spec can state counts
 * and sizes that disagree with its real contents, which is how most of the broken inputs are made.
 * RVA lookups and name reads work from an already parsed PeImage, so their tests parse first and
 * then query that image, with a source over the same bytes where data is read.
 */
#include <gtest/gtest.h>

#include "formats/pe/pe.h"
#include "pe_test_util.h"

namespace tarnsight {
namespace {

using testing::basic_pe;
using testing::build_pe;
using testing::CountingSource;
using testing::PeBytes;
using testing::PeSpec;
using testing::put_u32;

// Uses EXPECT rather than ASSERT because ASSERT can only return from void functions. After a
// failed parse the caller gets an empty PeImage, so its own checks fail too instead of reading an
// absent value. The error text is evaluated only on failure.
PeImage parse_ok(const PeBytes& bytes) {
  MemorySource src(bytes);
  auto image = parse_pe_headers(src);
  EXPECT_TRUE(image) << image.error().text();
  return image ? *image : PeImage{};
}

TEST(PeHeaders, ReadsMakensisImages) {
  struct Case {
    const char* file;
    uint16_t machine;
    bool plus;
    size_t sections;
  };
  for (const Case& c :
       {Case{"nsis-x86.exe", 0x14C, false, 7}, Case{"nsis-x64.exe", 0x8664, true, 9}}) {
    SCOPED_TRACE(c.file);
    auto src = testing::open_pe_fixture(c.file);
    auto image = parse_pe_headers(src);
    ASSERT_TRUE(image) << image.error().text();
    EXPECT_EQ(image->file_size, src.len());
    EXPECT_EQ(image->machine, c.machine);
    EXPECT_EQ(image->pe32_plus, c.plus);
    EXPECT_EQ(image->sections.size(), c.sections);
    EXPECT_EQ(image->data_directories.size(), 16u);
    EXPECT_EQ(image->subsystem, 2);
    // 0x2000 is the DLL flag in the COFF characteristics; the installers are executables, so it
    // must be clear.
    EXPECT_EQ(image->characteristics & 0x2000, 0);
    EXPECT_FALSE(image->certificate);
    EXPECT_FALSE(image->after_certificate);
    EXPECT_EQ(image->sections[0].name, ".text");
    // The installer data follows the image.
    EXPECT_LT(image->image_end, image->file_size);
    EXPECT_EQ(image->overlay,
              (PeOverlay{true, image->image_end, image->file_size - image->image_end}));
    // Recomputes the image end independently: the larger of the header size and the furthest end
    // of raw data. Sections without raw data are skipped because their raw offset carries no
    // meaning, and the sum is widened to 64 bits so that offset plus size cannot wrap.
    uint64_t end = image->size_of_headers;
    for (const PeSection& s : image->sections) {
      if (s.raw_size) end = std::max<uint64_t>(end, uint64_t{s.raw_offset} + s.raw_size);
    }
    EXPECT_EQ(image->image_end, end);
  }
  auto x86 = testing::open_pe_fixture("nsis-x86.exe");
  auto image = parse_pe_headers(x86);
  ASSERT_TRUE(image);
  auto bss = std::find_if(image->sections.begin(), image->sections.end(),
                          [](const PeSection& s) { return s.name == ".bss"; });
  // Stops before the iterator is dereferenced if the section is missing. Its raw size of 0 also
  // shows that the fixture really exercises the skip in the loop above.
  ASSERT_NE(bss, image->sections.end());
  EXPECT_EQ(bss->raw_size, 0u);
}

TEST(PeHeaders, SignedImagesLocateCertificateAndTrailingBytes) {
  auto plain_src = testing::open_pe_fixture("nsis-x86.exe");
  auto signed_src = testing::open_pe_fixture("nsis-x86-signed.exe");
  auto tail_src = testing::open_pe_fixture("nsis-x86-signed-tail.exe");
  auto plain = parse_pe_headers(plain_src);
  auto sig = parse_pe_headers(signed_src);
  auto tail = parse_pe_headers(tail_src);
  // All three results are dereferenced below, so the test must stop here if one of them failed.
  ASSERT_TRUE(plain && sig && tail);

  ASSERT_TRUE(sig->certificate);
  EXPECT_EQ(sig->certificate->offset + sig->certificate->size, sig->file_size);
  EXPECT_FALSE(sig->after_certificate);
  // The certificate lies outside the sections' raw data, so adding it must not move the image end.
  // The overlay then runs from that end up to the certificate, not to the end of the file.
  EXPECT_EQ(sig->image_end, plain->image_end);
  EXPECT_TRUE(sig->overlay.present);
  EXPECT_EQ(sig->overlay.start, sig->image_end);
  EXPECT_EQ(sig->overlay.start + sig->overlay.length, sig->certificate->offset);

  EXPECT_EQ(tail->certificate, sig->certificate);
  EXPECT_EQ(tail->overlay, sig->overlay);
  ASSERT_TRUE(tail->after_certificate);
  // The third fixture carries 100 extra bytes behind the certificate. They are reported as a range
  // of their own, while certificate and overlay stay equal to those of the file without them.
  EXPECT_EQ(*tail->after_certificate,
            (PeByteRange{sig->certificate->offset + sig->certificate->size, 100}));
  EXPECT_EQ(tail->after_certificate->start + 100, tail->file_size);
}

// A small well-formed PE32 image with one section, for the cases below.
PeSpec one_section() {
  PeSpec spec = basic_pe();
  testing::add_section(spec, ".text", 0x60000020, PeBytes(0x300, 0x90));
  return spec;
}

// Each case is built to fail one particular check, mostly by missing a limit by one, and the exact
// text shows which check fired. The read count bounds the work done on a file that is going to be
// rejected.
TEST(PeHeaders, MalformedHeadersFailWithExactMessagesInFourReads) {
  struct Case {
    const char* what;
    PeBytes bytes;
    const char* message;
  };
  std::vector<Case> cases;
  {
    // One byte short of the 64-byte DOS header. The MZ mark is present, so the length alone causes
    // the failure.
    PeBytes b(63, 0);
    b[0] = 'M', b[1] = 'Z';
    cases.push_back({"63 bytes", b, "no MZ header"});
  }
  cases.push_back({"no MZ", PeBytes(4096, 0), "no MZ header"});
  // Makes a file that is zero apart from MZ and the e_lfanew field at offset 60, so parsing can
  // get no further than the missing PE signature.
  const auto with_lfanew = [](uint32_t v, size_t size) {
    PeBytes b(size, 0);
    b[0] = 'M', b[1] = 'Z';
    put_u32(b, 60, v);
    return b;
  };
  // 63 would place the PE header inside the 64-byte DOS header, one byte below the lowest value
  // accepted.
  cases.push_back({"e_lfanew 63", with_lfanew(63, 4096), "e_lfanew 0x3F out of range"});
  cases.push_back(
      {"e_lfanew past 256 MiB", with_lfanew(268435457, 4096), "e_lfanew 0x10000001 out of range"});
  // The signature takes 4 bytes and the COFF header 20, so 24 bytes are needed at 0x80. With 23
  // the offset is out of range; with 24, in the next case, the check passes and the zero bytes
  // fail as a signature.
  cases.push_back(
      {"COFF header past the end", with_lfanew(0x80, 0x80 + 23), "e_lfanew 0x80 out of range"});
  cases.push_back({"no signature", with_lfanew(0x80, 0x80 + 24), "no PE signature"});
  {
    // e_lfanew + 24 is exactly the file size.
    PeSpec spec = basic_pe();
    spec.optional_header_size = 0;
    PeBytes b = build_pe(spec);
    b.resize(0x80 + 24);
    cases.push_back(
        {"headers end at the file end, no optional header", b, "optional header missing"});
    // 0x80 + 24 is 0x98, which is both where the optional header starts and where the file ends. A
    // declared size of 224 (0xE0) therefore fails on the read, whereas size 0 above was refused
    // before anything was read there.
    spec.optional_header_size = 224;
    b = build_pe(spec);
    b.resize(0x80 + 24);
    cases.push_back({"headers end at the file end", b,
                     "0xE0 bytes at 0x98 run past the end of the file (0x98)"});
  }
  {
    PeSpec spec = one_section();
    // Overrides only the count in the header; the file still has one section. The message names
    // the count, so the limit is applied before the table's size is compared with the file.
    spec.section_count = 97;
    cases.push_back({"97 sections", build_pe(spec), "97 sections (limit 96)"});
    spec.section_count = 0xFFFF;
    cases.push_back({"65535 sections", build_pe(spec), "65535 sections (limit 96)"});
  }
  // Neither size has room for the two-byte magic, so the header counts as missing rather than
  // truncated.
  for (uint16_t size : {0, 1}) {
    PeSpec spec = one_section();
    spec.optional_header_size = size;
    cases.push_back({"tiny optional header", build_pe(spec), "optional header missing"});
  }
  {
    PeSpec spec = one_section();
    // The fixed part before the data directories is 96 bytes in PE32 and 112 in PE32+. Both cases
    // are one byte short, which also shows that the minimum depends on the magic.
    spec.optional_header_size = 95;
    cases.push_back({"PE32 header of 95", build_pe(spec), "optional header truncated"});
    spec = basic_pe(true);
    spec.optional_header_size = 111;
    cases.push_back({"PE32+ header of 111", build_pe(spec), "optional header truncated"});
    spec = one_section();
    spec.optional_header_size = 4097;
    cases.push_back(
        {"header of 4097", build_pe(spec), "refusing a 4097-byte read at 0x98 (limit 4096)"});
    spec = one_section();
    spec.magic = 0x107;
    cases.push_back({"ROM magic", build_pe(spec), "optional header magic 0x107"});
  }
  {
    PeSpec spec = one_section();
    PeBytes b = build_pe(spec);
    // The section table starts at 0x80 + 24 + 224 = 0x178. Twenty more bytes put the file end at
    // 0x18C, too early for the 40 (0x28) bytes of one entry.
    b.resize(0x80 + 24 + 224 + 20);  // half a section entry
    cases.push_back(
        {"section table cut", b, "0x28 bytes at 0x178 run past the end of the file (0x18C)"});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CountingSource src(c.bytes);
    auto image = parse_pe_headers(src);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().text(), c.message);
    EXPECT_LE(src.reads, 4);
  }
}

TEST(PeHeaders, SectionAndDirectoryCounts) {
  PeSpec spec = basic_pe();
  // 96 entries of 40 bytes are 0xF00 bytes, and the table starts at 0x178, so it ends at 0x1078.
  // The 0x400 bytes of headers used elsewhere would not hold it.
  spec.size_of_headers = 0x1200;  // room for the section table
  for (int i = 0; i < 96; ++i)
    testing::add_section(spec, "s" + std::to_string(i), 0x40000040, PeBytes(1, 1));
  CountingSource src(build_pe(spec));
  auto image = parse_pe_headers(src);
  ASSERT_TRUE(image) << image.error().text();
  EXPECT_EQ(image->sections.size(), 96u);
  EXPECT_EQ(image->sections[95].name, "s95");
  // A full parse takes exactly four reads even with the largest allowed section count, so the
  // table must be fetched in one read and not entry by entry.
  EXPECT_EQ(src.reads, 4);

  struct Case {
    uint16_t magic;
    uint32_t count;
    std::optional<uint16_t> size;
    size_t expected;
  };
  // The expected count is the smallest of the declared count, 16, and the whole 8-byte entries
  // that fit after the fixed part. For PE32, size 100 leaves 4 bytes and no entry, and 104 leaves
  // exactly one; for PE32+, 127 leaves 15 bytes, so one. Size 4096 is the largest that may be read
  // and has room for 500, but 16 is still the cap.
  for (const Case& c :
       {Case{0x10B, 0x1000, {}, 16}, Case{0x20B, 0x1000, {}, 16}, Case{0x10B, 5, {}, 5},
        Case{0x10B, 0, {}, 0}, Case{0x10B, 16, 100, 0}, Case{0x10B, 16, 104, 1},
        Case{0x20B, 16, 127, 1}, Case{0x10B, 16, 4096, 16}}) {
    SCOPED_TRACE(::testing::PrintToString(c.size) + " " + std::to_string(c.count));
    PeSpec d = basic_pe(c.magic == 0x20B);
    d.number_of_rva_and_sizes = c.count;
    d.optional_header_size = c.size;
    // Gives every entry a distinct value so that the last one parsed reveals its index: with five
    // directories it must be {0x500, 5}. A start at the wrong offset would shift the values.
    for (uint32_t i = 0; i < 16; ++i) d.directories[i] = {0x100 * (i + 1), i + 1};
    PeImage image = parse_ok(build_pe(d));
    ASSERT_EQ(image.data_directories.size(), c.expected);
    // back() on an empty vector is undefined, so the cases that expect no directories stop at the
    // size check.
    if (c.expected) {
      EXPECT_EQ(image.data_directories.back(),
                (PeDataDirectory{0x100 * uint32_t(c.expected), uint32_t(c.expected)}));
    }
  }
}

TEST(PeHeaders, ReadsHeaderFields) {
  PeSpec spec = basic_pe(true);
  spec.timestamp = 0x12345678;
  spec.entry_point = 0x1234;
  // Needs more than 32 bits, so it fails if the PE32+ base is read as a four-byte field.
  spec.image_base = 0x0000000140000000ull;
  spec.subsystem = 3;
  spec.dll_characteristics = 0x8160;
  spec.characteristics = 0x2022;
  // The byte 0xFF is not valid UTF-8. The parsed name must hold U+FFFD in its place, which is EF
  // BF BD in UTF-8, so section names are valid text whatever the file contains.
  testing::add_section(spec, "\xff.text", 0x60000020, PeBytes(0x10, 1));
  PeImage image = parse_ok(build_pe(spec));
  EXPECT_EQ(image.e_lfanew, 0x80u);
  EXPECT_EQ(image.timestamp, 0x12345678u);
  EXPECT_EQ(image.entry_point, 0x1234u);
  EXPECT_EQ(image.image_base, 0x140000000ull);
  EXPECT_EQ(image.subsystem, 3);
  EXPECT_EQ(image.dll_characteristics, 0x8160);
  EXPECT_EQ(image.characteristics, 0x2022);
  // 112 fixed bytes plus 16 directories of 8 bytes.
  EXPECT_EQ(image.optional_header_size, 240u);
  EXPECT_EQ(image.size_of_headers, 0x400u);
  ASSERT_EQ(image.sections.size(), 1u);
  EXPECT_EQ(image.sections[0],
            (PeSection{"\xEF\xBF\xBD.text", 0x1000, 0x10, 0x400, 0x200, 0x60000020}));
}

TEST(PeHeaders, ImageEndOverlayAndCertificateCases) {
  // Headers end at 0x400; one section of raw data 0x400..0x600.
  const auto image_for = [](auto edit) {
    PeSpec spec = one_section();
    // one_section supplies 0x300 bytes; trimming them to 0x200 makes the file exactly 0x600 bytes
    // long. The edit runs after this and before the build, so a case can override any of it.
    spec.sections[0].raw_size = 0x200;
    spec.sections[0].data.resize(0x200);
    edit(spec);
    return parse_ok(build_pe(spec));
  };

  // No certificate, nothing after the image.
  PeImage plain = image_for([](PeSpec&) {});
  EXPECT_EQ(plain.image_end, 0x600u);
  EXPECT_EQ(plain.overlay, (PeOverlay{false, 0x600, 0}));

  // An empty section with a huge raw offset does not move the image end.
  PeImage empty = image_for([](PeSpec& s) {
    s.sections.push_back({".bss", 0x2000, 0x1000, 0xFFFFFF00, 0, 0xC0000080, {}});
  });
  EXPECT_EQ(empty.image_end, 0x600u);
  // With no raw data at all the image ends with the headers.
  PeImage none = image_for([](PeSpec& s) {
    s.sections[0].raw_size = 0;
    s.sections[0].raw_offset = 0x7FFFFFFF;
    s.sections[0].data.clear();
    s.tail = PeBytes(0x200, 0);
  });
  EXPECT_EQ(none.image_end, 0x400u);
  EXPECT_EQ(none.overlay, (PeOverlay{true, 0x400, 0x200}));

  // Truncated: the section claims more than the file holds.
  PeImage cut = image_for([](PeSpec& s) { s.sections[0].raw_size = 0x10000; });
  // The image end is what the section claims, 0x400 + 0x10000, even though the file stops at
  // 0x600. The overlay start is held to the file size instead, so that it never points outside the
  // file.
  EXPECT_EQ(cut.image_end, 0x10400u);
  EXPECT_EQ(cut.overlay, (PeOverlay{false, cut.file_size, 0}));

  struct Cert {
    const char* what;
    uint32_t offset, size;
    size_t tail;
    std::optional<PeCertificate> cert;
    PeOverlay overlay;
    std::optional<PeByteRange> after;
  };
  // Files are 0x600 bytes of image plus `tail` bytes.
  for (const Cert& c : {
           // With the 0x100-byte tail these files are 0x700 bytes long. A zero offset, a zero size
           // or an offset at or past 0x700 means no certificate, and the whole tail is overlay.
           // Otherwise the overlay ends where the certificate starts, unless that lies inside the
           // image: 0x680 leaves 0x600 to 0x680, while 0x500 leaves the overlay whole. A size past
           // the end is reported unclamped, with no range after it.
           Cert{"overlay only", 0, 0, 0x100, {}, {true, 0x600, 0x100}, {}},
           Cert{"offset 0", 0, 0x80, 0x100, {}, {true, 0x600, 0x100}, {}},
           Cert{"size 0", 0x680, 0, 0x100, {}, {true, 0x600, 0x100}, {}},
           Cert{"offset at the file end", 0x700, 0x10, 0x100, {}, {true, 0x600, 0x100}, {}},
           Cert{"offset past the end", 0x900, 0x10, 0x100, {}, {true, 0x600, 0x100}, {}},
           Cert{"inside the image",
                0x500,
                0x80,
                0x100,
                PeCertificate{0x500, 0x80},
                {true, 0x600, 0x100},
                {}},
           Cert{"ends at the file end",
                0x680,
                0x80,
                0x100,
                PeCertificate{0x680, 0x80},
                {true, 0x600, 0x80},
                {}},
           Cert{"right after the image",
                0x600,
                0x100,
                0x100,
                PeCertificate{0x600, 0x100},
                {false, 0x600, 0},
                {}},
           Cert{"bytes after it",
                0x600,
                0x80,
                0x100,
                PeCertificate{0x600, 0x80},
                {false, 0x600, 0},
                PeByteRange{0x680, 0x80}},
           Cert{"size past the end",
                0x680,
                0x1000,
                0x100,
                PeCertificate{0x680, 0x1000},
                {true, 0x600, 0x80},
                {}},
       }) {
    SCOPED_TRACE(c.what);
    PeImage image = image_for([&](PeSpec& s) {
      // Directory 4 is the certificate table. Unlike the other directories it holds a file offset,
      // not an RVA, so the values are compared directly with positions in the file.
      s.directories[4] = {c.offset, c.size};
      s.tail = PeBytes(c.tail, 0xEE);
    });
    EXPECT_EQ(image.certificate, c.cert);
    EXPECT_EQ(image.overlay, c.overlay);
    EXPECT_EQ(image.after_certificate, c.after);
  }

  // Fewer than five directories: no certificate whatever entry 4 would say.
  PeImage short_dirs = image_for([](PeSpec& s) {
    s.number_of_rva_and_sizes = 4;
    // With a full directory table this entry would claim the entire tail as certificate, so an
    // overlay covering all 0x80 bytes proves that it was ignored.
    s.directories[4] = {0x600, 0x80};
    s.tail = PeBytes(0x80, 0);
  });
  EXPECT_FALSE(short_dirs.certificate);
  EXPECT_EQ(short_dirs.overlay, (PeOverlay{true, 0x600, 0x80}));
}

TEST(PeHeaders, MapsRvasToFileOffsets) {
  PeSpec spec = basic_pe();
  // .a: VA 0x1000, 0x200 bytes on disk at 0x400, 0x1000 in memory (zero-filled tail).
  spec.sections.push_back({".a", 0x1000, 0x1000, 0x400, 0x200, 0, PeBytes(0x200, 0xAA)});
  // .b overlaps the tail of .a in memory and is on disk at 0x600.
  spec.sections.push_back({".b", 0x1800, 0x1000, 0x600, 0x1000, 0, PeBytes(0x1000, 0xBB)});
  // .c lies at the very top of the address space.
  spec.sections.push_back({".c", 0xFFFFF000, 0x2000, 0x1600, 0x200, 0, PeBytes(0x200, 0xCC)});
  PeImage image = parse_ok(build_pe(spec));

  // Below size_of_headers, here 0x400, an RVA is its own file offset.
  EXPECT_EQ(rva_to_file_offset(image, 0), 0u);
  EXPECT_EQ(rva_to_file_offset(image, 0x3FF), 0x3FFu);
  EXPECT_EQ(rva_to_file_offset(image, 0x1000), 0x400u);
  EXPECT_EQ(rva_to_file_offset(image, 0x11FF), 0x5FFu);
  // In the zero-filled tail of .a: none, although .b covers it.
  EXPECT_EQ(rva_to_file_offset(image, 0x1200), std::nullopt);
  // .b alone would give 0x700. The first section whose memory range holds the RVA decides, even
  // when it has no bytes on disk there.
  EXPECT_EQ(rva_to_file_offset(image, 0x1900), std::nullopt);
  // 0x2000 is the first RVA after .a, so .b now answers: 0x2000 - 0x1800 + 0x600 = 0xE00.
  EXPECT_EQ(rva_to_file_offset(image, 0x2000), 0xE00u);  // .b past .a's end
  EXPECT_EQ(rva_to_file_offset(image, 0x2800), std::nullopt);
  // 0xFFFFF000 + 0x2000 does not fit in 32 bits, so a wrapped section end would miss this RVA. The
  // expected result is 0x100 into the raw data at 0x1600.
  EXPECT_EQ(rva_to_file_offset(image, 0xFFFFF100), 0x1700u);
  EXPECT_EQ(rva_to_file_offset(image, 0xFFFFFFFE), std::nullopt);

  MemorySource src(build_pe(spec));
  auto bytes = read_at_rva(image, src, 0x1010, 4, 4);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, Bytes(4, 0xAA));
  auto unmapped = read_at_rva(image, src, 0x1200, 4, 4);
  ASSERT_FALSE(unmapped);
  EXPECT_EQ(unmapped.error().text(), "RVA 0x1200 not in a section");
  // Asks for 8 bytes with a limit of 4. The message gives file offset 0x410, so the RVA is mapped
  // before the limit is checked.
  auto over = read_at_rva(image, src, 0x1010, 8, 4);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "refusing a 8-byte read at 0x410 (limit 4)");
}

TEST(PeHeaders, ReadsNamesAtRvas) {
  PeSpec spec = basic_pe();
  PeBytes data(0x400, 0);
  const std::string name = "KERNEL32.dll";
  std::copy(name.begin(), name.end(), data.begin());
  data[0x20] = 'a', data[0x21] = 0xFF, data[0x22] = 'b';             // invalid UTF-8
  std::fill(data.begin() + 0x100, data.begin() + 0x100 + 300, 'x');  // no terminator in 300
  testing::add_section(spec, ".rdata", 0x40000040, data);
  // A section whose raw data lies past the end of the file.
  spec.sections.push_back({".far", 0x10000, 0x100, 0x100000, 0x100, 0, {}});
  // The last name runs to the end of the file without a terminator.
  spec.tail = {'e', 'n', 'd'};
  PeBytes bytes = build_pe(spec);
  MemorySource src(bytes);
  PeImage image = parse_ok(bytes);
  const uint32_t base = image.sections[0].virtual_address;

  EXPECT_EQ(read_cstring_at_rva(image, src, base), "KERNEL32.dll");
  // The expected literal is split because a hex escape takes every hex digit after it, and the
  // letter b would become part of \xBD.
  EXPECT_EQ(read_cstring_at_rva(image, src, base + 0x20),
            "a\xEF\xBF\xBD"
            "b");
  // Reading stops at 256 bytes, and a name without a terminator by then is returned cut instead of
  // being refused.
  EXPECT_EQ(read_cstring_at_rva(image, src, base + 0x100), std::string(256, 'x'));
  // An RVA that maps to an offset past the end of the file gives an empty name; one that maps
  // nowhere gives no value at all. Callers can tell the two apart.
  EXPECT_EQ(read_cstring_at_rva(image, src, 0x10000), "");  // maps past the end
  EXPECT_EQ(read_cstring_at_rva(image, src, 0x30000), std::nullopt);
  // Headers map to themselves: the tail bytes are read as a name that ends with the file.
  PeImage hi = parse_ok(bytes);
  // Enlarging the header range makes every offset in this small file a valid RVA, so the last
  // three bytes can be reached although no section covers them. A second parse keeps the change
  // out of the image used above.
  hi.size_of_headers = 0x100000;
  EXPECT_EQ(read_cstring_at_rva(hi, src, static_cast<uint32_t>(bytes.size() - 3)), "end");
}

}  // namespace
}  // namespace tarnsight
