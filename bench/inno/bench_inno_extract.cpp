// The worker's Inno Setup extraction against innoextract on the writer's
// "bulk" installer: ten 2 MiB files in their own LZMA chunks. Before timing,
// both must give back every original.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support/inno_writer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const fs::path kData = TARNSIGHT_INNO_BENCH_DATA;
// Has to match the number of payloads in the preset, or prepare() fails.
constexpr int kFiles = 10;

fs::path bulk_exe() { return kData / "bulk.exe"; }

// The single quotes keep spaces and other special characters from the shell; the path itself must
// hold no single quote.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool write_file(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return static_cast<bool>(out);
}

// Writes bulk.exe and the originals once.
bool prepare() {
  // The installer is written after all originals, so finding it together with the last original
  // means an earlier run reached its final step. Existing files are reused as they are: empty the
  // directory after changing the preset.
  if (fs::exists(bulk_exe()) && fs::exists(kData / "9.bin")) return true;
  fs::create_directories(kData);
  auto spec =
      tarnsight::testing::inno_preset("bulk", tarnsight::testing::inno_version(6, 0, 0), true);
  if (spec.payloads.size() != kFiles) return false;
  for (int i = 0; i < kFiles; ++i) {
    if (!write_file(kData / (std::to_string(i) + ".bin"), spec.payloads[i].bytes)) return false;
  }
  return write_file(bulk_exe(), tarnsight::testing::write_inno_installer(spec).bytes);
}

// One job through the worker; its reply.
std::string worker(const std::string& job) {
  // The job and reply files have fixed names, so only one worker may run at a time.
  const fs::path job_file = kData / "job.json";
  const fs::path reply_file = kData / "reply.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the shell opens it.
  std::ofstream(job_file) << job;
  const std::string cmd = quoted(TARNSIGHT_EXE) + " --engine-worker < " + quoted(job_file) + " > " +
                          quoted(reply_file) + " 2>/dev/null";
  // The empty string for a failed run matches none of the replies that the callers accept.
  if (std::system(cmd.c_str()) != 0) return "";
  std::ifstream in(reply_file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Paths go into the JSON as they stand, so they must hold nothing that JSON needs escaped.
std::string extract_job(int i, const fs::path& out) {
  return R"({"op":"extract_to","path":")" + bulk_exe().string() + R"(","payload_id":"inno:file:)" +
         std::to_string(i) + R"(","out":")" + out.string() + R"("})";
}

bool innoextract(const fs::path& dir) {
  // Starting from an empty directory keeps files of an earlier run out of the comparison.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string cmd =
      "innoextract -e -s -c 0 -d " + quoted(dir) + " " + quoted(bulk_exe()) + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Every original from the worker and from innoextract; a message otherwise.
std::string check() {
  if (std::system("innoextract --version >/dev/null 2>&1") != 0) {
    return "innoextract is not installed";
  }
  // Compares contents without regard to names or folders, so it does not matter where innoextract
  // puts each file. A multiset also keeps the number of equal files.
  std::multiset<Bytes> originals;
  for (int i = 0; i < kFiles; ++i) {
    Bytes want = read_file(kData / (std::to_string(i) + ".bin"));
    const fs::path out = kData / "out.bin";
    // Without this, output left by the previous extraction could pass for the new one.
    fs::remove(out);
    const std::string reply = worker(extract_job(i, out));
    // The reply must carry the exact byte count: {"ok":2097152} for a 2 MiB original.
    if (reply != R"({"ok":)" + std::to_string(want.size()) + "}") {
      return "the worker answered " + reply + " for inno:file:" + std::to_string(i);
    }
    if (read_file(out) != want) return "the worker's inno:file:" + std::to_string(i) + " differs";
    originals.insert(std::move(want));
  }
  const fs::path dir = kData / "innoextract";
  if (!innoextract(dir)) return "innoextract failed on bulk.exe";
  std::multiset<Bytes> theirs;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) theirs.insert(read_file(e.path()));
  }
  if (theirs != originals) return "innoextract's files differ from the originals";
  return "";
}

// Each iteration starts a new worker process, so its start-up and the file redirection are part of
// the time.
void BM_InnoInspect(benchmark::State& state) {
  const std::string job =
      R"({"op":"inspect","path":")" + bulk_exe().string() + R"(","transforms":[]})";
  for (auto _ : state) {
    // rfind with position 0 can match only at the very start, which makes it a prefix test.
    if (worker(job).rfind(R"({"ok":)", 0) != 0) state.SkipWithError("inspect failed");
  }
}
// The work happens in child processes, whose CPU time the benchmark does not count for itself, so
// wall time is used.
BENCHMARK(BM_InnoInspect)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One iteration covers all ten files, each extracted by its own worker process, so the result
// includes ten process starts. The replies are checked only for success here, as check() has
// already compared the contents.
void BM_InnoExtract(benchmark::State& state) {
  const fs::path out = kData / "out.bin";
  for (auto _ : state) {
    for (int i = 0; i < kFiles; ++i) {
      if (worker(extract_job(i, out)).rfind(R"({"ok":)", 0) != 0) {
        state.SkipWithError("extract_to failed");
      }
    }
  }
}
BENCHMARK(BM_InnoExtract)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One innoextract run unpacks the whole installer, against ten worker runs above. Preparing the
// target directory falls within the timed part.
void BM_Innoextract(benchmark::State& state) {
  int round = 0;
  for (auto _ : state) {
    if (!innoextract(kData / ("ie" + std::to_string(round++)))) {
      state.SkipWithError("innoextract failed");
    }
  }
}
BENCHMARK(BM_Innoextract)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!prepare()) {
    std::fprintf(stderr, "cannot write %s\n", bulk_exe().c_str());
    return 1;
  }
  // Needs the files from prepare(). Any message ends the program before timing, so no figures
  // appear for output that is wrong.
  if (std::string why = check(); !why.empty()) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
