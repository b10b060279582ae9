// Reading a cabinet's file data. A small cabinet header of our own, listing
// one member "f{k}" per decodable folder that holds data, is placed in front
// of the untouched cabinet bytes and handed to the decompression library; a
// folder is then decompressed front to back in one pass, its bytes pushed to
// a sink. MSZIP folders are inflated with zlib instead (mszip_folder.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"
#include "base/source.h"
#include "formats/cab/cabx.h"

namespace tarnsight {

// The texts of a member's forward movement.
inline constexpr const char* kOverlapsAnother = "it overlaps another file in the cabinet";
inline constexpr const char* kEndsBeforeFile = "the cabinet's data ends before this file";

// One member of the synthetic header: its name and size.
struct CabMemberSlot {
  std::string name;
  uint32_t size = 0;
};

// The synthetic header for a cabinet of `source_len` bytes: its bytes and,
// per real folder index, the member that stands for the folder. A folder
// whose data blocks would share bytes with an earlier folder's gets none.
struct CabinetHeader {
  Bytes bytes;
  std::vector<std::optional<CabMemberSlot>> members;
};
CabinetHeader build_cabinet_header(const CabDirectory& directory, uint64_t source_len);

enum class SeekFrom { Start, Current, End };

// The synthetic header followed by the whole cabinet source. Several of these
// may read one source; each keeps its own position and the source is sought
// only when its position differs from the one wanted.
class PrefixedCabinetStream {
 public:
  PrefixedCabinetStream(const Bytes& header, CabinetStream& source)
      : header_(&header), source_(&source), source_len_(source.len()) {}
  uint64_t len() const { return header_->size() + source_len_; }
  uint64_t position() const { return pos_; }
  // Never spans the header and the source.
  IoResult<size_t> read(std::span<uint8_t> buffer);
  // Fails with "seek outside the cabinet" below 0 or past 2^64 - 1.
  Expected<void, std::string> seek(SeekFrom from, int64_t delta);

 private:
  const Bytes* header_;
  CabinetStream* source_;
  uint64_t source_len_;
  uint64_t pos_ = 0;
};

// Receives one member's bytes in order, from offset 0 of its folder.
class CabMemberSink {
 public:
  virtual ~CabMemberSink() = default;
  // The next bytes; answer false to end the pass here.
  virtual bool take(std::span<const uint8_t> bytes) = 0;
};

// How a pass over a member ended when nothing failed.
struct CabMemberEnd {
  bool stopped = false;    // the sink ended it
  uint64_t delivered = 0;  // bytes handed to the sink
};

class OpenedCabinet {
 public:
  struct Impl;
  explicit OpenedCabinet(std::unique_ptr<Impl> impl);
  OpenedCabinet(OpenedCabinet&&) noexcept;
  OpenedCabinet& operator=(OpenedCabinet&&) noexcept;
  ~OpenedCabinet();
  const std::vector<std::optional<CabMemberSlot>>& members() const;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Makes the cabinet's data readable; the library's errors on the synthetic
// cabinet are returned as lower-case sentence parts.
Expected<OpenedCabinet, std::string> open_cabinet_data(CabinetStream source,
                                                       const CabDirectory& directory);

// Decompresses the folder's member from its first byte into `sink`, until the
// member ends or the sink stops. "this part of the cabinet can't be read" for
// a folder without a member; the library's errors otherwise.
Expected<CabMemberEnd, std::string> open_cabinet_member(OpenedCabinet& opened, uint16_t folder,
                                                        CabMemberSink& sink);

// The same pass with the library decompressing MSZIP folders too: the
// reference the own MSZIP reading is checked against.
Expected<CabMemberEnd, std::string> open_cabinet_member_by_library(OpenedCabinet& opened,
                                                                   uint16_t folder,
                                                                   CabMemberSink& sink);

}  // namespace tarnsight
