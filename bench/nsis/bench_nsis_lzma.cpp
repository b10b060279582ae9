// Decoding speed of our NSIS LZMA decoder against liblzma's LZMA1 decoder on
// two 16 MiB streams: seeded mixed data (random bytes, words and repeats) and
// typical program files (the machine's own /usr/bin programs, in name order).
// Each is encoded at start-up in the .lzma form (properties 0x5D, 8 MiB
// dictionary, end marker); ours reads it with the 8 size bytes removed, as
// NSIS stores it. Run with --benchmark_enable_random_interleaving=true and
// repetitions on a noisy machine.
#include <benchmark/benchmark.h>
#include <lzma.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "codecs/nsis_lzma.h"
#include "support/lzma_writer.h"

namespace {

using tarnsight::Bytes;

struct Input {
  Bytes plain;
  Bytes alone;  // .lzma form, size field all 0xFF
  Bytes nsis;   // the same without bytes 5 to 12
};

constexpr size_t kStreamSize = size_t(16) << 20;

// Regular files of /usr/bin, in name order, until 16 MiB are collected.
Bytes program_files() {
  namespace fs = std::filesystem;
  std::vector<fs::path> paths;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/usr/bin", ec)) {
    if (e.is_regular_file(ec) && !e.is_symlink(ec)) paths.push_back(e.path());
  }
  std::sort(paths.begin(), paths.end());
  Bytes out;
  for (const auto& p : paths) {
    std::ifstream f(p, std::ios::binary);
    out.insert(out.end(), std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    if (out.size() >= kStreamSize) break;
  }
  if (out.size() < kStreamSize) std::abort();
  out.resize(kStreamSize);
  return out;
}

Input make_input(Bytes plain) {
  Input i;
  i.plain = std::move(plain);
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 6);
  opt.dict_size = 8u << 20;
  opt.lc = 3;
  opt.lp = 0;
  opt.pb = 2;
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&s, &opt) != LZMA_OK) std::abort();
  i.alone.resize(i.plain.size() + i.plain.size() / 4 + 65536);
  s.next_in = i.plain.data();
  s.avail_in = i.plain.size();
  s.next_out = i.alone.data();
  s.avail_out = i.alone.size();
  if (lzma_code(&s, LZMA_FINISH) != LZMA_STREAM_END) std::abort();
  i.alone.resize(s.total_out);
  lzma_end(&s);
  if (i.alone[0] != 0x5D) std::abort();
  i.nsis.assign(i.alone.begin(), i.alone.begin() + 5);
  i.nsis.insert(i.nsis.end(), i.alone.begin() + 13, i.alone.end());
  return i;
}

// 0: mixed data, 1: program files.
const Input& input(int kind) {
  static const Input mixed = make_input(nsis_test::mixed_data(kStreamSize, 2024));
  static const Input programs = make_input(program_files());
  return kind == 0 ? mixed : programs;
}

size_t decode_ours(const Bytes& stream, Bytes& out) {
  tarnsight::MemorySource src(stream);
  auto dec = tarnsight::nsis::LzmaDecoder::open(tarnsight::WindowReader(src, 0, src.len()), {});
  if (!dec) std::abort();
  size_t total = 0;
  for (;;) {
    auto n = dec->read(
        std::span<uint8_t>(out).subspan(total, std::min<size_t>(1 << 20, out.size() - total)));
    if (!n) std::abort();
    if (*n == 0) break;
    total += *n;
  }
  return total;
}

size_t decode_liblzma(const Bytes& stream, Bytes& out) {
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&s, UINT64_MAX) != LZMA_OK) std::abort();
  s.next_in = stream.data();
  s.avail_in = stream.size();
  s.next_out = out.data();
  s.avail_out = out.size();
  if (lzma_code(&s, LZMA_FINISH) != LZMA_STREAM_END) std::abort();
  const size_t n = s.total_out;
  lzma_end(&s);
  return n;
}

void BM_NsisLzmaDecode(benchmark::State& state) {
  const Input& in = input(int(state.range(0)));
  Bytes out(in.plain.size() + 1024);
  for (auto _ : state) {
    const size_t n = decode_ours(in.nsis, out);
    benchmark::DoNotOptimize(out.data());
    if (n != in.plain.size()) state.SkipWithError("wrong size");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.plain.size()));
}

void BM_LiblzmaDecode(benchmark::State& state) {
  const Input& in = input(int(state.range(0)));
  Bytes out(in.plain.size() + 1024);
  for (auto _ : state) {
    const size_t n = decode_liblzma(in.alone, out);
    benchmark::DoNotOptimize(out.data());
    if (n != in.plain.size()) state.SkipWithError("wrong size");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.plain.size()));
}

BENCHMARK(BM_NsisLzmaDecode)->ArgName("programs")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiblzmaDecode)->ArgName("programs")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Both decoders must give each input back before anything is timed.
  for (int kind = 0; kind < 2; ++kind) {
    const Input& in = input(kind);
    Bytes a(in.plain.size() + 1024), b(in.plain.size() + 1024);
    const size_t na = decode_ours(in.nsis, a), nb = decode_liblzma(in.alone, b);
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
  return 0;
}
