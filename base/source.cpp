/*
 * Implements bounded reads over files, memory and windows of other sources. A concrete source
 * supplies read_at, which may deliver fewer bytes than asked, and the ByteSource helpers build
 * exact and limited reads on top of it. Windows translate the offset and pass the read on to the
 * source they borrow, which has to outlive them. Failures travel upwards as IoError values.
 */
#include "base/source.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/file.h"

namespace tarnsight {

namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > kMax - b ? kMax : a + b; }

// Reads inner at start + offset into the bytes a window of `len` can give; a
// sum past 2^64 reads nothing rather than wrapping to the wrong bytes.
IoResult<size_t> read_window(const ByteSource& inner, uint64_t start, uint64_t len, uint64_t offset,
                             std::span<uint8_t> buffer) {
  if (offset >= len) return size_t{0};
  if (start > kMax - offset) return size_t{0};
  // Clipped to the window: at offset 90 of a 100-byte window, a 64-byte buffer receives at most 10
  // bytes.
  uint64_t n = std::min<uint64_t>(buffer.size(), len - offset);
  return inner.read_at(start + offset, buffer.first(static_cast<size_t>(n)));
}

}  // namespace

std::string IoError::text() const {
  if (kind == Kind::Os) return os_error_text(os_code);
  return message;
}

IoResult<void> ByteSource::read_exact_at(uint64_t offset, std::span<uint8_t> buffer) const {
  // Used only in the error message, where a clamped end reads better than a wrapped one.
  const uint64_t end = saturating_add(offset, buffer.size());
  uint64_t pos = offset;
  std::span<uint8_t> rest = buffer;
  // A short read is not an error here: the loop asks again for the unfilled tail, and only a count
  // of 0 means the data has ended. On failure the front of the buffer may already be overwritten.
  while (!rest.empty()) {
    auto n = read_at(pos, rest);
    if (!n) return unexpected(std::move(n).error());
    if (*n == 0)
      return unexpected(
          IoError::unexpected_eof(fmt::format("file ends before offset 0x{:X}", end)));
    pos = saturating_add(pos, *n);
    rest = rest.subspan(*n);
  }
  return {};
}

IoResult<Bytes> ByteSource::read_vec_at(uint64_t offset, uint64_t length, uint64_t limit) const {
  if (length > limit) {
    return unexpected(IoError::invalid_data(
        fmt::format("refusing a {}-byte read at 0x{:X} (limit {})", length, offset, limit)));
  }
  // Must come before the sum below, which could otherwise wrap to a small number and pass the
  // length test.
  if (offset > kMax - length) return unexpected(IoError::invalid_data("offset overflow"));
  if (offset + length > len()) {
    return unexpected(IoError::unexpected_eof(fmt::format(
        "0x{:X} bytes at 0x{:X} run past the end of the file (0x{:X})", length, offset, len())));
  }
  Bytes out(static_cast<size_t>(length), 0);
  // The length test relied on len(), which a file that shrank after opening, or a window reaching
  // past its inner source, does not live up to. Such a read fails here.
  auto r = read_exact_at(offset, out);
  if (!r) return unexpected(std::move(r).error());
  return out;
}

IoResult<Bytes> ByteSource::read_vec_upto(uint64_t offset, uint64_t maximum) const {
  const uint64_t size = len();
  if (offset >= size) return Bytes{};
  const uint64_t n = std::min(maximum, size - offset);
  // n is both length and limit, so the limit test cannot refuse it.
  return read_vec_at(offset, n, n);
}

FileSource::FileSource(FileSource&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), size_(other.size_) {
  // The moved-from object keeps -1, which close_file ignores, so the descriptor is closed only
  // once.
  other.fd_ = -1;
}

FileSource& FileSource::operator=(FileSource&& other) noexcept {
  // Without this test, self-assignment would close the descriptor that is still in use.
  if (this != &other) {
    close_file(fd_);
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    size_ = other.size_;
    other.fd_ = -1;
  }
  return *this;
}

FileSource::~FileSource() { close_file(fd_); }

IoResult<size_t> FileSource::read_at(uint64_t offset, std::span<uint8_t> buffer) const {
  if (offset >= size_ || buffer.empty()) return size_t{0};
  // size_ dates from the opening, so bytes appended later stay out of reach. A request above
  // 0xFFFFFFFF bytes comes back short, and read_exact_at then asks for the rest.
  uint64_t want = std::min<uint64_t>({buffer.size(), size_ - offset, 0xFFFFFFFFull});
  int64_t n = read_file_at(fd_, offset, buffer.data(), static_cast<size_t>(want));
  if (n < 0) return unexpected(IoError::os(static_cast<int>(-n)));
  return static_cast<size_t>(n);
}

IoResult<FileSource> open_file_source(const std::string& path) {
  auto r = open_regular_file(path);
  // not_regular leaves error at 0, so a test of error alone would wrap descriptor -1 as a success.
  if (r.not_regular) return unexpected(IoError::invalid_data("not a regular file"));
  if (r.error != 0) return unexpected(IoError::os(r.error));
  return FileSource(path, r.file.fd, r.file.size);
}

IoResult<size_t> MemorySource::read_at(uint64_t offset, std::span<uint8_t> buffer) const {
  if (offset >= bytes_.size()) return size_t{0};
  size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), bytes_.size() - offset));
  // An empty buffer may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n) std::memcpy(buffer.data(), bytes_.data() + offset, n);
  return n;
}

IoResult<size_t> SourceWindow::read_at(uint64_t offset, std::span<uint8_t> buffer) const {
  return read_window(inner_, start_, len_, offset, buffer);
}

IoResult<size_t> inverted_window_read_at(const ByteSource& inner, uint64_t start, uint64_t len,
                                         uint64_t inverted_len, uint64_t offset,
                                         std::span<uint8_t> buffer) {
  auto n = read_window(inner, start, len, offset, buffer);
  if (!n) return n;
  if (offset < inverted_len) {
    // Flips only bytes that were really read and lie before inverted_len: with inverted_len 16, a
    // 10-byte read at offset 12 flips the first 4.
    size_t flip = static_cast<size_t>(std::min<uint64_t>(*n, inverted_len - offset));
    for (size_t i = 0; i < flip; ++i) buffer[i] = static_cast<uint8_t>(~buffer[i]);
  }
  return n;
}

IoResult<size_t> InvertedWindow::read_at(uint64_t offset, std::span<uint8_t> buffer) const {
  return inverted_window_read_at(inner_, start_, len_, inverted_len_, offset, buffer);
}

std::optional<size_t> find_subslice(std::span<const uint8_t> haystack,
                                    std::span<const uint8_t> needle) {
  if (needle.empty() || needle.size() > haystack.size()) return std::nullopt;
  auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
  if (it == haystack.end()) return std::nullopt;
  return static_cast<size_t>(it - haystack.begin());
}

IoResult<std::optional<uint64_t>> find_in_source(const ByteSource& source,
                                                 std::span<const uint8_t> needle, uint64_t from,
                                                 uint64_t to) {
  // Unlike find_subslice, an empty needle counts as found, at from itself, even when from lies
  // past the end.
  if (needle.empty()) return std::optional<uint64_t>(from);
  const uint64_t end = std::min(to, source.len());
  if (from >= end) return std::optional<uint64_t>();
  const size_t chunk = needle.size() + (4u << 20);
  Bytes buffer(chunk, 0);
  uint64_t pos = from;
  while (pos < end) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(chunk, end - pos));
    auto n = source.read_at(pos, std::span<uint8_t>(buffer.data(), want));
    if (!n) return unexpected(std::move(n).error());
    // Too little is left for a match. Returning here also ensures that pos moves forward by at
    // least 1 below.
    if (*n < needle.size()) return std::optional<uint64_t>();
    if (auto i = find_subslice(std::span<const uint8_t>(buffer.data(), *n), needle)) {
      return std::optional<uint64_t>(pos + *i);
    }
    if (*n < want) return std::optional<uint64_t>();
    // Steps back so that a match lying across two chunks is seen whole. With a 4-byte needle, a
    // full chunk of 4194308 bytes moves pos on by 4194305.
    pos = pos + *n - needle.size() + 1;
  }
  return std::optional<uint64_t>();
}

}  // namespace tarnsight
