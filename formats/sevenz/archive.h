// The 7z archive model: what open_7z_archive reads of an archive that starts
// at offset 0 of a byte source, and the operations over it. Of the format's
// checksums only the CRC of each file's bytes is verified, when it is extracted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_sink.h"
#include "base/expected.h"
#include "base/source.h"
#include "formats/sevenz/cursor.h"

namespace tarnsight {

struct SevenZipCoder {
  std::vector<uint8_t> method_id;  // 0 to 15 bytes
  std::vector<uint8_t> properties;
  uint64_t num_in_streams = 1;
  uint64_t num_out_streams = 1;
};

// Out stream `out_index` feeds in stream `in_index` of the same folder.
struct SevenZBindPair {
  uint64_t in_index = 0;
  uint64_t out_index = 0;
};

struct SevenZipFolder {
  std::vector<SevenZipCoder> coders;
  std::vector<SevenZBindPair> bind_pairs;
  std::vector<uint64_t> packed_streams;  // in-stream indexes fed from pack streams
  std::vector<uint64_t> unpack_sizes;    // one per out stream, in out-stream order
  uint64_t first_pack_stream = 0;
  uint64_t num_substreams = 1;
  bool crc_defined = false;
  uint32_t crc = 0;  // of the main output, when crc_defined
};

// One entry; an archive may hold a million, so the members are laid out to
// take no more room than they need.
struct SevenZipFile {
  std::string name;
  uint64_t size = 0;
  uint64_t offset = 0;  // of the entry's bytes in its folder's main output
  uint32_t folder = 0;  // below kSevenZipMaxFolders
  bool has_data = false;
  bool is_dir = false;
  bool crc_defined = false;  // the header gives the CRC-32 of the entry's bytes
  uint32_t crc = 0;
};

struct SevenZStreams {
  uint64_t pack_pos = 0;
  std::vector<uint64_t> pack_sizes;
  std::vector<SevenZipFolder> folders;
  std::vector<std::vector<uint64_t>> substream_sizes;
  // Per folder, the CRC of each substream the header gives (shorter lists or
  // none where it gives fewer).
  std::vector<std::vector<std::optional<uint32_t>>> substream_crcs;
};

struct SevenZipArchive {
  std::vector<SevenZipFile> files;
  std::vector<SevenZipFolder> folders;
  std::vector<uint64_t> pack_sizes;
  std::vector<uint64_t> pack_positions;  // from the archive's first byte
  uint64_t archive_end = 0;
  uint8_t version_major = 0;
  uint8_t version_minor = 0;
  bool header_encoded = false;
};

// Limits the header readers enforce.
inline constexpr uint64_t kSevenZipMaxHeader = 67'108'864;
inline constexpr uint64_t kSevenZipMaxPackStreams = 400'000;
inline constexpr uint64_t kSevenZipMaxFolders = 100'000;
inline constexpr uint64_t kSevenZipMaxSubstreams = 1'000'000;
inline constexpr uint64_t kSevenZipMaxFiles = 1'000'000;

// --- Header records -------------------------------------------------------

Expected<SevenZipFolder, std::string> read_7z_folder(SevenZipCursor& cursor);
// The lowest out index no bind pair uses, counting the out streams of all coders.
std::optional<uint64_t> folder_main_output(const SevenZipFolder& folder);
// The unpack size of the main output, 0 without one.
uint64_t folder_unpack_size(const SevenZipFolder& folder);
std::vector<std::vector<uint64_t>> default_substream_sizes(
    const std::vector<SevenZipFolder>& folders);

// The cursor stands after the property id that opened the record; the parse
// consumes the closing 0x00.
Expected<SevenZStreams, std::string> parse_7z_streams_info(SevenZipCursor& cursor);
Expected<std::vector<SevenZipFile>, std::string> parse_7z_files_info(SevenZipCursor& cursor);
// 32 + pack_pos + the earlier sizes, each addition stopping at 2^64 - 1.
std::vector<uint64_t> pack_stream_positions(const SevenZStreams& streams);

// --- Archive --------------------------------------------------------------

Expected<SevenZipArchive, std::string> open_7z_archive(const ByteSource& source);
// The same, decoding encoded headers only while their unpacked sizes fit in
// `header_allowance`, which each decoded header is taken off. A header that
// does not fit is not decoded: the answer is kSevenZipOverAllowance.
inline constexpr std::string_view kSevenZipOverAllowance =
    "encoded 7z header over the decoding allowance";
Expected<SevenZipArchive, std::string> open_7z_archive(const ByteSource& source,
                                                       uint64_t& header_allowance);

// --- Extraction -----------------------------------------------------------

// The file's bytes handed to `sink` as its folder is decoded, answering their
// count; bytes of the folder before the file are decoded and dropped. The sink
// is told the file's size before anything is decoded, and a refusal by the
// sink answers kSinkRefused. When the header gives the file's CRC it is
// compared after the last byte: a mismatch fails with "{name} is damaged: its
// bytes have CRC {actual} but the 7z archive records {recorded}" (eight
// upper-case hexadecimal digits each; the sink has had the bytes by then, so
// its owner discards them).
Expected<uint64_t, std::string> extract_7z_file_to(const ByteSource& source,
                                                   const SevenZipArchive& archive, uint64_t index,
                                                   uint64_t limit, ByteSink& sink);
// The same into memory.
Expected<Bytes, std::string> extract_7z_file(const ByteSource& source,
                                             const SevenZipArchive& archive, uint64_t index,
                                             uint64_t limit);

// --- Method names ---------------------------------------------------------

// "Copy", "LZMA2", …, "unknown".
std::string seven_z_method_name(std::span<const uint8_t> method_id);
// The coders' names from the last coder to the first, joined by one blank.
std::string seven_z_method_list(const std::vector<SevenZipCoder>& coders);
// The method text of each folder, each text once, in order of first appearance.
std::vector<std::string> distinct_folder_methods(const std::vector<SevenZipFolder>& folders);

// Whether some entry's name, ASCII-lower-cased with "/" read as "\\", ends
// with `suffix` (given lower-case with "\\" separators).
bool archive_has_path_suffix(const SevenZipArchive& archive, std::string_view suffix);

}  // namespace tarnsight
