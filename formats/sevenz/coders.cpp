#include "formats/sevenz/coders.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "codecs/bcj.h"
#include "codecs/deflate.h"
#include "codecs/lzma.h"

namespace tarnsight::sevenz_detail {

namespace {

constexpr size_t kChunk = 65536;

std::string unsupported(std::string_view name) {
  return fmt::format("compression method {} is not supported for extraction", name);
}

class MemoryStream final : public ByteStream {
 public:
  explicit MemoryStream(Bytes bytes) : bytes_(std::move(bytes)), span_(bytes_) {}
  IoResult<size_t> read(std::span<uint8_t> out) override { return span_.read(out); }

 private:
  Bytes bytes_;
  SpanStream span_;
};

// A decoder (or limit) that borrows its input, together with that input, so
// the pair can be handed on as one stream. Errors get the coder's prefix.
template <typename Decoder>
class Owned final : public ByteStream {
 public:
  Owned(std::unique_ptr<ByteStream> input, std::string prefix)
      : input_(std::move(input)), prefix_(std::move(prefix)) {}
  ByteStream& input() { return *input_; }
  void set(Decoder decoder) { decoder_.emplace(std::move(decoder)); }
  IoResult<size_t> read(std::span<uint8_t> out) override {
    auto got = decoder_->read(out);
    if (!got && !prefix_.empty())
      return unexpected(IoError::invalid_data(prefix_ + got.error().text()));
    return got;
  }

 private:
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

// x86 BCJ over a stream: carries the converter's state and the last bytes
// that a later piece may still change.
class BcjStream final : public ByteStream {
 public:
  BcjStream(std::unique_ptr<ByteStream> inner, uint64_t cap)
      : inner_(std::move(inner)), left_(cap), buffer_(kChunk + 8) {}

  IoResult<size_t> read(std::span<uint8_t> out) override {
    while (ready_ == 0 && !ended_) {
      // Move the carried bytes to the front and fill up behind them.
      std::memmove(buffer_.data(), buffer_.data() + start_, pending_);
      base_ += start_;
      start_ = 0;
      const size_t room = static_cast<size_t>(std::min<uint64_t>(buffer_.size() - pending_, left_));
      bool last = room == 0;
      if (!last) {
        auto got = inner_->read(std::span<uint8_t>(buffer_.data() + pending_, room));
        if (!got) return got;
        left_ -= *got;
        pending_ += *got;
        last = *got == 0 || left_ == 0;
      }
      ready_ = bcj_x86_step(state_, base_, std::span<uint8_t>(buffer_.data(), pending_), last);
      ended_ = last;
    }
    const size_t n = std::min(out.size(), ready_);
    std::memcpy(out.data(), buffer_.data() + start_, n);
    start_ += n;
    ready_ -= n;
    pending_ -= n;
    return n;
  }

 private:
  std::unique_ptr<ByteStream> inner_;
  uint64_t left_;
  Bytes buffer_;
  BcjX86State state_;
  uint64_t base_ = 0;   // stream position of buffer_[0]
  size_t start_ = 0;    // first byte not yet handed out
  size_t ready_ = 0;    // bytes from start_ on that are final
  size_t pending_ = 0;  // bytes from start_ on, final or not
  bool ended_ = false;
};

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
  auto decoder = LzmaStream::lzma1(owned->input(), *properties, expected);
  if (!decoder) return unexpected("LZMA: " + decoder.error().text());
  owned->set(std::move(*decoder));
  return capped(std::move(owned), bound);
}

Expected<std::unique_ptr<ByteStream>, std::string> open_lzma2(const SevenZipCoder& coder,
                                                              std::unique_ptr<ByteStream> input,
                                                              uint64_t total, uint64_t input_length,
                                                              uint64_t limit) {
  if (total > limit) {
    return unexpected(fmt::format("LZMA2 stream unpacks to {} bytes (limit {})", total, limit));
  }
  // A missing or out-of-range property byte bounds nothing.
  uint64_t declared = UINT64_MAX;
  if (coder.properties.size() == 1) {
    if (auto size = lzma2_dictionary_size(coder.properties[0])) declared = *size;
  }
  const uint32_t dictionary = clamp_dictionary(std::min(declared, total), limit);
  auto owned =
      std::make_unique<Owned<LzmaStream>>(capped(std::move(input), input_length), "LZMA2: ");
  auto decoder = LzmaStream::lzma2(owned->input(), dictionary, std::nullopt);
  if (!decoder) return unexpected("LZMA2: " + decoder.error().text());
  owned->set(std::move(*decoder));
  return capped(std::move(owned), limit);
}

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
  auto r = random_input->read_vec_at(0, wanted, limit);
  if (!r) return unexpected(r.error().text());
  return {};
}

}  // namespace

std::unique_ptr<ByteStream> window_stream(const ByteSource& source, uint64_t start,
                                          uint64_t length) {
  return std::make_unique<SourceStream>(source, start, length);
}

std::unique_ptr<ByteStream> memory_stream(Bytes bytes) {
  return std::make_unique<MemoryStream>(std::move(bytes));
}

Expected<Bytes, std::string> read_all(ByteStream& stream) {
  auto bytes = read_capped(stream, UINT64_MAX);
  if (!bytes) return unexpected(bytes.error().text());
  return std::move(*bytes);
}

Expected<std::unique_ptr<ByteStream>, std::string> open_coder_stream(
    const SevenZipCoder& coder, std::unique_ptr<ByteStream> input, const ByteSource* random_input,
    uint64_t input_length, uint64_t expected, uint64_t limit) {
  const std::string name = seven_z_method_name(coder.method_id);
  if (name == "Copy") {
    const uint64_t wanted = std::min({expected, input_length, limit});
    if (auto ok = check_whole_read(random_input, wanted, limit); !ok) return unexpected(ok.error());
    return capped(std::move(input), wanted);
  }
  if (name == "BCJ") {
    const uint64_t wanted = std::min(input_length, limit);
    if (auto ok = check_whole_read(random_input, wanted, limit); !ok) return unexpected(ok.error());
    return std::unique_ptr<ByteStream>(std::make_unique<BcjStream>(std::move(input), wanted));
  }
  if (name == "LZMA") return open_lzma(coder, std::move(input), input_length, expected, limit);
  if (name == "LZMA2") {
    if (random_input) {
      auto total = lzma2_unpacked_total(*random_input, input_length);
      if (!total) return unexpected(total.error());
      return open_lzma2(coder, std::move(input), *total, input_length, limit);
    }
    // The chunk headers are measured before decoding, so an input that comes
    // from another coder is held in memory first.
    auto bytes = read_all(*input);
    if (!bytes) return unexpected(bytes.error());
    const MemorySource held(std::move(*bytes));
    auto total = lzma2_unpacked_total(held, held.len());
    if (!total) return unexpected(total.error());
    return open_lzma2(coder, memory_stream(held.bytes()), *total, held.len(), limit);
  }
  if (name == "Deflate")
    return open_deflate(std::move(input), input_length, std::min(limit, expected));
  return unexpected(unsupported(name));
}

}  // namespace tarnsight::sevenz_detail

namespace tarnsight {

Expected<uint64_t, std::string> lzma2_unpacked_total(const ByteSource& input,
                                                     uint64_t input_length) {
  // Chunk headers are read through a buffer so a stream of tiny chunks costs
  // one read per 64 KiB, not one per chunk.
  Bytes buffer;
  uint64_t buffer_start = 0;
  auto header_at = [&](uint64_t pos, size_t n) -> Expected<const uint8_t*, std::string> {
    if (pos < buffer_start || pos - buffer_start + n > buffer.size()) {
      const uint64_t available = input.len() > pos ? input.len() - pos : 0;
      buffer.assign(
          static_cast<size_t>(std::max<uint64_t>(std::min<uint64_t>(65536, available), n)), 0);
      auto r = input.read_exact_at(pos, std::span<uint8_t>(buffer.data(), buffer.size()));
      if (!r) {
        buffer.clear();
        return unexpected(r.error().text());
      }
      buffer_start = pos;
    }
    return buffer.data() + (pos - buffer_start);
  };
  uint64_t pos = 0;
  uint64_t total = 0;
  for (;;) {
    if (pos >= input_length) return unexpected(std::string("LZMA2 stream without end marker"));
    auto control = header_at(pos, 1);
    if (!control) return unexpected(control.error());
    const uint8_t c = **control;
    if (c == 0x00) return total;
    if (c == 0x01 || c == 0x02) {
      auto h = header_at(pos + 1, 2);
      if (!h) return unexpected(h.error());
      const uint64_t u = (static_cast<uint64_t>((*h)[0]) << 8) | (*h)[1];
      total += u + 1;
      pos += 3 + u + 1;
    } else if (c < 0x80) {
      return unexpected(fmt::format("invalid LZMA2 control byte 0x{:02X}", c));
    } else {
      auto h = header_at(pos + 1, 4);
      if (!h) return unexpected(h.error());
      const uint64_t u = (static_cast<uint64_t>((*h)[0]) << 8) | (*h)[1];
      const uint64_t p = (static_cast<uint64_t>((*h)[2]) << 8) | (*h)[3];
      total += (static_cast<uint64_t>(c & 0x1F) << 16) + u + 1;
      pos += 5 + ((c & 0x40) ? 1 : 0) + p + 1;
    }
  }
}

Expected<Bytes, std::string> run_7z_coder(const SevenZipCoder& coder, const ByteSource& input,
                                          uint64_t input_length, uint64_t expected,
                                          uint64_t limit) {
  const uint64_t readable = std::min(input_length, input.len());
  auto stream =
      sevenz_detail::open_coder_stream(coder, sevenz_detail::window_stream(input, 0, readable),
                                       &input, input_length, expected, limit);
  if (!stream) return unexpected(stream.error());
  return sevenz_detail::read_all(**stream);
}

}  // namespace tarnsight
