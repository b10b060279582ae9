// Extracting one file of a 7z archive: its folder is decoded as a stream from
// the start up to the file's end, and only the file's own bytes go on.
#include <fmt/format.h>
#include <zlib.h>

#include <limits>

#include "formats/sevenz/archive.h"
#include "formats/sevenz/decode.h"

namespace tarnsight {

namespace {

constexpr size_t kPiece = 131072;

// The recorded value comes first in the parameters but last in the message.
std::string crc_mismatch(std::string_view name, uint32_t recorded, uint32_t actual) {
  return fmt::format("{} is damaged: its bytes have CRC {:08X} but the 7z archive records {:08X}",
                     name, actual, recorded);
}

}  // namespace

// Bytes reach the sink before the CRC can be checked, so after an error the sink may hold part of
// the file or damaged data. Success returns the file's size.
Expected<uint64_t, std::string> extract_7z_file_to(const ByteSource& source,
                                                   const SevenZipArchive& archive, uint64_t index,
                                                   uint64_t limit, ByteSink& sink) {
  if (index >= archive.files.size())
    return unexpected(std::string("no such file in the 7z archive"));
  const SevenZipFile& file = archive.files[index];
  if (file.size > limit)
    return unexpected(fmt::format("{} is {} bytes (limit {})", file.name, file.size, limit));
  if (!file.has_data) {
    if (!sink.expect(0)) return unexpected(std::string(kSinkRefused));
    return uint64_t{0};
  }
  if (auto ok = check_7z_file_extractable(archive, index); !ok) return unexpected(ok.error());
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Written as a subtraction so that the test itself cannot wrap; the sum below then fits.
  if (file.offset > kMax - file.size) return unexpected(std::string("7z offset overflow"));
  const uint64_t end = file.offset + file.size;
  // The limit counts the file's own bytes, but decoding starts at the folder's beginning, so the
  // offset is added: limit 500 at offset 1000 gives 1500. A sum that would overflow becomes the
  // maximum.
  const uint64_t decode_limit = limit > kMax - file.offset ? kMax : limit + file.offset;
  if (!sink.expect(file.size)) return unexpected(std::string(kSinkRefused));
  auto stream = open_7z_folder_stream(source, archive.folders[file.folder], archive.pack_positions,
                                      archive.pack_sizes, end, decode_limit);
  if (!stream) return unexpected(stream.error());

  Bytes piece(kPiece);
  uint32_t crc = static_cast<uint32_t>(crc32_z(0, nullptr, 0));
  uint64_t got = 0;
  while (got < end) {
    const bool skipping = got < file.offset;
    // A skipping read stops exactly at the file's offset, so no piece mixes skipped and wanted
    // bytes. For offset 200000 and size 1000, full reads take 131072, 68928 and then 1000 bytes.
    const uint64_t want = skipping ? file.offset - got : end - got;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(want, piece.size()));
    auto read = (*stream)->read(std::span<uint8_t>(piece.data(), n));
    if (!read) return unexpected(read.error().text());
    // Zero means the stream has ended; the check after the loop decides whether that was too soon.
    // Shorter reads than asked for just go round again.
    if (*read == 0) break;
    got += *read;
    if (skipping) continue;
    const std::span<const uint8_t> bytes(piece.data(), *read);
    crc = static_cast<uint32_t>(crc32_z(crc, bytes.data(), bytes.size()));
    if (!sink.write(bytes)) return unexpected(std::string(kSinkRefused));
  }
  // Tested before the CRC, so a short folder is reported as such and not as a CRC mismatch.
  if (got < end) return unexpected(fmt::format("7z folder ended early ({} of {} bytes)", got, end));
  if (file.crc_defined && file.crc != crc)
    return unexpected(crc_mismatch(file.name, file.crc, crc));
  return file.size;
}

// Collects the file in memory through the same path. On failure the partial bytes are dropped with
// the local sink.
Expected<Bytes, std::string> extract_7z_file(const ByteSource& source,
                                             const SevenZipArchive& archive, uint64_t index,
                                             uint64_t limit) {
  BytesSink sink;
  auto got = extract_7z_file_to(source, archive, index, limit, sink);
  if (!got) return unexpected(std::move(got).error());
  return std::move(sink.bytes());
}

}  // namespace tarnsight
