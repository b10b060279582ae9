// Helpers the fuzz targets share: a byte source over the input, and a private
// temporary file for readers that open a path.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/byte_sink.h"
#include "base/source.h"

namespace tarnsight::fuzz {

inline MemorySource source_of(const uint8_t* data, size_t size) {
  return MemorySource(Bytes(data, data + size));
}

// The input written to a file in a fresh temporary folder, removed again when
// the value goes.
class TempInput {
 public:
  TempInput(const uint8_t* data, size_t size, const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarnsight-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    path_ = dir_ + "/" + name;
    if (FILE* f = std::fopen(path_.c_str(), "wb")) {
      if (size > 0) std::fwrite(data, 1, size, f);
      std::fclose(f);
    }
  }
  ~TempInput() {
    if (!path_.empty()) ::unlink(path_.c_str());
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }
  TempInput(const TempInput&) = delete;
  TempInput& operator=(const TempInput&) = delete;
  const std::string& path() const { return path_; }
  bool ok() const { return !dir_.empty(); }

 private:
  std::string dir_, path_;
};

// Takes every payload of a batch and drops its bytes.
class DroppingBatch final : public ByteSinkBatch {
 public:
  ByteSink* open(size_t) override { return &sink_; }
  void close(size_t, Expected<uint64_t, std::string>) override {}

 private:
  struct Drop final : ByteSink {
    bool write(std::span<const uint8_t>) override { return true; }
  } sink_;
};

}  // namespace tarnsight::fuzz
