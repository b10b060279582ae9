// Random-access byte sources: every reader reads the inspected file through
// ByteSource. Reads name their offset (no shared position) and every read that
// allocates is bounded by a limit the caller gives.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"

namespace tarnsight {

using Bytes = std::vector<uint8_t>;

struct IoError {
  enum class Kind {
    InvalidData,
    UnexpectedEof,
    Os,
    Unsupported,
    Interrupted,
    InvalidInput,
    NotFound
  };
  Kind kind = Kind::InvalidData;
  std::string message;  // for every kind but Os
  int os_code = 0;      // for Os

  static IoError invalid_data(std::string m) { return {Kind::InvalidData, std::move(m), 0}; }
  static IoError unexpected_eof(std::string m) { return {Kind::UnexpectedEof, std::move(m), 0}; }
  static IoError os(int code) { return {Kind::Os, {}, code}; }
  static IoError unsupported(std::string m) { return {Kind::Unsupported, std::move(m), 0}; }
  static IoError interrupted(std::string m) { return {Kind::Interrupted, std::move(m), 0}; }
  static IoError invalid_input(std::string m) { return {Kind::InvalidInput, std::move(m), 0}; }
  static IoError not_found(std::string m) { return {Kind::NotFound, std::move(m), 0}; }

  // The message exactly, or for a system error its description + " (os error N)".
  std::string text() const;
};

template <typename T>
using IoResult = Expected<T, IoError>;

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t len() const = 0;
  // Bytes placed at the start of `buffer`; 0 at or after the end.
  virtual IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> buffer) const = 0;

  // Fills the whole buffer or fails ("file ends before offset 0x…").
  IoResult<void> read_exact_at(uint64_t offset, std::span<uint8_t> buffer) const;
  // Exactly `length` bytes; refused above `limit` before anything is allocated.
  IoResult<Bytes> read_vec_at(uint64_t offset, uint64_t length, uint64_t limit) const;
  // At most `maximum` bytes, empty at or after the end.
  IoResult<Bytes> read_vec_upto(uint64_t offset, uint64_t maximum) const;
};

class FileSource final : public ByteSource {
 public:
  FileSource(FileSource&& other) noexcept;
  FileSource& operator=(FileSource&& other) noexcept;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  ~FileSource() override;

  uint64_t len() const override { return size_; }
  IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> buffer) const override;
  const std::string& path() const { return path_; }

 private:
  friend IoResult<FileSource> open_file_source(const std::string& path);
  FileSource(std::string path, int fd, uint64_t size)
      : path_(std::move(path)), fd_(fd), size_(size) {}
  std::string path_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

// Opens a regular file for reading; anything else is refused before any read.
IoResult<FileSource> open_file_source(const std::string& path);

class MemorySource final : public ByteSource {
 public:
  MemorySource() = default;
  explicit MemorySource(Bytes bytes) : bytes_(std::move(bytes)) {}
  uint64_t len() const override { return bytes_.size(); }
  IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> buffer) const override;
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// The range [start, start + len) of another source, which it borrows. The range
// is not checked against the inner source: past its end the window reads short.
class SourceWindow final : public ByteSource {
 public:
  SourceWindow(const ByteSource& inner, uint64_t start, uint64_t len)
      : inner_(inner), start_(start), len_(len) {}
  uint64_t len() const override { return len_; }
  IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> buffer) const override;

 private:
  const ByteSource& inner_;
  uint64_t start_;
  uint64_t len_;
};

// A window whose first `inverted_len` bytes are stored bit-inverted; every read
// undoes the inversion.
class InvertedWindow final : public ByteSource {
 public:
  InvertedWindow(const ByteSource& inner, uint64_t start, uint64_t len, uint64_t inverted_len)
      : inner_(inner), start_(start), len_(len), inverted_len_(inverted_len) {}
  uint64_t len() const override { return len_; }
  IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> buffer) const override;

 private:
  const ByteSource& inner_;
  uint64_t start_;
  uint64_t len_;
  uint64_t inverted_len_;
};

IoResult<size_t> inverted_window_read_at(const ByteSource& inner, uint64_t start, uint64_t len,
                                         uint64_t inverted_len, uint64_t offset,
                                         std::span<uint8_t> buffer);

// First occurrence of `needle` in `haystack`; none for an empty needle.
std::optional<size_t> find_subslice(std::span<const uint8_t> haystack,
                                    std::span<const uint8_t> needle);

// First occurrence of `needle` wholly inside [from, min(to, len)), read in
// chunks of 4 MiB that overlap by len(needle) - 1 bytes.
IoResult<std::optional<uint64_t>> find_in_source(const ByteSource& source,
                                                 std::span<const uint8_t> needle, uint64_t from,
                                                 uint64_t to);

}  // namespace tarnsight
