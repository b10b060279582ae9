// Compound File Binary (structured storage) reader over a ByteSource.
//
// Opening validates the header and loads the FAT, mini FAT and directory once;
// streams are then read in place through a sector index, never copied whole.
// Nothing read from the file is trusted: chains run under a visit budget,
// sector numbers and sizes are checked against the file before use.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"
#include "base/source.h"

namespace tarnsight {

inline constexpr uint32_t kCfbNoEntry = 0xFFFFFFFF;

enum class CfbType : uint8_t { Unknown = 0, Storage = 1, Stream = 2, Root = 5 };

using Clsid = std::array<uint8_t, 16>;

struct CfbEntry {
  uint32_t id = 0;      // index in the directory
  std::u16string name;  // raw UTF-16 name, without the terminating NUL
  CfbType type = CfbType::Unknown;
  uint32_t left = kCfbNoEntry;
  uint32_t right = kCfbNoEntry;
  uint32_t child = kCfbNoEntry;
  Clsid clsid{};
  uint32_t state_bits = 0;
  uint64_t created = 0;   // FILETIME
  uint64_t modified = 0;  // FILETIME
  uint32_t start_sector = 0;
  uint64_t size = 0;  // for version 3 files only the low 32 bits count
};

struct CfbHeader {
  uint16_t major_version = 0;  // 3 or 4
  uint32_t sector_size = 0;    // 512 or 4096
};

class CfbStream;

// An open compound file. Cheap to copy: copies share the loaded tables and
// the underlying source.
class CompoundFile {
 public:
  const CfbHeader& header() const;
  // Every directory entry, index = entry id; entry 0 is the root storage.
  const std::vector<CfbEntry>& entries() const;
  const CfbEntry& root() const { return entries()[0]; }

  // The children of a storage (or the root) in tree order: left siblings,
  // entry, right siblings. Fails on links outside the directory or cycles.
  Expected<std::vector<uint32_t>, std::string> children(uint32_t storage_id) const;

  // The entry at a path of raw names below the root ("" components are not
  // allowed); exact name comparison.
  Expected<uint32_t, std::string> find(std::span<const std::u16string> path) const;

  // A stream entry as a ByteSource reading in place. Fails when the entry is
  // not a stream or its chain is damaged or shorter than its size. A stream
  // the file ends inside opens with its full size; reading past the part that
  // lies in the file fails ("the file ends N bytes into its M-byte stream").
  Expected<CfbStream, std::string> open_stream(uint32_t entry_id) const;
  Expected<CfbStream, std::string> open_stream(std::span<const std::u16string> path) const;

  struct Impl;

 private:
  friend Expected<CompoundFile, std::string> open_compound_file(
      std::shared_ptr<const ByteSource> source);
  explicit CompoundFile(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// Opens a compound file; the source is kept alive by the file and by every
// stream opened from it. Errors are lower-case sentence parts such as
// "not a compound file (no signature)".
Expected<CompoundFile, std::string> open_compound_file(std::shared_ptr<const ByteSource> source);

// The same over a source the caller keeps alive for as long as the compound
// file and its streams are used.
Expected<CompoundFile, std::string> open_compound_file_borrowed(const ByteSource& source);

// One stream of a compound file. A read that reaches the end of the file
// inside the stream gives what lies before it; the next read fails.
class CfbStream final : public ByteSource {
 public:
  uint64_t len() const override { return size_; }
  // The first bytes of the stream that lie in the file: len() unless the file
  // ends inside the stream.
  uint64_t available() const { return available_; }
  IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> buffer) const override;
  // The whole stream, as read_vec_at(0, len(), limit) gives it; a stream the
  // file ends inside fails before any buffer of its declared size is made.
  IoResult<Bytes> read_all(uint64_t limit) const;

 private:
  friend class CompoundFile;
  CfbStream(std::shared_ptr<const CompoundFile::Impl> file, std::vector<uint64_t> units,
            uint32_t unit_shift, uint64_t size, uint64_t available)
      : file_(std::move(file)),
        units_(std::move(units)),
        unit_shift_(unit_shift),
        size_(size),
        available_(available) {}
  std::shared_ptr<const CompoundFile::Impl> file_;
  std::vector<uint64_t> units_;  // file offset of each sector (or mini sector) in order
  uint32_t unit_shift_ = 9;
  uint64_t size_ = 0;
  uint64_t available_ = 0;  // the first bytes, those that lie in the file
  IoError ends_inside() const;
};

}  // namespace tarnsight
