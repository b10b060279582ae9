// BCJ2 over the four streams of a real archive's folder (7zz's encoder), with
// input buffers from one byte up, so that every input runs dry and is refilled
// many times, mid-target and mid-decision included.
#include "codecs/bcj2.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "formats/sevenz/archive.h"
#include "formats/sevenz/decode.h"

using namespace tarnsight;

namespace {

namespace fs = std::filesystem;

// Rebuilds the four inputs of a BCJ2 coder with the 7z reader, runs them through Bcj2Stream from
// memory, and compares the result with the source files on disk. One test varies the buffer and
// read sizes over whole inputs; the other cuts a single input short and checks how the error
// begins. Both take their data from bcj2_folder and drain the stream with read_in_pieces.
const fs::path kFixtures = fs::path(TARNSIGHT_FIXTURES_OUT) / "sevenz";

Bytes file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads to the end in pieces of the given sizes, taken in turn.
Expected<Bytes, std::string> read_in_pieces(ByteStream& stream, std::span<const size_t> pieces) {
  Bytes out;
  for (size_t k = 0;; ++k) {
    const size_t want = pieces[k % pieces.size()];
    const size_t at = out.size();
    // The vector grows by the full request, then is cut back to what arrived: with 8 bytes held, a
    // request for 7 that yields 3 leaves 11. A short read is therefore not taken for the end.
    out.resize(at + want);
    auto got = stream.read(std::span<uint8_t>(out.data() + at, want));
    if (!got) return unexpected(got.error().text());
    out.resize(at + *got);
    // Only an empty answer to a non-empty request means the end. The pieces must hold at least one
    // non-zero size, or the loop would not finish.
    if (*got == 0 && want > 0) return out;
  }
}

struct Bcj2Folder {
  std::array<Bytes, 4> inputs;
  uint64_t size = 0;
  Bytes expected;  // the folder's files in order
};

// The four inputs of the BCJ2 coder of the archive's only folder, each decoded
// (or read) whole.
Bcj2Folder bcj2_folder(const fs::path& path) {
  Bcj2Folder folder;
  auto source = open_file_source(path.string());
  EXPECT_TRUE(source);
  auto archive = open_7z_archive(*source);
  EXPECT_TRUE(archive) << archive.error();
  EXPECT_EQ(archive->folders.size(), 1u);
  const SevenZipFolder& f = archive->folders[0];
  // Streams are numbered across the whole folder in coder order, so the counts of the coders
  // before BCJ2 give its first input and its output. After two coders with one input and one
  // output each, its inputs are 2 to 5 and its output is 2.
  uint64_t first_in = 0, out = 0;
  for (const SevenZipCoder& coder : f.coders) {
    if (seven_z_method_name(coder.method_id) == "BCJ2") break;
    first_in += coder.num_in_streams;
    out += coder.num_out_streams;
  }
  folder.size = f.unpack_sizes.at(out);
  for (uint64_t k = 0; k < 4; ++k) {
    const uint64_t in = first_in + k;
    const auto pair = std::find_if(f.bind_pairs.begin(), f.bind_pairs.end(),
                                   [&](const SevenZBindPair& p) { return p.in_index == in; });
    // A bound input is another coder's output and has to be decoded first; an unbound one is read
    // straight from its pack stream.
    if (pair != f.bind_pairs.end()) {
      auto bytes = decode_7z_output(*source, f, archive->pack_positions, archive->pack_sizes,
                                    pair->out_index, UINT64_MAX, 1);
      EXPECT_TRUE(bytes) << bytes.error();
      folder.inputs[k] = std::move(*bytes);
    } else {
      auto pack = pack_stream_for_input(f, archive->pack_positions, archive->pack_sizes, in);
      EXPECT_TRUE(pack) << pack.error();
      folder.inputs[k] = *source->read_vec_at(pack->first, pack->second, 1u << 30);
    }
  }
  for (const SevenZipFile& file : archive->files) {
    // Entries without data add nothing to the folder's output. The rest must be joined in archive
    // order to match it.
    if (!file.has_data) continue;
    const Bytes bytes = file_bytes(kFixtures / "src" / file.name);
    folder.expected.insert(folder.expected.end(), bytes.begin(), bytes.end());
  }
  return folder;
}

}  // namespace

TEST(SevenZBcj2Stream, SmallBuffersGiveTheFolderBytes) {
  const Bcj2Folder folder = bcj2_folder(kFixtures / "bcj2_code.7z");
  ASSERT_EQ(folder.size, folder.expected.size());
  // Enough targets and decisions that every input needs many refills.
  ASSERT_GT(folder.inputs[1].size(), 100000u);
  ASSERT_GT(folder.inputs[2].size(), 20000u);
  ASSERT_GT(folder.inputs[3].size(), 8000u);
  const size_t pieces[] = {1, 7, 4096, 3, 65536, 5};
  for (size_t buffer : {1u, 2u, 3u, 4u, 5u, 13u, 4096u, 65536u}) {
    SCOPED_TRACE(buffer);
    Bcj2Stream stream({std::make_unique<SpanStream>(folder.inputs[0]),
                       std::make_unique<SpanStream>(folder.inputs[1]),
                       std::make_unique<SpanStream>(folder.inputs[2]),
                       std::make_unique<SpanStream>(folder.inputs[3])},
                      folder.size, buffer);
    auto out = read_in_pieces(stream, pieces);
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE(*out == folder.expected);
  }
}

TEST(SevenZBcj2Stream, ShortInputsFailAtTheirEnd) {
  const Bcj2Folder folder = bcj2_folder(kFixtures / "bcj2_code.7z");
  struct Case {
    size_t input;
    size_t keep;
    std::string error;
  };
  // Each case keeps only the first `keep` bytes of one input. Errors are matched by their
  // beginning.
  const Case cases[] = {
      {0, 1000, "BCJ2 produced "},
      {1, 1000, "BCJ2 data is corrupt"},
      {2, 10, "BCJ2 data is corrupt"},
      {3, 100, "BCJ2 data is corrupt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::array<std::unique_ptr<ByteStream>, 4> inputs;
    for (size_t k = 0; k < 4; ++k) {
      std::span<const uint8_t> bytes = folder.inputs[k];
      // The other three inputs stay whole, so the failure can be put down to the cut one.
      if (k == c.input) bytes = bytes.first(c.keep);
      inputs[k] = std::make_unique<SpanStream>(bytes);
    }
    Bcj2Stream stream(std::move(inputs), folder.size, 17);
    const size_t pieces[] = {4096};
    auto out = read_in_pieces(stream, pieces);
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().starts_with(c.error)) << out.error();
  }
}
