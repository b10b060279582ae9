#include "families/burn/cab.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>

#include "base/byte_sink.h"
#include "formats/cab/cab_data.h"
#include "formats/cab/member_range.h"

namespace tarnsight::burn {

using msi::CabDirectory;
using msi::CabFile;
using msi::CabinetStream;

namespace {

// The component's answer for a folder it does not decode.
constexpr const char* kUnreadablePart = "this part of the cabinet can't be read";

// The output grows from here as data arrives, whatever the file record claims.
constexpr uint64_t kReserveCap = 16u << 20;

CabinetStream window_stream(const ByteSource& source, uint64_t offset, uint64_t size) {
  const uint64_t len = source.len();
  const uint64_t available = offset >= len ? 0 : std::min(size, len - offset);
  return CabinetStream(std::make_unique<SourceWindow>(source, offset, available));
}

}  // namespace

Expected<CabDirectory, std::string> read_cab_directory_at(const ByteSource& source, uint64_t offset,
                                                          uint64_t size) {
  CabinetStream stream = window_stream(source, offset, size);
  return msi::read_cab_directory(stream);
}

std::string cab_compression_name(uint16_t type_compress) {
  static constexpr std::array<const char*, 11> kWindows{
      "KB32", "KB64", "KB128", "KB256", "KB512", "MB1", "MB2", "MB4", "MB8", "MB16", "MB32"};
  const unsigned method = type_compress & 0x000F;
  switch (method) {
    case 0:
      return "none";
    case 1:
      return "MSZIP";
    case 2:
      return fmt::format("Quantum {}/{}", (type_compress >> 4) & 0x0F, (type_compress >> 8) & 0x1F);
    case 3: {
      const unsigned w = (type_compress >> 8) & 0x1F;
      if (w >= 15 && w <= 25) return fmt::format("LZX {}", kWindows[w - 15]);
      return fmt::format("LZX window 2^{}", w);
    }
    default:
      return fmt::format("method {}", method);
  }
}

Expected<Bytes, std::string> extract_cab_file(const ByteSource& source, uint64_t offset,
                                              uint64_t size, std::string_view name,
                                              uint64_t limit) {
  CabinetStream stream = window_stream(source, offset, size);
  auto directory = msi::read_cab_directory(stream);
  if (!directory) return unexpected(std::move(directory).error());
  // Byte for byte: a name that differs only in case is another file.
  const auto file = std::find_if(directory->files.begin(), directory->files.end(),
                                 [&](const CabFile& f) { return f.name == name; });
  if (file == directory->files.end()) {
    return unexpected(fmt::format("no file '{}' in the cabinet", name));
  }
  if (file->size > limit) {
    return unexpected(fmt::format("'{}' is {} bytes, over the {}-byte extraction limit", name,
                                  file->size, limit));
  }
  // Quantum, LZX windows above 2 MB and files continued from or into another
  // cabinet are refused before the data is opened.
  if (!file->in_folder || file->folder >= directory->folders.size() ||
      !directory->folders[file->folder].decodable) {
    return unexpected(std::string(kUnreadablePart));
  }
  if (file->size == 0) return Bytes{};
  BytesSink kept;
  Bytes& out = kept.bytes();
  out.reserve(static_cast<size_t>(std::min<uint64_t>(file->size, kReserveCap)));
  const uint16_t folder = file->folder;
  const uint32_t file_offset = file->offset;
  const uint32_t file_size = file->size;
  auto opened = msi::open_cabinet_data(window_stream(source, offset, size), *directory);
  if (!opened) return unexpected(std::move(opened).error());
  msi::CabMemberRange sink(file_offset, file_size, kept);
  auto end = msi::open_cabinet_member(*opened, folder, sink);
  if (!end) return unexpected(std::move(end).error());
  if (out.size() != file_size) {
    return unexpected(
        fmt::format("'{}' decompressed to {} bytes, header says {}", name, out.size(), file_size));
  }
  return std::move(out);
}

}  // namespace tarnsight::burn
