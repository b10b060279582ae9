/*
 * Feeds libbz2 from a 64 KiB input buffer and writes its output straight into the caller's span.
 * All working state sits in a heap-held State, refilled by read only when the library has used up
 * the buffer.
 */
#include "codecs/bzip2.h"

#include <bzlib.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tarnsight {

struct Bzip2Stream::State {
  ByteStream& input;
  // libbz2 keeps a pointer back to this struct, and next_in points into buffer, so State must stay
  // at one address. Moving a Bzip2Stream moves only the pointer to it.
  bz_stream z{};
  bool ready = false;
  bool input_done = false;
  bool ended = false;
  std::array<char, 64 * 1024> buffer{};

  // A constructor cannot answer an error, so a failed init is kept in ready, reported by each
  // read, and keeps the destructor from ending a decoder that never began.
  explicit State(ByteStream& in) : input(in) { ready = BZ2_bzDecompressInit(&z, 0, 0) == BZ_OK; }
  ~State() {
    if (ready) BZ2_bzDecompressEnd(&z);
  }
};

Bzip2Stream::Bzip2Stream(ByteStream& input) : state_(std::make_unique<State>(input)) {}
Bzip2Stream::Bzip2Stream(Bzip2Stream&&) noexcept = default;
Bzip2Stream& Bzip2Stream::operator=(Bzip2Stream&&) noexcept = default;
Bzip2Stream::~Bzip2Stream() = default;

IoResult<size_t> Bzip2Stream::read(std::span<uint8_t> out) {
  State& s = *state_;
  if (!s.ready) return unexpected(IoError::invalid_data("damaged bzip2 data (out of memory)"));
  if (s.ended || out.empty()) return size_t{0};
  // avail_out is an unsigned int, so one call offers at most 1 GiB; a larger span is filled short.
  const size_t n = std::min<size_t>(out.size(), 1u << 30);
  s.z.next_out = reinterpret_cast<char*>(out.data());
  s.z.avail_out = static_cast<unsigned>(n);
  for (;;) {
    if (s.z.avail_in == 0 && !s.input_done) {
      auto got = s.input.read(
          std::span<uint8_t>(reinterpret_cast<uint8_t*>(s.buffer.data()), s.buffer.size()));
      if (!got) return unexpected(got.error());
      if (*got == 0) s.input_done = true;
      s.z.next_in = s.buffer.data();
      s.z.avail_in = static_cast<unsigned>(*got);
    }
    const int rc = BZ2_bzDecompress(&s.z);
    const size_t made = n - s.z.avail_out;
    if (rc == BZ_STREAM_END) {
      s.ended = true;
      return made;
    }
    // Bytes made in the same call as the error are not reported.
    if (rc != BZ_OK) {
      const char* what = rc == BZ_MEM_ERROR ? "out of memory" : "corrupt data";
      return unexpected(IoError::invalid_data(fmt::format("damaged bzip2 data ({})", what)));
    }
    // Returning 0 would mean the end of the stream, so without output the loop feeds more input
    // instead.
    if (made > 0) return made;
    if (s.z.avail_in == 0 && s.input_done) {
      return unexpected(IoError::unexpected_eof("bzip2 data ends early"));
    }
  }
}

}  // namespace tarnsight
