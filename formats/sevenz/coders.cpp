/*
 * Turns one coder of a folder into a byte stream over its input, choosing the decoder by method
 * name. The LZMA, LZMA2 and Deflate decoders borrow their input, so each is kept with it in one
 * owning object, with a cap on the input below and another on the output above. The caller pulls
 * decoded bytes from the outermost stream, which owns the chain beneath it. run_7z_coder joins the
 * steps for a result in memory: a window on the source, the coder over it, then a read to the end.
 */
#include "formats/sevenz/coders.h"

#include <fmt/format.h>

#include <algorithm>

#include "codecs/bcj.h"
#include "codecs/deflate.h"
#include "codecs/lzma.h"

namespace tarnsight::sevenz_detail {

namespace {

std::string unsupported(std::string_view name) {
  return fmt::format("compression method {} is not supported for extraction", name);
}

// A decoder (or limit) that borrows its input, together with that input, so
// the pair can be handed on as one stream. Errors get the coder's prefix.
template <typename Decoder>
class Owned final : public ByteStream {
 public:
  // The order of calls is fixed: construct with the input, build the decoder over input(), pass it
  // to set(), and only then read. Until set() runs, decoder_ is empty and read() has nothing to
  // dereference.
  Owned(std::unique_ptr<ByteStream> input, std::string prefix)
      : input_(std::move(input)), prefix_(std::move(prefix)) {}
  ByteStream& input() { return *input_; }
  void set(Decoder decoder) { decoder_.emplace(std::move(decoder)); }
  IoResult<size_t> read(std::span<uint8_t> out) override {
    auto got = decoder_->read(out);
    // A prefixed error is rebuilt as invalid data, so its text survives but its original kind does
    // not. With an empty prefix the error passes through unchanged, which lets capped() wrap an
    // "LZMA: " stream without touching its message.
    if (!got && !prefix_.empty())
      return unexpected(IoError::invalid_data(prefix_ + got.error().text()));
    return got;
  }

 private:
  // Members are destroyed in reverse order, so decoder_ goes before the input it refers to. Keep
  // input_ declared first.
  std::unique_ptr<ByteStream> input_;
  std::string prefix_;
  std::optional<Decoder> decoder_;
};

// At most `cap` bytes of a stream it owns.
std::unique_ptr<ByteStream> capped(std::unique_ptr<ByteStream> inner, uint64_t cap) {
  auto owned = std::make_unique<Owned<LimitedStream>>(std::move(inner), "");
  owned->set(LimitedStream(owned->input(), cap));
  return owned;
}

// The smaller of the two sizes, but at least 4096. Declared 67108864 with 1000000 producible gives
// 1000000; with 100 producible it gives 4096.
uint32_t clamp_dictionary(uint64_t declared, uint64_t producible) {
  return static_cast<uint32_t>(std::max<uint64_t>(4096, std::min(declared, producible)));
}

Expected<std::unique_ptr<ByteStream>, std::string> open_lzma(const SevenZipCoder& coder,
                                                             std::unique_ptr<ByteStream> input,
                                                             uint64_t input_length,
                                                             uint64_t expected, uint64_t limit) {
  if (coder.properties.size() != 5) return unexpected(std::string("bad LZMA properties"));
  auto properties = parse_lzma_properties(coder.properties);
  if (!properties) return unexpected("LZMA: " + properties.error().text());
  // Only min(limit, expected) bytes can come out, so no match reaches further back.
  const uint64_t bound = std::min(limit, expected);
  properties->dictionary = clamp_dictionary(properties->dictionary, bound);
  auto owned =
      std::make_unique<Owned<LzmaStream>>(capped(std::move(input), input_length), "LZMA: ");
  // The decoder is told the full expected size even when the limit is lower, and the outer cap
  // does the cutting. With expected 1000 and limit 300, it decodes a 1000-byte stream of which 300
  // bytes are handed out.
  auto decoder = LzmaStream::lzma1(owned->input(), *properties, expected);
  if (!decoder) return unexpected("LZMA: " + decoder.error().text());
  owned->set(std::move(*decoder));
  return capped(std::move(owned), bound);
}

// The stream is not measured ahead: its output is bounded by the limit, and
// its dictionary by what the coder is declared to produce.
Expected<std::unique_ptr<ByteStream>, std::string> open_lzma2(const SevenZipCoder& coder,
                                                              std::unique_ptr<ByteStream> input,
                                                              uint64_t expected,
                                                              uint64_t input_length,
                                                              uint64_t limit) {
  // A missing or out-of-range property byte bounds nothing.
  uint64_t declared = UINT64_MAX;
  if (coder.properties.size() == 1) {
    if (auto size = lzma2_dictionary_size(coder.properties[0])) declared = *size;
  }
  // With no usable property byte, expected 5000 and limit 1000000, this gives 5000.
  const uint32_t dictionary = clamp_dictionary(std::min(declared, expected), limit);
  auto owned =
      std::make_unique<Owned<LzmaStream>>(capped(std::move(input), input_length), "LZMA2: ");
  // No output size is passed, and the cap below uses the limit alone, so unlike LZMA and Deflate
  // the output is not cut at the expected size.
  auto decoder = LzmaStream::lzma2(owned->input(), dictionary, std::nullopt);
  if (!decoder) return unexpected("LZMA2: " + decoder.error().text());
  owned->set(std::move(*decoder));
  return capped(std::move(owned), limit);
}

// Raw means that no zlib or gzip wrapper is expected around the data. The caller has already
// reduced bound to the smaller of limit and expected.
std::unique_ptr<ByteStream> open_deflate(std::unique_ptr<ByteStream> input, uint64_t input_length,
                                         uint64_t bound) {
  auto owned =
      std::make_unique<Owned<InflateStream>>(capped(std::move(input), input_length), "Deflate: ");
  owned->set(InflateStream(owned->input(), DeflateWrap::Raw));
  return capped(std::move(owned), bound);
}

// Copy and BCJ read their input whole: a pack stream shorter in the file than
// the count wanted fails as that read would.
Expected<void, std::string> check_whole_read(const ByteSource* random_input, uint64_t wanted,
                                             uint64_t limit) {
  if (!random_input || wanted <= random_input->len()) return {};
  // The read is made for its error text; its bytes are dropped. Wanting 500 bytes of a 300-byte
  // source gets here, while wanting 300 returns above without reading.
  auto r = random_input->read_vec_at(0, wanted, limit);
  if (!r) return unexpected(r.error().text());
  return {};
}

}  // namespace

std::unique_ptr<ByteStream> window_stream(const ByteSource& source, uint64_t start,
                                          uint64_t length) {
  return std::make_unique<SourceStream>(source, start, length);
}

Expected<Bytes, std::string> read_all(ByteStream& stream) {
  auto bytes = read_capped(stream, UINT64_MAX);
  if (!bytes) return unexpected(bytes.error().text());
  return std::move(*bytes);
}

// random_input is used only during this call and is not kept by the stream, so it may point to a
// local of the caller. input is moved into whichever branch matches.
Expected<std::unique_ptr<ByteStream>, std::string> open_coder_stream(
    const SevenZipCoder& coder, std::unique_ptr<ByteStream> input, const ByteSource* random_input,
    uint64_t input_length, uint64_t expected, uint64_t limit) {
  const std::string name = seven_z_method_name(coder.method_id);
  if (name == "Copy") {
    // With expected 100, input_length 80 and limit 50, 50 bytes are wanted.
    const uint64_t wanted = std::min({expected, input_length, limit});
    if (auto ok = check_whole_read(random_input, wanted, limit); !ok) return unexpected(ok.error());
    return capped(std::move(input), wanted);
  }
  if (name == "BCJ") {
    // The expected size plays no part here. When another coder feeds this one, input_length
    // arrives as UINT64_MAX and random_input as null, so the limit alone decides and the check
    // passes at once.
    const uint64_t wanted = std::min(input_length, limit);
    if (auto ok = check_whole_read(random_input, wanted, limit); !ok) return unexpected(ok.error());
    return std::unique_ptr<ByteStream>(std::make_unique<BcjX86Stream>(std::move(input), wanted));
  }
  if (name == "LZMA") return open_lzma(coder, std::move(input), input_length, expected, limit);
  // open_lzma2 takes expected before input_length, the reverse of open_lzma. Both are uint64_t, so
  // the compiler would not notice a swap.
  if (name == "LZMA2") return open_lzma2(coder, std::move(input), expected, input_length, limit);
  if (name == "Deflate")
    return open_deflate(std::move(input), input_length, std::min(limit, expected));
  // BCJ2 ends up here too, since it needs four inputs and this function takes one.
  return unexpected(unsupported(name));
}

}  // namespace tarnsight::sevenz_detail

namespace tarnsight {

Expected<Bytes, std::string> run_7z_coder(const SevenZipCoder& coder, const ByteSource& input,
                                          uint64_t input_length, uint64_t expected,
                                          uint64_t limit) {
  // Only the window is cut to the source; the coder still gets the uncut input_length. If a
  // 300-byte source is declared as 500, Copy can then see the shortfall, whereas passing 300 would
  // hide it.
  const uint64_t readable = std::min(input_length, input.len());
  auto stream =
      sevenz_detail::open_coder_stream(coder, sevenz_detail::window_stream(input, 0, readable),
                                       &input, input_length, expected, limit);
  if (!stream) return unexpected(stream.error());
  return sevenz_detail::read_all(**stream);
}

}  // namespace tarnsight
