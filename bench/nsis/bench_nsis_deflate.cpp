// Decoding speed of our NSIS deflate decoder against zlib's raw inflate on one
// stream: the 16 MiB of seeded mixed data of the LZMA benchmark, and 16 MiB of
// text-like data with short matches, each deflated at zlib's default level.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "codecs/nsis_inflate.h"
#include "support/lzma_writer.h"

namespace {

using tarnsight::Bytes;

Bytes deflate_raw(const Bytes& data) {
  z_stream z{};
  // Negative window bits ask zlib for a raw stream without header or checksum, with a 32 KiB
  // window.
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  Bytes out(deflateBound(&z, data.size()) + 16);
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // One call is enough, because the output buffer is at least as large as deflateBound promises;
  // anything but Z_STREAM_END is therefore an error.
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes text_like(size_t size) {
  std::mt19937 rng(11);
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) {
    // Past the first 3001 bytes, about three in four bytes are copied from 1 to 3000 places back
    // and the rest are random among 64 values. At i = 3001 the furthest source is index 1, so the
    // access stays in range. The fixed seed gives the same data on each run.
    out[i] = i > 3000 && rng() % 4 ? out[i - 1 - rng() % 3000] : static_cast<uint8_t>(rng() % 64);
  }
  return out;
}

struct Input {
  Bytes plain;
  Bytes deflated;
};

// Each input is built on first use and lives until the program ends, so the references stay valid.
// The check in main() asks for both, which keeps their construction out of the timings.
const Input& input(int which) {
  static const Input mixed = [] {
    Input i{nsis_test::mixed_data(size_t(16) << 20, 2024), {}};
    i.deflated = deflate_raw(i.plain);
    return i;
  }();
  static const Input text = [] {
    Input i{text_like(size_t(16) << 20), {}};
    i.deflated = deflate_raw(i.plain);
    return i;
  }();
  return which == 0 ? mixed : text;
}

size_t decode_ours(const Bytes& stream, Bytes& out) {
  size_t pos = 0;
  tarnsight::codecs::NsisInflater d([&](std::span<uint8_t> b) {
    // Hands over what is left of the stream, down to 0 bytes once it is used up.
    const size_t k = std::min(b.size(), stream.size() - pos);
    std::memcpy(b.data(), stream.data() + pos, k);
    pos += k;
    return tarnsight::IoResult<size_t>(k);
  });
  size_t total = 0;
  for (;;) {
    // Asks for at most 1 MiB and never more than the room left. The callers' buffers are 1024
    // bytes larger than the data, so after a correct decode there is still room, and a read of 0
    // means the end of the stream.
    auto n = d.read(
        std::span<uint8_t>(out).subspan(total, std::min<size_t>(1 << 20, out.size() - total)));
    if (!n) std::abort();
    if (*n == 0) break;
    total += *n;
  }
  return total;
}

size_t decode_zlib(const Bytes& stream, Bytes& out) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) std::abort();
  z.next_in = const_cast<uint8_t*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  size_t total = 0;
  int r = Z_OK;
  while (r == Z_OK) {
    z.next_out = out.data() + total;
    // The same 1 MiB steps as above, so that both decoders are called in a similar pattern.
    z.avail_out = static_cast<uInt>(std::min<size_t>(1 << 20, out.size() - total));
    const uInt before = z.avail_out;
    r = inflate(&z, Z_NO_FLUSH);
    total += before - z.avail_out;
  }
  // A cut-off stream or a full output buffer also ends the loop, but with another code than
  // Z_STREAM_END.
  if (r != Z_STREAM_END) std::abort();
  inflateEnd(&z);
  return total;
}

// Taking the decoder as a template argument gives both the same timing loop.
template <size_t (*Decode)(const Bytes&, Bytes&)>
void run(benchmark::State& state) {
  const Input& in = input(static_cast<int>(state.range(0)));
  Bytes out(in.plain.size() + 1024);
  for (auto _ : state) {
    const size_t n = Decode(in.deflated, out);
    benchmark::DoNotOptimize(out.data());
    // Only the size is compared here, since main() has already compared the contents.
    if (n != in.plain.size()) state.SkipWithError("wrong size");
  }
  // Counts decoded bytes, not compressed ones, so the speeds are rates of output.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.plain.size()));
}

// Argument 0: mixed data; 1: text-like data.
BENCHMARK(run<decode_ours>)
    ->Name("BM_NsisDeflateDecode")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(run<decode_zlib>)->Name("BM_ZlibInflate")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Both decoders must give the input back before anything is timed.
  for (int which : {0, 1}) {
    const Input& in = input(which);
    // The spare 1024 bytes let a decoder that produces too much show up as a wrong size instead of
    // being cut off at the expected one.
    Bytes a(in.plain.size() + 1024), b(in.plain.size() + 1024);
    const size_t na = decode_ours(in.deflated, a), nb = decode_zlib(in.deflated, b);
    if (na != in.plain.size() || nb != na ||
        !std::equal(in.plain.begin(), in.plain.end(), a.begin()) ||
        !std::equal(in.plain.begin(), in.plain.end(), b.begin())) {
      std::fprintf(stderr, "decoders disagree with the input\n");
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
