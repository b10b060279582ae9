/*
 * Reads, searches and hashes files by offset through bounded buffers. The three blocking functions
 * share one course: open_regular_file, an early return with open_failure_text if that fails, a
 * FileCloser for the descriptor, then a loop over read_file_at. A result below zero is a negated
 * system error number, zero is the end of the file, and a short count just moves the offset on.
 */
#include "app/byte_tools.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "app/engine_runner.h"
#include "base/file.h"
#include "model/json_write.h"
#include "platform/fatal.h"

namespace tarnsight {

namespace {

// Closes the descriptor on every way out.
struct FileCloser {
  int fd;
  ~FileCloser() { close_file(fd); }
};

struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestFree>;

Digest start_digest(const EVP_MD* md) {
  Digest d(EVP_MD_CTX_new());
  if (!d || EVP_DigestInit_ex(d.get(), md, nullptr) != 1) panic("cannot start a digest");
  return d;
}

std::string finish_digest(EVP_MD_CTX* d) {
  // The buffer fits the largest digest; n receives the real length, 32 bytes for SHA-256 and 20
  // for SHA-1, and only those bytes become text.
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  if (EVP_DigestFinal_ex(d, out, &n) != 1) panic("cannot finish a digest");
  return hex_string({out, n});
}

}  // namespace

std::string open_failure_text(const std::string& path, int error, bool not_regular) {
  if (not_regular) return path + ": not a file";
  return path + ": " + os_error_text(error);
}

Expected<std::vector<uint8_t>, std::string> read_range_blocking(const std::string& path,
                                                                uint64_t offset, uint64_t length) {
  auto opened = open_regular_file(path);
  if (opened.error != 0 || opened.not_regular) {
    return unexpected(open_failure_text(path, opened.error, opened.not_regular));
  }
  FileCloser closer{opened.file.fd};
  const uint64_t size = opened.file.size;
  if (offset >= size || length == 0) return std::vector<uint8_t>();
  // The test above keeps size - offset from wrapping. In a 100-byte file, offset 90 and length 20
  // give min(20, 10, kReadRangeMax) = 10 bytes.
  const uint64_t count = std::min({length, size - offset, kReadRangeMax});
  std::vector<uint8_t> buffer(static_cast<size_t>(count));
  size_t done = 0;
  while (done < buffer.size()) {
    const int64_t n =
        read_file_at(opened.file.fd, offset + done, buffer.data() + done, buffer.size() - done);
    if (n < 0) return unexpected(os_error_text(static_cast<int>(-n)));
    // The file shrank since it was opened.
    if (n == 0) return unexpected(std::string("failed to fill whole buffer"));
    done += static_cast<size_t>(n);
  }
  return buffer;
}

Expected<std::optional<uint64_t>, std::string> find_bytes_blocking(
    const std::string& path, const std::vector<uint8_t>& pattern, uint64_t from) {
  // An empty pattern is answered with none before the file is opened, so a missing file is not
  // reported for it.
  if (pattern.empty()) return std::optional<uint64_t>();
  auto opened = open_regular_file(path);
  if (opened.error != 0 || opened.not_regular) {
    return unexpected(open_failure_text(path, opened.error, opened.not_regular));
  }
  FileCloser closer{opened.file.fd};
  // An unfinished match can have at most this many bytes in the window, so a tail of that length
  // is carried into the next read. With a 4-byte pattern keep is 3: after a first read of 8388608
  // bytes from offset 0, base becomes 8388605, and a match starting at 8388606 is found at window
  // index 1.
  const size_t keep = pattern.size() - 1;
  std::vector<uint8_t> window;
  window.reserve(kFindReadSize + keep);
  std::vector<uint8_t> chunk(kFindReadSize);
  uint64_t base = from;       // file offset of window[0]
  uint64_t next_read = from;  // file offset of the next read
  while (true) {
    const int64_t n = read_file_at(opened.file.fd, next_read, chunk.data(), chunk.size());
    if (n < 0) return unexpected(path + ": " + os_error_text(static_cast<int>(-n)));
    if (n == 0) return std::optional<uint64_t>();
    next_read += static_cast<uint64_t>(n);
    window.insert(window.end(), chunk.begin(), chunk.begin() + n);
    if (window.size() >= pattern.size()) {
      auto it = std::search(window.begin(), window.end(),
                            std::boyer_moore_horspool_searcher(pattern.begin(), pattern.end()));
      if (it != window.end()) {
        // Earlier windows held no full match and the search returns the first one, so this is the
        // lowest offset.
        return std::optional<uint64_t>(base + static_cast<uint64_t>(it - window.begin()));
      }
    }
    if (window.size() > keep) {
      const size_t drop = window.size() - keep;
      window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(drop));
      base += drop;
    }
  }
}

Expected<std::string, std::string> hash_file_blocking(const std::string& path) {
  auto opened = open_regular_file(path);
  if (opened.error != 0 || opened.not_regular) {
    return unexpected(open_failure_text(path, opened.error, opened.not_regular));
  }
  FileCloser closer{opened.file.fd};
  Digest sha256 = start_digest(EVP_sha256());
  Digest sha1 = start_digest(EVP_sha1());
  std::vector<uint8_t> buffer(kHashReadSize);
  uint64_t offset = 0;
  while (true) {
    const int64_t n = read_file_at(opened.file.fd, offset, buffer.data(), buffer.size());
    if (n < 0) return unexpected(os_error_text(static_cast<int>(-n)));
    if (n == 0) break;
    offset += static_cast<uint64_t>(n);
    // Both digests are fed from the same buffer, so the file is read once and the two hashes
    // describe the same bytes.
    EVP_DigestUpdate(sha256.get(), buffer.data(), static_cast<size_t>(n));
    EVP_DigestUpdate(sha1.get(), buffer.data(), static_cast<size_t>(n));
  }
  std::string out;
  JsonObjectWriter w(out);
  w.open();
  json_field_str(w, "sha256", finish_digest(sha256.get()));
  json_field_str(w, "sha1", finish_digest(sha1.get()));
  w.close();
  return out;
}

}  // namespace tarnsight
