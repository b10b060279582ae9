/*
 * Reads the directory of a cabinet, its folders and files, without touching the compressed data,
 * and looks files up by name. read_cab_directory goes through the header and folder records with
 * one BufferedReader, then seeks to the file list and reads it with a second one. Fixed records
 * are parsed with a ByteCursor whose state is checked once after the last field, before the values
 * are relied on. The files found can then be given to index_cab_files, whose index find_cab_file
 * searches.
 */
#include "formats/cab/cabx.h"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstring>

#include "base/byte_cursor.h"
#include "base/case_fold.h"
#include "base/utf8.h"

namespace tarnsight {

// The position moves by the bytes really read and stays put when the read fails.
IoResult<size_t> CabinetStream::read(std::span<uint8_t> buffer) {
  auto n = source_->read_at(pos_, buffer);
  if (n) pos_ += *n;
  return n;
}

namespace {

constexpr size_t kBufferSize = 65536;
constexpr size_t kHeaderSize = 36;
constexpr size_t kNameLimit = 256;  // name bytes and the NUL

const char* const kNameTooLong = "a name in the cabinet is longer than the format allows";
const char* const kHeaderCut = "the cabinet's header is cut short";

// Reads the stream forward through one fixed buffer.
class BufferedReader {
 public:
  explicit BufferedReader(CabinetStream& s) : s_(s), buf_(kBufferSize) {}

  // Up to out.size() bytes; fewer only at the end of the data.
  IoResult<size_t> read(std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
      if (pos_ == end_) {
        if (eof_) break;
        auto n = s_.read(buf_);
        if (!n) return unexpected(std::move(n).error());
        if (*n == 0) {
          // Remembered, so that later calls don't ask the stream again.
          eof_ = true;
          break;
        }
        pos_ = 0;
        end_ = *n;
      }
      size_t k = std::min(out.size() - done, end_ - pos_);
      std::memcpy(out.data() + done, buf_.data() + pos_, k);
      pos_ += k;
      done += k;
    }
    return done;
  }

  // The bytes of one fixed record read into `out`: fewer at the end of the
  // data, none when the read fails (either way the record is cut short).
  std::span<const uint8_t> record(std::span<uint8_t> out) {
    auto got = read(out);
    return out.first(got ? *got : 0);
  }

  // Discards n bytes in pieces of at most 8 KiB; false when the data ends first.
  IoResult<bool> skip(size_t n) {
    // A reserve can be up to 65,535 bytes long; reading it through a small stack buffer needs no
    // allocation.
    uint8_t piece[8192];
    while (n > 0) {
      size_t want = std::min(n, sizeof piece);
      auto got = read(std::span<uint8_t>(piece, want));
      if (!got) return unexpected(std::move(got).error());
      if (*got < want) return false;
      n -= want;
    }
    return true;
  }

  // A NUL-terminated name of at most 255 bytes.
  Expected<std::string, std::string> name() {
    std::string bytes;
    uint8_t c = 1;
    // 255 bytes and their NUL just fit: the NUL is the 256th byte read. A 256th byte that isn't
    // NUL ends the loop with the error, as does data that ends before the NUL. An empty name is
    // returned as an empty string.
    while (bytes.size() < kNameLimit) {
      auto got = read(std::span<uint8_t>(&c, 1));
      if (!got) return unexpected(got.error().text());
      if (*got == 0) break;
      if (c == 0) return bytes;
      bytes.push_back(static_cast<char>(c));
    }
    return unexpected(std::string(kNameTooLong));
  }

 private:
  CabinetStream& s_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
};

}  // namespace

// The low four bits are the scheme and bits 8 to 12 the LZX window as a power of two. 0x1503 gives
// scheme 3 and window 21, so "LZX (2 MB window)", decodable; 0x0F03 gives window 15, 1 << 5 = 32
// KB.
CabScheme describe_compression(uint16_t type_compress) {
  unsigned t = type_compress & 0x000F;
  unsigned w = (type_compress >> 8) & 0x1F;
  switch (t) {
    case 0:
      return {"stored", true};
    case 1:
      return {"MSZIP", true};
    case 2:
      return {"Quantum", false};
    case 3:
      if (w >= 15 && w <= 25) {
        std::string size =
            w < 20 ? fmt::format("{} KB", 1u << (w - 10)) : fmt::format("{} MB", 1u << (w - 20));
        // The format and its decoder stop at a 2 MB window.
        return {fmt::format("LZX ({} window)", size), w <= 21};
      }
      return {fmt::format("LZX with an invalid window ({})", w), false};
    default:
      return {fmt::format("an unknown scheme ({})", t), false};
  }
}

// Stops at the first malformed record and returns its text, never a partial directory. Files come
// back in the order of the list, and each one marked `in_folder` has a valid folder index.
Expected<CabDirectory, std::string> read_cab_directory(CabinetStream& source) {
  source.seek(0);
  CabDirectory dir;
  uint32_t coff_files = 0;
  uint16_t n_files = 0;
  {
    // The block ends this reader's life before the stream is moved to the file list; its buffered
    // bytes would be of no use there.
    BufferedReader in(source);
    uint8_t h[kHeaderSize];
    ByteCursor header(in.record(h));
    const auto signature = header.bytes(4);
    header.skip(12);  // reserved, cbCabinet, reserved
    coff_files = header.u32();
    header.skip(6);  // reserved, version
    const uint16_t n_folders = header.u16();
    n_files = header.u16();
    const uint16_t flags = header.u16();
    header.skip(4);  // set id, index in the set
    // Tested before the signature is compared, as a short record may not have given four bytes to
    // compare.
    if (!header.ok()) return unexpected(std::string("not a cabinet: too short for a header"));
    if (std::memcmp(signature.data(), "MSCF", 4) != 0)
      return unexpected(std::string("not a cabinet: no MSCF signature"));

    uint8_t folder_reserve = 0;
    // With this flag set, three sizes follow: the reserve after the header, after each folder
    // record and in each data block. The first two are skipped here; the third is kept in the
    // directory for whoever walks the blocks.
    if (flags & 0x0004) {
      uint8_t r[4];
      auto rg = in.read(r);
      if (!rg) return unexpected(rg.error().text());
      ByteCursor sizes(std::span<const uint8_t>(r, *rg));
      const uint16_t header_reserve = sizes.u16();
      folder_reserve = sizes.u8();
      dir.data_reserve = sizes.u8();
      if (!sizes.ok()) return unexpected(std::string(kHeaderCut));
      auto skipped = in.skip(header_reserve);
      if (!skipped) return unexpected(skipped.error().text());
      if (!*skipped) return unexpected(std::string(kHeaderCut));
    }
    // Each flag brings two names, for the previous and the next cabinet of a set. They are read
    // only to get to the folder records behind them.
    int names = ((flags & 0x0001) ? 2 : 0) + ((flags & 0x0002) ? 2 : 0);
    for (int i = 0; i < names; ++i) {
      auto name = in.name();
      if (!name) return unexpected(std::move(name).error());
    }
    for (uint16_t i = 0; i < n_folders; ++i) {
      uint8_t f[8];
      ByteCursor record(in.record(f));
      CabFolder folder;
      folder.data_offset = record.u32();
      folder.block_count = record.u16();
      folder.compression = record.u16();
      if (!record.ok()) return unexpected(std::string("the cabinet's folder list is cut short"));
      auto skipped = in.skip(folder_reserve);
      if (!skipped) return unexpected(skipped.error().text());
      if (!*skipped) return unexpected(std::string(kHeaderCut));
      CabScheme scheme = describe_compression(folder.compression);
      folder.scheme = std::move(scheme.text);
      folder.decodable = scheme.decodable;
      dir.folders.push_back(std::move(folder));
    }
  }

  // The file list is found by its offset in the header, not by where the folders end. An offset
  // past the data shows up as a cut record at the first file.
  source.seek(coff_files);
  BufferedReader in(source);
  for (uint16_t i = 0; i < n_files; ++i) {
    uint8_t r[16];
    ByteCursor record(in.record(r));
    CabFile file;
    file.size = record.u32();
    file.offset = record.u32();
    file.folder = record.u16();
    record.skip(4);  // date, time
    const uint16_t attribs = record.u16();
    if (!record.ok()) return unexpected(std::string("the cabinet's file list is cut short"));
    auto raw = in.name();
    if (!raw) return unexpected(std::move(raw).error());
    // This attribute bit marks a UTF-8 name; without it the bytes are taken as Latin-1.
    file.name = (attribs & 0x0080)
                    ? utf8_lossy(*raw)
                    : latin1_to_string(std::span<const uint8_t>(
                          reinterpret_cast<const uint8_t*>(raw->data()), raw->size()));
    // 0xFFFD to 0xFFFF are not indexes but mark files continued from or into another cabinet. Such
    // files stay in the list without a folder and skip the range check below.
    file.in_folder = file.folder < 0xFFFD;
    if (file.in_folder && file.folder >= dir.folders.size()) {
      return unexpected(fmt::format("file '{}' is in folder {}, and the cabinet has {}", file.name,
                                    file.folder, dir.folders.size()));
    }
    dir.files.push_back(std::move(file));
  }
  return dir;
}

// Of files with the same name, `exact` keeps the first, while `folded` collects every index so
// that a lookup can see when a name is ambiguous.
CabFileIndex index_cab_files(const std::vector<CabFile>& files) {
  CabFileIndex index;
  for (size_t i = 0; i < files.size(); ++i) {
    index.exact.try_emplace(files[i].name, i);
    index.folded[unicode_lower(files[i].name)].push_back(i);
  }
  return index;
}

// An exact match wins. Without one, case is ignored, but only if a single file fits: with "A.txt"
// and "a.TXT" listed, "a.txt" finds nothing.
std::optional<size_t> find_cab_file(const CabFileIndex& index, std::string_view name) {
  if (auto it = index.exact.find(std::string(name)); it != index.exact.end()) return it->second;
  auto it = index.folded.find(unicode_lower(name));
  if (it != index.folded.end() && it->second.size() == 1) return it->second.front();
  return std::nullopt;
}

}  // namespace tarnsight
