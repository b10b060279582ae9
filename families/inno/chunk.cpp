// The decompressed stream of one setup-1 chunk: stored, zlib, LZMA1 or LZMA2.
#include <fmt/format.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>

#include "families/inno/data.h"

namespace tarnsight::inno {

namespace {

constexpr size_t kZlibInput = 0x8000;
constexpr size_t kLzmaInput = 64 * 1024;

// Fills `out` from the window as far as it goes; the count read, or the source's error.
IoResult<size_t> read_window_fully(ChunkWindow& window, std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    auto got = window_read(window, out.subspan(done));
    if (!got) return unexpected(std::move(got).error());
    if (*got == 0) break;
    done += *got;
  }
  return done;
}

class StoredChunk final : public ChunkStream {
 public:
  explicit StoredChunk(ChunkWindow& window) : window_(window) {}
  Expected<size_t, std::string> read(std::span<uint8_t> out) override {
    auto got = window_read(window_, out);
    if (!got) return unexpected(got.error().text());
    return *got;
  }

 private:
  ChunkWindow& window_;
};

class ZlibChunk final : public ChunkStream {
 public:
  explicit ZlibChunk(ChunkWindow& window) : window_(window) {}
  ~ZlibChunk() override {
    if (started_) inflateEnd(&z_);
  }
  bool start() {
    started_ = inflateInit(&z_) == Z_OK;
    return started_;
  }

  Expected<size_t, std::string> read(std::span<uint8_t> out) override {
    if (ended_ || out.empty()) return size_t{0};
    const size_t n = std::min<size_t>(out.size(), std::numeric_limits<uInt>::max());
    z_.next_out = out.data();
    z_.avail_out = static_cast<uInt>(n);
    for (;;) {
      if (z_.avail_in == 0 && !input_done_) {
        auto got = window_read(window_, input_);
        if (!got) return unexpected(got.error().text());
        if (*got == 0) input_done_ = true;
        z_.next_in = input_.data();
        z_.avail_in = static_cast<uInt>(*got);
      }
      const int ret = inflate(&z_, Z_NO_FLUSH);
      const size_t made = n - z_.avail_out;
      if (ret == Z_STREAM_END) {
        ended_ = true;
        return made;
      }
      if (ret != Z_OK && ret != Z_BUF_ERROR) {
        if (made > 0) return made;
        return unexpected(fmt::format("zlib: {}", z_.msg ? z_.msg : zError(ret)));
      }
      if (made > 0) return made;
      if (z_.avail_in == 0 && input_done_) {
        ended_ = true;
        return size_t{0};
      }
    }
  }

 private:
  ChunkWindow& window_;
  z_stream z_{};
  bool started_ = false;
  bool input_done_ = false;
  bool ended_ = false;
  std::array<uint8_t, kZlibInput> input_{};
};

class LzmaChunk final : public ChunkStream {
 public:
  LzmaChunk(ChunkWindow& window, std::string_view name) : window_(window), name_(name) {}
  ~LzmaChunk() override { lzma_end(&z_); }

  // Sets up liblzma; an error sentence on failure.
  std::optional<std::string> start(lzma_vli filter, lzma_options_lzma options,
                                   std::span<const uint8_t> first_input) {
    dictionary_ = options.dict_size;
    lzma_filter filters[2] = {{filter, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    const lzma_ret ret = lzma_raw_decoder(&z_, filters);
    if (ret != LZMA_OK) return error_text(ret);
    std::copy(first_input.begin(), first_input.end(), input_.begin());
    z_.next_in = input_.data();
    z_.avail_in = first_input.size();
    return std::nullopt;
  }

  Expected<size_t, std::string> read(std::span<uint8_t> out) override {
    if (ended_ || out.empty()) return size_t{0};
    z_.next_out = out.data();
    z_.avail_out = out.size();
    for (;;) {
      if (z_.avail_in == 0 && !input_done_) {
        auto got = window_read(window_, input_);
        if (!got) return unexpected(got.error().text());
        if (*got == 0) input_done_ = true;
        z_.next_in = input_.data();
        z_.avail_in = *got;
      }
      if (z_.avail_in == 0 && input_done_) {
        ended_ = true;
        return out.size() - z_.avail_out;
      }
      const lzma_ret ret = lzma_code(&z_, LZMA_RUN);
      const size_t made = out.size() - z_.avail_out;
      if (ret == LZMA_STREAM_END) {
        ended_ = true;
        return made;
      }
      if (ret != LZMA_OK) {
        if (made > 0) return made;
        return unexpected(error_text(ret));
      }
      if (made > 0 && z_.avail_out == 0) return made;
    }
  }

 private:
  std::string error_text(lzma_ret ret) const {
    if (ret == LZMA_MEM_ERROR || ret == LZMA_MEMLIMIT_ERROR) {
      return fmt::format("{}: dictionary allocation too large", name_);
    }
    return fmt::format("{}: corrupt {} data", name_, name_);
  }

  ChunkWindow& window_;
  std::string_view name_;
  lzma_stream z_ = LZMA_STREAM_INIT;
  bool input_done_ = false;
  bool ended_ = false;
  std::array<uint8_t, kLzmaInput> input_{};
};

}  // namespace

uint64_t chunk_dictionary_size(uint64_t needed, uint64_t declared) {
  uint64_t d = std::max<uint64_t>(needed, 4096);
  d = std::min(d, declared);
  d = std::min(d, kChunkDictionaryLimit);
  d = std::max<uint64_t>(d, 4096);
  return (d + 15) / 16 * 16;
}

ChunkOpen open_lzma1_chunk(ChunkWindow& window, uint64_t needed) {
  std::array<uint8_t, 5> header{};
  auto got = read_window_fully(window, header);
  if (!got || *got < header.size()) {
    return unexpected(std::string("LZMA stream shorter than its header"));
  }
  const uint8_t props = header[0];
  if (props > 224) return unexpected(std::string("LZMA properties byte out of range"));
  lzma_options_lzma options{};
  options.lc = props % 9;
  options.lp = (props / 9) % 5;
  options.pb = props / 45;
  if (options.lc + options.lp > 4) {
    return unexpected(fmt::format("LZMA: lc {} and lp {} add up to more than 4 (not supported)",
                                  options.lc, options.lp));
  }
  const uint32_t declared = static_cast<uint32_t>(header[1]) |
                            (static_cast<uint32_t>(header[2]) << 8) |
                            (static_cast<uint32_t>(header[3]) << 16) |
                            (static_cast<uint32_t>(header[4]) << 24);
  options.dict_size = static_cast<uint32_t>(chunk_dictionary_size(needed, declared));

  // The range coder's first five bytes: a zero, then the initial code.
  std::array<uint8_t, 5> coder{};
  auto first = read_window_fully(window, coder);
  if (!first || *first < coder.size()) {
    return unexpected(std::string("LZMA: end reached but not decoder finished"));
  }
  if (coder[0] != 0) return unexpected(std::string("LZMA: range decoder first byte is not zero"));
  auto stream = std::make_unique<LzmaChunk>(window, "LZMA");
  if (auto e = stream->start(LZMA_FILTER_LZMA1, options, coder)) return unexpected(*e);
  return std::unique_ptr<ChunkStream>(std::move(stream));
}

ChunkOpen open_lzma2_chunk(ChunkWindow& window, uint64_t needed) {
  std::array<uint8_t, 1> code{};
  auto got = read_window_fully(window, code);
  if (!got || *got < 1) return unexpected(std::string("LZMA2 stream is empty"));
  if (code[0] > 40) return unexpected(fmt::format("LZMA2 property byte {} out of range", code[0]));
  const uint64_t declared =
      code[0] == 40 ? 0xFFFFFFFFull : (2ull + code[0] % 2) << (code[0] / 2 + 11);
  lzma_options_lzma options{};
  options.lc = 3;
  options.lp = 0;
  options.pb = 2;
  options.dict_size = static_cast<uint32_t>(chunk_dictionary_size(needed, declared));
  auto stream = std::make_unique<LzmaChunk>(window, "LZMA2");
  if (auto e = stream->start(LZMA_FILTER_LZMA2, options, {})) return unexpected(*e);
  return std::unique_ptr<ChunkStream>(std::move(stream));
}

ChunkOpen open_chunk_stream(ChunkWindow& window, const FlagSet& flags, std::string_view method,
                            uint64_t needed) {
  if (!has_flag(flags, "ChunkCompressed") || method == "stored") {
    return std::unique_ptr<ChunkStream>(std::make_unique<StoredChunk>(window));
  }
  if (method == "zlib") {
    auto stream = std::make_unique<ZlibChunk>(window);
    if (!stream->start()) return unexpected(std::string("zlib: out of memory"));
    return std::unique_ptr<ChunkStream>(std::move(stream));
  }
  if (method == "lzma1") return open_lzma1_chunk(window, needed);
  if (method == "lzma2") return open_lzma2_chunk(window, needed);
  return unexpected(fmt::format("{} chunks are not supported yet", method));
}

}  // namespace tarnsight::inno
