// Reading an MSZIP folder with libdeflate and zlib: each data block holds "CK" and a raw
// deflate stream whose history is the 32 KiB of output before it. The
// blocks are read, checked and fetched exactly as the decompression library
// does for the other compressions, so a damaged folder fails with the same
// error at the same point.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "formats/cab/cab_data.h"
#include "formats/cab/cabx.h"

namespace tarnsight {

// How a pass ended: `error` is one of the library's error codes
// (MSPACK_ERR_OK when nothing failed); `source_error` holds the byte
// source's own text when reading it failed.
//
// Where zlib finds the data invalid, the library's decoder may read the
// rest differently (it accepts code sets zlib refuses, and stops where it
// finds the damage); the pass then ends `undecided` after the frames that
// both read alike, for the caller to read the folder again with the library.
struct MszipFolderEnd {
  int error = 0;
  bool undecided = false;
  bool stopped = false;
  uint64_t delivered = 0;
  std::optional<std::string> source_error;
  uint32_t quick_frames = 0;  // frames the quicker decoder took
};

// True for a folder compression the reader below handles.
bool is_mszip(uint16_t compression);

// Decompresses the first `length` bytes of the folder into `sink`. Each frame
// goes first to libdeflate, quicker than zlib, when it is found where its
// block starts; zlib reads every frame libdeflate does not read whole to its
// block's stated size, as it reads them all when `quick` is false. A frame
// zlib accepts gives the same bytes either way.
MszipFolderEnd read_mszip_folder(CabinetStream& source, const CabFolder& folder,
                                 uint8_t data_reserve, uint64_t length, CabMemberSink& sink,
                                 bool quick = true);

}  // namespace tarnsight
