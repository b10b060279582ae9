// The ZIP container reader and ZIP access on synthetic archives: corrupt and
// hostile structures, size lies and the exact error texts.
#include "formats/zip/zip_reader.h"

#include <gtest/gtest.h>

#include "base/source.h"
#include "formats/pe/resource_path.h"
#include "formats/zip/zip.h"
#include "support/metered_source.h"
#include "support/zip_builder.h"

namespace tarnsight {
namespace {

using testing::build_zip;
using testing::zbytes;
using testing::ZipLayout;
using testing::ZipSpec;
using testing::ZipSpecEntry;

// Success gives the word "listed", so one comparison covers both outcomes and an unexpected
// success is shown as such.
std::string list_error(const Bytes& bytes) {
  MemorySource source(bytes);
  auto listing = list_zip_entries(source);
  return listing ? "listed" : listing.error();
}

// The smallest archive with both supported methods: 0 is stored and 8 is deflate. The second entry
// is a run of one letter, so its compressed size is sure to differ from its real one.
ZipSpec two_entries() {
  ZipSpec spec;
  spec.entries.push_back({"a.txt", zbytes("alpha"), 0, 0, {}, {}});
  spec.entries.push_back({"dir/b.txt", zbytes(std::string(300, 'b')), 8, 0, {}, {}});
  return spec;
}

TEST(ZipReader, ListsStoredAndDeflatedEntriesWithDataOffsets) {
  ZipLayout l = build_zip(two_entries());
  MemorySource source(l.bytes);
  auto listing = list_zip_entries(source);
  ASSERT_TRUE(listing) << listing.error();
  ASSERT_EQ(listing->size(), 2u);
  const ZipEntryInfo& a = (*listing)[0];
  const ZipEntryInfo& b = (*listing)[1];
  EXPECT_EQ(a.name, "a.txt");
  EXPECT_EQ(a.method, "Stored");
  EXPECT_TRUE(a.stored);
  // The data begins after the fixed 30 bytes of the local header and the name, here 5 bytes long.
  // This offset comes from the local header, not from the central directory.
  EXPECT_EQ(a.data_offset, l.local_offsets[0] + 30 + 5);
  EXPECT_EQ(b.name, "dir/b.txt");
  EXPECT_EQ(b.method, "Deflated");
  EXPECT_EQ(b.index, 1u);
  EXPECT_EQ(b.size, 300u);
  EXPECT_LT(b.compressed, 300u);
  EXPECT_FALSE(b.stored);
  EXPECT_EQ(b.data_offset, l.local_offsets[1] + 30 + 9);

  // The limit equals the size of the entry, which shows that the limit itself is still allowed.
  auto data = read_zip_entry(source, "dir/b.txt", 300);
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(*data, Bytes(300, 'b'));
}

TEST(ZipReader, EndRecordFaults) {
  const Bytes good = build_zip(two_entries()).bytes;
  const std::string none = "zip: not a ZIP archive (no end of central directory record)";
  EXPECT_EQ(list_error({}), none);
  EXPECT_EQ(list_error(zbytes("1234")), none);
  // Signature present only where its 22-byte record cannot fit.
  Bytes sig_at_end = zbytes(std::string(100, 'x') + "PK\x05\x06" + std::string(10, '\0'));
  EXPECT_EQ(list_error(sig_at_end), none);
  // Truncated end record.
  Bytes cut(good.begin(), good.end() - 5);
  // Cutting 5 bytes leaves 17 of the 22 that the end record needs, so the signature is still there
  // but the record is incomplete.
  EXPECT_EQ(list_error(cut), none);
}

TEST(ZipReader, DirectoryPlacementFaults) {
  {  // directory offset past the end records
    ZipLayout l = build_zip(two_entries());
    // Bytes 16 to 19 of the end record hold the directory offset. Moving it one byte past the
    // start of that record puts the directory behind its own end.
    testing::zset32(l.bytes, l.end_offset + 16, static_cast<uint32_t>(l.end_offset + 1));
    EXPECT_EQ(list_error(l.bytes), "zip: the central directory starts outside the archive");
  }
  {  // ZIP64 locator naming a place past itself
    ZipSpec spec = two_entries();
    spec.zip64_end = true;
    ZipLayout l = build_zip(spec);
    // The locator keeps the position of the ZIP64 end record at its byte 8. It has to lie before
    // the locator, and here it points 4 bytes into it.
    testing::zset64(l.bytes, l.locator_offset + 8, l.locator_offset + 4);
    EXPECT_EQ(list_error(l.bytes),
              "zip: the ZIP64 end of central directory record is missing or damaged");
  }
  {  // directory understated by 140 bytes still lists
    ZipSpec spec = two_entries();
    // The declared directory size is not relied on to find or bound the records, so a value that
    // is too small does no harm.
    spec.directory_size_adjust = -140;
    EXPECT_EQ(list_error(build_zip(spec).bytes), "listed");
  }
}

TEST(ZipReader, CountsThatLie) {
  {  // 65,535 without a locator is a real count: the third record is missing
    ZipSpec spec = two_entries();
    // The reader walks the two real records and then meets the end record where a third header
    // should be, so the signature check stops it.
    spec.declared_count = 0xFFFF;
    EXPECT_EQ(list_error(build_zip(spec).bytes), "zip: bad central directory header signature");
  }
  {  // a ZIP64 count of 2^63 reserves nothing and ends at the end records
    ZipSpec spec = two_entries();
    spec.zip64_end = true;
    // A count taken at its word here would ask for an impossible amount of memory. It may serve
    // only as the upper bound of a loop that the records themselves end.
    spec.declared_count = uint64_t{1} << 63;
    EXPECT_EQ(list_error(build_zip(spec).bytes), "zip: bad central directory header signature");
  }
}

TEST(ZipReader, RecordFaults) {
  {  // a record running into the end records
    ZipLayout l = build_zip(two_entries());
    // Byte 28 of a central record is the length of its name. With 200 bytes claimed the last
    // record reaches beyond the directory, which has to be noticed before the name is read.
    testing::zset16(l.bytes, l.central_offsets[1] + 28, 200);
    EXPECT_EQ(list_error(l.bytes),
              "zip: central directory record runs past the end of the directory");
  }
  {  // a 0xFFFFFFFF size without its ZIP64 field
    ZipLayout l = build_zip(two_entries());
    // Byte 20 is the compressed size, and all ones mean that the real value is in a ZIP64 extra
    // field. This entry has none, so the size is unknown and may not be used as it stands.
    testing::zset32(l.bytes, l.central_offsets[0] + 20, 0xFFFFFFFF);
    EXPECT_EQ(list_error(l.bytes), "zip: missing ZIP64 size or offset field");
  }
  {  // a local header past the end
    ZipLayout l = build_zip(two_entries());
    // Byte 42 is the offset of the local header. Only 10 bytes are left from there, fewer than the
    // 30 a header needs.
    testing::zset32(l.bytes, l.central_offsets[0] + 42, static_cast<uint32_t>(l.bytes.size() - 10));
    EXPECT_EQ(list_error(l.bytes),
              "zip entry 0: local file header runs past the end of the archive");
  }
  {  // a bad local signature on the second entry only
    ZipLayout l = build_zip(two_entries());
    // The first entry is intact, so the number in the message shows which record failed. One bad
    // local header fails the whole listing.
    l.bytes[l.local_offsets[1]] = 0;
    EXPECT_EQ(list_error(l.bytes), "zip entry 1: bad local file header signature");
  }
}

TEST(ZipReader, ListsAtMost200000Entries) {
  ZipSpec spec;
  // 200,001 entries do not fit the 16-bit count of the plain end record, so the real count has to
  // be in the ZIP64 one.
  spec.zip64_end = true;
  for (int i = 0; i < 200001; ++i) spec.entries.push_back({std::to_string(i), {}, 0, 0, {}, {}});
  ZipLayout l = build_zip(spec);
  MemorySource source(l.bytes);
  // Counts the reads and bytes that the listing asks for, so the test bounds its cost without
  // measuring time.
  const testing::MeteredSource counted(source);
  auto listing = list_zip_entries(counted);
  ASSERT_TRUE(listing) << listing.error();
  // Entries past the limit are left out without an error. Each is named after its position, so the
  // last name shows that the first 200,000 were kept in order.
  ASSERT_EQ(listing->size(), 200000u);
  EXPECT_EQ(listing->back().name, "199999");
  // One pass: the directory in 64 KiB pieces and one read of each local
  // header, every byte of the file read about once.
  EXPECT_LE(counted.reads(), 200000u + l.bytes.size() / 65536 + 16);
  EXPECT_LE(counted.bytes(), 2 * l.bytes.size());
}

TEST(ZipReader, DataFaultsAndUnsupportedEntries) {
  // The text is 42 bytes long, so the sizes of 40 and 50 declared below are one too small and one
  // too large.
  const Bytes text = zbytes("0123456789abcdef0123456789abcdef0123456789");
  ZipSpec spec;
  spec.entries.push_back({"crc", text, 0, 0, {}, {}});
  spec.entries.push_back({"cut", text, 8, 0, {}, {}});
  spec.entries.push_back({"bzip", text, 12, 0, {}, {}});
  spec.entries.push_back({"lock", text, 0, 1, {}, {}});
  spec.entries.push_back({"junk", zbytes("\x07\x00\x00"), 0, 0, {}, {}});
  spec.entries.push_back({"short", text, 0, 0, 40, {}});
  spec.entries.push_back({"long", text, 0, 0, 50, {}});
  ZipLayout l = build_zip(spec);
  // Past the 30-byte header and the 3-byte name, this flips one bit in the sixth data byte. The
  // length stays right, so only the checksum can reveal it.
  l.bytes[l.local_offsets[0] + 30 + 3 + 5] ^= 0x01;  // flipped data byte
  // "cut": declare only half the deflate stream.
  testing::zset32(l.bytes, l.central_offsets[1] + 20, 4);
  // "junk": stored bytes relabelled as deflate with an invalid block type.
  testing::zset16(l.bytes, l.central_offsets[4] + 10, 8);
  MemorySource source(l.bytes);

  auto listing = list_zip_entries(source);
  ASSERT_TRUE(listing) << listing.error();  // listing never decompresses
  EXPECT_EQ((*listing)[2].method, "BZip2");

  struct Case {
    const char* name;
    const char* error;
  };
  const Case cases[] = {
      {"crc", "zip entry 'crc': CRC-32 does not match"},
      {"cut", "zip entry 'cut': deflate data ends early"},
      {"bzip", "zip entry 'bzip': compression method BZip2 is not supported"},
      {"lock", "zip entry 'lock': the entry is encrypted"},
      {"junk", "zip entry 'junk': damaged deflate data (invalid block type)"},
      {"short",
       "zip entry 'short': entry holds more than the 40 bytes its directory record declares"},
      {"long", "zip entry 'long': entry holds 42 bytes, not the 50 its directory record declares"},
      {"CRC", "zip entry 'CRC': no such entry"},
  };
  for (const Case& c : cases) {
    // The limit of 1,000 is far above every size here, so each failure comes from the entry itself
    // and not from the limit. The last case shows that reading by name minds case.
    auto got = read_zip_entry(source, c.name, 1000);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.error);
  }
}

TEST(ZipAccess, ReadLimits) {
  const Bytes eleven = zbytes("hello world");
  ZipSpec spec;
  spec.entries.push_back({"ten", Bytes(eleven.begin(), eleven.end() - 1), 8, 0, {}, {}});
  spec.entries.push_back({"eleven", eleven, 8, 0, {}, {}});
  spec.entries.push_back({"liar", eleven, 8, 0, 10, {}});  // declared 10, inflates to 11
  // Declared 1,000 bytes, inflates to 16 MiB: read no further than the 1,001st.
  spec.entries.push_back({"bomb", Bytes(16u << 20, 0), 8, 0, 1000, {}});
  MemorySource source(build_zip(spec).bytes);

  auto ten = read_zip_entry(source, "ten", 10);
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_EQ(ten->size(), 10u);
  // The declared size is compared with the limit before anything is inflated, which is why this
  // message differs from those of the entries that lie about their size.
  auto big = read_zip_entry(source, "eleven", 10);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "'eleven' is 11 bytes (limit 10)");
  // The declared 10 bytes pass the limit, so the overrun shows only while inflating. With limit
  // and declared size equal, the message speaks of the limit.
  auto liar = read_zip_entry(source, "liar", 10);
  ASSERT_FALSE(liar);
  EXPECT_EQ(liar.error(), "zip entry 'liar': output exceeds the 10 byte limit");
  auto lying = read_zip_entry(source, "liar", 1000);
  ASSERT_FALSE(lying);
  EXPECT_EQ(lying.error(),
            "zip entry 'liar': entry holds more than the 10 bytes its directory record declares");
  // The limit allows 512 MiB, so only the declared size can stop this entry early. The lower of
  // the two bounds has to hold.
  auto bomb = read_zip_entry(source, "bomb", 512u << 20);
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error(),
            "zip entry 'bomb': entry holds more than the 1000 bytes its directory record declares");
  // One byte past this limit would wrap around to 0, and a reader that computed it that way would
  // refuse every entry.
  auto max = read_zip_entry(source, "ten", UINT64_MAX);
  ASSERT_TRUE(max) << max.error();
}

TEST(ZipAccess, ReadTextDecoding) {
  ZipSpec spec;
  spec.entries.push_back({"bom",
                          zbytes("\xEF\xBB\xBF"
                                 "A"),
                          0,
                          0,
                          {},
                          {}});
  spec.entries.push_back({"short", zbytes("\xEF\xBB"), 0, 0, {}, {}});
  spec.entries.push_back({"mid",
                          zbytes("a\xFF"
                                 "b"),
                          8,
                          0,
                          {},
                          {}});
  spec.entries.push_back({"utf16",
                          zbytes(std::string("\xFF\xFE"
                                             "A\0",
                                             4)),
                          0,
                          0,
                          {},
                          {}});
  MemorySource source(build_zip(spec).bytes);
  // A full UTF-8 mark is removed. The incomplete one in the next entry is ordinary bad input, and
  // its two bytes become a single U+FFFD.
  EXPECT_EQ(*read_zip_text(source, "bom"), "A");
  EXPECT_EQ(*read_zip_text(source, "short"), "\xEF\xBF\xBD");
  EXPECT_EQ(*read_zip_text(source, "mid"),
            "a\xEF\xBF\xBD"
            "b");
  // A UTF-16 mark gets no special treatment here, unlike in decode_xml_bytes. Each of its two
  // bytes becomes a 3-byte U+FFFD, then A and the zero byte follow: 3 + 3 + 1 + 1 = 8.
  EXPECT_EQ(*read_zip_text(source, "utf16"), std::string("\xEF\xBF\xBD\xEF\xBF\xBD"
                                                         "A\0",
                                                         8));
}

TEST(ZipAccess, FindEntryAndDirectoryRows) {
  ZipSpec spec;
  for (const char* n :
       {"AppxManifest.xml", "sub/AppxManifest.xml", "Assets/", "Assets\\", "Ünï", "Assets"}) {
    spec.entries.push_back({n, {}, 0, 0, {}, {}});
  }
  MemorySource source(build_zip(spec).bytes);
  auto listing = list_zip_entries(source);
  ASSERT_TRUE(listing) << listing.error();
  const std::vector<ZipEntryInfo>& l = *listing;

  struct Case {
    const char* wanted;
    int index;  // -1: none
  };
  // Letters match in either case, but the whole path must agree: a trailing blank, a missing
  // extension or a missing folder finds nothing, and a directory is found only with its slash.
  const Case cases[] = {
      {"appxmanifest.xml", 0}, {"APPXMANIFEST.XML", 0},     {"AppxManifest.xml ", -1},
      {"AppxManifest", -1},    {"SUB/appxmanifest.xml", 1}, {"assets/", 2},
  };
  for (const Case& c : cases) {
    const ZipEntryInfo* e = find_zip_entry(l, c.wanted);
    if (c.index < 0) {
      EXPECT_EQ(e, nullptr) << c.wanted;
    } else {
      ASSERT_NE(e, nullptr) << c.wanted;
      EXPECT_EQ(e->index, static_cast<uint64_t>(c.index)) << c.wanted;
    }
  }
  // Names without flag bit 11 decode as CP437, so a non-ASCII letter in
  // another case never matches.
  EXPECT_EQ(find_zip_entry(l, l[4].name), &l[4]);
  // This row is made by hand with a UTF-8 name, so the failed match below is due to case folding
  // that stops at ASCII and not to the decoding of the name.
  std::vector<ZipEntryInfo> utf = {{"Ü.txt", "Stored", 0, 0, 0, 0, false, true}};
  EXPECT_EQ(find_zip_entry(utf, "ü.txt"), nullptr);

  EXPECT_FALSE(l[0].is_dir);
  // A trailing slash or backslash marks a directory. The last entry, "Assets" without either, is a
  // file.
  EXPECT_TRUE(l[2].is_dir);
  EXPECT_TRUE(l[3].is_dir);
  EXPECT_FALSE(l[5].is_dir);

  // Reading takes the exact name only. For a look-up that ignores case, find the row with
  // find_zip_entry first and read by the name stored in it.
  auto wrong_case = read_zip_entry(source, "appxmanifest.xml", 100);
  ASSERT_FALSE(wrong_case);
  EXPECT_EQ(wrong_case.error(), "zip entry 'appxmanifest.xml': no such entry");
}

TEST(ZipAccess, FindPartDecodesPercentEscapes) {
  auto row = [](const char* name, uint64_t index) {
    return ZipEntryInfo{name, "Stored", index, 0, 0, 0, false, true};
  };
  const std::vector<ZipEntryInfo> l = {row("%E0%A4%AE%E0%A4%B9.appx", 0), row("%c3%9cber.msix", 1),
                                       row("50%.msix", 2), row("App%5Fx64.msix", 3),
                                       row("app_x64.msix", 4)};
  // The escapes decode to the UTF-8 bytes wanted, and the extension then matches without regard to
  // ASCII case.
  EXPECT_EQ(find_zip_part(l, "\xE0\xA4\xAE\xE0\xA4\xB9.APPX"), &l[0]);
  EXPECT_EQ(find_zip_part(l,
                          "\xC3\x9C"
                          "ber.msix"),
            &l[1]);
  // The percent sign here is not followed by two hex digits, and the name must still be found as
  // it is written.
  EXPECT_EQ(find_zip_part(l, "50%.msix"), &l[2]);
  EXPECT_EQ(find_zip_part(l, "App_x64.msix"), &l[4]);  // an exact match comes first
  EXPECT_EQ(find_zip_part(l,
                          "\xC3\xBC"
                          "ber.msix"),
            nullptr);  // no folding beyond ASCII
}

TEST(ZipReader, MethodNames) {
  EXPECT_EQ(zip_method_name(9), "Deflate64");
  EXPECT_EQ(zip_method_name(93), "Zstandard");
  EXPECT_EQ(zip_method_name(99), "AES");
  // A method number without a known name is shown as the number itself, so error texts can still
  // tell which one it was.
  EXPECT_EQ(zip_method_name(7), "method 7");
}

}  // namespace
}  // namespace tarnsight
