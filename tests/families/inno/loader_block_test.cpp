// The loader offset table, the identification text and the setup-0 blocks.
#include <gtest/gtest.h>
#include <zlib.h>

#include "families/inno/block.h"
#include "families/inno/version.h"
#include "inno_test_kit.h"
#include "support/metered_source.h"
#include "support/pe_builder.h"

namespace tarnsight::inno::test {
namespace {

using testing::inno_preset;
using testing::write_inno_installer;

// The first part sits in the top byte, so plain integer comparison orders versions: V(4, 0, 10) is
// below V(4, 1, 6).
constexpr uint32_t V(uint32_t a, uint32_t b, uint32_t c, uint32_t d = 0) {
  return inno_version(a, b, c, d);
}

// Runs only the search for the loader table, without reading any setup data. An empty result means
// that neither the resource nor the pointer led to a table.
std::optional<LoaderTable> table_of(const InnoBytes& bytes) {
  MemorySource source(bytes);
  auto image = parse_pe_headers(source);
  EXPECT_TRUE(image.has_value());
  return find_loader_table(source, *image);
}

TEST(InnoLoader, ResourceFirstThenPointer) {
  FixtureSpec s = inno_preset("minimal", V(6, 0, 0), true);
  // Writes both ways to the table, so the location checked below shows which one wins.
  s.loader = testing::InnoLoader::Both;
  auto f = write_inno_installer(s);
  auto t = table_of(f.bytes);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->location, "RCDATA resource #11111");
  EXPECT_EQ(t->kind, "rDlPtS (5.1.5+)");
  EXPECT_EQ(t->table_offset, f.layout.table_offset);
  EXPECT_EQ(t->setup0_offset, f.layout.setup0_offset);
  EXPECT_EQ(t->setup1_offset, f.layout.setup1_offset);
  EXPECT_EQ(t->checksum_ok, true);

  // A resource without a known signature leaves the pointer's table.
  f.bytes[f.layout.table_offset] = 'X';
  // Only the resource's table was damaged, so the pointer must lead to a table at another place in
  // the file.
  t = table_of(f.bytes);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->location, "pointer at offset 0x30");

  // A complement word wrong by one bit: no table.
  f.bytes[0x38] ^= 0x01;
  // The pointer record is "Inno" at 0x30, the offset at 0x34 and its bitwise complement at 0x38.
  // The resource is still damaged from the step above, so a refused pointer leaves nothing to
  // find.
  EXPECT_FALSE(table_of(f.bytes).has_value());
}

// The loader resource is reached through the directories on its way only,
// however many other resources the program holds or a hostile tree lists.
TEST(InnoLoader, ResourceLookupReadsOnlyItsPath) {
  // In a PE resource directory entry the high bit marks an offset to another directory instead of
  // a data entry.
  constexpr uint32_t kDir = 0x80000000u;
  // Counts the reads of the table search alone. No table may be found, so the search has to go
  // through the resource and the pointer before it gives up.
  auto reads_of = [](const testing::PeSpec& spec) {
    const testing::PeBytes bytes = testing::build_pe(spec);
    MemorySource inner(bytes);
    // The headers are parsed through the unmetered source, which keeps their reads out of the
    // count.
    auto image = parse_pe_headers(inner);
    EXPECT_TRUE(image.has_value());
    testing::MeteredSource source(inner);
    EXPECT_FALSE(find_loader_table(source, *image).has_value());
    return source.reads();
  };
  std::vector<testing::ResourceSpec> many;
  for (uint16_t i = 1; i <= 300; ++i)
    many.push_back({uint16_t{3}, i, 0x409, testing::PeBytes(8, 0)});
  // The payload has no known signature, so the pointer is tried as well. The bound below is 3
  // directories with 2 reads each, plus data entry, table and pointer: 9 reads, whatever the 300
  // other resources are.
  many.push_back({uint16_t{10}, uint16_t{11111}, 0, testing::PeBytes(64, 0x78)});
  // Root, RCDATA and #11111 directories (header and entries each), the data
  // entry, the table and the pointer at 0x30.
  EXPECT_LE(reads_of(testing::pe_with_resources(many)), 9u);

  // RCDATA entries that lead to #11111 entries that lead back to the root.
  const uint64_t cyclic = reads_of(testing::pe_with_resource_section([&](uint32_t) {
    testing::PeBytes b;
    // Every entry has the type looked for and leads to the same second directory, so nothing but a
    // limit in the search itself can keep the work small.
    std::vector<std::pair<uint32_t, uint32_t>> types(4096, {10u, kDir | 0x8010});
    std::vector<std::pair<uint32_t, uint32_t>> names(4096, {11111u, kDir});
    testing::put_resource_directory(b, 0, types);
    // The second directory starts right behind the first: a 16-byte header and 4096 entries of 8
    // bytes make 32784, which is 0x8010.
    testing::put_resource_directory(b, 0x8010, names);
    return b;
  }));
  // 129 reads at most. Following each pair of entries would mean 4096 times 4096 paths, and the
  // way back to the root would start them all over again.
  EXPECT_LE(cyclic, 2u * 64 + 1);
}

TEST(InnoLoader, SignaturesAndChecksums) {
  struct Case {
    uint32_t version;
    const char* kind;
    // No value means that the table has no checksum to judge, which is not the same as a checksum
    // that fails.
    std::optional<bool> checksum;
  } cases[] = {{V(4, 0, 0), "rDlPtS04 (4.0.0+)", std::nullopt},
               {V(4, 0, 3), "rDlPtS05 (4.0.3+)", std::nullopt},
               {V(4, 0, 10), "rDlPtS06 (4.0.10+)", true},
               {V(4, 1, 6), "rDlPtS07 (4.1.6+)", true},
               {V(5, 1, 5), "rDlPtS (5.1.5+)", true},
               {V(6, 5, 0), "rDlPtS (5.1.5+)", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(version_name(c.version));
    // Setup data from 6.3.0 on is Unicode only, so just the older versions are written as ANSI.
    FixtureSpec s = inno_preset("minimal", c.version, c.version < V(6, 3, 0) ? false : true);
    auto f = write_inno_installer(s);
    auto t = table_of(f.bytes);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->kind, c.kind);
    EXPECT_EQ(t->checksum_ok, c.checksum);
    EXPECT_EQ(t->setup0_offset, f.layout.setup0_offset);
    EXPECT_EQ(t->setup1_offset, f.layout.setup1_offset);
    // 5.1.5 and 6.5.0 tables share one signature, so the revision field is what tells them apart.
    // Tables with older signatures report revision 0.
    EXPECT_EQ(t->revision, c.version >= V(6, 5, 0) ? 2u : c.version >= V(5, 1, 5) ? 1u : 0u);
    // Tests whether a checksum is expected at all, not whether it is true.
    if (c.checksum) {
      s.break_table_crc = true;
      t = table_of(write_inno_installer(s).bytes);
      ASSERT_TRUE(t.has_value());
      // A wrong CRC doesn't hide the table; it is still returned, with the mismatch left for the
      // caller to see.
      EXPECT_EQ(t->checksum_ok, false);
    }
  }
}

TEST(InnoLoader, TableAtTheEndOfTheFile) {
  // Appends the table as the last bytes of a bare PE file and points to it from 0x30. The size
  // argument is therefore exactly the number of bytes that a reader can get.
  auto with_table = [](std::initializer_list<uint8_t> signature, size_t size,
                       uint32_t revision = 0) {
    InnoBytes b = testing::build_pe(testing::basic_pe());
    // Taken before the table is appended, since this old end of the file is where the table will
    // start.
    uint32_t at = static_cast<uint32_t>(b.size());
    testing::put_text(b, 0x30, "Inno");
    testing::put_u32(b, 0x34, at);
    testing::put_u32(b, 0x38, ~at);
    InnoBytes table(signature);
    table.resize(size, 0);
    // The revision follows the 12 signature bytes. The older signature used below has no such
    // field, so 0 leaves the bytes alone.
    if (revision) testing::put_u32(table, 12, revision);
    b.insert(b.end(), table.begin(), table.end());
    return table_of(b);
  };
  const std::initializer_list<uint8_t> last = {'r',  'D',  'l',  'P',  't',  'S',
                                               0xCD, 0xE6, 0xD7, 0x7B, 0x0B, 0x2A};
  // Revision 1 needs 44 bytes, revision 2 64.
  EXPECT_FALSE(with_table(last, 40, 1));
  EXPECT_TRUE(with_table(last, 44, 1));
  // 60 bytes would hold all the fields but not the CRC, which takes bytes 60 to 63.
  EXPECT_FALSE(with_table(last, 60, 2));
  auto t = with_table(last, 64, 2);
  ASSERT_TRUE(t.has_value());
  // The fields are zero, the CRC among them, so the table is accepted by its length and reported
  // with a failed checksum.
  EXPECT_EQ(t->checksum_ok, false);
  // An older signature is accepted with 40 bytes, four fewer than revision 1 needs, because there
  // is no CRC at its end.
  t = with_table({'r', 'D', 'l', 'P', 't', 'S', '0', '5', 0x87, 0x65, 0x56, 0x78}, 40);
  ASSERT_TRUE(t.has_value());
  EXPECT_FALSE(t->checksum_ok.has_value());
}

// Revision 2 reads 64-bit offsets at 40 and 48 behind a CRC at 60; a revision
// this reader does not know yields no offsets, and says which revision it was.
TEST(InnoLoader, TableRevisions) {
  FixtureSpec s = inno_preset("minimal", V(6, 5, 0), true);
  auto f = write_inno_installer(s);
  EXPECT_EQ(f.layout.table_size, 64u);
  auto t = table_of(f.bytes);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->revision, 2u);
  EXPECT_EQ(t->setup0_offset, f.layout.setup0_offset);
  EXPECT_EQ(t->setup1_offset, f.layout.setup1_offset);
  EXPECT_FALSE(t->unknown_revision);

  s.table_revision = 3;
  f = write_inno_installer(s);
  t = table_of(f.bytes);
  // An unknown revision still gives a table, not an empty result. Callers must look at
  // unknown_revision before they use the offsets, which are 0 here.
  ASSERT_TRUE(t.has_value());
  EXPECT_TRUE(t->unknown_revision);
  EXPECT_EQ(t->setup0_offset, 0u);
  EXPECT_EQ(t->setup1_offset, 0u);
  // Unset rather than false: the checksum was not judged at all.
  EXPECT_FALSE(t->checksum_ok.has_value());
  EXPECT_EQ(unknown_revision_text(*t), "loader table revision 3 is not supported");
}

TEST(InnoLoader, IdentificationTexts) {
  struct Case {
    std::string text;
    // No value means that the text must be refused. There must be three or four parts and each
    // must fit one byte, so 5.1, 5.2.3.4.5 and 5.256.0 all fail, while spaces or a plus sign
    // before a number are accepted.
    std::optional<uint32_t> version;
    // Set by "(u)" or "(U)" behind the version, even after other text, and from 6.3.0 on without
    // any mark: plain 5.5.7 is ANSI, plain 6.3.0 is Unicode.
    bool unicode;
  } cases[] = {
      {"Inno Setup Setup Data (5.5.7) (u)", V(5, 5, 7), true},
      {"Inno Setup Setup Data (5.5.7)", V(5, 5, 7), false},
      {"Inno Setup Setup Data (5.5.7) (U)", V(5, 5, 7), true},
      {"Inno Setup Setup Data (6.3.0)", V(6, 3, 0), true},
      {"Inno Setup Setup Data (5.1.2.1)", V(5, 1, 2, 1), false},
      {"Inno Setup Setup Data ( 5. 2.3 )", V(5, 2, 3), false},
      {"Inno Setup Setup Data (+5.2.3)", V(5, 2, 3), false},
      {"Inno Setup Setup Data (5.2.3) trailing (u)", V(5, 2, 3), true},
      {"Inno Setup Setup Data (5.1)", std::nullopt, false},
      {"Inno Setup Setup Data (5.256.0)", std::nullopt, false},
      {"Inno Setup Setup Data (5.2.3.4.5)", std::nullopt, false},
      {"Inno Setup Setup Data (5..3)", std::nullopt, false},
      {"Inno Setup Setup Data (5.2.3", std::nullopt, false},
      {"inno setup setup data (5.2.3)", std::nullopt, false},
      {"Inno Setup Setup Data (", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    InnoBytes bytes(c.text.begin(), c.text.end());
    // The identification is a field of 64 bytes, with zeros after the text.
    bytes.resize(64, 0);
    auto v = parse_setup_version(bytes);
    ASSERT_EQ(v.has_value(), c.version.has_value());
    // A refused text has nothing more to compare, so the unicode value in those rows is never
    // looked at.
    if (!v) continue;
    EXPECT_EQ(v->version, *c.version);
    EXPECT_EQ(v->unicode, c.unicode);
    EXPECT_EQ(v->text, c.text);
  }
  // No zero byte: all 64 bytes are the text.
  std::string full = "Inno Setup Setup Data (5.2.3)";
  full.resize(64, 'x');
  auto v = parse_setup_version(InnoBytes(full.begin(), full.end()));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->text.size(), 64u);
}

// A block header for `version` in front of CRC'd chunks of `payload`.
InnoBytes block(uint32_t version, const InnoBytes& payload, bool compressed,
                size_t chunk_size = 4096) {
  InnoBytes chunks;
  // An empty payload makes no chunk at all, not an empty one with a CRC; the tests of stored size
  // 0 rely on this.
  for (size_t p = 0; p < payload.size(); p += chunk_size) {
    size_t n = std::min(chunk_size, payload.size() - p);
    uint32_t crc = static_cast<uint32_t>(crc32(0, payload.data() + p, static_cast<uInt>(n)));
    // Each CRC goes in front of its chunk and covers only that chunk's payload, not the size or
    // the chunks before it.
    testing::put_u32(chunks, chunks.size(), crc);
    chunks.insert(chunks.end(), payload.begin() + p, payload.begin() + p + n);
  }
  // Filled from offset 4 on, because the first four bytes hold a CRC over the rest of the header
  // and can only be computed last.
  InnoBytes h;
  if (version >= V(6, 7, 0)) {
    // The 64-bit size is written as two 32-bit words, low word first, and the flag moves to offset
    // 12. The size counts the chunk CRCs too.
    testing::put_u32(h, 4, static_cast<uint32_t>(chunks.size()));
    testing::put_u32(h, 8, 0);
    testing::put_u8(h, 12, compressed ? 1 : 0);
  } else if (version >= V(4, 0, 9)) {
    // The same fields with a 32-bit size: the flag is at offset 8 and the header takes 9 bytes.
    testing::put_u32(h, 4, static_cast<uint32_t>(chunks.size()));
    testing::put_u8(h, 8, compressed ? 1 : 0);
  } else {
    // Before 4.0.9 there is no flag: a compressed size of 0xFFFFFFFF marks a stored block. These
    // sizes count the payload only, so a reader has to add 4 bytes for each chunk itself.
    testing::put_u32(h, 4, compressed ? static_cast<uint32_t>(payload.size()) : 0xFFFFFFFFu);
    testing::put_u32(h, 8, static_cast<uint32_t>(payload.size()));
  }
  testing::put_u32(h, 0,
                   static_cast<uint32_t>(crc32(0, h.data() + 4, static_cast<uInt>(h.size() - 4))));
  h.insert(h.end(), chunks.begin(), chunks.end());
  h.resize(h.size() + 4, 0);  // the header read takes four bytes beyond the header
  return h;
}

// Gives the error text, or "ok" when the block reads, so that a single comparison covers both
// outcomes.
std::string block_error(const InnoBytes& bytes, uint32_t version) {
  auto b = read_setup_block(MemorySource(bytes), 0, version);
  return b ? "ok" : b.error();
}

InnoBytes zlib_bytes(const InnoBytes& data) {
  // compressBound gives the largest size the result can have. compress2 then sets len to the real
  // one, and the buffer is cut to it.
  uLongf len = compressBound(static_cast<uLong>(data.size()));
  InnoBytes out(len);
  compress2(out.data(), &len, data.data(), static_cast<uLong>(data.size()), 9);
  out.resize(len);
  return out;
}

TEST(InnoBlock, StoredZlibAndSizes) {
  // One byte more than a chunk holds, so the block needs a second chunk with a single payload
  // byte.
  InnoBytes data(4097, 'a');
  auto b = read_setup_block(MemorySource(block(V(4, 0, 8), data, false)), 0, V(4, 0, 8));
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->data, data);
  // 12 header bytes, then 4097 payload bytes and two chunk CRCs of 4 bytes: 4105.
  EXPECT_EQ(b->block_size, 12u + 4105u);
  // Equal only because this block starts at offset 0.
  EXPECT_EQ(b->end_offset, b->block_size);
  EXPECT_EQ(b->compression, BlockCompression::Stored);

  // 4.1.5 with the compressed flag is zlib, not LZMA1.
  b = read_setup_block(MemorySource(block(V(4, 1, 5), zlib_bytes(data), true)), 0, V(4, 1, 5));
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(b->compression, BlockCompression::Zlib);
  EXPECT_EQ(b->data, data);
  EXPECT_EQ(block_compression_name(b->compression), "Zlib");

  // Stored size 0: a stored block is empty, an LZMA1 block too short.
  b = read_setup_block(MemorySource(block(V(6, 0, 0), {}, false)), 0, V(6, 0, 0));
  ASSERT_TRUE(b.has_value());
  EXPECT_TRUE(b->data.empty());
  EXPECT_EQ(block_error(block(V(6, 0, 0), {}, true), V(6, 0, 0)),
            "LZMA stream shorter than its header");
}

// From 6.7.0 the stored size is 64-bit: 13 header bytes, the CRC over 9.
TEST(InnoBlock, WideHeader) {
  const uint32_t v67 = V(6, 7, 0);
  InnoBytes data(5000, 'w');
  InnoBytes wide = block(v67, data, false);
  auto b = read_setup_block(MemorySource(wide), 0, v67);
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(b->data, data);
  // 5000 payload bytes make two chunks, 4096 and 904, so 8 bytes of CRC are added.
  EXPECT_EQ(b->block_size, 13u + 5008u);
  // The same bytes read with the 32-bit header fail its CRC.
  EXPECT_EQ(block_error(wide, V(6, 6, 1)), "block header CRC32 mismatch at 0x0");

  InnoBytes huge = block(v67, {}, false);
  // Sets the high word of the size. The low word is 0, so the size is 1 * 4294967296; a reader
  // that took only the low word would see an empty block.
  testing::put_u32(huge, 8, 1);  // 4 GiB and more
  // The header CRC must fit the new size, or the CRC error would come first and the limit would
  // never be tested.
  testing::put_u32(huge, 0, static_cast<uint32_t>(crc32(0, huge.data() + 4, 9)));
  EXPECT_EQ(block_error(huge, v67), "block of 4294967296 bytes (limit 67108864)");
}

TEST(InnoBlock, ErrorTexts) {
  const uint32_t v6 = V(6, 0, 0);
  // Laid out as 9 header bytes, a chunk of 4 + 4096, a chunk of 4 + 904 and 4 spare bytes. The
  // offsets in the cases below count on this.
  InnoBytes good = block(v6, InnoBytes(5000, 'b'), false);

  // The 9 header bytes are all there, but the read wants 13, so 11 bytes are too few.
  InnoBytes short_file(good.begin(), good.begin() + 11);
  EXPECT_TRUE(block_error(short_file, v6).starts_with("block header: "))
      << block_error(short_file, v6);

  InnoBytes bad_crc = good;
  bad_crc[0] ^= 1;
  // Moved away from offset 0 so that the message proves it names the place in the file.
  auto placed = InnoBytes(0x20, 0);
  placed.insert(placed.end(), bad_crc.begin(), bad_crc.end());
  auto r = read_setup_block(MemorySource(placed), 0x20, v6);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "block header CRC32 mismatch at 0x20");

  InnoBytes too_big = block(v6, {}, false);
  // One byte above 64 MiB, the smallest size that must be refused.
  testing::put_u32(too_big, 4, 67108865);
  testing::put_u32(too_big, 0, static_cast<uint32_t>(crc32(0, too_big.data() + 4, 5)));
  EXPECT_EQ(block_error(too_big, v6), "block of 67108865 bytes (limit 67108864)");

  // Takes the 4 spare bytes and 96 bytes of the last chunk, so the header is good and the data
  // read falls short.
  InnoBytes cut(good.begin(), good.end() - 100);
  EXPECT_TRUE(block_error(cut, v6).starts_with("block data at 0x9: ")) << block_error(cut, v6);

  InnoBytes chunk_bad = good;
  // The second chunk starts at 9 + 4100 = 4109, or 0x100D, the offset in the message. Adding 5
  // passes its CRC and hits the second payload byte, so the stored CRC no longer fits.
  chunk_bad[9 + 4100 + 5] ^= 1;  // a byte of the second chunk
  EXPECT_EQ(block_error(chunk_bad, v6), "block chunk 1 CRC32 mismatch (file offset 0x100D)");

  // A last chunk of 4 bytes: a CRC without payload.
  InnoBytes four = block(v6, InnoBytes(4096, 'c'), false);
  // Removes the spare bytes first, so that the four added ones follow the first chunk directly.
  // The size then has to grow to 4104 to take them in.
  four.resize(four.size() - 4);
  four.insert(four.end(), {0, 0, 0, 0});
  testing::put_u32(four, 4, 4100 + 4);
  testing::put_u32(four, 0, static_cast<uint32_t>(crc32(0, four.data() + 4, 5)));
  four.resize(four.size() + 4, 0);
  EXPECT_EQ(block_error(four, v6), "block chunk 1 truncated");

  EXPECT_EQ(block_error(block(V(4, 1, 5), InnoBytes(40, 'z'), true), V(4, 1, 5)),
            "zlib: incorrect header check");
  // The chunk CRCs are computed over the cut stream and therefore match, which leaves the error to
  // the zlib decoder.
  InnoBytes cut_zlib = zlib_bytes(InnoBytes(3000, 'q'));
  cut_zlib.resize(cut_zlib.size() / 2);
  EXPECT_EQ(block_error(block(V(4, 1, 5), cut_zlib, true), V(4, 1, 5)),
            "zlib: unexpected end of zlib stream");
}

TEST(InnoBlock, LzmaHeaderTexts) {
  auto err = [](InnoBytes payload) {
    auto r = decode_lzma_block(payload);
    return r ? std::string("ok") : r.error();
  };
  EXPECT_EQ(err({0x5D, 0, 0, 1}), "LZMA stream shorter than its header");
  // The properties byte is (pb * 5 + lp) * 9 + lc, with pb and lp up to 4 and lc up to 8. The
  // largest is 224, so 225 is the first value out of range.
  EXPECT_EQ(err({225, 0, 0, 1, 0, 0}), "LZMA properties byte out of range");
  // 224 is pb 4, lp 4 and lc 8: a legal byte whose lc and lp add up to 12.
  EXPECT_EQ(err({224, 0, 0, 1, 0, 0}), "LZMA: lc 8 and lp 4 add up to more than 4 (not supported)");
  // Behind the 5 header bytes the range coder data starts, and its first byte must be 0; here it
  // is 7.
  EXPECT_EQ(err({0x5D, 0, 0, 1, 0, 7, 1, 2, 3}), "LZMA: range decoder first byte is not zero");
  EXPECT_EQ(err({0x5D, 0, 0, 1, 0}), "LZMA: end reached but not decoder finished");
  // A declared 4 GiB dictionary is clamped to 64 MiB and still decodes.
  FixtureSpec s = inno_preset("minimal", V(6, 0, 0), true);
  auto f = write_inno_installer(s);
  // Skips the 9-byte block header and the 4-byte CRC of the first chunk, so the payload begins at
  // the LZMA properties byte.
  InnoBytes payload(f.bytes.begin() + f.layout.header_block_offset + 13,
                    f.bytes.begin() + f.layout.header_block_offset + f.layout.header_block_size);
  testing::put_u32(payload, 1, 0xFFFFFFFFu);
  EXPECT_EQ(err(payload), "ok");
  // The dictionary size is the 32-bit value behind the properties byte. A very small one must not
  // stop the decoding either.
  testing::put_u32(payload, 1, 100);
  EXPECT_EQ(err(payload), "ok");
}

}  // namespace
}  // namespace tarnsight::inno::test
