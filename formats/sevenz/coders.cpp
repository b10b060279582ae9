#include "formats/sevenz/coders.h"

#include <fmt/format.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "codecs/bcj.h"

namespace tarnsight::sevenz_detail {

namespace {

constexpr size_t kChunk = 65536;

std::string unsupported(std::string_view name) {
  return fmt::format("compression method {} is not supported for extraction", name);
}

class WindowStream final : public SevenZipStream {
 public:
  WindowStream(const ByteSource& source, uint64_t start, uint64_t length)
      : source_(source), position_(start), left_(length) {}
  Expected<size_t, std::string> read(std::span<uint8_t> out) override {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(out.size(), left_));
    if (want == 0) return size_t{0};
    auto got = source_.read_at(position_, out.first(want));
    if (!got) return unexpected(got.error().text());
    position_ += *got;
    left_ = *got == 0 ? 0 : left_ - *got;
    return *got;
  }

 private:
  const ByteSource& source_;
  uint64_t position_;
  uint64_t left_;
};

class MemoryStream final : public SevenZipStream {
 public:
  explicit MemoryStream(Bytes bytes) : bytes_(std::move(bytes)) {}
  Expected<size_t, std::string> read(std::span<uint8_t> out) override {
    const size_t n = std::min(out.size(), bytes_.size() - position_);
    std::memcpy(out.data(), bytes_.data() + position_, n);
    position_ += n;
    return n;
  }

 private:
  Bytes bytes_;
  size_t position_ = 0;
};

// Hands out at most `cap` bytes of the inner stream.
class CappedStream final : public SevenZipStream {
 public:
  CappedStream(std::unique_ptr<SevenZipStream> inner, uint64_t cap)
      : inner_(std::move(inner)), left_(cap) {}
  Expected<size_t, std::string> read(std::span<uint8_t> out) override {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(out.size(), left_));
    if (want == 0) return size_t{0};
    auto got = inner_->read(out.first(want));
    if (!got) return got;
    left_ -= *got;
    return got;
  }

 private:
  std::unique_ptr<SevenZipStream> inner_;
  uint64_t left_;
};

// Input fed to a decoder: a buffer refilled from a stream, at most `length` bytes.
class InputFeed {
 public:
  InputFeed(std::unique_ptr<SevenZipStream> stream, uint64_t length)
      : stream_(std::move(stream)), left_(length), buffer_(kChunk) {}
  // Refills when empty; answers false at the end of the input.
  Expected<bool, std::string> fill() {
    if (position_ < size_) return true;
    if (left_ == 0) return false;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), left_));
    auto got = stream_->read(std::span<uint8_t>(buffer_.data(), want));
    if (!got) return unexpected(got.error());
    position_ = 0;
    size_ = *got;
    left_ = *got == 0 ? 0 : left_ - *got;
    return *got != 0;
  }
  const uint8_t* data() const { return buffer_.data() + position_; }
  size_t available() const { return size_ - position_; }
  void consume(size_t n) { position_ += n; }

 private:
  std::unique_ptr<SevenZipStream> stream_;
  uint64_t left_;
  Bytes buffer_;
  size_t position_ = 0;
  size_t size_ = 0;
};

std::string lzma_error_text(lzma_ret ret) {
  switch (ret) {
    case LZMA_DATA_ERROR:
      return "corrupt data";
    case LZMA_BUF_ERROR:
      return "data ends early";
    case LZMA_MEM_ERROR:
      return "out of memory";
    case LZMA_MEMLIMIT_ERROR:
      return "memory limit reached";
    case LZMA_OPTIONS_ERROR:
      return "unsupported options";
    default:
      return fmt::format("decoder error {}", static_cast<int>(ret));
  }
}

// LZMA and LZMA2 through liblzma's raw decoder; stops after `bound` bytes.
class LzmaStream final : public SevenZipStream {
 public:
  LzmaStream(std::unique_ptr<SevenZipStream> input, uint64_t input_length, uint64_t bound,
             std::string prefix)
      : feed_(std::move(input), input_length), left_(bound), prefix_(std::move(prefix)) {}
  ~LzmaStream() override { lzma_end(&strm_); }

  Expected<void, std::string> start(lzma_filter* filters) {
    const lzma_ret ret = lzma_raw_decoder(&strm_, filters);
    if (ret != LZMA_OK) return unexpected(prefix_ + lzma_error_text(ret));
    return {};
  }

  Expected<size_t, std::string> read(std::span<uint8_t> out) override {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(out.size(), left_));
    if (want == 0 || ended_) return size_t{0};
    strm_.next_out = out.data();
    strm_.avail_out = want;
    while (strm_.avail_out == want) {
      auto more = feed_.fill();
      if (!more) return unexpected(prefix_ + more.error());
      strm_.next_in = feed_.data();
      strm_.avail_in = feed_.available();
      const lzma_ret ret = lzma_code(&strm_, *more ? LZMA_RUN : LZMA_FINISH);
      const size_t used = feed_.available() - strm_.avail_in;
      feed_.consume(used);
      if (ret == LZMA_STREAM_END) {
        ended_ = true;
        break;
      }
      if (ret != LZMA_OK) return unexpected(prefix_ + lzma_error_text(ret));
      if (!*more && used == 0 && strm_.avail_out == want) {
        return unexpected(prefix_ + lzma_error_text(LZMA_BUF_ERROR));
      }
    }
    const size_t produced = want - strm_.avail_out;
    left_ -= produced;
    return produced;
  }

 private:
  InputFeed feed_;
  uint64_t left_;
  std::string prefix_;
  lzma_stream strm_ = LZMA_STREAM_INIT;
  bool ended_ = false;
};

// Raw Deflate through zlib; stops after `bound` bytes or at the stream's end.
class DeflateStream final : public SevenZipStream {
 public:
  DeflateStream(std::unique_ptr<SevenZipStream> input, uint64_t input_length, uint64_t bound)
      : feed_(std::move(input), input_length), left_(bound) {
    std::memset(&strm_, 0, sizeof strm_);
    ok_ = inflateInit2(&strm_, -15) == Z_OK;
  }
  ~DeflateStream() override {
    if (ok_) inflateEnd(&strm_);
  }

  Expected<size_t, std::string> read(std::span<uint8_t> out) override {
    if (!ok_) return unexpected(std::string("Deflate: could not start the decoder"));
    const size_t want = static_cast<size_t>(std::min<uint64_t>(out.size(), left_));
    if (want == 0 || ended_) return size_t{0};
    strm_.next_out = out.data();
    strm_.avail_out = static_cast<uInt>(want);
    while (strm_.avail_out == want && !ended_) {
      auto more = feed_.fill();
      if (!more) return unexpected("Deflate: " + more.error());
      strm_.next_in = const_cast<Bytef*>(feed_.data());
      strm_.avail_in = static_cast<uInt>(feed_.available());
      const int ret = inflate(&strm_, Z_NO_FLUSH);
      feed_.consume(feed_.available() - strm_.avail_in);
      if (ret == Z_STREAM_END) {
        ended_ = true;
      } else if (ret == Z_OK || ret == Z_BUF_ERROR) {
        // Input that ends inside the stream: what came out is the result.
        if (!*more && strm_.avail_out == want) ended_ = true;
      } else {
        return unexpected(
            fmt::format("Deflate: {}", strm_.msg ? strm_.msg : "corrupt deflate stream"));
      }
    }
    const size_t produced = want - strm_.avail_out;
    left_ -= produced;
    return produced;
  }

 private:
  InputFeed feed_;
  uint64_t left_;
  z_stream strm_;
  bool ok_ = false;
  bool ended_ = false;
};

// x86 BCJ over a stream: carries the converter's state and the last bytes
// that a later piece may still change.
class BcjStream final : public SevenZipStream {
 public:
  BcjStream(std::unique_ptr<SevenZipStream> inner, uint64_t cap)
      : inner_(std::move(inner)), left_(cap), buffer_(kChunk + 8) {}

  Expected<size_t, std::string> read(std::span<uint8_t> out) override {
    while (ready_ == 0 && !(ended_ && pending_ == 0)) {
      // Move the carried bytes to the front and fill up behind them.
      std::memmove(buffer_.data(), buffer_.data() + start_, pending_);
      base_ += start_;
      start_ = 0;
      bool last = false;
      const size_t room = static_cast<size_t>(std::min<uint64_t>(buffer_.size() - pending_, left_));
      if (room == 0) {
        last = true;
      } else {
        auto got = inner_->read(std::span<uint8_t>(buffer_.data() + pending_, room));
        if (!got) return got;
        left_ -= *got;
        pending_ += *got;
        last = *got == 0 || left_ == 0;
      }
      const size_t final_bytes =
          bcj_x86_step(state_, base_, std::span<uint8_t>(buffer_.data(), pending_), last);
      ready_ = final_bytes;
      if (last) ended_ = true;
      if (ready_ == 0 && ended_) break;
    }
    const size_t n = std::min(out.size(), ready_);
    std::memcpy(out.data(), buffer_.data() + start_, n);
    start_ += n;
    ready_ -= n;
    pending_ -= n;
    return n;
  }

 private:
  std::unique_ptr<SevenZipStream> inner_;
  uint64_t left_;
  Bytes buffer_;
  BcjX86State state_;
  uint64_t base_ = 0;   // stream position of buffer_[0]
  size_t start_ = 0;    // first byte not yet handed out
  size_t ready_ = 0;    // converted bytes from start_ on that are final
  size_t pending_ = 0;  // bytes from start_ on, final or not
  bool ended_ = false;
};

uint32_t le32(std::span<const uint8_t> b) {
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

uint32_t clamp_dictionary(uint64_t declared, uint64_t producible) {
  return static_cast<uint32_t>(std::max<uint64_t>(4096, std::min(declared, producible)));
}

Expected<std::unique_ptr<SevenZipStream>, std::string> open_lzma(
    const SevenZipCoder& coder, std::unique_ptr<SevenZipStream> input, uint64_t input_length,
    uint64_t expected, uint64_t limit) {
  if (coder.properties.size() != 5) return unexpected(std::string("bad LZMA properties"));
  const uint64_t bound = std::min(limit, expected);
  lzma_options_lzma options{};
  const uint8_t lclppb = coder.properties[0];
  if (lclppb >= 9 * 5 * 5) return unexpected(std::string("LZMA: unsupported options"));
  options.lc = lclppb % 9;
  options.lp = (lclppb / 9) % 5;
  options.pb = lclppb / 45;
  options.dict_size = clamp_dictionary(le32(std::span(coder.properties).subspan(1)), bound);
  options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  options.ext_size_low = static_cast<uint32_t>(expected);
  options.ext_size_high = static_cast<uint32_t>(expected >> 32);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  auto stream = std::make_unique<LzmaStream>(std::move(input), input_length, bound, "LZMA: ");
  if (auto ok = stream->start(filters); !ok) return unexpected(ok.error());
  return std::unique_ptr<SevenZipStream>(std::move(stream));
}

Expected<std::unique_ptr<SevenZipStream>, std::string> open_lzma2(
    const SevenZipCoder& coder, std::unique_ptr<SevenZipStream> input, uint64_t total,
    uint64_t input_length, uint64_t limit) {
  if (total > limit) {
    return unexpected(fmt::format("LZMA2 stream unpacks to {} bytes (limit {})", total, limit));
  }
  uint64_t declared = UINT64_MAX;
  if (coder.properties.size() == 1 && coder.properties[0] <= 40) {
    const unsigned p = coder.properties[0];
    declared = p == 40 ? 0xFFFFFFFFull : (static_cast<uint64_t>(2 | (p & 1)) << (p / 2 + 11));
  }
  lzma_options_lzma options{};
  lzma_lzma_preset(&options, 0);
  options.dict_size = clamp_dictionary(std::min(declared, total), limit);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  auto stream = std::make_unique<LzmaStream>(std::move(input), input_length, limit, "LZMA2: ");
  if (auto ok = stream->start(filters); !ok) return unexpected(ok.error());
  return std::unique_ptr<SevenZipStream>(std::move(stream));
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

std::unique_ptr<SevenZipStream> window_stream(const ByteSource& source, uint64_t start,
                                              uint64_t length) {
  return std::make_unique<WindowStream>(source, start, length);
}

std::unique_ptr<SevenZipStream> memory_stream(Bytes bytes) {
  return std::make_unique<MemoryStream>(std::move(bytes));
}

Expected<Bytes, std::string> read_all(SevenZipStream& stream) {
  Bytes out;
  std::array<uint8_t, kChunk> chunk;
  for (;;) {
    auto got = stream.read(chunk);
    if (!got) return unexpected(got.error());
    if (*got == 0) return out;
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*got));
  }
}

Expected<std::unique_ptr<SevenZipStream>, std::string> open_coder_stream(
    const SevenZipCoder& coder, std::unique_ptr<SevenZipStream> input,
    const ByteSource* random_input, uint64_t input_length, uint64_t expected, uint64_t limit) {
  const std::string name = seven_z_method_name(coder.method_id);
  if (name == "Copy") {
    const uint64_t wanted = std::min({expected, input_length, limit});
    if (auto ok = check_whole_read(random_input, wanted, limit); !ok) return unexpected(ok.error());
    return std::unique_ptr<SevenZipStream>(
        std::make_unique<CappedStream>(std::move(input), wanted));
  }
  if (name == "BCJ") {
    const uint64_t wanted = std::min(input_length, limit);
    if (auto ok = check_whole_read(random_input, wanted, limit); !ok) return unexpected(ok.error());
    return std::unique_ptr<SevenZipStream>(std::make_unique<BcjStream>(std::move(input), wanted));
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
    MemorySource held(std::move(*bytes));
    auto total = lzma2_unpacked_total(held, held.len());
    if (!total) return unexpected(total.error());
    const uint64_t held_length = held.len();
    return open_lzma2(coder, memory_stream(held.bytes()), *total, held_length, limit);
  }
  if (name == "Deflate") {
    return std::unique_ptr<SevenZipStream>(
        std::make_unique<DeflateStream>(std::move(input), input_length, std::min(limit, expected)));
  }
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
    if (pos < buffer_start || pos + n > buffer_start + buffer.size()) {
      const uint64_t want = std::min<uint64_t>(65536, input.len() > pos ? input.len() - pos : 0);
      buffer.assign(static_cast<size_t>(std::max<uint64_t>(want, n)), 0);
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
  auto stream =
      sevenz_detail::open_coder_stream(coder, sevenz_detail::window_stream(input, 0, input_length),
                                       &input, input_length, expected, limit);
  if (!stream) return unexpected(stream.error());
  return sevenz_detail::read_all(**stream);
}

}  // namespace tarnsight
