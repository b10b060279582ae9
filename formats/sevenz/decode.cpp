// The coder graph of a folder, walked from the main output back to the pack
// streams. Every coder is a stream over the streams that feed it, so what a
// folder holds in memory is its coders' buffers and dictionaries, whatever its
// size.
#include "formats/sevenz/decode.h"

#include <fmt/format.h>

#include <algorithm>

#include "codecs/bcj2.h"
#include "codecs/read_ahead.h"
#include "formats/sevenz/coders.h"

namespace tarnsight {

namespace {

using sevenz_detail::open_coder_stream;
using sevenz_detail::read_all;
using StreamResult = Expected<std::unique_ptr<ByteStream>, std::string>;

constexpr unsigned kMaxDepth = 8;
// Coder streams one folder may open: a folder has at most 8 coders, each read
// once; a cycle reaches the depth limit first. Bind pairs that make several
// inputs read one output are refused here before they multiply the decoders.
constexpr unsigned kMaxOpened = 16;

std::string unsupported(std::string_view name) {
  return fmt::format("compression method {} is not supported for extraction", name);
}

bool supported_method(std::string_view name) {
  return name == "Copy" || name == "LZMA" || name == "LZMA2" || name == "Deflate" ||
         name == "BCJ" || name == "BCJ2";
}

const SevenZBindPair* pair_for_input(const SevenZipFolder& folder, uint64_t in_index) {
  for (const SevenZBindPair& p : folder.bind_pairs) {
    if (p.in_index == in_index) return &p;
  }
  return nullptr;
}

// The pack stream as the coder sees it: cut at the end of the source.
uint64_t clamped_length(const ByteSource& source, uint64_t position, uint64_t size) {
  const uint64_t len = source.len();
  if (position >= len) return 0;
  return std::min(size, len - position);
}

struct Graph {
  const ByteSource& source;
  const SevenZipFolder& folder;
  std::span<const uint64_t> positions;
  std::span<const uint64_t> sizes;
  mutable unsigned opened = 0;

  StreamResult open_output(uint64_t out_index, uint64_t limit, unsigned depth) const;
  StreamResult open_input(uint64_t in_index, uint64_t limit, unsigned depth) const;
  StreamResult bcj2(uint64_t first_in, uint64_t expected, uint64_t limit, unsigned depth) const;
};

// In stream `in_index` as its coder reads it: another coder's output or a pack
// stream.
StreamResult Graph::open_input(uint64_t in_index, uint64_t limit, unsigned depth) const {
  if (const SevenZBindPair* pair = pair_for_input(folder, in_index)) {
    const uint64_t o = pair->out_index;
    if (o >= folder.unpack_sizes.size()) return unexpected(std::string("7z unpack size missing"));
    return open_output(o, std::max(limit, folder.unpack_sizes[o]), depth + 1);
  }
  auto pack = pack_stream_for_input(folder, positions, sizes, in_index);
  if (!pack) return unexpected(pack.error());
  const auto [position, size] = *pack;
  // A pack stream cut by the end of the source fails when the read gets there.
  return sevenz_detail::window_stream(source, position, size);
}

// Each input that another coder decodes is decoded on a thread of its own, a
// little ahead of BCJ2, which takes its four inputs at different rates.
StreamResult Graph::bcj2(uint64_t first_in, uint64_t expected, uint64_t limit,
                         unsigned depth) const {
  std::array<std::unique_ptr<ByteStream>, 4> inputs;
  for (uint64_t k = 0; k < 4; ++k) {
    auto stream = open_input(first_in + k, limit, depth);
    if (!stream) return stream;
    inputs[k] = std::move(*stream);
    if (pair_for_input(folder, first_in + k))
      inputs[k] = std::make_unique<ReadAheadStream>(std::move(inputs[k]));
  }
  return std::unique_ptr<ByteStream>(
      std::make_unique<Bcj2Stream>(std::move(inputs), std::min(expected, limit)));
}

StreamResult Graph::open_output(uint64_t out_index, uint64_t limit, unsigned depth) const {
  if (depth > kMaxDepth) return unexpected(std::string("7z coder graph too deep"));
  if (++opened > kMaxOpened) return unexpected(std::string("7z coder graph too large"));
  const SevenZipCoder* owner = nullptr;
  uint64_t first_in = 0;
  uint64_t outs = 0;
  for (const SevenZipCoder& coder : folder.coders) {
    outs += coder.num_out_streams;
    if (outs > out_index) {
      owner = &coder;
      break;
    }
    first_in += coder.num_in_streams;
  }
  if (!owner) return unexpected(std::string("7z output index out of range"));
  if (out_index >= folder.unpack_sizes.size())
    return unexpected(std::string("7z unpack size missing"));
  const uint64_t expected = folder.unpack_sizes[out_index];
  const std::string name = seven_z_method_name(owner->method_id);

  if (name == "BCJ2" && owner->num_in_streams == 4 && owner->num_out_streams == 1) {
    return bcj2(first_in, expected, limit, depth);
  }
  if (owner->num_in_streams == 1 && owner->num_out_streams == 1) {
    if (const SevenZBindPair* pair = pair_for_input(folder, first_in)) {
      auto inner = open_output(pair->out_index, std::max(limit, expected), depth + 1);
      if (!inner) return inner;
      // The inner coder bounds its own output, so the length is not needed. It
      // decodes on a thread of its own, a little ahead of this one (an x86
      // filter behind LZMA2, say).
      return open_coder_stream(*owner, std::make_unique<ReadAheadStream>(std::move(*inner)),
                               nullptr, UINT64_MAX, expected, limit);
    }
    auto pack = pack_stream_for_input(folder, positions, sizes, first_in);
    if (!pack) return unexpected(pack.error());
    const auto [position, size] = *pack;
    const SourceWindow window(source, position, clamped_length(source, position, size));
    return open_coder_stream(*owner, sevenz_detail::window_stream(source, position, window.len()),
                             &window, size, expected, limit);
  }
  return unexpected(unsupported(name));
}

// The folder's size is not checked against the limit: the output streams, and
// the caller stops reading once it has its bytes.
StreamResult open_main(const Graph& graph, uint64_t needed, uint64_t limit) {
  const auto main = folder_main_output(graph.folder);
  if (!main) return unexpected(std::string("7z folder has no output"));
  return graph.open_output(*main, std::max(limit, needed), 0);
}

}  // namespace

Expected<void, std::string> check_7z_file_extractable(const SevenZipArchive& archive,
                                                      uint64_t index) {
  if (index >= archive.files.size()) return unexpected(std::string("no such file"));
  const SevenZipFile& file = archive.files[index];
  if (!file.has_data) return {};
  if (file.folder >= archive.folders.size()) return {};
  for (const SevenZipCoder& coder : archive.folders[file.folder].coders) {
    const std::string name = seven_z_method_name(coder.method_id);
    if (!supported_method(name)) return unexpected(unsupported(name));
  }
  return {};
}

Expected<std::pair<uint64_t, uint64_t>, std::string> pack_stream_for_input(
    const SevenZipFolder& folder, std::span<const uint64_t> positions,
    std::span<const uint64_t> sizes, uint64_t in_index) {
  const auto it = std::find(folder.packed_streams.begin(), folder.packed_streams.end(), in_index);
  if (it == folder.packed_streams.end()) return unexpected(std::string("7z input not bound"));
  const uint64_t k = static_cast<uint64_t>(it - folder.packed_streams.begin());
  const uint64_t a = folder.first_pack_stream + k;
  if (a < folder.first_pack_stream || a >= positions.size()) {
    return unexpected(std::string("7z pack stream missing"));
  }
  if (a >= sizes.size()) return unexpected(std::string("7z pack size missing"));
  return std::pair{positions[a], sizes[a]};
}

Expected<Bytes, std::string> decode_7z_output(const ByteSource& source,
                                              const SevenZipFolder& folder,
                                              std::span<const uint64_t> positions,
                                              std::span<const uint64_t> sizes, uint64_t out_index,
                                              uint64_t limit, unsigned depth) {
  const Graph graph{source, folder, positions, sizes};
  auto stream = graph.open_output(out_index, limit, depth);
  if (!stream) return unexpected(stream.error());
  return read_all(**stream);
}

Expected<Bytes, std::string> decode_7z_folder(const ByteSource& source,
                                              const SevenZipFolder& folder,
                                              std::span<const uint64_t> positions,
                                              std::span<const uint64_t> sizes, uint64_t needed,
                                              uint64_t limit) {
  auto stream = open_7z_folder_stream(source, folder, positions, sizes, needed, limit);
  if (!stream) return unexpected(stream.error());
  return read_all(**stream);
}

Expected<std::unique_ptr<ByteStream>, std::string> open_7z_folder_stream(
    const ByteSource& source, const SevenZipFolder& folder, std::span<const uint64_t> positions,
    std::span<const uint64_t> sizes, uint64_t needed, uint64_t limit) {
  const Graph graph{source, folder, positions, sizes};
  return open_main(graph, needed, limit);
}

}  // namespace tarnsight
