// PE headers: DOS header, COFF header, optional header, data directories,
// section table, and where the image, overlay and certificate table lie.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "base/utf8.h"
#include "formats/pe/pe.h"

namespace tarnsight {

namespace {

constexpr uint64_t kMinLfanew = 64;
constexpr uint64_t kMaxLfanew = 256ull << 20;
constexpr uint64_t kCoffBytes = 24;  // "PE\0\0" and the COFF file header
constexpr uint64_t kMaxSections = 96;
constexpr uint64_t kSectionEntry = 40;
constexpr uint64_t kOptionalHeaderLimit = 4096;
// 96 entries of 40 bytes make 3840 bytes, so a section count that passes its check also fits this
// limit.
constexpr uint64_t kSectionTableLimit = kMaxSections * kSectionEntry;
constexpr size_t kMaxDirectories = 16;

IoError invalid(std::string message) { return IoError::invalid_data(std::move(message)); }

// A name that fills the whole field has no zero byte, so the field's size also bounds the scan.
std::string section_name(std::span<const uint8_t> field) {
  size_t n = 0;
  while (n < field.size() && field[n] != 0) ++n;
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(field.data()), n));
}

}  // namespace

// The pointer points into `sections` and lasts only until that vector is changed or destroyed.
const PeSection* find_section(const std::vector<PeSection>& sections, std::string_view name) {
  for (const PeSection& s : sections) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// Each read depends on the one before: the DOS header places the COFF header, whose fields place
// and size the optional header and the section table. The first failure returns an error, never a
// partly filled image. The image end, certificate and overlay are then worked out in that order,
// without further reads.
IoResult<PeImage> parse_pe_headers(const ByteSource& source) {
  PeImage image;
  image.file_size = source.len();

  auto dos = source.read_vec_upto(0, 64);
  if (!dos) return unexpected(std::move(dos).error());
  // 0x5A4D is "MZ" read as a little-endian number. The size test comes first because a short file
  // may give fewer than 64 bytes.
  if (dos->size() < 64 || ByteCursor(*dos).u16() != 0x5A4D) {
    return unexpected(invalid("no MZ header"));
  }

  image.e_lfanew = ByteCursor(*dos, 60).u32();
  // `e_lfanew` is held in 64 bits, so adding the header size to it can't wrap.
  if (image.e_lfanew < kMinLfanew || image.e_lfanew > kMaxLfanew ||
      image.e_lfanew + kCoffBytes > image.file_size) {
    return unexpected(invalid(fmt::format("e_lfanew 0x{:X} out of range", image.e_lfanew)));
  }

  auto coff = source.read_vec_at(image.e_lfanew, kCoffBytes, kCoffBytes);
  if (!coff) return unexpected(std::move(coff).error());
  const Bytes& c = *coff;
  if (c[0] != 'P' || c[1] != 'E' || c[2] != 0 || c[3] != 0) {
    return unexpected(invalid("no PE signature"));
  }
  ByteCursor header(c, 4);
  image.machine = header.u16();
  const uint64_t section_count = header.u16();
  image.timestamp = header.u32();
  header.skip(8);  // the symbol table's offset and count
  image.optional_header_size = header.u16();
  image.characteristics = header.u16();
  if (section_count > kMaxSections) {
    return unexpected(invalid(fmt::format("{} sections (limit {})", section_count, kMaxSections)));
  }

  const uint64_t optional_at = image.e_lfanew + kCoffBytes;
  auto opt = source.read_vec_at(optional_at, image.optional_header_size, kOptionalHeaderLimit);
  if (!opt) return unexpected(std::move(opt).error());
  const Bytes& o = *opt;
  if (o.size() < 2) return unexpected(invalid("optional header missing"));
  const uint16_t magic = ByteCursor(o).u16();
  if (magic == 0x20B) {
    image.pe32_plus = true;
  } else if (magic != 0x10B) {
    return unexpected(invalid(fmt::format("optional header magic 0x{:X}", magic)));
  }
  // The fixed part of the optional header is 112 bytes in PE32+ and 96 in PE32; the data
  // directories follow it. Its last four bytes, at 108 or 92, hold the directory count.
  const size_t minimum = image.pe32_plus ? 112 : 96;
  if (o.size() < minimum) return unexpected(invalid("optional header truncated"));

  ByteCursor optional(o, 16);
  image.entry_point = optional.u32();
  optional.skip(4);  // BaseOfCode
  // Both branches end at offset 32: PE32+ reads eight bytes from 24, PE32 skips four and reads
  // four from 28. The skips after them therefore serve both layouts.
  if (image.pe32_plus) {
    image.image_base = optional.u64();
  } else {
    optional.skip(4);  // BaseOfData
    image.image_base = optional.u32();
  }
  optional.skip(28);  // alignments, versions, image size
  image.size_of_headers = optional.u32();
  optional.skip(4);  // CheckSum
  image.subsystem = optional.u16();
  image.dll_characteristics = optional.u16();
  const uint32_t rva_and_sizes = ByteCursor(o, minimum - 4).u32();

  ByteCursor directories(o, minimum);
  // The claimed count is cut to 16, and the loop also stops when the header has no whole 8-byte
  // entry left, so the vector may be shorter than claimed. Check its size before indexing.
  const size_t wanted = std::min<uint64_t>(rva_and_sizes, kMaxDirectories);
  for (size_t i = 0; i < wanted && directories.remaining() >= 8; ++i) {
    const uint32_t rva = directories.u32();
    image.data_directories.push_back({rva, directories.u32()});
  }

  // The table starts after the declared size of the optional header, not after the last directory
  // that was read.
  auto table = source.read_vec_at(optional_at + image.optional_header_size,
                                  section_count * kSectionEntry, kSectionTableLimit);
  if (!table) return unexpected(std::move(table).error());
  ByteCursor t(*table);
  for (uint64_t i = 0; i < section_count; ++i) {
    PeSection s;
    s.name = section_name(t.bytes(8));
    s.virtual_size = t.u32();
    s.virtual_address = t.u32();
    s.raw_size = t.u32();
    s.raw_offset = t.u32();
    t.skip(12);  // relocations and line numbers
    s.characteristics = t.u32();
    image.sections.push_back(std::move(s));
  }

  // Starting from the headers gives an image without section data an end too. Sections with no raw
  // data are passed over, since their offset says nothing about the file, and the 64-bit sum can't
  // wrap.
  image.image_end = image.size_of_headers;
  for (const PeSection& s : image.sections) {
    if (s.raw_size == 0) continue;
    image.image_end =
        std::max<uint64_t>(image.image_end, uint64_t{s.raw_offset} + uint64_t{s.raw_size});
  }

  if (image.data_directories.size() > kPeCertificateDirectory) {
    const PeDataDirectory& d = image.data_directories[kPeCertificateDirectory];
    // This directory holds a file offset instead of an RVA, so it is compared with the file size
    // directly.
    if (d.virtual_address != 0 && d.virtual_address < image.file_size && d.size != 0) {
      image.certificate = PeCertificate{d.virtual_address, d.size};
    }
  }

  // In a truncated file the image end lies past the end of the file; the clamp makes the overlay
  // empty instead of letting the subtraction wrap.
  const uint64_t s = std::min(image.image_end, image.file_size);
  // A certificate that starts inside the image doesn't bound the overlay, which then runs to the
  // end of the file. Otherwise, with a file of 1000 bytes, an image end of 600 and a certificate
  // of 100 bytes at 800, the overlay is 200 bytes at 600 and 100 bytes follow the certificate at
  // 900.
  if (!image.certificate || image.certificate->offset < image.image_end) {
    image.overlay = {false, s, image.file_size - s};
  } else {
    const PeCertificate& cert = *image.certificate;
    image.overlay = {false, s, cert.offset - s};
    const uint64_t cert_end = cert.offset + cert.size;
    if (cert_end < image.file_size) {
      image.after_certificate = PeByteRange{cert_end, image.file_size - cert_end};
    }
  }
  image.overlay.present = image.overlay.length > 0;
  return image;
}

std::optional<uint64_t> rva_to_file_offset(const PeImage& image, uint32_t rva) {
  if (rva < image.size_of_headers) return rva;
  for (const PeSection& s : image.sections) {
    if (s.virtual_address > rva) continue;
    // The larger size decides coverage, but only raw data gives an offset. For a section at RVA
    // 0x1000 with virtual size 0x3000 and 0x200 raw bytes at 0x400, RVA 0x1100 maps to 0x500,
    // while 0x1300 is covered but has no file data.
    const uint64_t extent = std::max(s.virtual_size, s.raw_size);
    const uint64_t end = std::min<uint64_t>(uint64_t{s.virtual_address} + extent, 0xFFFFFFFFull);
    if (rva >= end) continue;
    const uint32_t delta = rva - s.virtual_address;
    if (delta < s.raw_size) return uint64_t{s.raw_offset} + delta;
    // The search stops here, so a later section that overlaps this one is not tried.
    return std::nullopt;
  }
  return std::nullopt;
}

IoResult<Bytes> read_at_rva(const PeImage& image, const ByteSource& source, uint32_t rva,
                            uint32_t length, uint64_t limit) {
  auto offset = rva_to_file_offset(image, rva);
  if (!offset) return unexpected(invalid(fmt::format("RVA 0x{:X} not in a section", rva)));
  return source.read_vec_at(*offset, length, limit);
}

std::optional<std::string> read_cstring_at_rva(const PeImage& image, const ByteSource& source,
                                               uint32_t rva) {
  auto offset = rva_to_file_offset(image, rva);
  if (!offset) return std::nullopt;
  const uint64_t size = source.len();
  // The mapping doesn't check offsets against the file size, so this test must come before the
  // subtraction below.
  if (*offset >= size) return std::string();
  const uint64_t n = std::min<uint64_t>(256, size - *offset);
  auto bytes = source.read_vec_at(*offset, n, n);
  if (!bytes) return std::nullopt;
  const auto* data = reinterpret_cast<const char*>(bytes->data());
  // Without a zero byte the search ends at the end of the buffer, and all the bytes read become
  // the name.
  const size_t len =
      static_cast<size_t>(std::find(bytes->begin(), bytes->end(), uint8_t{0}) - bytes->begin());
  return utf8_lossy(std::string_view(data, len));
}

}  // namespace tarnsight
