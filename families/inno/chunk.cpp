// The decompressed stream of one setup-1 chunk: stored, zlib, LZMA1 or LZMA2.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "base/byte_cursor.h"
#include "codecs/decoder_texts.h"
#include "codecs/deflate.h"
#include "codecs/lzma.h"
#include "families/inno/data.h"

namespace tarnsight::inno {

namespace {

// Fills `out` from the window as far as it goes; the count read, or the source's error.
IoResult<size_t> read_window_fully(ChunkWindow& window, std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    auto got = window_read(window, out.subspan(done));
    if (!got) return unexpected(std::move(got).error());
    // The end of the window is not an error here: the count comes back short, and callers compare
    // it with the size they asked for.
    if (*got == 0) break;
    done += *got;
  }
  return done;
}

// The window as a byte stream, after `prefix`: bytes already taken from it.
// A stored chunk is read through it with no prefix.
class WindowInput final : public ByteStream {
 public:
  // The prefix is copied because the caller's array may be gone by the time the stream is read.
  WindowInput(ChunkWindow& window, std::span<const uint8_t> prefix) : window_(window) {
    prefix_.assign(prefix.begin(), prefix.end());
  }
  IoResult<size_t> read(std::span<uint8_t> out) override {
    if (taken_ < prefix_.size()) {
      // While prefix bytes are left, a read gives only those and doesn't go on into the window, so
      // it may return fewer bytes than asked for before the end.
      const size_t n = std::min(out.size(), prefix_.size() - taken_);
      std::copy_n(prefix_.begin() + static_cast<std::ptrdiff_t>(taken_), n, out.begin());
      taken_ += n;
      return n;
    }
    return window_read(window_, out);
  }

 private:
  // Held by reference: the window must outlive every stream opened on it.
  ChunkWindow& window_;
  Bytes prefix_;
  size_t taken_ = 0;
};

// A chunk read through one of the shared decoders, in the chunk reader's own
// words: "zlib: {zlib's words}", "LZMA: corrupt LZMA data", and the end of
// the compressed bytes as the end of the chunk. Keeps the decoder's input.
class DecodedChunk final : public ByteStream {
 public:
  // Use goes in a fixed order: construct, build a decoder on input(), hand it to set(), then read.
  // Until set() there is no decoder, and read() would go through a null pointer.
  DecodedChunk(ChunkWindow& window, std::span<const uint8_t> prefix) : input_(window, prefix) {}

  ByteStream& input() { return input_; }
  void set(std::unique_ptr<ByteStream> decoder) { decoder_ = std::move(decoder); }

  IoResult<size_t> read(std::span<uint8_t> out) override { return decoder_->read(out); }

 private:
  WindowInput input_;
  // Declared after `input_`, so it is destroyed first, while the input it reads from still exists.
  std::unique_ptr<ByteStream> decoder_;
};

DecoderTexts zlib_texts() {
  DecoderTexts t;
  t.damaged = [](std::string_view what) { return fmt::format("zlib: {}", what); };
  t.out_of_memory = "zlib: out of memory";
  t.end_with_input = true;
  return t;
}

DecoderTexts lzma_texts(std::string_view name) {
  DecoderTexts t;
  // The decoder's own words are dropped here, unlike for zlib, and the name is repeated: "LZMA2:
  // corrupt LZMA2 data". The lambda holds its own copy of the name, as it outlives the view.
  t.damaged = [name = std::string(name)](std::string_view) {
    return fmt::format("{}: corrupt {} data", name, name);
  };
  t.out_of_memory = fmt::format("{}: dictionary allocation too large", name);
  t.end_with_input = true;
  return t;
}

}  // namespace

// The lower of `needed` and `declared`, held between 4096 and the limit and rounded up to 16. With
// 5000 needed and 1 MiB declared the result is 5008, provided the limit is no lower.
uint64_t chunk_dictionary_size(uint64_t needed, uint64_t declared) {
  uint64_t d = std::max<uint64_t>(needed, 4096);
  d = std::min(d, declared);
  d = std::min(d, kChunkDictionaryLimit);
  // Applied a second time because a declared size below 4096, even 0, may have pulled the value
  // under the minimum again.
  d = std::max<uint64_t>(d, 4096);
  return (d + 15) / 16 * 16;
}

ChunkOpen open_lzma1_chunk(ChunkWindow& window, uint64_t needed) {
  std::array<uint8_t, 5> header{};
  auto got = read_window_fully(window, header);
  // A failed read and a short one get the same message, so the window's own error isn't passed on
  // here.
  if (!got || *got < header.size()) {
    return unexpected(std::string("LZMA stream shorter than its header"));
  }
  const uint8_t props = header[0];
  if (props > 224) return unexpected(std::string("LZMA properties byte out of range"));
  LzmaProperties properties;
  properties.lc = props % 9;
  properties.lp = (props / 9) % 5;
  properties.pb = props / 45;
  if (properties.lc + properties.lp > 4) {
    return unexpected(fmt::format("LZMA: lc {} and lp {} add up to more than 4 (not supported)",
                                  properties.lc, properties.lp));
  }
  const uint32_t declared = ByteCursor(header, 1).u32();
  properties.dictionary = static_cast<uint32_t>(chunk_dictionary_size(needed, declared));

  // The range coder's first five bytes: a zero, then the initial code.
  std::array<uint8_t, 5> coder{};
  // These bytes are taken from the window early to check the first one, so they go to the chunk as
  // its prefix; without that the decoder would start five bytes too late.
  auto first = read_window_fully(window, coder);
  if (!first || *first < coder.size()) {
    return unexpected(std::string("LZMA: end reached but not decoder finished"));
  }
  if (coder[0] != 0) return unexpected(std::string("LZMA: range decoder first byte is not zero"));
  auto chunk = std::make_unique<DecodedChunk>(window, coder);
  auto decoder = LzmaStream::lzma1(chunk->input(), properties, std::nullopt, lzma_texts("LZMA"),
                                   static_cast<uint32_t>(kChunkDictionaryLimit));
  if (!decoder) return unexpected(decoder.error().text());
  // The decoder reads from the input inside `chunk`. That input lives on the heap and keeps its
  // address when the owning pointer is moved into the result.
  chunk->set(std::make_unique<LzmaStream>(std::move(*decoder)));
  return OpenedChunk{std::move(chunk), properties.dictionary};
}

ChunkOpen open_lzma2_chunk(ChunkWindow& window, uint64_t needed) {
  std::array<uint8_t, 1> code{};
  auto got = read_window_fully(window, code);
  if (!got || *got < 1) return unexpected(std::string("LZMA2 stream is empty"));
  if (code[0] > 40) return unexpected(fmt::format("LZMA2 property byte {} out of range", code[0]));
  // Even codes give 2 and odd codes 3, shifted left: 0 is 4 KiB, 1 is 6 KiB, 24 is 16 MiB. Code 40
  // stands for 4 GiB less one byte, which the shift would miss. The arithmetic is 64-bit, as is
  // the clamp, before the result is narrowed.
  const uint64_t declared =
      code[0] == 40 ? 0xFFFFFFFFull : (2ull + code[0] % 2) << (code[0] / 2 + 11);
  const auto dictionary = static_cast<uint32_t>(chunk_dictionary_size(needed, declared));
  auto chunk = std::make_unique<DecodedChunk>(window, std::span<const uint8_t>());
  auto decoder = LzmaStream::lzma2(chunk->input(), dictionary, std::nullopt, lzma_texts("LZMA2"),
                                   static_cast<uint32_t>(kChunkDictionaryLimit));
  if (!decoder) return unexpected(decoder.error().text());
  chunk->set(std::make_unique<LzmaStream>(std::move(*decoder)));
  return OpenedChunk{std::move(chunk), dictionary};
}

ChunkOpen open_chunk_stream(ChunkWindow& window, const FlagSet<DataFlag>& flags,
                            std::string_view method, uint64_t needed) {
  // A chunk without the flag is read as stored, whatever method the setup names. The dictionary
  // size is 0 for streams that have none.
  if (!flags.has(DataFlag::ChunkCompressed) || method == "stored") {
    return OpenedChunk{std::make_unique<WindowInput>(window, std::span<const uint8_t>()), 0};
  }
  if (method == "zlib") {
    auto chunk = std::make_unique<DecodedChunk>(window, std::span<const uint8_t>());
    chunk->set(std::make_unique<InflateStream>(chunk->input(), DeflateWrap::Zlib, zlib_texts()));
    return OpenedChunk{std::move(chunk), 0};
  }
  if (method == "lzma1") return open_lzma1_chunk(window, needed);
  if (method == "lzma2") return open_lzma2_chunk(window, needed);
  // Method names are matched exactly, and any other one ends here as an error, not as raw bytes.
  return unexpected(fmt::format("{} chunks are not supported yet", method));
}

}  // namespace tarnsight::inno
