// The coder graph of a folder, walked from the main output back to the pack
// streams. Chains of one-input coders stream; BCJ2 takes its four inputs whole.
#include "formats/sevenz/decode.h"

#include <fmt/format.h>

#include <algorithm>

#include "codecs/bcj.h"
#include "formats/sevenz/coders.h"

namespace tarnsight {

namespace {

using sevenz_detail::open_coder_stream;
using sevenz_detail::read_all;
using StreamResult = Expected<std::unique_ptr<ByteStream>, std::string>;

constexpr unsigned kMaxDepth = 8;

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

  StreamResult open_output(uint64_t out_index, uint64_t limit, unsigned depth) const;
  Expected<Bytes, std::string> bcj2(uint64_t first_in, uint64_t expected, uint64_t limit,
                                    unsigned depth) const;
};

Expected<Bytes, std::string> Graph::bcj2(uint64_t first_in, uint64_t expected, uint64_t limit,
                                         unsigned depth) const {
  if (expected > limit) {
    return unexpected(fmt::format("BCJ2 output is {} bytes (limit {})", expected, limit));
  }
  Bytes inputs[4];
  for (uint64_t k = 0; k < 4; ++k) {
    const uint64_t in = first_in + k;
    if (const SevenZBindPair* pair = pair_for_input(folder, in)) {
      const uint64_t o = pair->out_index;
      if (o >= folder.unpack_sizes.size()) return unexpected(std::string("7z unpack size missing"));
      if (folder.unpack_sizes[o] > limit) {
        return unexpected(
            fmt::format("7z stream is {} bytes (limit {})", folder.unpack_sizes[o], limit));
      }
      auto stream = open_output(o, limit, depth + 1);
      if (!stream) return unexpected(stream.error());
      auto bytes = read_all(**stream);
      if (!bytes) return unexpected(bytes.error());
      inputs[k] = std::move(*bytes);
    } else {
      auto pack = pack_stream_for_input(folder, positions, sizes, in);
      if (!pack) return unexpected(pack.error());
      auto bytes = source.read_vec_at(pack->first, pack->second, limit);
      if (!bytes) return unexpected(bytes.error().text());
      inputs[k] = std::move(*bytes);
    }
  }
  return decode_bcj2(inputs[0], inputs[1], inputs[2], inputs[3], expected);
}

StreamResult Graph::open_output(uint64_t out_index, uint64_t limit, unsigned depth) const {
  if (depth > kMaxDepth) return unexpected(std::string("7z coder graph too deep"));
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
    auto bytes = bcj2(first_in, expected, limit, depth);
    if (!bytes) return unexpected(bytes.error());
    return sevenz_detail::memory_stream(std::move(*bytes));
  }
  if (owner->num_in_streams == 1 && owner->num_out_streams == 1) {
    if (const SevenZBindPair* pair = pair_for_input(folder, first_in)) {
      auto inner = open_output(pair->out_index, std::max(limit, expected), depth + 1);
      if (!inner) return inner;
      // The inner coder bounds its own output, so the length is not needed.
      return open_coder_stream(*owner, std::move(*inner), nullptr, UINT64_MAX, expected, limit);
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

// The checks decode_7z_folder makes before any data is read.
StreamResult open_main(const Graph& graph, uint64_t needed, uint64_t limit) {
  const auto main = folder_main_output(graph.folder);
  if (!main) return unexpected(std::string("7z folder has no output"));
  const uint64_t bound = std::max(limit, needed);
  if (graph.folder.coders.size() > 1 && *main < graph.folder.unpack_sizes.size() &&
      graph.folder.unpack_sizes[*main] > bound) {
    return unexpected(
        fmt::format("7z folder is {} bytes (limit {})", graph.folder.unpack_sizes[*main], limit));
  }
  return graph.open_output(*main, bound, 0);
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
