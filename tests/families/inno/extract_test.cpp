// File extraction: ids, checks in order, chunk methods and headers, the two
// call-instruction filters, digests, and round trips through the worker and
// against innoextract.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "families/inno/data.h"
#include "families/inno/family.h"
#include "inno_test_kit.h"
#include "support/pe_builder.h"
#include "support/sanitizer.h"
#include "support/temp_dir.h"
#include "support/worker_job.h"

namespace tarnsight::inno::test {
namespace {

using testing::inno_preset;
using testing::InnoMethod;
using testing::write_inno_installer;

// Builds installers in memory from a FixtureSpec, extracts their files and compares bytes or exact
// error text. Many tests run from the spec through write_inno_installer and parse_pe_headers to
// inno_extract, with an id such as inno:file:0; others enter lower down, at a parsed SetupData, a
// ChunkWindow or the call filter itself. Recording sinks show what is handed over and in which
// order, and the extraction_work counters are read before and after to count passes. The last
// tests compare with innoextract and real installers, and skip without them.
constexpr uint32_t V(uint32_t a, uint32_t b, uint32_t c, uint32_t d = 0) {
  return inno_version(a, b, c, d);
}

// 2^31 - 1 bytes. The limit is inclusive, so a file of exactly this size is still attempted, which
// BufferGrowsWithTheData relies on.
constexpr uint64_t kJobLimit = 2147483647;

// Starts from the raw bytes on each call, so headers and setup data are parsed anew and no call
// depends on an earlier one.
Expected<Bytes, std::string> extract(const InnoBytes& bytes, std::string_view id,
                                     uint64_t limit = kJobLimit) {
  MemorySource source(bytes);
  auto image = parse_pe_headers(source);
  EXPECT_TRUE(image.has_value());
  return inno_extract(source, *image, id, limit);
}

// Turns success into text too, so that a table can hold either outcome in one string: 1026
// extracted bytes become "<extracted 1026 bytes>".
std::string error_of(const Expected<Bytes, std::string>& r) {
  return r ? std::string("<extracted ") + std::to_string(r->size()) + " bytes>" : r.error();
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened yields empty
// Bytes, so a missing file shows up as a content mismatch, not as an error here.
Bytes read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// adjust is a plain function pointer, so the lambdas in the tables below cannot capture anything.
// It changes the spec after the preset is made.
struct FixtureCase {
  const char* name;
  uint32_t version;
  bool unicode;
  void (*adjust)(FixtureSpec&);
  bool innoextract_knows;  // a version innoextract 1.9 identifies
};

void none(FixtureSpec&) {}

// The versions are spread so that the digest kinds, ANSI and Unicode setups, the compression
// methods and the forms of the call filter each appear. For the filter, 5.1.13 uses the first
// form, 5.2.3 the second, and 5.5.7 and later the second with the flip.
const FixtureCase kFixtures[] = {
    {"6.0.0 lzma1", V(6, 0, 0), true, none, true},
    {"6.0.0 zlib", V(6, 0, 0), true, [](FixtureSpec& s) { s.setup1 = InnoMethod::Zlib; }, true},
    {"6.0.0 stored", V(6, 0, 0), true,
     [](FixtureSpec& s) {
       s.setup1 = InnoMethod::Stored;
       s.setup0_stored = true;
     },
     true},
    {"5.5.7 solid filter", V(5, 5, 7), true,
     [](FixtureSpec& s) {
       s.solid = true;
       testing::inno_set_call_filter(s);
     },
     true},
    {"5.1.13 ANSI filter v1", V(5, 1, 13), false, testing::inno_set_call_filter, true},
    {"5.2.3 ANSI filter v2", V(5, 2, 3), false, testing::inno_set_call_filter, true},
    {"6.3.0 lzma2 filter", V(6, 3, 0), true,
     [](FixtureSpec& s) {
       s.setup1 = InnoMethod::Lzma2;
       testing::inno_set_call_filter(s);
     },
     false},
    {"6.4.0 lzma2 solid filter", V(6, 4, 0), true,
     [](FixtureSpec& s) {
       s.setup1 = InnoMethod::Lzma2;
       s.solid = true;
       testing::inno_set_call_filter(s);
     },
     false},
    {"6.5.2 zlib solid filter", V(6, 5, 2), true,
     [](FixtureSpec& s) {
       s.setup1 = InnoMethod::Zlib;
       s.solid = true;
       testing::inno_set_call_filter(s);
     },
     false},
    {"7.0.0.3 lzma2 filter", V(7, 0, 0, 3), true,
     [](FixtureSpec& s) {
       s.setup1 = InnoMethod::Lzma2;
       testing::inno_set_call_filter(s);
     },
     false},
    {"4.1.5 ANSI crc32", V(4, 1, 5), false, none, false},
    {"4.0.0 ANSI adler32 zlib", V(4, 0, 0), false, none, false},
};

// The preset comes first and the adjustment second, so a fixture can override what the preset
// chose.
FixtureSpec fixture_spec(const FixtureCase& c) {
  FixtureSpec s = inno_preset("full", c.version, c.unicode);
  c.adjust(s);
  return s;
}

TEST(InnoExtract, EveryDataEntryOfEveryFixture) {
  for (const FixtureCase& c : kFixtures) {
    SCOPED_TRACE(c.name);
    FixtureSpec s = fixture_spec(c);
    auto f = write_inno_installer(s);
    // Guards the loop below: with an empty payload list it would pass without having extracted
    // anything.
    ASSERT_EQ(s.payloads.size(), 3u);
    for (size_t i = 0; i < s.payloads.size(); ++i) {
      auto got = extract(f.bytes, "inno:file:" + std::to_string(i));
      ASSERT_TRUE(got.has_value()) << i << ": " << got.error();
      EXPECT_EQ(*got, s.payloads[i].bytes) << i;
    }
  }
}

// An id is the fixed prefix, at most one plus sign and decimal digits that fit in 64 bits.
// Anything else is an unknown id and is quoted back whole. A well-formed number past the last
// entry is reported as a number, so 007 becomes "no data entry 7".
TEST(InnoExtract, PayloadIds) {
  FixtureSpec s = inno_preset("full", V(6, 0, 0), true);
  auto f = write_inno_installer(s);
  struct IdCase {
    std::string id;
    std::string want;  // an error, or "=n" for the bytes of entry n
  };
  // Twenty digits is also the length of 2^64 - 1, but twenty nines is larger than that, so this id
  // fails on its value and not on its length.
  const std::string nines(20, '9');
  const IdCase cases[] = {
      {"inno:file:0", "=0"},
      {"inno:file:+1", "=1"},
      {"inno:file:002", "=2"},
      {"inno:file:3", "no data entry 3"},
      {"inno:file:007", "no data entry 7"},
      {"inno:file:", "unknown Inno Setup payload id 'inno:file:'"},
      {"inno:file:+", "unknown Inno Setup payload id 'inno:file:+'"},
      {"inno:file:-1", "unknown Inno Setup payload id 'inno:file:-1'"},
      {"inno:file:3x", "unknown Inno Setup payload id 'inno:file:3x'"},
      {"inno:file:++1", "unknown Inno Setup payload id 'inno:file:++1'"},
      {"inno:file: 1", "unknown Inno Setup payload id 'inno:file: 1'"},
      {"inno:file:" + nines, "unknown Inno Setup payload id 'inno:file:" + nines + "'"},
      {"inno:files:1", "unknown Inno Setup payload id 'inno:files:1'"},
      {"inno:file", "unknown Inno Setup payload id 'inno:file'"},
      {"nsis:file:1", "unknown Inno Setup payload id 'nsis:file:1'"},
  };
  for (const IdCase& c : cases) {
    SCOPED_TRACE(c.id);
    auto got = extract(f.bytes, c.id);
    // The wanted entry is a single digit after the equals sign: "=2" gives '2' - '0' = 2, the
    // index of the payload to compare with.
    if (c.want[0] == '=') {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, s.payloads[static_cast<size_t>(c.want[1] - '0')].bytes);
    } else {
      EXPECT_EQ(error_of(got), c.want);
    }
  }
  // 18446744073709551615 fits in 64 bits and is read, so it is only out of range.
  EXPECT_EQ(error_of(extract(f.bytes, "inno:file:18446744073709551615")),
            "no data entry 18446744073709551615");
  // One more than the largest 64-bit value. It can't be read as a number, so the error changes
  // from a missing entry to an unknown id.
  EXPECT_EQ(error_of(extract(f.bytes, "inno:file:18446744073709551616")),
            "unknown Inno Setup payload id 'inno:file:18446744073709551616'");
}

// Each case breaks one or two things, and the error that wins shows which check comes first.
// Encryption is reported ahead of the size limit and of external data, the limit ahead of external
// data and ahead of reading the chunk signature.
TEST(InnoExtract, ChecksInOrder) {
  // Not an installer, then an unreadable header.
  EXPECT_EQ(error_of(extract(testing::build_pe(testing::basic_pe()), "inno:file:0")),
            "not an Inno Setup installer");
  {
    FixtureSpec s = inno_preset("minimal", V(6, 0, 0), true);
    s.break_header_block_crc = true;
    auto f = write_inno_installer(s);
    // The message ends in an address that depends on how the fixture was laid out, so only its
    // start is compared; rfind with position 0 tests for a prefix.
    EXPECT_EQ(error_of(extract(f.bytes, "inno:file:0"))
                  .rfind("setup-0 header block: block header CRC32 mismatch at 0x", 0),
              0u)
        << error_of(extract(f.bytes, "inno:file:0"));
  }
  {
    // A data block that cannot be read leaves no data entries.
    FixtureSpec s = inno_preset("full", V(6, 0, 0), true);
    s.break_data_block_chunk_crc = true;
    auto f = write_inno_installer(s);
    EXPECT_EQ(error_of(extract(f.bytes, "inno:file:0")), "no data entry 0");
  }
  const std::string encrypted =
      "this file is encrypted in the installer (password-protected setup); it can't be extracted "
      "without the password";
  const std::string external =
      "the file data is in external setup-1*.bin files next to the installer, not inside it";
  struct OrderCase {
    const char* name;
    void (*adjust)(FixtureSpec&);
    std::string id;
    uint64_t limit;
    std::string want;
  };
  // Entry 1 of this preset is 1026 bytes long and entry 0 is 42. A limit of 1026 lets entry 1
  // through and 1025 refuses it, so the comparison is "larger than", not "at least".
  const OrderCase cases[] = {
      {"encrypted, over the limit", testing::inno_set_encrypted, "inno:file:1", 10, encrypted},
      {"encrypted and external",
       [](FixtureSpec& s) {
         testing::inno_set_encrypted(s);
         s.external = true;
       },
       "inno:file:0", kJobLimit, encrypted},
      {"external, over the limit", [](FixtureSpec& s) { s.external = true; }, "inno:file:1", 1025,
       "file is 1026 bytes (limit 1025)"},
      {"external", [](FixtureSpec& s) { s.external = true; }, "inno:file:1", 1026, external},
      {"limit equal", none, "inno:file:1", 1026, "<extracted 1026 bytes>"},
      {"bzip2", [](FixtureSpec& s) { s.setup1 = InnoMethod::Bzip2; }, "inno:file:0", kJobLimit,
       "bzip2 chunks are not supported yet"},
      {"bad signature over the limit", [](FixtureSpec& s) { s.break_chunk_signature = true; },
       "inno:file:0", 41, "file is 42 bytes (limit 41)"},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureSpec s = inno_preset("full", V(6, 0, 0), true);
    c.adjust(s);
    auto f = write_inno_installer(s);
    EXPECT_EQ(error_of(extract(f.bytes, c.id, c.limit)), c.want);
  }
}

// Data entries changed after parsing: slices, places past the end, sizes.
TEST(InnoExtract, DataEntryEdges) {
  FixtureSpec s = inno_preset("full", V(6, 0, 0), true);
  // Stored data is not transformed, so an offset or size in the data entry counts the very bytes
  // in the chunk. Entry 0 has 42 of them in a chunk of its own.
  s.setup1 = InnoMethod::Stored;
  auto f = write_inno_installer(s);
  MemorySource source(f.bytes);
  auto image = parse_pe_headers(source);
  ASSERT_TRUE(image.has_value());
  auto parsed = parse_setup_data(source, *image);
  ASSERT_TRUE(parsed.has_value());
  // Takes a fresh copy of the parsed setup for each change, so the cases can't affect each other,
  // and then extracts entry 0 from the changed copy.
  auto with = [&](auto change) {
    SetupData d = *parsed;
    change(d, d.data_entries[0]);
    return error_of(extract_data_entry(source, d, 0, kJobLimit));
  };
  // A file must start and end in the first slice. The last slice is changed here and the first
  // slice in the next case, and both are refused alike.
  EXPECT_EQ(with([](SetupData&, DataEntry& e) { e.last_slice = 1; }),
            "the file spans disk slices; multi-slice extraction is not supported");
  EXPECT_EQ(with([](SetupData&, DataEntry& e) { e.first_slice = 2; }),
            "the file spans disk slices; multi-slice extraction is not supported");
  // A chunk lies at setup1_offset + chunk_offset. Taking setup1_offset from the file length gives
  // the chunk_offset that lands exactly on the end of the file, where there is not a single byte
  // to read.
  const uint64_t len = f.bytes.size();
  const std::string past = with([&](SetupData& d, DataEntry& e) {
    e.chunk_offset = static_cast<uint32_t>(len - d.loader_table.setup1_offset);
  });
  EXPECT_EQ(past.rfind(fmt::format("chunk at 0x{:X}: ", len), 0), 0u) << past;
  // The PE stub where a chunk should be.
  EXPECT_EQ(with([](SetupData& d, DataEntry& e) {
              e.chunk_offset = 0;
              d.loader_table.setup1_offset = 0x40;
            }),
            fmt::format("no chunk signature at 0x40 (found [{:02X}, {:02X}, {:02X}, {:02X}])",
                        f.bytes[0x40], f.bytes[0x41], f.bytes[0x42], f.bytes[0x43]));
  EXPECT_EQ(with([](SetupData& d, DataEntry& e) {
              // setup1_offset 1 + chunk_offset (2^32 - 1) = file offset 2^32: added in 64 bits.
              d.loader_table.setup1_offset = 1;
              e.chunk_offset = 0xFFFFFFFFu;
            }).rfind("chunk at 0x100000000: ", 0),
            0u);
  // The chunk of entry 0 holds 42 bytes, so skipping 1000 runs out before the file's first byte.
  // This has its own message, apart from data that ends inside the file.
  EXPECT_EQ(with([](SetupData&, DataEntry& e) { e.file_offset = 1000; }),
            "chunk ended before the file's offset");
  // 43 bytes are asked of a chunk that holds 42: the start is found and the end is missing.
  EXPECT_EQ(with([](SetupData&, DataEntry& e) { e.file_size += 1; }),
            "decompressing file data: chunk data ends early");
  // The start is 2^64 - 11 and the size 11, so their sum is 2^64 and would wrap to 0 in 64 bits.
  // The sum has to be checked before it is used to place the file in the chunk.
  EXPECT_EQ(with([](SetupData&, DataEntry& e) {
              e.file_offset = ~0ull - 10;
              e.file_size = 11;
            }),
            "file offset overflow");
  // A chunk size past the end of the file is cut at the end of the file.
  {
    SetupData d = *parsed;
    // The size of the file still decides how many bytes are taken, so a chunk window that runs to
    // the end of the installer adds nothing to the result.
    d.data_entries[2].chunk_size = ~0ull;
    auto got = extract_data_entry(source, d, 2, kJobLimit);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, s.payloads[2].bytes);
  }
  // An empty file still opens its chunk and checks its digest.
  {
    SetupData d = *parsed;
    d.data_entries[0].file_size = 0;
    // The record still holds the digest of the original 42 bytes, which no longer fits an output
    // of zero bytes.
    EXPECT_EQ(error_of(extract_data_entry(source, d, 0, kJobLimit)),
              "SHA-1 of the extracted data does not match the installer's record");
    // With a digest that fits empty output the same entry succeeds, so the mismatch above came
    // from the digest and not from the size of zero.
    d.data_entries[0].checksum.digest = {0xda, 0x39, 0xa3, 0xee, 0x5e, 0x6b, 0x4b,
                                         0x0d, 0x32, 0x55, 0xbf, 0xef, 0x95, 0x60,
                                         0x18, 0x90, 0xaf, 0xd8, 0x07, 0x09};
    EXPECT_EQ(error_of(extract_data_entry(source, d, 0, kJobLimit)), "<extracted 0 bytes>");
    // Moves the place where the chunk is looked for. The entry still asks for no bytes, yet it
    // fails, because the signature is read before the size matters.
    d.loader_table.setup1_offset = 2;
    EXPECT_EQ(
        error_of(extract_data_entry(source, d, 0, kJobLimit)).rfind("no chunk signature at 0x", 0),
        0u);
  }
}

TEST(InnoExtract, RefusedChunks) {
  struct RefusalCase {
    const char* name;
    uint32_t version;
    void (*adjust)(FixtureSpec&);
    std::string want;
  };
  // An LZMA properties byte is (pb * 5 + lp) * 9 + lc. 224 splits into 24 * 9 + 8, so lc is 8, and
  // 24 into 4 * 5 + 4, so lp is 4: a valid byte, but 8 + 4 is over the supported sum of 4. 225 is
  // the first value outside the range. For LZMA2 the last valid code is 40.
  const RefusalCase cases[] = {
      {"props 224", V(6, 0, 0), [](FixtureSpec& s) { s.chunk_props_override = 224; },
       "LZMA: lc 8 and lp 4 add up to more than 4 (not supported)"},
      {"props 225", V(6, 0, 0), [](FixtureSpec& s) { s.chunk_props_override = 225; },
       "LZMA properties byte out of range"},
      {"lzma2 code 41", V(6, 0, 0),
       [](FixtureSpec& s) {
         s.setup1 = InnoMethod::Lzma2;
         s.chunk_props_override = 41;
       },
       "LZMA2 property byte 41 out of range"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureSpec s = inno_preset("full", c.version, true);
    c.adjust(s);
    auto f = write_inno_installer(s);
    EXPECT_EQ(error_of(extract(f.bytes, "inno:file:0")), c.want);
    // Only the first chunk was changed.
    EXPECT_TRUE(extract(f.bytes, "inno:file:1").has_value());
  }
  FixtureSpec s = inno_preset("full", V(6, 0, 0), true);
  s.break_chunk_signature = true;
  auto f = write_inno_installer(s);
  // The address comes from the layout the writer recorded, and the message quotes the four bytes
  // found there, so both parts can be compared exactly.
  EXPECT_EQ(error_of(extract(f.bytes, "inno:file:0")),
            fmt::format("no chunk signature at 0x{:X} (found [5A, 6C, 62, 1A])",
                        f.layout.chunks[0].offset));
}

// The kind of digest follows the version of the setup, and the error names the kind that was
// checked. Entry 1 must still extract, since the fixture damages the record of the first entry
// alone.
TEST(InnoExtract, EveryDigestKindIsVerified) {
  struct DigestCase {
    uint32_t version;
    bool unicode;
    std::string name;
  };
  const DigestCase cases[] = {
      {V(4, 0, 0), false, "Adler-32"}, {V(4, 1, 5), false, "CRC32"},  {V(5, 1, 13), false, "MD5"},
      {V(6, 0, 0), true, "SHA-1"},     {V(6, 4, 0), true, "SHA-256"},
  };
  for (const DigestCase& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureSpec s = inno_preset("full", c.version, c.unicode);
    s.break_file_digest = true;
    auto f = write_inno_installer(s);
    EXPECT_EQ(error_of(extract(f.bytes, "inno:file:0")),
              c.name + " of the extracted data does not match the installer's record");
    EXPECT_TRUE(extract(f.bytes, "inno:file:1").has_value());
  }
}

// A data entry that claims 2 GiB over a chunk of a few bytes fails when the
// data ends, having taken memory only for what was decoded.
TEST(InnoExtract, BufferGrowsWithTheData) {
  FixtureSpec s = inno_preset("full", V(6, 0, 0), true);
  // The same value as kJobLimit, so the claimed size passes the limit and decoding really starts.
  // With a limit one lower, in the second check, the size is refused before that.
  s.huge_file_size = 0x7FFFFFFFull;
  auto f = write_inno_installer(s);
  EXPECT_EQ(error_of(extract(f.bytes, "inno:file:0")),
            "decompressing file data: chunk data ends early");
  EXPECT_EQ(error_of(extract(f.bytes, "inno:file:0", 0x7FFFFFFEull)),
            "file is 2147483647 bytes (limit 2147483646)");
}

// The result is the smaller of the two sizes, rounded up to a multiple of 16 and kept between 4096
// and 2^30. For 100001 bytes needed with 64 MiB declared, 100001 / 16 is just over 6250, so 6251 *
// 16 = 100016. For 5000 it is 313 * 16 = 5008.
TEST(InnoChunk, DictionarySizes) {
  struct DictCase {
    uint64_t needed, declared, want;
  };
  const DictCase cases[] = {
      {10, 64u << 20, 4096},
      {100000, 64u << 20, 100000},
      {100001, 64u << 20, 100016},
      {5000, 0xFFFFFFFFu, 5008},
      {0, 0, 4096},
      {1ull << 40, 0xFFFFFFFFu, 1u << 30},
      {1u << 20, 5000, 5008},
      {1u << 20, 4100, 4112},
      {~0ull, 1000, 4096},
  };
  for (const DictCase& c : cases) {
    EXPECT_EQ(chunk_dictionary_size(c.needed, c.declared), c.want) << c.needed << " " << c.declared;
  }
  // The size a decoder gets from its header, for LZMA1 (0x5D, 64 MiB) and LZMA2 (code 40).
  const Bytes lzma1 = {0x5D, 0x00, 0x00, 0x00, 0x04, 0x00, 0x10, 0x20, 0x30, 0x40};
  // Code 40 declares the largest LZMA2 dictionary, so the 5000 bytes needed decide the size and it
  // comes to 5008.
  const Bytes lzma2 = {40, 0x00};
  // The bytes after 0x5D hold the dictionary size with the low byte first: 00 00 00 04 is
  // 0x04000000, or 64 MiB. The opened stream must report what chunk_dictionary_size gives for that
  // declaration.
  for (uint64_t needed : {10ull, 100000ull, 100001ull}) {
    MemorySource src(lzma1);
    ChunkWindow w(src, 0, lzma1.size());
    auto st = open_lzma1_chunk(w, needed);
    ASSERT_TRUE(st.has_value()) << st.error();
    EXPECT_EQ(st->dictionary_size, chunk_dictionary_size(needed, 64u << 20));
  }
  MemorySource src(lzma2);
  ChunkWindow w(src, 0, lzma2.size());
  auto st = open_lzma2_chunk(w, 5000);
  ASSERT_TRUE(st.has_value()) << st.error();
  EXPECT_EQ(st->dictionary_size, 5008u);
}

TEST(InnoChunk, HeadersAndMethods) {
  struct OpenCase {
    const char* name;
    Bytes bytes;
    const char* method;
    bool compressed;
    std::string want;  // an error, or "" for a stream that opens
  };
  // An LZMA1 chunk needs five header bytes, the properties and a dictionary size, then five bytes
  // to start the range coder, the first of them zero. Four bytes in total are a short header,
  // while eight leave the coder cut at three. Properties byte 13 is 1 * 9 + 4, so lc is 4 and lp
  // is 1, one over the supported sum.
  const OpenCase cases[] = {
      {"lzma1 short header", {0x5D, 0, 0, 1}, "lzma1", true, "LZMA stream shorter than its header"},
      {"lzma1 224",
       {224, 0, 0, 1, 0, 0, 0, 0, 0, 0},
       "lzma1",
       true,
       "LZMA: lc 8 and lp 4 add up to more than 4 (not supported)"},
      {"lzma1 225",
       {225, 0, 0, 1, 0, 0, 0, 0, 0, 0},
       "lzma1",
       true,
       "LZMA properties byte out of range"},
      {"lzma1 lc 4 lp 1",
       {13, 0, 0, 1, 0, 0, 0, 0, 0, 0},
       "lzma1",
       true,
       "LZMA: lc 4 and lp 1 add up to more than 4 (not supported)"},
      {"lzma1 first coder byte",
       {0x5D, 0, 0, 1, 0, 1, 0, 0, 0, 0},
       "lzma1",
       true,
       "LZMA: range decoder first byte is not zero"},
      {"lzma1 coder cut",
       {0x5D, 0, 0, 1, 0, 0, 0, 0},
       "lzma1",
       true,
       "LZMA: end reached but not decoder finished"},
      {"lzma1 opens", {0x5D, 0, 0, 1, 0, 0, 0, 0, 0, 0}, "lzma1", true, ""},
      {"lzma2 empty", {}, "lzma2", true, "LZMA2 stream is empty"},
      {"lzma2 41", {41}, "lzma2", true, "LZMA2 property byte 41 out of range"},
      {"lzma2 40", {40}, "lzma2", true, ""},
      {"bzip2", {1, 2, 3}, "bzip2", true, "bzip2 chunks are not supported yet"},
      {"unknown", {1, 2, 3}, "unknown value", true, "unknown value chunks are not supported yet"},
      {"bzip2 not compressed", {1, 2, 3}, "bzip2", false, ""},
      {"zlib", {}, "zlib", true, ""},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource src(c.bytes);
    ChunkWindow w(src, 0, c.bytes.size());
    FlagSet<DataFlag> flags;
    // The method name counts only when this flag is set. That is why bzip2 opens without error in
    // the row that is not compressed: its bytes are passed through as they are.
    if (c.compressed) flags.set(DataFlag::ChunkCompressed);
    // Opening zlib reads nothing, so even an empty chunk opens. LZMA1 and LZMA2 read their header
    // here and can fail at once.
    auto st = open_chunk_stream(w, flags, c.method, 100);
    EXPECT_EQ(st ? std::string() : st.error(), c.want);
  }
}

TEST(InnoChunk, StreamsEndAndFail) {
  const Bytes raw = {'a', 'b', 'c', 'd', 'e', 'f'};
  // Puts the output and the error in one string with a bar between them, so a case shows what was
  // decoded before the failure. The three-byte buffer forces several reads; a read of zero bytes
  // is the end of the stream.
  auto read_all = [](OpenedChunk& c) -> std::string {
    ByteStream& s = *c.stream;
    std::string out;
    uint8_t buf[3];
    for (;;) {
      auto got = s.read(buf);
      if (!got) return out + "|" + got.error().text();
      if (*got == 0) return out;
      out.append(reinterpret_cast<char*>(buf), *got);
    }
  };
  {
    // Without ChunkCompressed the bytes are stored whatever the header says;
    // the window stops reads at its end.
    MemorySource src(raw);
    // The window starts at byte 1 and is four long, so of "abcdef" it lets "bcde" through. Neither
    // the first byte nor the last may appear.
    ChunkWindow w(src, 1, 4);
    auto st = open_chunk_stream(w, {}, "lzma2", 100);
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(read_all(*st), "bcde");
  }
  {
    // zlib: a damaged stream gives zlib's words; a cut one ends early.
    const Bytes bad = {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF};
    MemorySource src(bad);
    ChunkWindow w(src, 0, bad.size());
    FlagSet<DataFlag> flags = {DataFlag::ChunkCompressed};
    auto st = open_chunk_stream(w, flags, "zlib", 100);
    ASSERT_TRUE(st.has_value());
    // 78 9C is a valid zlib header. The 0xFF after it sets the last-block bit and then block type
    // 3, which deflate does not define, so the failure comes before any output and the bar stands
    // first.
    EXPECT_EQ(read_all(*st), "|zlib: invalid block type");
  }
  {
    const Bytes empty;
    MemorySource src(empty);
    ChunkWindow w(src, 0, 0);
    FlagSet<DataFlag> flags = {DataFlag::ChunkCompressed};
    auto st = open_chunk_stream(w, flags, "zlib", 100);
    ASSERT_TRUE(st.has_value());
    // Running out of input is an ordinary end to the stream, not an error. Whoever reads from it
    // has to compare the amount received with the size of the file.
    EXPECT_EQ(read_all(*st), "");
  }
  {
    // LZMA: garbage after a valid start is corrupt data, not an early end.
    Bytes junk = {0x5D, 0, 0, 1, 0, 0};
    // The last four of the ten opening bytes come from this junk, which is allowed because only
    // the first coder byte has to be zero. The stream therefore opens, and the damage is met while
    // decoding.
    for (int i = 0; i < 4000; ++i) junk.push_back(static_cast<uint8_t>(0xFF - i % 7));
    MemorySource src(junk);
    ChunkWindow w(src, 0, junk.size());
    auto st = open_lzma1_chunk(w, 1u << 20);
    ASSERT_TRUE(st.has_value()) << st.error();
    std::string got = read_all(*st);
    // Searches for the error instead of comparing the whole string, as some bytes may be decoded
    // from the junk before it is found to be corrupt.
    EXPECT_NE(got.find("|LZMA: corrupt LZMA data"), std::string::npos) << got.size();
  }
  {
    Bytes junk = {16, 0x05, 0x00, 0x00};  // 0x05 is no LZMA2 control byte
    MemorySource src(junk);
    ChunkWindow w(src, 0, junk.size());
    auto st = open_lzma2_chunk(w, 100);
    ASSERT_TRUE(st.has_value()) << st.error();
    // Property code 16 is in range, so the stream opens and the failure comes with the first read.
    EXPECT_EQ(read_all(*st), "|LZMA2: corrupt LZMA2 data");
  }
}

TEST(InnoCallFilter, ByteTables) {
  struct FilterCase {
    const char* name;
    int kind;  // 1: v1, 2: v2, 3: v2 with flip
    size_t at;
    Bytes in, want;
  };
  // Undoing the filter subtracts the address after the five-byte instruction from its operand. At
  // 0 that is 0 - 5, stored as FB FF FF FF. The second form works on 24 bits and skips operands
  // whose high byte is neither 00 nor FF; with the flip it inverts that byte when bit 23 of the
  // result is set. At 65531 the subtracted address is 65536, giving 00 00 FF. At 65532 the
  // instruction would cross a 64 KiB block and is left alone.
  const FilterCase cases[] = {
      {"v1 at 0", 1, 0, {0xE8, 0, 0, 0, 0}, {0xE8, 0xFB, 0xFF, 0xFF, 0xFF}},
      {"v2 at 0", 2, 0, {0xE8, 0, 0, 0, 0}, {0xE8, 0xFB, 0xFF, 0xFF, 0x00}},
      {"v2 flip at 0", 3, 0, {0xE8, 0, 0, 0, 0}, {0xE8, 0xFB, 0xFF, 0xFF, 0xFF}},
      {"v2 flip, bit 23 clear", 3, 0, {0xE9, 0x10, 0, 0, 0xFF}, {0xE9, 0x0B, 0, 0, 0xFF}},
      {"v2 other high byte",
       3,
       0,
       {0xE8, 0, 0, 0, 0x12, 0xE8, 0, 0, 0, 0},
       {0xE8, 0, 0, 0, 0x12, 0xE8, 0xF6, 0xFF, 0xFF, 0xFF}},
      {"v2 operand bytes are no opcodes", 2, 0, {0xE8, 0xE8, 0, 0, 0, 0}, {0xE8, 0xE3, 0, 0, 0, 0}},
      {"v2 cut operand", 3, 0, {0, 0xE8, 0, 0, 0}, {0, 0xE8, 0, 0, 0}},
      {"v1 operand bytes are no opcodes", 1, 0, {0xE8, 0xE8, 0, 0, 0, 0}, {0xE8, 0xE3, 0, 0, 0, 0}},
      {"v1 cut operand", 1, 0, {0, 0xE8, 0x10, 0}, {0, 0xE8, 0x0A, 0}},
      {"v1 carry", 1, 0, {0xE9, 0x02, 0x01, 0, 0}, {0xE9, 0xFD, 0x00, 0, 0}},
      {"v2 at 65531", 3, 65531, {0xE8, 0, 0, 0, 0}, {0xE8, 0x00, 0x00, 0xFF, 0xFF}},
      {"v2 at 65532", 3, 65532, {0xE8, 0, 0, 0, 0}, {0xE8, 0, 0, 0, 0}},
      {"v2 at 65535", 3, 65535, {0xE8, 0, 0, 0, 0}, {0xE8, 0, 0, 0, 0}},
      {"v2 at 65536", 3, 65536, {0xE8, 0, 0, 0, 0}, {0xE8, 0xFB, 0xFF, 0xFE, 0xFF}},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The position in the buffer is the address the filter works with, so the case's bytes are put
    // behind that many zeros. The zeros hold no opcode and must come out unchanged.
    Bytes b(c.at, 0);
    b.insert(b.end(), c.in.begin(), c.in.end());
    // The first form works byte by byte and so changes even an operand cut off by the end of the
    // data: in 0, E8, 10, 0 the address after the call is 6, and 0x10 - 6 = 0x0A. The second form
    // leaves a cut operand as it is.
    if (c.kind == 1) {
      undo_call_filter_v1(b);
    } else {
      undo_call_filter_v2(b, c.kind == 3);
    }
    EXPECT_EQ(Bytes(b.begin() + static_cast<std::ptrdiff_t>(c.at), b.end()), c.want);
    EXPECT_TRUE(std::all_of(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(c.at),
                            [](uint8_t x) { return x == 0; }));
  }
  // Each undoes what the compiler's filter did, over a large program-like buffer.
  Bytes original(300000);
  // A fixed seed gives the same buffer on each run, so a failure can be repeated.
  uint32_t x = 12345;
  for (auto& b : original) {
    x = x * 1103515245u + 12345u;
    // About one byte in five becomes a call opcode, so that opcodes also turn up inside operands
    // and across block ends.
    b = (x >> 16) % 5 == 0 ? 0xE8 : static_cast<uint8_t>(x >> 24);
  }
  // One version for each form: before 5.2.0 the first, then the second, and from 5.3.9 the second
  // with the flip. The choice made below has to match the one inno_call_filter makes from the same
  // version.
  for (uint32_t v : {V(5, 1, 13), V(5, 2, 3), V(5, 3, 9)}) {
    Bytes b = testing::inno_call_filter(original, v);
    if (v < V(5, 2, 0)) {
      undo_call_filter_v1(b);
    } else {
      undo_call_filter_v2(b, v >= V(5, 3, 9));
    }
    EXPECT_EQ(b, original) << version_name(v);
  }
}

// The filter undone piece by piece, the bytes of a cut instruction handed
// over again in front of the next piece, gives what one pass over the whole
// file gives: pieces of every size, across 64 KiB blocks.
TEST(InnoCallFilter, PiecesGiveWhatTheWholeFileGives) {
  Bytes original(200000);
  uint32_t x = 777;
  for (auto& b : original) {
    x = x * 1103515245u + 12345u;
    // A quarter of the bytes are one of the two opcodes E8 and E9, and another quarter are 00 or
    // FF. The second form needs those as high bytes, and with purely random bytes it would seldom
    // change an operand.
    b = (x >> 16) % 4 == 0   ? static_cast<uint8_t>(0xE8 + (x >> 20) % 2)
        : (x >> 16) % 4 == 1 ? static_cast<uint8_t>(0xFF * ((x >> 24) & 1))
                             : static_cast<uint8_t>(x >> 24);
  }
  const struct {
    const char* name;
    CallFilterUndo::Form form;
    bool flip;
  } forms[] = {{"v1", CallFilterUndo::Form::V1, false},
               {"v2", CallFilterUndo::Form::V2, false},
               {"v2 flip", CallFilterUndo::Form::V2, true}};
  for (const auto& f : forms) {
    Bytes whole = original;
    // The reference result: the whole buffer in one call, with true to say that no more data
    // follows.
    CallFilterUndo(f.form, f.flip).undo(whole, true);
    // Pieces of 1 and 3 bytes are shorter than a five-byte instruction, so several must gather
    // before one is complete. 4099 makes the cuts drift against the 64 KiB blocks, and 65536 puts
    // them on the block ends.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{5}, size_t{4099}, size_t{65536}}) {
      SCOPED_TRACE(std::string(f.name) + ", pieces of " + std::to_string(piece));
      // One object serves the whole run because it must know how far into the file it is: the
      // address subtracted from an operand counts from the start of the file, not of the piece.
      CallFilterUndo undo(f.form, f.flip);
      Bytes out, pending;
      for (size_t at = 0; at < original.size(); at += piece) {
        const size_t n = std::min(piece, original.size() - at);
        pending.insert(pending.end(), original.begin() + static_cast<std::ptrdiff_t>(at),
                       original.begin() + static_cast<std::ptrdiff_t>(at + n));
        // Returns how many bytes at the front are final. The rest stays in pending and is handed
        // over again ahead of the next piece; true on the last piece releases what is left.
        const size_t done = undo.undo(pending, at + n == original.size());
        // At most four bytes wait: an opcode and three of its four operand bytes. With the fourth
        // the instruction is complete.
        ASSERT_LE(pending.size() - done, 4u);
        out.insert(out.end(), pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(done));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(done));
      }
      EXPECT_TRUE(pending.empty());
      EXPECT_EQ(out, whole);
    }
  }
}

// Records what a reader hands over; refuses at `expect` when told to.
class RecordingSink final : public ByteSink {
 public:
  explicit RecordingSink(bool refuse_size = false) : refuse_size_(refuse_size) {}
  bool expect(uint64_t size) override {
    // The size is recorded before the sink decides whether to refuse, so the list shows
    // announcements that were turned down as well.
    announced.push_back(size);
    if (refuse_size_) return fail("The file comes to a lot and that drive has less free.");
    return true;
  }
  bool write(std::span<const uint8_t> b) override {
    // Catches a reader that sends data before it has announced a size. The list of sizes alone
    // could not show the order.
    if (announced.empty()) written_before_size = true;
    largest_write = std::max(largest_write, b.size());
    bytes.insert(bytes.end(), b.begin(), b.end());
    return true;
  }
  std::vector<uint64_t> announced;
  Bytes bytes;
  size_t largest_write = 0;
  bool written_before_size = false;

 private:
  bool refuse_size_;
};

TEST(InnoExtract, FilesStreamIntoTheSinkAfterTheirSize) {
  FixtureSpec s = inno_preset("full", V(6, 4, 0), true);
  s.setup1 = InnoMethod::Lzma2;
  testing::inno_set_call_filter(s);
  // Several pieces, with calls the filter changed lying across them.
  Bytes calls;
  // Groups of six bytes: a call whose operand has the high byte 00, so the filter acts on it, and
  // then 0x90. 2^20 is 174762 * 6 + 4, so a cut at 1 MiB falls after the opcode and three operand
  // bytes, in the middle of a call.
  for (size_t i = 0; calls.size() < 3000000; ++i) {
    calls.insert(calls.end(), {0xE8, static_cast<uint8_t>(i), 0x02, 0x03, 0x00, 0x90});
  }
  s.payloads[1].bytes = calls;
  auto f = write_inno_installer(s);
  MemorySource source(f.bytes);
  auto image = parse_pe_headers(source);
  ASSERT_TRUE(image.has_value());
  for (size_t i = 0; i < s.payloads.size(); ++i) {
    RecordingSink sink;
    auto got = inno_extract_to(source, *image, "inno:file:" + std::to_string(i), kJobLimit, sink);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, s.payloads[i].bytes.size());
    // One announcement, with the full size of the file, whatever number of writes follows.
    EXPECT_EQ(sink.announced, std::vector<uint64_t>{s.payloads[i].bytes.size()});
    EXPECT_FALSE(sink.written_before_size);
    // A write is at most a piece of 1 MiB plus the four bytes the call filter may have held back
    // from the piece before.
    EXPECT_LE(sink.largest_write, (1u << 20) + 4);
    EXPECT_EQ(sink.bytes, s.payloads[i].bytes) << i;
  }
  // A sink that refuses the size gets no byte, and its words are the answer's business.
  const uint64_t passes = extraction_work().chunk_passes;
  RecordingSink full(true);
  auto refused = inno_extract_to(source, *image, "inno:file:1", kJobLimit, full);
  ASSERT_FALSE(refused.has_value());
  // The caller gets the fixed kSinkRefused text and not the sentence the sink passed to fail, so
  // it can tell a refusal by the sink from a fault in the installer.
  EXPECT_EQ(refused.error(), kSinkRefused);
  EXPECT_TRUE(full.bytes.empty());
  EXPECT_EQ(extraction_work().chunk_passes, passes + 1);  // opened, never read
}

// Records every payload of a batch: the order they were opened in and what
// each one got; passes by those it is told to.
class RecordingBatch final : public ByteSinkBatch {
 public:
  // sinks and results get their full size at once. open hands out pointers into sinks, which would
  // dangle if the vector grew later.
  explicit RecordingBatch(size_t count, std::set<size_t> passed = {})
      : sinks(count), results(count), passed_(std::move(passed)) {}
  ByteSink* open(size_t i) override {
    opened.push_back(i);
    // A null sink means the payload is passed by. The call is still recorded in opened, but
    // nothing is decoded into sinks for it.
    if (passed_.count(i)) return nullptr;
    return &sinks[i];
  }
  void close(size_t i, Expected<uint64_t, std::string> r) override {
    closed.push_back(i);
    results[i] = r ? std::string("ok") : r.error();
  }
  std::vector<BytesSink> sinks;
  std::vector<std::string> results;
  std::vector<size_t> opened, closed;

 private:
  std::set<size_t> passed_;
};

TEST(InnoExtract, ABatchDecodesEachChunkOnce) {
  FixtureSpec s = inno_preset("many", V(6, 0, 0), true);
  auto f = write_inno_installer(s);
  MemorySource source(f.bytes);
  auto image = parse_pe_headers(source);
  ASSERT_TRUE(image.has_value());
  // Asked for out of order, with a bad id and a missing entry among them.
  std::vector<std::string> ids;
  // Ids run from entry 299 down to 0, so position k in the batch asks for entry 299 - k. The two
  // faulty ids follow at positions 300 and 301.
  for (int i = 299; i >= 0; --i) ids.push_back("inno:file:" + std::to_string(i));
  ids.push_back("inno:file:x");
  ids.push_back("inno:file:6000");
  const uint64_t reads = extraction_work().setup_reads;
  const uint64_t passes = extraction_work().chunk_passes;
  // 5 is a position in ids, not an entry number: the payload passed by is entry 294.
  RecordingBatch batch(ids.size(), {5});
  inno_extract_many(source, *image, ids, kJobLimit, batch);
  // The setup is read once for all 302 ids. Extracting them one at a time with inno_extract would
  // parse it anew for each id.
  EXPECT_EQ(extraction_work().setup_reads, reads + 1);
  EXPECT_EQ(extraction_work().chunk_passes, passes + 1);  // one solid chunk
  // A faulty id gets its own error and does not stop the rest of the batch.
  EXPECT_EQ(batch.results[300], "unknown Inno Setup payload id 'inno:file:x'");
  EXPECT_EQ(batch.results[301], "no data entry 6000");
  for (size_t k = 0; k < 300; ++k) {
    const size_t entry = 299 - k;
    if (k == 5) {
      // close is not called for it, so its result keeps the empty string it was created with.
      EXPECT_EQ(batch.results[k], "");  // passed by: never closed
      continue;
    }
    ASSERT_EQ(batch.results[k], "ok") << entry;
    EXPECT_EQ(batch.sinks[k].bytes(), s.payloads[entry].bytes) << entry;
  }
  // The chunk's files come in stream order, each closed before the next opens.
  std::vector<size_t> stream_order;
  // Entry 0 lies first in the chunk and was asked for at position 299, so stream order is 299, 298
  // and so on down to 0.
  for (size_t k = 300; k-- > 0;) stream_order.push_back(k);
  // Takes the last 300 calls, so it makes no demand on whether the two faulty ids were opened
  // before them. The passed-by payload is among the 300.
  const std::vector<size_t> opened(batch.opened.end() - 300, batch.opened.end());
  EXPECT_EQ(opened, stream_order);
  // 302 ids less the one passed by: 299 files and the two errors.
  EXPECT_EQ(batch.closed.size(), 301u);
}

TEST(InnoExtract, OverlappingEntriesCostAnotherPass) {
  FixtureSpec s = inno_preset("full", V(6, 0, 0), true);
  // Solid puts the three files into one chunk, one after another, which is what lets an entry run
  // from the second file into the third.
  s.solid = true;
  auto f = write_inno_installer(s);
  MemorySource source(f.bytes);
  auto image = parse_pe_headers(source);
  ASSERT_TRUE(image.has_value());
  auto parsed = parse_setup_data(source, *image);
  ASSERT_TRUE(parsed.has_value());
  // Entry 3 is entry 0 again; entry 4 is the second half of entry 1 and the
  // start of entry 2: both lie inside bytes a pass hands out before them.
  SetupData d = *parsed;
  d.data_entries.push_back(d.data_entries[0]);
  DataEntry straddling = d.data_entries[1];
  straddling.file_offset += straddling.file_size / 2;
  // The check follows the kind in the entry itself: the failure below names MD5, although the
  // other entries of this 6.0.0 setup use SHA-1.
  straddling.checksum.kind = DataChecksum::Kind::Md5;
  Bytes want(s.payloads[1].bytes.begin() + static_cast<std::ptrdiff_t>(straddling.file_size / 2),
             s.payloads[1].bytes.end());
  // Half of the 1026 bytes of entry 1 are 513, and with ten bytes of entry 2 the new entry is 523
  // bytes long.
  want.insert(want.end(), s.payloads[2].bytes.begin(), s.payloads[2].bytes.begin() + 10);
  straddling.file_size = want.size();
  straddling.checksum.digest = Bytes(16, 0);
  d.data_entries.push_back(straddling);
  const uint64_t indices[] = {0, 1, 2, 3, 4};
  const uint64_t passes = extraction_work().chunk_passes;
  RecordingBatch batch(5);
  extract_data_entries(source, d, indices, kJobLimit, batch);
  // Entries 0, 1 and 2 follow one another and share the first pass. Entries 3 and 4 start behind
  // the point it has reached by then, but do not overlap each other, so one more pass serves both.
  EXPECT_EQ(extraction_work().chunk_passes, passes + 2);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(batch.results[i], "ok") << i;
    EXPECT_EQ(batch.sinks[i].bytes(), s.payloads[i].bytes) << i;
  }
  EXPECT_EQ(batch.results[3], "ok");
  EXPECT_EQ(batch.sinks[3].bytes(), s.payloads[0].bytes);
  EXPECT_EQ(batch.results[4], "MD5 of the extracted data does not match the installer's record");
  // The bytes reach the sink before the digest can be known, so a failed entry has its full
  // content there. A sink must wait for the result in close before it relies on what it received.
  EXPECT_EQ(batch.sinks[4].bytes(), want);
}

// Through the worker: "extract_to" writes the bytes, "payload" writes and inspects them.
TEST(InnoExtract, WorkerJobs) {
  testing::TempDir dir;
  FixtureSpec s = inno_preset("full", V(6, 4, 0), true);
  s.setup1 = InnoMethod::Lzma2;
  testing::inno_set_call_filter(s);
  auto f = write_inno_installer(s);
  const auto exe = dir / "n.exe";
  write_bytes(exe, f.bytes);
  for (size_t i = 0; i < s.payloads.size(); ++i) {
    const auto out = dir / ("o" + std::to_string(i) + ".bin");
    auto reply = testing::run_worker_job(dir / "job.json", dir / "reply.json",
                                         {{"op", "extract_to"},
                                          {"path", exe.string()},
                                          {"payload_id", "inno:file:" + std::to_string(i)},
                                          {"out", out.string()}});
    // The reply holds the number of bytes written and nothing else, so the whole object can be
    // compared.
    EXPECT_EQ(reply, nlohmann::json({{"ok", s.payloads[i].bytes.size()}})) << reply.dump();
    EXPECT_EQ(read_file(out), s.payloads[i].bytes) << i;
  }
  auto reply = testing::run_worker_job(dir / "job.json", dir / "reply.json",
                                       {{"op", "extract_to"},
                                        {"path", exe.string()},
                                        {"payload_id", "inno:file:3"},
                                        {"out", (dir / "x.bin").string()}});
  // A failed job answers with the single key err, carrying the same text that inno_extract gives.
  EXPECT_EQ(reply, nlohmann::json({{"err", "no data entry 3"}})) << reply.dump();

  const auto work = dir / "work";
  std::filesystem::create_directories(work);
  reply = testing::run_worker_job(dir / "job.json", dir / "reply.json",
                                  {{"op", "payload"},
                                   {"path", exe.string()},
                                   {"payload_id", "inno:file:1"},
                                   {"payload_name", "tool.exe"},
                                   {"work_dir", work.string()}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  ASSERT_TRUE(reply["ok"].contains("path")) << reply.dump();
  // The reply names the copy that was analysed, which still exists after the job and must hold the
  // payload's bytes.
  EXPECT_EQ(read_file(reply["ok"]["path"].get<std::string>()), s.payloads[1].bytes);

  // A name of 80 CJK characters is too long for a work file name as it
  // stands: it is cut, keeping its extension, and the copy is analysed.
  std::string long_name;
  // Each character takes three bytes in UTF-8, so the name with its extension is 80 * 3 + 4 = 244
  // bytes long.
  for (int i = 0; i < 80; ++i) long_name += "\xE6\x96\x87";
  long_name += ".exe";
  reply = testing::run_worker_job(dir / "job.json", dir / "reply.json",
                                  {{"op", "payload"},
                                   {"path", exe.string()},
                                   {"payload_id", "inno:file:1"},
                                   {"payload_name", long_name},
                                   {"work_dir", work.string()}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  const std::filesystem::path copy = reply["ok"]["path"].get<std::string>();
  // size counts bytes, not characters, so the 255 here is a limit on the encoded name.
  EXPECT_LE(copy.filename().string().size(), 255u);
  EXPECT_TRUE(copy.filename().string().ends_with(".exe"));
  EXPECT_EQ(read_file(copy), s.payloads[1].bytes);
  // The report shows the name of the installer, an arrow and the full long name; the cut applies
  // to the file on disk alone.
  EXPECT_EQ(reply["ok"]["report"]["file"]["name"], "n.exe \xE2\x86\x92 " + long_name);
}

// A file much larger than the worker's working memory streams to disk as it
// is decompressed, its digest taken on the way. With a wrong digest nothing
// is left: not the new file, not a temporary one, and an old file at the
// destination stays as it was.
TEST(InnoExtract, LargeFileStreamsThroughTheWorker) {
  constexpr uint64_t kSize = 160ull << 20;
  testing::TempDir dir;
  FixtureSpec s = inno_preset("full", V(6, 0, 0), true);
  // The content is generated from a size, and the byte at a position can be worked out again, so
  // the check below needs no second copy of 160 MiB.
  s.payloads[0].pattern_size = kSize;
  write_bytes(dir / "big.exe", write_inno_installer(s).bytes);
  s.payloads[0].pattern_size = 8u << 20;  // several pieces are enough here
  s.break_file_digest = true;
  write_bytes(dir / "broken.exe", write_inno_installer(s).bytes);
  const auto out = dir / "out" / "big.bin";
  std::filesystem::create_directories(out.parent_path());
  // Both jobs write to the same out path, which lets the second one meet a file that already
  // exists.
  auto extract_job = [&](const char* exe) {
    return nlohmann::json{{"op", "extract_to"},
                          {"path", (dir / exe).string()},
                          {"payload_id", "inno:file:0"},
                          {"out", out.string()}}
        .dump();
  };

  testing::WorkerRun run = testing::run_worker_measured(extract_job("big.exe"));
  // 160 * 1048576 = 167772160, the full size of the file.
  ASSERT_EQ(run.reply, R"({"ok":167772160})");
  {
    std::ifstream in(out, std::ios::binary);
    Bytes piece(1u << 20);
    uint64_t at = 0;
    bool same = true;
    while (in.read(reinterpret_cast<char*>(piece.data()),
                   static_cast<std::streamsize>(piece.size())) ||
           in.gcount() > 0) {
      // Comparing stops at the first wrong byte, but the loop reads on so that the total size is
      // still measured.
      for (std::streamsize i = 0; i < in.gcount() && same; ++i) {
        same = piece[static_cast<size_t>(i)] ==
               testing::inno_pattern_byte(at + static_cast<uint64_t>(i));
      }
      at += static_cast<uint64_t>(in.gcount());
    }
    EXPECT_TRUE(same);
    EXPECT_EQ(at, kSize);
  }
  // A sanitizer adds memory of its own, so the peak is checked in plain builds only. 80 MiB is
  // half the file: a worker that collected the whole output before writing would go over it.
  if (!testing::kSanitizedBuild && testing::worker_peak_is_its_own(40ull << 20)) {
    EXPECT_LT(run.peak_bytes, 80ull << 20) << "the worker held the file in memory";
  }

  // Replaces the good output with three bytes, so that both overwriting and deleting the old file
  // would be noticed.
  write_bytes(out, InnoBytes{'o', 'l', 'd'});
  run = testing::run_worker_measured(extract_job("broken.exe"));
  EXPECT_EQ(run.reply,
            R"({"err":"SHA-1 of the extracted data does not match the installer's record"})");
  EXPECT_EQ(read_file(out), (Bytes{'o', 'l', 'd'}));
  // The folder must hold exactly one entry, the old file. A temporary file left behind would make
  // it two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.parent_path()),
                          std::filesystem::directory_iterator()),
            1);
  const auto work = dir / "work";
  auto reply = testing::run_worker_job(dir / "job.json", dir / "reply.json",
                                       {{"op", "payload"},
                                        {"path", (dir / "broken.exe").string()},
                                        {"payload_id", "inno:file:0"},
                                        {"payload_name", "big.bin"},
                                        {"work_dir", work.string()}});
  EXPECT_EQ(reply,
            nlohmann::json(
                {{"err", "SHA-1 of the extracted data does not match the installer's record"}}));
  // is_empty throws for a path that doesn't exist, and the test never creates this folder, so the
  // worker must have made it and then removed the failed copy.
  EXPECT_TRUE(std::filesystem::is_empty(work));
}

// The contents innoextract writes for a fixture, as a sorted list.
std::multiset<Bytes> innoextract_contents(const std::filesystem::path& exe,
                                          const std::filesystem::path& out) {
  // Keeps equal contents apart and forgets names and order, so two extractions can be compared
  // without knowing what either calls its files.
  std::multiset<Bytes> all;
  std::filesystem::create_directories(out);
  // The quotes keep paths with spaces in one piece when the command line is split.
  auto r = run_command("innoextract -e -s -c 0 -d '" + out.string() + "' '" + exe.string() + "'");
  EXPECT_TRUE(r.ok) << r.output;
  for (const auto& e : std::filesystem::recursive_directory_iterator(out)) {
    if (e.is_regular_file()) all.insert(read_file(e.path()));
  }
  return all;
}

TEST(InnoExtract, InnoextractAgrees) {
  if (!have_innoextract()) GTEST_SKIP() << "innoextract is not installed";
  testing::TempDir dir;
  int n = 0;
  for (const FixtureCase& c : kFixtures) {
    // Versions that innoextract 1.9 does not identify are left to the tests that compare with the
    // fixture's own payloads.
    if (!c.innoextract_knows) continue;
    SCOPED_TRACE(c.name);
    FixtureSpec s = fixture_spec(c);
    auto f = write_inno_installer(s);
    // The counter names both the installer and its output folder, 1.exe and 1, so the contents of
    // one fixture never mix with those of another.
    const auto exe = dir / (std::to_string(++n) + ".exe");
    write_bytes(exe, f.bytes);
    std::multiset<Bytes> ours;
    for (size_t i = 0; i < s.payloads.size(); ++i) {
      auto got = extract(f.bytes, "inno:file:" + std::to_string(i));
      ASSERT_TRUE(got.has_value()) << got.error();
      ours.insert(*got);
    }
    EXPECT_EQ(ours, innoextract_contents(exe, dir / std::to_string(n)));
  }
}

// Local to this source file through the unnamed namespace, so it does not clash with the function
// of the same name in corpus_test.cpp.
std::vector<std::filesystem::path> corpus_installers() {
  std::vector<std::filesystem::path> out;
  std::filesystem::path dir = TARNSIGHT_CORPUS;
  if (!std::filesystem::is_directory(dir)) return out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.starts_with("inno-") && name.ends_with(".exe")) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(InnoExtract, CorpusInstallers) {
  auto files = corpus_installers();
  if (files.empty()) GTEST_SKIP() << "no corpus";
  const bool oracle = have_innoextract();
  testing::TempDir dir;
  int n = 0;
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    auto source = open_file_source(path.string());
    ASSERT_TRUE(source.has_value());
    auto image = parse_pe_headers(*source);
    ASSERT_TRUE(image.has_value());
    auto parsed = parse_setup_data(*source, *image);
    ASSERT_TRUE(parsed.has_value());
    ASSERT_FALSE(parsed->data_entries.empty());
    // A set and not a multiset: equal files count once here, and innoextract's contents are
    // reduced in the same way before they are compared.
    std::set<Bytes> ours;
    for (size_t i = 0; i < parsed->data_entries.size(); ++i) {
      auto got = inno_extract(*source, *image, "inno:file:" + std::to_string(i), kJobLimit);
      // An offset of zero marks a setup whose file data is not inside the installer. Nothing is
      // added to ours for it.
      if (parsed->loader_table.setup1_offset == 0) {
        // Files in setup-1*.bin files beside the installer: refused, never guessed.
        EXPECT_FALSE(got.has_value());
        continue;
      }
      ASSERT_TRUE(got.has_value()) << i << ": " << got.error();
      EXPECT_EQ(got->size(), parsed->data_entries[i].file_size);
      ours.insert(*got);
    }
    // innoextract reads data versions up to 6.1.0 and writes each data entry once.
    if (!oracle || parsed->version.version > V(6, 1, 0)) continue;
    auto theirs = innoextract_contents(path, dir / std::to_string(++n));
    EXPECT_EQ(ours, std::set<Bytes>(theirs.begin(), theirs.end()));
  }
}

}  // namespace
}  // namespace tarnsight::inno::test
