// Embedded payloads checked against the Hash the bundle manifest records,
// one by one and several in one pass over a cabinet folder.
#include "families/burn/payload_hash.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>

#include "bundle_fixtures.h"
#include "families/burn/family.h"
#include "support/temp_dir.h"
#include "support/worker_job.h"
#include "synthetic.h"

namespace tarnsight {
namespace {

namespace fs = std::filesystem;

// Gives the digest as hex text, two digits a byte, so SHA-1 comes to 40 characters and SHA-256 to
// 64. EVP_Digest does the whole hash in one call and sets len, which bounds the loop because the
// buffer is sized for the largest digest. With upper set the digits are A to F, which lets a test
// cover both cases.
std::string hex_digest(const EVP_MD* md, std::string_view text, bool upper = false) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), out, &len, md, nullptr);
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    hex += upper ? fmt::format("{:02X}", out[i]) : fmt::format("{:02x}", out[i]);
  }
  return hex;
}

// Files a0 to a5 of the attached container, in one folder of `type`.
const std::pair<std::string, std::string> kFiles[] = {
    {"a0", "first package"}, {"a1", "second package"}, {"a2", "third package"},
    {"a3", "fourth file"},   {"a4", "fifth, damaged"}, {"a5", "sixth file"}};

// The hashes are computed from literals that repeat the texts in kFiles and the "bootstrapper"
// text in bundle(). A text changed in one place must be changed in the other, or a file meant to
// match is refused.
std::string manifest() {
  std::string m = "<BurnManifest xmlns=\"http://schemas.microsoft.com/wix/2008/Burn\">";
  m += fmt::format(
      "<UX><Payload Id=\"ba\" FilePath=\"ba.dll\" Packaging=\"embedded\" SourcePath=\"u0\" "
      "Hash=\"{}\"/></UX>",
      hex_digest(EVP_sha1(), "bootstrapper"));
  // AttachedIndex 1 is what ties container C to the ids that start with "burn:c1:".
  m += "<Container Id=\"C\" AttachedIndex=\"1\" Attached=\"yes\"/>";
  auto payload = [&](const char* id, const char* path, const char* stored, const char* container,
                     const std::string& hash) {
    m += fmt::format(
        "<Payload Id=\"{}\" FilePath=\"{}\" Packaging=\"embedded\" SourcePath=\"{}\" "
        "Container=\"{}\" Hash=\"{}\"/>",
        id, path, stored, container, hash);
  };
  payload("P0", "one.msi", "a0", "C", hex_digest(EVP_sha1(), "first package"));
  // The upper-case digest shows that the comparison does not depend on the case of the digits.
  payload("P1", "two.msi", "a1", "C", hex_digest(EVP_sha256(), "second package", true));
  payload("P2", "three.msi", "a2", "C", hex_digest(EVP_sha512(), "third package"));
  payload("P3", "four.bin", "a3", "C", "not a hash");  // nothing to check against
  // a4 really holds "fifth, damaged", so this record cannot match while P4b's does. P4 has to stay
  // ahead of P4b: the expected error names five.msi, the first of the two.
  payload("P4", "five.msi", "a4", "C", hex_digest(EVP_sha256(), "fifth, intact"));
  payload("P4b", "five-again.msi", "a4", "C", hex_digest(EVP_sha256(), "fifth, damaged"));
  // The hash is wrong on purpose. a5 still comes out without an error because container Elsewhere
  // is not the one being read, so a lookup by SourcePath alone would fail here.
  payload("P5", "six.msi", "a5", "Elsewhere", hex_digest(EVP_sha1(), "not the sixth"));
  return m + "</BurnManifest>";
}

// Both cabinets lie back to back in the tail, the UX one first, and SectionSpec lists their sizes
// in that same order. The type applies to the attached container's single folder.
Bytes bundle(uint16_t type) {
  const Bytes ux = burn_test::small_cabinet({{"0", manifest()}, {"u0", "bootstrapper"}});
  testing::CabBuilder cab;
  const uint16_t folder = cab.folder(type);
  for (const auto& [name, text] : kFiles) cab.file(name, folder, Bytes(text.begin(), text.end()));
  const Bytes att = cab.build();
  Bytes tail = ux;
  tail.insert(tail.end(), att.begin(), att.end());
  return burn_test::synthetic_bundle(
      burn_test::SectionSpec{{uint32_t(ux.size()), uint32_t(att.size())}}, tail);
}

// An empty string stands for a successful extraction. The order matters too: the batch test
// reverses this list and expects fixed indices from it.
const std::pair<const char*, const char*> kAnswers[] = {
    {"burn:ux:u0", ""},
    {"burn:ux:0", ""},  // the manifest itself has no hash
    {"burn:c1:a0", ""},
    {"burn:c1:a1", ""},
    {"burn:c1:a2", ""},
    {"burn:c1:a3", ""},
    // The first payload that names the file decides.
    {"burn:c1:a4", "SHA-256 of five.msi (payload P4) does not match the bundle manifest's record"},
    {"burn:c1:a5", ""},  // named only for another container
};

TEST(BurnPayloadHash, EveryKindOfHashIsChecked) {
  for (uint16_t type : {uint16_t{testing::kStored}, uint16_t{testing::kMszip}}) {
    SCOPED_TRACE(type);
    const auto b = burn_test::open_bytes(bundle(type));
    for (const auto& [id, error] : kAnswers) {
      SCOPED_TRACE(id);
      auto got = burn_extract(b.source, b.image, id, 1 << 20);
      EXPECT_EQ(got ? std::string() : got.error(), error);
    }
    // The size comes before any byte: a drive without room refuses at once.
    struct NoRoom final : ByteSink {
      // Counts writes and lets them succeed, so a write made after the refusal shows up in the
      // count instead of passing as another error.
      size_t writes = 0;
      bool expect(uint64_t) override { return fail("no room"); }
      bool write(std::span<const uint8_t>) override { return ++writes, true; }
    };
    for (const char* id : {"burn:c1:a2", "burn:cab:1"}) {
      NoRoom full;
      auto refused = burn_extract_to(b.source, b.image, id, 1 << 20, full);
      ASSERT_FALSE(refused) << id;
      // The caller gets the fixed kSinkRefused text, not the sink's own "no room".
      EXPECT_EQ(refused.error(), kSinkRefused);
      EXPECT_EQ(full.writes, 0u);
    }
  }
}

// Asks for the files in reverse order and compares the batch with single extractions, then
// measures how much of the bundle one pass reads.
TEST(BurnPayloadHash, AFolderGivesAllItsFilesInOnePass) {
  const auto b = burn_test::open_bytes(bundle(testing::kMszip));
  std::vector<std::string> ids;
  // Inserting at the front turns the list round: a5 gets index 0, a0 index 5, the manifest 6 and
  // u0 7.
  for (const auto& answer : kAnswers) ids.insert(ids.begin(), answer.first);  // last first
  struct Batch final : ByteSinkBatch {
    // One sink for each of the eight ids, indexed as ids is. The vector is never resized, so the
    // pointers open() hands out stay valid; a longer kAnswers needs a larger number here and in
    // results.
    std::vector<BytesSink> sinks{8};
    // The preset text equals no expected result, so an item whose close() never comes fails the
    // comparison below.
    std::vector<std::string> results = std::vector<std::string>(8, "never closed");
    std::vector<size_t> opened;
    ByteSink* open(size_t i) override {
      opened.push_back(i);
      return &sinks[i];
    }
    void close(size_t i, Expected<uint64_t, std::string> r) override {
      results[i] = r ? std::string() : r.error();
    }
  } batch;
  burn_extract_many(b.source, b.image, ids, 1 << 20, batch);
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    const auto single = burn_extract(b.source, b.image, ids[i], 1 << 20);
    EXPECT_EQ(batch.results[i], single ? std::string() : single.error());
    // Bytes are compared only for files that pass; a4 fails its hash, so there is no single result
    // to hold its sink against.
    if (single) {
      EXPECT_EQ(batch.sinks[i].bytes(), *single);
    }
  }
  // The UX container's files, then the attached container's in folder order.
  EXPECT_EQ(batch.opened, (std::vector<size_t>{6, 7, 5, 4, 3, 2, 1, 0}));

  // The folder is read once for all six files: no more of the bundle than
  // for its last file alone.
  struct CountingSource final : ByteSource {
    const ByteSource& inner;
    // Mutable because read_at is const. It adds up the bytes actually returned, not those asked
    // for.
    mutable uint64_t read = 0;
    explicit CountingSource(const ByteSource& s) : inner(s) {}
    uint64_t len() const override { return inner.len(); }
    IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> buffer) const override {
      auto got = inner.read_at(offset, buffer);
      if (got) read += *got;
      return got;
    }
  } counted(b.source);
  // Indices 0 to 5 are a5 down to a0, all from the attached container. The image was parsed from
  // the uncounted source, so that parsing adds nothing to the figure.
  const std::vector<std::string> attached(ids.begin(), ids.begin() + 6);
  Batch all;
  burn_extract_many(counted, b.image, attached, 1 << 20, all);
  const uint64_t for_all = counted.read;
  counted.read = 0;
  // a5 is last in the MSZIP folder, so reaching it alone means going through the data before it.
  // Reading the folder again for each file would push for_all well above this.
  ASSERT_TRUE(burn_extract(counted, b.image, "burn:c1:a5", 1 << 20));
  EXPECT_LE(for_all, counted.read);
}

TEST(BurnPayloadHash, OnlyWellFormedHashesCount) {
  const struct {
    const char* hash;
    const char* algorithm;
  } cases[] = {
      {"0123456789abcdef0123456789ABCDEF01234567", "SHA-1"},
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", "SHA-256"},
      {"0123456789abcdef0123456789ABCDEF01234567 ", nullptr},  // a blank too many
      {"0123456789abcdef0123456789abcdef012345", nullptr},     // 38 digits
      {"0123456789abcdef0123456789abcdef0123456g", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hash);
    auto root = parse_xml_document(fmt::format(
        "<BurnManifest><Container Id=\"C\" AttachedIndex=\"2\"/><Payload Id=\"P\" "
        "FilePath=\"p.msi\" SourcePath=\"a0\" Container=\"C\" Hash=\"{}\"/></BurnManifest>",
        c.hash));
    ASSERT_TRUE(root);
    // The container declares index 2 and the payload names a0, so this pair finds the record if
    // its hash is well formed. The two lookups after it change one part each and must find
    // nothing, whatever the hash.
    const auto hash = burn::manifest_payload_hash(*root, 2, "a0");
    EXPECT_EQ(hash.has_value(), c.algorithm != nullptr);
    if (hash) {
      EXPECT_EQ(hash->algorithm, c.algorithm);
      EXPECT_EQ(hash->payload, "p.msi (payload P)");
    }
    EXPECT_FALSE(burn::manifest_payload_hash(*root, 1, "a0"));
    EXPECT_FALSE(burn::manifest_payload_hash(*root, 2, "a1"));
  }
}

// One changed byte in a package of the fixture bundle: with its cabinet
// block's checksum cleared only the manifest's Hash can tell, otherwise the
// checksum tells first; either way the worker's "extract_to" and "payload"
// jobs refuse it with a sentence naming the payload, no file left behind.
TEST(BurnPayloadHash, AChangedPackageIsRefusedByTheWorker) {
  Bytes original;
  {
    std::ifstream in(burn_test::bundle_path("min-bundle.exe"), std::ios::binary);
    original.assign(std::istreambuf_iterator<char>(in), {});
  }
  const Bytes package = burn_test::packed_file("a0");
  const struct {
    bool clear_checksum;
    std::string sentence;
  } cases[] = {
      {true, "SHA-1 of demo.msi (payload DemoMsiFile) does not match the bundle manifest's record"},
      {false,
       "demo.msi (payload DemoMsiFile) is in a damaged part of its cabinet: a data block's "
       "checksum does not match"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sentence);
    Bytes bytes = original;
    // The search works because the package's bytes stand uncompressed in the bundle. An unreadable
    // fixture leaves nothing to find and stops at the next check.
    const auto at = std::search(bytes.begin(), bytes.end(), package.begin(), package.end());
    ASSERT_NE(at, bytes.end());
    // A cabinet data block starts with an 8-byte header whose first four bytes are the checksum,
    // so with the package at the start of its block they lie at at - 8 to at - 4. If they were
    // zero already, the two cases would be the same.
    ASSERT_NE(std::count(at - 8, at - 4, uint8_t{0}), 4);  // the block has a checksum
    // In the cabinet format a zero checksum means that none was recorded, so the block is accepted
    // and the damage reaches the hash check.
    if (c.clear_checksum) std::fill(at - 8, at - 4, uint8_t{0});
    // Flipping one bit keeps the length, so only the content differs.
    at[static_cast<std::ptrdiff_t>(package.size() / 2)] ^= 0x01;
    testing::TempDir tmp;
    const fs::path changed = tmp / "changed.exe";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // worker opens it.
    std::ofstream(changed, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    fs::create_directories(tmp / "out");
    auto reply = testing::run_worker_job(tmp / "job.json", tmp / "reply.json",
                                         {{"op", "extract_to"},
                                          {"path", changed.string()},
                                          {"payload_id", "burn:c1:a0"},
                                          {"out", (tmp / "out" / "demo.msi").string()}});
    EXPECT_EQ(reply, nlohmann::json({{"err", c.sentence}}));
    EXPECT_TRUE(fs::is_empty(tmp / "out"));
    reply = testing::run_worker_job(tmp / "job.json", tmp / "reply.json",
                                    {{"op", "payload"},
                                     {"path", changed.string()},
                                     {"payload_id", "burn:c1:a0"},
                                     {"payload_name", "demo.msi"},
                                     {"work_dir", (tmp / "work").string()}});
    EXPECT_EQ(reply, nlohmann::json({{"err", c.sentence}}));
    // is_empty throws for a path that does not exist, and the test does not create this folder
    // itself, so the check also relies on the job having made it.
    EXPECT_TRUE(fs::is_empty(tmp / "work"));
    // The bootstrapper's files beside it are whole and still come out.
    reply = testing::run_worker_job(tmp / "job.json", tmp / "reply.json",
                                    {{"op", "extract_to"},
                                     {"path", changed.string()},
                                     {"payload_id", "burn:ux:u0"},
                                     {"out", (tmp / "out" / "u0").string()}});
    // A successful extract_to answers with the number of bytes in the file.
    EXPECT_EQ(reply, nlohmann::json({{"ok", burn_test::packed_file("u0").size()}}));
  }
}

}  // namespace
}  // namespace tarnsight
