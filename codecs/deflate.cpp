/*
 * Feeds zlib from a 64 KiB input buffer and inflates straight into the caller's span. read returns
 * as soon as a call to inflate yields bytes, and otherwise refills and tries again until the end
 * or a failure. failure chooses the wording from DecoderTexts, and inflate_bytes chains a
 * SpanStream, an InflateStream and read_capped for data in memory.
 */
#include "codecs/deflate.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>

namespace tarnsight {

struct InflateStream::State {
  ByteStream& input;
  // A copy, since the constructor's default argument is a temporary that is gone before the first
  // read.
  DecoderTexts texts;
  z_stream z{};
  bool ready = false;
  bool input_done = false;
  bool ended = false;
  std::array<uint8_t, 64 * 1024> buffer{};

  State(ByteStream& in, DeflateWrap wrap, const DecoderTexts& t) : input(in), texts(t) {
    // Negative window bits tell zlib to expect no header or checksum; both forms allow the full 32
    // KiB window.
    ready = inflateInit2(&z, wrap == DeflateWrap::Raw ? -15 : 15) == Z_OK;
  }
  ~State() {
    if (ready) inflateEnd(&z);
  }
};

InflateStream::InflateStream(ByteStream& input, DeflateWrap wrap, const DecoderTexts& texts)
    : state_(std::make_unique<State>(input, wrap, texts)) {}
InflateStream::InflateStream(InflateStream&&) noexcept = default;
InflateStream& InflateStream::operator=(InflateStream&&) noexcept = default;
InflateStream::~InflateStream() = default;

bool InflateStream::ended() const { return state_->ended; }

namespace {

// The failure of inflate's answer `rc`.
IoError failure(const z_stream& z, int rc, const DecoderTexts& texts) {
  // A caller's own memory text goes first, then its damaged callback, then the default wording.
  // z.msg can be null, hence the fallbacks.
  if (rc == Z_MEM_ERROR && !texts.out_of_memory.empty()) {
    return IoError::invalid_data(texts.out_of_memory);
  }
  if (texts.damaged) return IoError::invalid_data(texts.damaged(z.msg ? z.msg : zError(rc)));
  if (rc == Z_MEM_ERROR) return IoError::invalid_data("damaged deflate data (out of memory)");
  return IoError::invalid_data(
      fmt::format("damaged deflate data ({})", z.msg ? z.msg : "invalid data"));
}

}  // namespace

IoResult<size_t> InflateStream::read(std::span<uint8_t> out) {
  State& s = *state_;
  if (!s.ready) return unexpected(failure(s.z, Z_MEM_ERROR, s.texts));
  if (s.ended || out.empty()) return size_t{0};
  // avail_out is a 32-bit count on common platforms, so a larger span is served in parts.
  const size_t n = std::min<size_t>(out.size(), 1u << 30);
  s.z.next_out = out.data();
  s.z.avail_out = static_cast<uInt>(n);
  for (;;) {
    if (s.z.avail_in == 0 && !s.input_done) {
      auto got = s.input.read(s.buffer);
      if (!got) return unexpected(got.error());
      if (*got == 0) s.input_done = true;
      s.z.next_in = s.buffer.data();
      s.z.avail_in = static_cast<uInt>(*got);
    }
    const int rc = inflate(&s.z, Z_NO_FLUSH);
    const size_t made = n - s.z.avail_out;
    if (rc == Z_STREAM_END) {
      s.ended = true;
      return made;
    }
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR) {
      // Hands out what was decoded before the damage. The next read calls inflate again, which
      // repeats the error with nothing made, and only then is it reported.
      if (made > 0) return made;
      return unexpected(failure(s.z, rc, s.texts));
    }
    if (made > 0) return made;
    // Checked after inflate, not when the input runs out, because zlib may still hold output to
    // deliver.
    if (s.z.avail_in == 0 && s.input_done) {
      if (s.texts.end_with_input) {
        // Marks the stream as ended even though no final block was seen, so ended() answers true
        // here as well.
        s.ended = true;
        return size_t{0};
      }
      return unexpected(IoError::unexpected_eof("deflate data ends early"));
    }
    // Input is available and output space is free, yet zlib cannot advance; going round again
    // would repeat the same call.
    if (rc == Z_BUF_ERROR && s.z.avail_in != 0) {
      return unexpected(IoError::invalid_data("damaged deflate data (no progress)"));
    }
  }
}

IoResult<Bytes> inflate_bytes(std::span<const uint8_t> input, DeflateWrap wrap, uint64_t limit) {
  SpanStream in(input);
  InflateStream inflater(in, wrap);
  return read_capped(inflater, limit);
}

}  // namespace tarnsight
