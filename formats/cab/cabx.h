// Microsoft Cabinet directories: the fixed header, the folder records and the
// file records, read by our own code. Nothing is decompressed here; every
// folder's compression is described in words and flagged as decodable or not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/expected.h"
#include "base/source.h"

namespace tarnsight {

// An owned cabinet byte stream with a read position: a cabinet file, or a
// stream of the package read in place.
class CabinetStream {
 public:
  explicit CabinetStream(std::unique_ptr<const ByteSource> source) : source_(std::move(source)) {}
  uint64_t len() const { return source_->len(); }
  uint64_t position() const { return pos_; }
  // Any position is allowed; reads past the end give nothing.
  void seek(uint64_t offset) { pos_ = offset; }
  // The next bytes from the position, which moves on by their count; 0 at the end.
  IoResult<size_t> read(std::span<uint8_t> buffer);
  const ByteSource& source() const { return *source_; }

 private:
  std::unique_ptr<const ByteSource> source_;
  uint64_t pos_ = 0;
};

struct CabFolder {
  std::string scheme;  // "stored", "MSZIP", "LZX (2 MB window)", …
  uint32_t data_offset = 0;
  uint16_t block_count = 0;
  uint16_t compression = 0;
  bool decodable = false;
};

// The compressed input a folder's reader takes at a time. Whether a file of a
// cut cabinet can be read depends on it, so every reader uses this one figure.
inline constexpr size_t kCabInputPiece = 65536;

struct CabFile {
  bool in_folder = true;  // false for files continued from or into another cabinet
  uint16_t folder = 0;
  std::string name;
  uint32_t size = 0;
  uint32_t offset = 0;  // in the folder's uncompressed data
};

struct CabDirectory {
  std::vector<CabFolder> folders;
  std::vector<CabFile> files;
  uint8_t data_reserve = 0;
};

// The directory of the cabinet that starts at offset 0 of `source`. Errors are
// lower-case sentence parts such as "not a cabinet: no MSCF signature".
Expected<CabDirectory, std::string> read_cab_directory(CabinetStream& source);

// The scheme text and whether it can be decompressed, for a raw typeCompress.
struct CabScheme {
  std::string text;
  bool decodable = false;
};
CabScheme describe_compression(uint16_t type_compress);

// The whole text in lower case by the full Unicode mapping.

struct CabFileIndex {
  std::unordered_map<std::string, size_t> exact;                // first file of a name
  std::unordered_map<std::string, std::vector<size_t>> folded;  // every file, lower-cased
};

CabFileIndex index_cab_files(const std::vector<CabFile>& files);

// The file of exactly that name; else the one file whose name differs only in
// case; none when there is no such file or several.
std::optional<size_t> find_cab_file(const CabFileIndex& index, std::string_view name);

}  // namespace tarnsight
